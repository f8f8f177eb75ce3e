// The key intervals of index reads: the bounds of a column left open on both sides, and the
// numeric regions of a column, made with and without the column's bounds at hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/planner/key_range.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace key_range_test {

using namespace engine;
using namespace engine::dbs;
using dbs_test::parse_value;

sql::DefineIndexStatement index(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text;
    const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
    return std::get<sql::DefineIndexStatement>(def.v);
}

std::vector<sql::Value> values(const std::vector<std::string>& texts) {
    std::vector<sql::Value> out;
    for (const std::string& t : texts) out.push_back(parse_value(t));
    return out;
}

// Open bounds lie just below and just above every entry of the prefix: its key with the list's
// end byte replaced. The numeric regions are the same whether or not the caller passes them the
// column's bounds, for prefixes of every length and of values of several kinds.
TEST(KeyRanges, OpenBoundsAndNumberRegionsOfEveryPrefix) {
    const sql::DefineIndexStatement def = index("DEFINE INDEX abc ON t FIELDS a, b, c");
    const std::vector<std::vector<std::string>> prefixes = {{},
                                                            {"'s-1'"},
                                                            {"1"},
                                                            {"2.5"},
                                                            {"[1, 'x']"},
                                                            {"'a'", "d'2026-01-01T00:00:00Z'"},
                                                            {"NONE", "NULL"}};
    for (const auto& texts : prefixes) {
        const std::vector<sql::Value> prefix = values(texts);
        SCOPED_TRACE(testing::PrintToString(texts));
        const Result<KeyRange> column = prefix_key_range("n", "d", def, prefix, RangeBounds{});
        ASSERT_TRUE(column.has_value()) << column.error().message();
        key::Key k = key::index::Index::prefix_values("n", "d", "t", "abc", prefix).value();
        k.back() = 0x00;
        EXPECT_EQ(column->beg, kvs::to_key(k));
        k.back() = 0xFF;
        EXPECT_EQ(column->end, kvs::to_key(k));
        EXPECT_LT(column->beg, column->end);
        for (NumberKind kind :
             {NumberKind::None, NumberKind::Int, NumberKind::Float, NumberKind::Decimal}) {
            const Result<KeyRange> alone = number_region("n", "d", def, prefix, kind);
            const Result<KeyRange> given = number_region("n", "d", def, prefix, kind, &*column);
            ASSERT_TRUE(alone.has_value() && given.has_value());
            EXPECT_EQ(alone->beg, given->beg);
            EXPECT_EQ(alone->end, given->end);
            // Within the column's bounds.
            EXPECT_LT(column->beg, given->beg);
            EXPECT_LT(given->end, column->end);
        }
    }
}

}  // namespace key_range_test
