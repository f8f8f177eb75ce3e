// INSERT's record ids and sources for one value, before the iteration sees them.
#include "engine/dbs/stm/insert.hpp"

#include <gtest/gtest.h>

#include "tests/engine/dbs/dbs_test_util.hpp"

namespace {

using namespace engine;
using dbs_test::parse_value;

// The source in query text: "merge <rid> <value>" or "relate <in> <rid> <out> <value>".
std::string shown(const Result<dbs::Iterable>& r) {
    // The error must be handled first, since the lines below dereference the result.
    if (!r) return "error: " + r.error().message();
    if (const auto* m = r->get_if<dbs::Iterable::Mergeable>())
        return "merge " + sql::Value(m->thing).to_string() + " " + m->value.to_string();
    // Whatever is not a Mergeable must be a Relatable: std::get throws on another alternative, so
    // an unexpected source fails the test instead of being printed as something else.
    const auto& rel = std::get<dbs::Iterable::Relatable>(r->v);
    return "relate " + sql::Value(rel.first).to_string() + " " +
           sql::Value(rel.second).to_string() + " " + sql::Value(rel.third).to_string() + " " +
           (rel.data ? rel.data->to_string() : "(none)");
}

// The null second argument is the absent INTO table. With no table to combine it with, a bare 1 or
// 'x' cannot become a record id, so the property must already be one. person:ulid() is refused
// too, because its key is still to be generated. A missing id and a value that is not an object
// both report NONE.
TEST(InsertRecordId, WithoutIntoTheIdMustBeAMadeRecordId) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"{ id: person:1, name: 'a' }", "person:1"},
        {"{ id: person:⟨x y⟩ }", "person:`x y`"},
        {"{ name: 'a' }", "error: Can not execute INSERT statement where property 'id' is: NONE"},
        {"{ id: 1 }", "error: Can not execute INSERT statement where property 'id' is: 1"},
        {"{ id: 'x' }", "error: Can not execute INSERT statement where property 'id' is: 'x'"},
        {"{ id: person:ulid() }",
         "error: Can not execute INSERT statement where property 'id' is: person:ulid()"},
        // Only objects have an id.
        {"[{ id: person:1 }]",
         "error: Can not execute INSERT statement where property 'id' is: NONE"},
    };
    for (const Case& c : cases) {
        const Result<sql::Thing> rid = dbs::stm::insert_record_id(parse_value(c.value), nullptr);
        EXPECT_EQ(rid ? sql::Value(*rid).to_string() : "error: " + rid.error().message(),
                  c.expected)
            << c.value;
    }
}

// The flag alone decides the kind of source; fields named in and out do not turn a plain insert
// into a relation. With the flag set, both ends must be record ids, and an array around one is
// refused. The ends are copied out, not moved: the relate source still carries them in its data.
TEST(InsertSource, RelationsTakeTheirEndsFromInAndOut) {
    struct Case {
        const char* value;
        bool relation;
        const char* expected;
    };
    const Case cases[] = {
        {"{ a: 1 }", false, "merge likes:1 { a: 1 }"},
        // Without RELATION the ends are plain data.
        {"{ in: 'x' }", false, "merge likes:1 { in: 'x' }"},
        {"{ in: person:1, out: post:2 }", true,
         "relate person:1 likes:1 post:2 { in: person:1, out: post:2 }"},
        {"{ in: 'x', out: post:2 }", true,
         "error: Can not execute INSERT statement where property 'in' is: 'x'"},
        {"{ in: person:1, out: [post:2] }", true,
         "error: Can not execute INSERT statement where property 'out' is: [post:2]"},
        {"{ in: person:1 }", true,
         "error: Can not execute INSERT statement where property 'out' is: NONE"},
        // `in` is checked before `out`.
        {"{ in: 1, out: 2 }", true,
         "error: Can not execute INSERT statement where property 'in' is: 1"},
    };
    for (const Case& c : cases) {
        // The record id is settled before the source is built, so the values need no id field and
        // each successful case shows likes:1.
        const sql::Thing rid{"likes", sql::Id::number(1)};
        EXPECT_EQ(shown(dbs::stm::insert_source(rid.clone(), parse_value(c.value), c.relation)),
                  c.expected)
            << c.value;
    }
}

}  // namespace
