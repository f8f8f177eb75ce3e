// A write that changes only the form of a value (22dec..24f to 22f..24f, (0.0, 1.0) to
// (-0.0, 1.0), NaN to -NaN), bare or inside arrays, objects, ranges and record ids: the record is
// stored in the new form, the statement answers what was stored, and every index moves its
// entries to the new form, as a rebuild writes them, so that no entry of the old form is left
// to be counted or to refuse the value once no record holds it.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key/index/head.hpp"
#include "engine/revision/value.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace form_change_test {

using catalogue_test::CatalogueTest;
using catalogue_test::key_text;
using namespace engine;

// One value in two of its forms, equal by `=` (but for a NaN), and now and then a third.
struct Forms {
    const char* before;
    const char* after;
    const char* third = nullptr;
};
const Forms kForms[] = {
    {"22dec..24.0", "22.0..24.0", "22..24"},
    {"1dec..", "1.0f..", "1.00dec.."},
    {"..=-0.0", "..=0.0"},
    {"(0.0, 1.0)", "(-0.0, 1.0)"},
    {"{ type: 'LineString', coordinates: [[0.0, 0.0], [1.0, 1.0]] }",
     "{ type: 'LineString', coordinates: [[-0.0, 0.0], [1.0, 1.0]] }"},
    {"{ type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1.0, -0.0] }] }",
     "{ type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1.0, 0.0] }] }"},
    {"[[1dec..2, 'x']]", "[[1f..2, 'x']]"},
    {"{ r: 22dec..24.0, p: (0.0, 1.0) }", "{ r: 22dec..24dec, p: (-0.0, 1.0) }"},
    {"r:[22dec]..[24f]", "r:[22f]..[24f]"},
    {"r:[1dec..2, (0.0, 1.0)]", "r:[1f..2, (-0.0, 1.0)]"},
    {"0..(0.0, 1.0)", "0..(-0.0, 1.0)"},
    {"1dec", "1f"},
    {"-0.0", "0.0"},
    {"NaN", "-NaN"},
    {"{ type: 'Point', coordinates: [NaN, 1.0] }", "{ type: 'Point', coordinates: [-NaN, 1.0] }"},
    {"[NaN..1, 'x']", "[-NaN..1, 'x']"},
};

// The record form of a value: two values are one form when they are stored as the same bytes.
std::vector<uint8_t> stored_form(const sql::Value& v) {
    auto b = revision::to_bytes(v);
    EXPECT_TRUE(b.has_value()) << v.to_string();
    return b ? *b : std::vector<uint8_t>{};
}

class FormChanges : public CatalogueTest {
  protected:
    void SetUp() override { (void)run("DEFINE NAMESPACE n; DEFINE DATABASE d"); }

    sql::Value value(const std::string& text) {
        const std::vector<sql::Value> out = values(text);
        return out.empty() ? sql::Value(std::string("no response")) : out.back();
    }
    // What the statement answers of its one record's `v`.
    sql::Value answered_v(const std::string& text) {
        const sql::Value got = value(text + " RETURN VALUE v");
        const sql::Array* a = got.array();
        return a && a->items.size() == 1 ? a->items[0] : got;
    }
    // The index's stored keys and values under its head, which REBUILD INDEX writes afresh.
    std::vector<std::pair<std::string, std::string>> index_keys(const std::string& tb,
                                                                const std::string& ix) {
        const std::string head = key_text(key::index::Head("n", "d", tb, ix));
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto pairs = tx->getr(kvs::KeyRange::prefix(head));
        EXPECT_TRUE(pairs.has_value());
        EXPECT_TRUE(tx->cancel().has_value());
        std::vector<std::pair<std::string, std::string>> out;
        if (pairs)
            for (auto& [k, v] : *pairs) out.emplace_back(std::move(k), std::move(v));
        return out;
    }
    // The index holds what a rebuild writes for the table's records.
    void expect_as_rebuilt(const std::string& tb, const std::string& ix, const std::string& what) {
        const auto kept = index_keys(tb, ix);
        EXPECT_EQ(last(fmt::format("REBUILD INDEX {} ON {}", ix, tb)), "NONE") << what;
        EXPECT_EQ(kept, index_keys(tb, ix))
            << what << ": the writes left other keys than a rebuild";
    }
};

