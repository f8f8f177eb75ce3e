// The key intervals of index reads: the bounds of a column left open on both sides, and the
// numeric regions of a column, made with and without the column's bounds at hand.

#include <gtest/gtest.h>

#include <limits>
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

// Every entry a value of any kind writes lies inside its kind's region (and its numeric type's)
// and inside no other's, for values whose key form begins with 0xFF bytes too: the largest Ints,
// Floats from 2^1009, +inf, NaN, long durations, and the kinds around them.
TEST(KeyRanges, EveryEntryLiesInTheRegionOfItsKind) {
    const sql::DefineIndexStatement def = index("DEFINE INDEX ab ON t FIELDS a, b");
    const std::vector<std::string> texts = {"NONE",
                                            "NULL",
                                            "false",
                                            "true",
                                            "9223372036854775807",
                                            "9151314442816847872",
                                            "-9223372036854775808",
                                            "0",
                                            "NaN",
                                            "5.4861240687936887e303",
                                            "1.7976931348623157e308",
                                            "79228162514264337593543950335dec",
                                            "-79228162514264337593543950335dec",
                                            "0.0000001dec",
                                            "''",
                                            "'\U0010FFFF'",
                                            "'e\u0301'",
                                            "18446744073709551615s",
                                            "0ns",
                                            "d'-262143-01-01T00:00:00Z'",
                                            "d'+262142-12-31T23:59:59.999999999Z'",
                                            "u'ffffffff-ffff-ffff-ffff-ffffffffffff'",
                                            "[]",
                                            "[9223372036854775807, math::inf]",
                                            "{}",
                                            "{ x: NaN }",
                                            "(1.5, 2.5)",
                                            "t:9223372036854775807",
                                            "t:[NaN]",
                                            "t:{ x: 1e308 }"};
    std::vector<sql::Value> all;
    for (const std::string& text : texts) all.push_back(parse_value(text));
    // Signed floats, written as values: their texts parse to negations.
    for (double f :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.0,
          -1.7976931348623157e308, -std::numeric_limits<double>::quiet_NaN()})
        all.emplace_back(f);
    for (const std::vector<std::string>& prefix_texts :
         std::vector<std::vector<std::string>>{{}, {"1e308"}}) {
        const std::vector<sql::Value> prefix = values(prefix_texts);
        const KeyRange column = prefix_key_range("n", "d", def, prefix, RangeBounds{}).value();
        for (const sql::Value& value : all) {
            SCOPED_TRACE(value.to_string() + " after " + testing::PrintToString(prefix_texts));
            std::vector<sql::Value> entry = prefix;
            entry.push_back(value);
            entry.push_back(parse_value("9223372036854775807"));
            const sql::Id id = sql::Id::number(9223372036854775807);
            const kvs::Key k =
                kvs::to_key(key::index::Index::encode("n", "d", "t", "ab", entry, &id).value());
            const sql::Value& v = entry[prefix.size()];
            EXPECT_TRUE(column.beg <= k && k < column.end);
            for (uint32_t kind = 0; kind < 31; ++kind) {
                const KeyRange r = value_region("n", "d", def, prefix, kind, &column).value();
                EXPECT_EQ(r.beg <= k && k < r.end, kind == v.index()) << "kind " << kind;
            }
            const auto* n = v.get_if<sql::Number>();
            for (NumberKind nk : {NumberKind::Int, NumberKind::Float, NumberKind::Decimal}) {
                const KeyRange r = number_region("n", "d", def, prefix, nk).value();
                const bool inside =
                    n != nullptr && static_cast<int>(n->kind()) + 1 == static_cast<int>(nk);
                EXPECT_EQ(r.beg <= k && k < r.end, inside) << "number kind " << int(nk);
            }
        }
    }
}

}  // namespace key_range_test
