// Unique indexes refuse a value exactly when another record holds one equal to it (`=`, which the
// statement itself answers) or the very same form (a geometry with a NaN coordinate, equal to
// nothing, still meets its own entry), in whatever numeric form either stands, bare or nested, on
// one column or with another; and an index whose entries were written before it kept their guards
// still finds their other forms, until a rebuild gives it guards.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key/index/head.hpp"
#include "engine/key/index/ug.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace unique_guard_query_test {

using catalogue_test::CatalogueTest;
using catalogue_test::key_text;
using namespace engine;

class UniqueGuardQueries : public CatalogueTest {
  protected:
    void SetUp() override { (void)run("DEFINE NAMESPACE n; DEFINE DATABASE d"); }

    std::string head(const std::string& tb, const std::string& ix) {
        return key_text(key::index::Head("n", "d", tb, ix));
    }
    // The index's keys under its head that are not entries: its guards and its mark.
    std::vector<std::string> guard_keys(const std::string& tb, const std::string& ix) {
        std::vector<std::string> out;
        const std::string h = head(tb, ix);
        for (const std::string& k : keys_under(h + "!u")) out.push_back(k.substr(h.size()));
        return out;
    }
    // Takes the guards and the mark away, as an index written before guards were kept is.
    void drop_guards(const std::string& tb, const std::string& ix) {
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        for (const std::string& k : keys_under(head(tb, ix) + "!u")) ASSERT_TRUE(tx->del(k));
        ASSERT_TRUE(tx->commit().has_value());
    }
};

// Numbers near one another, equal and not: the forms of one value, floats and the decimals their
// comparison takes for them, and neighbours that differ.
const char* const kNumbers[] = {"1",
                                "1f",
                                "1dec",
                                "1.00dec",
                                "-0.0",
                                "0dec",
                                "0.1f",
                                "0.1dec",
                                "0.10dec",
                                "0.5f",
                                "0.50dec",
                                "9007199254740993",
                                "9007199254740992f",
                                "9007199254740993dec",
                                "1125899906842624.25f",
                                "1125899906842624.25dec",
                                "1125899906842624.2dec",
                                "NaN",
                                "math::inf",
                                "79228162514264337593543950335dec"};

// Where a number stands in the value of the indexed field.
const char* const kPlaces[] = {"{}", "[[{}, 'x']]", "{{ a: {} }}", "r:[{}]", "{}..", "point"};

TEST_F(UniqueGuardQueries, ARefusalIsOfAValueEqualToAHeldOne) {
    int n = 0;
    for (const char* place : kPlaces) {
        // A geometry holds its place's number as a coordinate.
        const bool coordinate = std::string(place) == "point";
        for (const char* fields : {"v", "v, w"}) {
            for (const char* held : kNumbers) {
                if (coordinate && std::string(held).find("dec") != std::string::npos) continue;
                const std::string tb = fmt::format("uq{}", ++n);
                const auto at = [&](const char* number) {
                    if (coordinate)
                        return fmt::format("{{ type: 'Point', coordinates: [{}, 1.0] }}", number);
                    return fmt::vformat(place, fmt::make_format_args(number));
                };
                (void)run(fmt::format(
                    "DEFINE TABLE {0} SCHEMALESS; DEFINE INDEX u ON {0} FIELDS {1} UNIQUE", tb,
                    fields));
                ASSERT_EQ(last(fmt::format("CREATE {}:1 SET v = {}, w = 'w' RETURN VALUE id", tb,
                                           at(held))),
                          fmt::format("[{}:1]", tb));
                for (const char* other : kNumbers) {
                    if (coordinate && std::string(other).find("dec") != std::string::npos) continue;
                    const std::string equal =
                        last(fmt::format("RETURN {} = {}", at(held), at(other)));
                    const std::string created = run(fmt::format(
                        "CREATE {0}:2 SET v = {1}, w = 'w' RETURN VALUE id; DELETE {0}:2", tb,
                        at(other)))[0];
                    EXPECT_EQ(created.find("already contains") != std::string::npos,
                              equal == "true" || std::string(held) == other)
                        << at(held) << " held, " << at(other) << " written (FIELDS " << fields
                        << "): " << created;
                }
            }
        }
    }
}

TEST_F(UniqueGuardQueries, AnIndexWithoutItsGuardsReadsTheOtherFormsUntilRebuilt) {
    (void)run(
        "DEFINE TABLE ul SCHEMALESS; DEFINE INDEX u ON ul FIELDS v UNIQUE; "
        "DEFINE INDEX uc ON ul FIELDS v, w UNIQUE; "
        "CREATE ul:1 SET v = 1, w = 'a'; CREATE ul:2 SET v = { x: 2.5dec }, w = 'a'; "
        "CREATE ul:3 SET v = (-0.0, 1.0), w = 'a'; CREATE ul:4 SET v = 'text', w = 'a'");
    for (const char* ix : {"u", "uc"}) {
        EXPECT_THAT(guard_keys("ul", ix), testing::Contains("!uk")) << ix;
        // Three guards (the text has none) and the mark.
        EXPECT_EQ(guard_keys("ul", ix).size(), 4u) << ix;
        drop_guards("ul", ix);
        EXPECT_TRUE(guard_keys("ul", ix).empty()) << ix;
    }
    const char* const others[] = {"1f", "1.00dec", "{ x: 2.5f }", "{ x: 2.50dec }", "(0.0, 1.0)"};
    for (const char* other : others)
        EXPECT_THAT(last(fmt::format("CREATE ul:9 SET v = {}, w = 'a'", other)),
                    testing::HasSubstr("already contains"))
            << other;
    // A record written now has its guard; one written before leaves without its own.
    EXPECT_THAT(last("CREATE ul:5 SET v = 5dec, w = 'a' RETURN VALUE id"), "[ul:5]");
    EXPECT_THAT(last("CREATE ul:9 SET v = 5f, w = 'a'"), testing::HasSubstr("already contains"));
    EXPECT_EQ(last("DELETE ul:1 RETURN VALUE $before.id"), "[ul:1]");
    EXPECT_EQ(run("CREATE ul:9 SET v = 1f, w = 'a' RETURN VALUE id; DELETE ul:9")[0], "[ul:9]");
    for (const char* ix : {"u", "uc"}) {
        EXPECT_THAT(guard_keys("ul", ix), testing::Not(testing::Contains("!uk"))) << ix;
        EXPECT_EQ(guard_keys("ul", ix).size(), 1u) << ix;
        EXPECT_EQ(last(fmt::format("REBUILD INDEX {} ON ul", ix)), "NONE");
        EXPECT_THAT(guard_keys("ul", ix), testing::Contains("!uk")) << ix;
        EXPECT_EQ(guard_keys("ul", ix).size(), 4u) << ix;
    }
    // Of the values held before, all but ul:1's are still refused in every form.
    for (const char* other : others) {
        if (std::string(other).find("1") == 0) continue;
        EXPECT_THAT(last(fmt::format("CREATE ul:9 SET v = {}, w = 'a'", other)),
                    testing::HasSubstr("already contains"))
            << other;
    }
}

}  // namespace unique_guard_query_test
