// The text INFO shows of a definition is the code that was defined: defined again on a fresh
// store it is stored as the same code, so that INFO there shows the very same text, and what
// the code computes is the same on both stores. Shown for each shape whose text once read back
// as other code or not at all, and for definitions drawn from the grammar of query texts
// (tests/query_texts.hpp), which also feeds the parser's round-trip test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/query_texts.hpp"

namespace engine::ds::query_table {
namespace {

// The report of `info`, or NONE.
sql::Value report(const Datastore& ds, const std::string& info) {
    Result<std::vector<dbs::Response>> r = ds.execute(info, in_test_db(), std::nullopt);
    if (!r || r->empty() || !r->back().result) return sql::Value();
    return *r->back().result;
}

// The text that the report of an INFO shows of the definition `name` in `section`, or why
// there is none.
std::string shown_in(const sql::Value& report, const std::string& section,
                     const std::string& name) {
    const sql::Object* o = report.object();
    const sql::Value* part = o ? o->get(section) : nullptr;
    const sql::Object* entries = part ? part->object() : nullptr;
    const sql::Value* text = entries ? entries->get(name) : nullptr;
    const sql::Strand* s = text ? text->get_if<sql::Strand>() : nullptr;
    return s ? *s : "not shown: " + section + "." + name;
}

std::string shown(const Datastore& ds, const std::string& info, const std::string& section,
                  const std::string& name) {
    return shown_in(report(ds, info), section, name);
}

// What the statements of `text` answered, as one text: their values, or their errors.
std::string answers(const Datastore& ds, const std::string& text) {
    std::string out;
    for (const std::string& a : run(ds, text)) out += a + "\n";
    return out;
}

struct ShapeCase {
    const char* definition;  // DEFINE FIELD f ON x ...
    const char* shows;       // its VALUE as INFO shows it
    const char* computes;    // what `CREATE x:1 RETURN f` answers on either store
};

// Each shape, defined as a field's VALUE: INFO's text defines on a fresh store the same field,
// which INFO there shows alike and which computes the same.
TEST(DefinitionText, EachShapeShownByInfoDefinesTheSameCodeOnAFreshStore) {
    for (const ShapeCase& c : std::initializer_list<ShapeCase>{
             {"DEFINE FIELD f ON x VALUE [..@.@]..", "[..@.@]..", ""},
             {"DEFINE FIELD f ON x VALUE { b: ..@.@ }..", "{ b: ..@.@ }..", ""},
             {"DEFINE FIELD f ON x VALUE { r't:1' }", "{; t:1 }", "[{ f: t:1 }]"},
             {"DEFINE FIELD f ON x VALUE { r't:1'.v }", "{; t:1.v }", "[{ f: NONE }]"},
             {"DEFINE FIELD f ON x VALUE { r't:1' + 1 }", "{; t:1 + 1 }", ""},
             {"DEFINE FIELD f ON x VALUE x:1->e->t:1.. [0]", "x:1->e->t:1.. [0]", ""},
             {"DEFINE FIELD f ON x VALUE ->t:1.. .v", "->t:1.. .v", ""},
             {"DEFINE FIELD f ON x VALUE <future> { 1 }..2", "<future> { 1 }..2", ""},
             {"DEFINE FIELD f ON x VALUE |$a: int| -> int { 1 } + 1", "|$a: int| -> int { 1 } + 1",
              ""},
             {"DEFINE FIELD f ON x VALUE @< -0", "@ < -0", "[{ f: false }]"},
         }) {
        Store first;
        Store fresh;
        load_fixture(first.ds, c.definition);
        const std::string text = shown(first.ds, "INFO FOR TABLE x", "fields", "f");
        EXPECT_NE(text.find(std::string("VALUE ") + c.shows + " "), std::string::npos)
            << c.definition << " shows " << text;
        load_fixture(fresh.ds, text);
        EXPECT_EQ(shown(fresh.ds, "INFO FOR TABLE x", "fields", "f"), text) << c.definition;
        const std::string computed = answers(first.ds, "CREATE x:1 RETURN f");
        EXPECT_EQ(answers(fresh.ds, "CREATE x:1 RETURN f"), computed) << c.definition;
        if (*c.computes != '\0') {
            EXPECT_EQ(computed, std::string(c.computes) + "\n") << c.definition;
        }
    }
}

// Drawn definitions, each named on its own, defined one by one on a store; INFO's text of each
// that the store took is defined on a fresh store, whose INFO must show the same text.
TEST(DefinitionText, DrawnDefinitionsShownByInfoDefineThemselvesOnAFreshStore) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_DEFINITION_TEXT_SEED");
    const char* count_var = std::getenv("QVR_DEFINITION_TEXT_COUNT");
    const int count = count_var != nullptr ? std::atoi(count_var) : 300;
    std::mt19937_64 rng(seed);
    auto choices = [&rng](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    qvr_test::QueryTexts texts(choices);
    Store first;
    Store fresh;
    std::vector<qvr_test::DrawnDefinition> taken;
    for (int i = 0; i < count; ++i) {
        qvr_test::DrawnDefinition d = texts.definition(3, i);
        Result<std::vector<dbs::Response>> r = first.ds.execute(d.text, in_test_db(), std::nullopt);
        if (r && r->size() == 1 && r->front().result) taken.push_back(std::move(d));
    }
    // One report of each level a store shows, taken once all are defined.
    const auto reports = [](const Datastore& ds) {
        return std::pair{report(ds, "INFO FOR TABLE t"), report(ds, "INFO FOR DB")};
    };
    const auto text_of = [](const auto& in, const qvr_test::DrawnDefinition& d) {
        return shown_in(d.info == "INFO FOR DB" ? in.second : in.first, d.section, d.name);
    };
    const auto on_first = reports(first.ds);
    for (const auto& d : taken) {
        const std::string text = text_of(on_first, d);
        const std::vector<std::string> out = run(fresh.ds, text);
        EXPECT_TRUE(out.size() == 1 && out.front() == "NONE")
            << d.text << "\nshown as " << text
            << "\nrefused on a fresh store: " << (out.empty() ? "" : out.back()) << "\n"
            << qvr_test::replay_note("QVR_DEFINITION_TEXT_SEED", seed);
    }
    const auto on_fresh = reports(fresh.ds);
    for (const auto& d : taken)
        EXPECT_EQ(text_of(on_fresh, d), text_of(on_first, d))
            << d.text << "\n"
            << qvr_test::replay_note("QVR_DEFINITION_TEXT_SEED", seed);
    std::map<std::string, int> sections;
    for (const auto& d : taken) ++sections[d.section];
    std::string by;
    for (const auto& [section, n] : sections) by += " " + section + " " + std::to_string(n);
    std::printf("%d definitions drawn, %zu taken:%s\n", count, taken.size(), by.c_str());
    // The draw must reach definitions a store takes, not only refusals.
    EXPECT_GT(taken.size(), static_cast<size_t>(count / 4))
        << qvr_test::replay_note("QVR_DEFINITION_TEXT_SEED", seed);
}

}  // namespace
}  // namespace engine::ds::query_table