// The UPDATE answers the new form, and the record reads back in it.
TEST_F(FormChanges, AnUpdateStoresAndAnswersTheNewForm) {
    int n = 0;
    for (const Forms& f : kForms) {
        for (const char* statement :
             {"UPDATE t:{} SET v = {}", "UPDATE t:{} MERGE {{ v: {} }}", "UPSERT t:{} SET v = {}",
              "UPDATE t:{} CONTENT {{ v: {} }}"}) {
            const std::string what = fmt::format("{} -> {} by {}", f.before, f.after, statement);
            SCOPED_TRACE(what);
            const sql::Value want = value(fmt::format("RETURN {}", f.after));
            ++n;
            (void)run(fmt::format("CREATE t:{} SET v = {}", n, f.before));
            const sql::Value answered =
                answered_v(fmt::vformat(statement, fmt::make_format_args(n, f.after)));
            EXPECT_EQ(stored_form(answered), stored_form(want)) << answered.to_string();
            const sql::Value stored = value(fmt::format("SELECT VALUE v FROM ONLY t:{}", n));
            EXPECT_EQ(stored_form(stored), stored_form(want)) << stored.to_string();
        }
    }
}

// The entries of the old form go with the change: on one column, with another, unique or not,
// changed alone, beside another field or merged; and once the record moves on or goes, the value
// is free again and counted by no entry.
TEST_F(FormChanges, AnUpdateMovesTheIndexEntriesToTheNewForm) {
    struct Shape {
        const char* fields;
        bool unique;
    };
    const Shape shapes[] = {{"v", true}, {"v, w", true}, {"v", false}, {"w, v", false}};
    const char* const changes[] = {"UPDATE {0}:h SET v = {1}", "UPDATE {0}:h SET v = {1}, w = 2",
                                   "UPDATE {0}:h MERGE {{ v: {1} }}",
                                   "UPDATE {0}:h CONTENT {{ v: {1}, w: 1 }}"};
    int n = 0;
    for (const Forms& f : kForms) {
        for (const Shape& s : shapes) {
            for (const char* change : changes) {
                for (const bool deleted : {false, true}) {
                    const std::string tb = fmt::format("ua{}", ++n);
                    const std::string updated =
                        fmt::vformat(change, fmt::make_format_args(tb, f.after));
                    const std::string what =
                        fmt::format("{} -> {} on FIELDS {}{}: {}", f.before, f.after, s.fields,
                                    s.unique ? " UNIQUE" : "", updated);
                    SCOPED_TRACE(what);
                    (void)run(
                        fmt::format("DEFINE TABLE {0} SCHEMALESS; DEFINE INDEX ia ON {0} "
                                    "FIELDS {1}{2}",
                                    tb, s.fields, s.unique ? " UNIQUE" : ""));
                    ASSERT_THAT(last(fmt::format("CREATE {}:h SET v = {}, w = 1", tb, f.before)),
                                testing::StartsWith("[{"));
                    ASSERT_THAT(last(updated), testing::StartsWith("[{"));
                    const std::string w = last(fmt::format("SELECT VALUE w FROM ONLY {}:h", tb));
                    // The record moves on, or goes.
                    ASSERT_THAT(last(deleted ? fmt::format("DELETE {}:h", tb)
                                             : fmt::format("UPDATE {}:h SET v = (5.0, 5.0)", tb)),
                                testing::StartsWith("["));
                    if (s.unique) {
                        for (const char* form : {f.before, f.after, f.third ? f.third : f.after})
                            EXPECT_THAT(last(fmt::format("CREATE {0}:p SET v = {1}, w = {2}; "
                                                         "DELETE {0}:p",
                                                         tb, form, w)),
                                        testing::StartsWith("["))
                                << "CREATE of " << form << " refused";
                    } else {
                        for (const char* form : {f.before, f.after}) {
                            const auto count = [&](const char* with) {
                                return last(
                                    fmt::format("SELECT count() FROM {} {} WHERE v = {} GROUP ALL",
                                                tb, with, form));
                            };
                            EXPECT_EQ(count(""), count("WITH NOINDEX")) << form;
                        }
                    }
                    expect_as_rebuilt(tb, "ia", what);
                }
            }
        }
    }
}

// A transaction that changes a form and is cancelled leaves the entries of the old one.
TEST_F(FormChanges, ACancelledFormChangeLeavesTheOldEntries) {
    (void)run("DEFINE TABLE uc SCHEMALESS; DEFINE INDEX ia ON uc FIELDS v UNIQUE");
    int n = 0;
    for (const Forms& f : kForms) {
        SCOPED_TRACE(fmt::format("{} -> {}", f.before, f.after));
        ++n;
        ASSERT_THAT(last(fmt::format("CREATE uc:{} SET v = {}", n, f.before)),
                    testing::StartsWith("[{"));
        const auto kept = index_keys("uc", "ia");
        (void)run(fmt::format("BEGIN; UPDATE uc:{} SET v = {}; CANCEL", n, f.after));
        EXPECT_EQ(index_keys("uc", "ia"), kept);
        expect_as_rebuilt("uc", "ia", f.before);
        (void)run(fmt::format("DELETE uc:{}", n));
    }
}

}  // namespace form_change_test
