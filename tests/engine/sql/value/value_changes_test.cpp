/*
 * Checks value diffing, record id stamping, static checks and the rules for defined fields against
 * expected results. The tests share no state. Results are compared with eq, or as text where the
 * printed form or an error message matters. def and put change a value in place, so the test that
 * sets one against the other gives each its own copy.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_changes_test {

using namespace pt;

// A diff of two objects holds just the keys that differ: from {a: 1, b: 2} to {b: 3, c: 4} the
// removed a appears as a default Value, beside b: 3 and c: 4. Nested objects are diffed the same
// way, and equal objects give an empty object. Where the pair is not two objects, the result is
// the whole target.
TEST(ValueChanges, ChangeObjects) {
    struct Case {
        Value from, to, changes;
    } cases[] = {
        {obj({{"a", 1}, {"b", 2}}), obj({{"b", 3}, {"c", 4}}),
         obj({{"a", Value()}, {"b", 3}, {"c", 4}})},
        {obj({{"a", obj({{"x", 1}, {"y", 2}})}}), obj({{"a", obj({{"x", 1}, {"y", 3}})}}),
         obj({{"a", obj({{"y", 3}})}})},
        {obj({{"a", 1}}), obj({{"a", 1}}), obj({})},
        {Value(int64_t{1}), Value(int64_t{2}), Value(int64_t{2})},
        {obj({{"a", 1}}), arr({1}), arr({1})},
    };
    for (const Case& c : cases) {
        const Value r = c.from.changes_to(c.to);
        EXPECT_TRUE(r.eq(c.changes))
            << c.from.to_string() << " -> " << c.to.to_string() << " gave " << r.to_string();
    }
}

// def overwrites an existing id such as 5 and reaches into arrays to stamp each element. A default
// Value or NULL becomes a new object with just the id, while a string is left as it was.
TEST(ValueChanges, DefWritesTheRecordIdIntoIdFields) {
    const Thing rid{"t", Id::number(1)};
    struct Case {
        Value before, after;
    } cases[] = {
        {obj({{"a", 1}}), obj({{"a", 1}, {"id", thing("t", 1)}})},
        {obj({{"id", 5}}), obj({{"id", thing("t", 1)}})},
        {Value(), obj({{"id", thing("t", 1)}})},
        {Value(Null{}), obj({{"id", thing("t", 1)}})},
        {arr({obj({}), obj({})}),
         arr({obj({{"id", thing("t", 1)}}), obj({{"id", thing("t", 1)}})})},
        {str("s"), str("s")},
    };
    for (Case& c : cases) {
        c.before.def(rid);
        EXPECT_TRUE(c.before.eq(c.after)) << c.before.to_string();
    }
}

// An id already in place is kept only when it is the record id in every part; whatever def
// does, the value ends as a plain write of the id into `id` would leave it.
TEST(ValueChanges, DefAgreesWithAWriteOfTheId) {
    const Uuid u1{{1}};
    const Uuid u2{{2}};
    // Some ids differ in a single part: t:1 and u:1 in the table, number 1 and string 1 in the
    // kind of key, the two Uuids in key content. A comparison that skipped a part would keep a
    // wrong id.
    const Thing ids[] = {
        Thing{"t", Id::number(1)},         Thing{"t", Id::string("abc")},
        Thing{"t", Id{u1}},                Thing{"t", Id{Array({Value(int64_t{1})})}},
        Thing{"u", Id::number(1)},         Thing{"t", Id::string("1")},
        Thing{"t", Id::number(2)},         Thing{"t", Id{u2}},
    };
    for (const Thing& rid : ids) {
        for (const Thing& held : ids) {
            Value before = obj({{"a", 1}, {"id", Value(held)}, {"z", 2}});
            Value expected = before;
            expected.put(reserved_field_id().parts, Value(rid));
            before.def(rid);
            EXPECT_EQ(before.to_string(), expected.to_string())
                << Value(rid).to_string() << " over " << Value(held).to_string();
            EXPECT_TRUE(before.eq(expected));
        }
        // NONE and NULL become the object that the write makes of them.
        for (const Value& nullish : {Value(), Value(Null{})}) {
            Value before = nullish;
            Value expected = nullish;
            expected.put(reserved_field_id().parts, Value(rid));
            before.def(rid);
            EXPECT_EQ(before.to_string(), expected.to_string()) << nullish.to_string();
        }
    }
}

TEST(ValueChanges, StaticValues) {
    EXPECT_TRUE(arr({1, str("a"), obj({{"b", Value()}})}).is_static());
    EXPECT_FALSE(arr({1, param("p")}).is_static());
    EXPECT_TRUE(cast(kind<Kind::Int>(), str("1")).is_static());
    EXPECT_TRUE(call("string::len", {str("a")}).is_static());
    // Static does not mean constant: a named call is judged by its arguments, so rand without
    // arguments passes, while a parameter among them makes the call non-static.
    EXPECT_TRUE(call("rand", {}).is_static());
    EXPECT_FALSE(call("string::len", {param("x")}).is_static());
    EXPECT_FALSE(boxed(Function{Function::Custom{"f", {}}}).is_static());
    EXPECT_TRUE(bin(Value(int64_t{1}), Operator{Operator::Add{}}, Value(int64_t{2})).is_static());
    EXPECT_FALSE(table("t").is_static());
    EXPECT_TRUE(thing("t", 1).is_static());
}

DefineFieldStatement field_def(std::vector<Part> name, std::optional<Kind> k) {
    DefineFieldStatement d;
    d.name = Idiom(std::move(name));
    d.kind = std::move(k);
    return d;
}

std::string outcome(const Result<Value>& r) {
    return r ? "(value) " + r->to_string() : r.error().message();
}

TEST(FieldCheck, FieldTypesWithTheIdRules) {
    const Thing t5{"t", Id::number(5)};
    const Thing tx{"t", Id::string("x")};
    EXPECT_EQ(outcome(coerce_field_type(field_def({f("n")}, std::nullopt), t5, str("a"))),
              "(value) 'a'");
    EXPECT_EQ(outcome(coerce_field_type(field_def({f("n")}, kind<Kind::Int>()), t5, str("5"))),
              "Found '5' for field `n`, with record `t:5`, but expected a int");
    EXPECT_EQ(
        outcome(coerce_field_type(field_def({f("n")}, kind<Kind::Int>()), t5, Value(int64_t{5}))),
        "(value) 5");
    // For id the kind describes the record's key, not the record id: t:5 passes as int because 5
    // does, and the whole id is returned. t:x fails, and the message shows the key 'x'.
    const DefineFieldStatement id_int = field_def({f("id")}, kind<Kind::Int>());
    EXPECT_EQ(outcome(coerce_field_type(id_int, t5, Value(t5))), "(value) t:5");
    EXPECT_EQ(outcome(coerce_field_type(id_int, tx, Value(tx))),
              "Found 'x' for field `id`, with record `t:x`, but expected a int");
    // A bare key is refused even when it equals the key of the record being written.
    EXPECT_EQ(outcome(coerce_field_type(id_int, t5, Value(int64_t{5}))),
              "Found 5 for field `id`, with record `t:5`, but expected a int");
    // The table is no ground for refusal here: t:x passes although the kind names other.
    EXPECT_EQ(outcome(coerce_field_type(field_def({f("id")}, k_record({"other"})), tx, Value(tx))),
              "(value) t:x");
}

TEST(FieldCheck, ReservedFieldsLiteralsAndIdMatching) {
    EXPECT_TRUE(is_reserved_field(Idiom({f("id")})));
    EXPECT_TRUE(is_reserved_field(Idiom({f("in")})));
    EXPECT_TRUE(is_reserved_field(Idiom({f("out")})));
    EXPECT_TRUE(is_reserved_field(Idiom({f("__")})));
    // The whole path must be a single reserved name, so id.x and the empty path do not count.
    EXPECT_FALSE(is_reserved_field(Idiom({f("a"), f("b")})));
    EXPECT_FALSE(is_reserved_field(Idiom({f("id"), f("x")})));
    EXPECT_FALSE(is_reserved_field(Idiom()));

    // has_literal looks through option and either, but not into the element kind of an array.
    const Kind lit{Literal{Literal::String{"a"}}};
    EXPECT_TRUE(has_literal(Kind{Kind::Option{Box<Kind>(lit)}}));
    EXPECT_TRUE(has_literal(k_either({kind<Kind::Int>(), lit})));
    EXPECT_FALSE(has_literal(Kind{Kind::Array{Box<Kind>(lit), std::nullopt}}));
    EXPECT_FALSE(has_literal(kind<Kind::Int>()));

    // For a record id only the key counts, so u:5 matches 5. The float 5.0 does not match the
    // integer key, and an array of another length does not match either.
    const Id five = Id::number(5);
    EXPECT_TRUE(id_matches_value(five, Value(int64_t{5})));
    EXPECT_TRUE(id_matches_value(five, thing("u", 5)));
    EXPECT_FALSE(id_matches_value(five, Value(5.0)));
    const Id pair{Array({str("a"), Value(int64_t{1})})};
    EXPECT_TRUE(id_matches_value(pair, arr({str("a"), 1})));
    EXPECT_FALSE(id_matches_value(pair, arr({str("a"), 1, 2})));
    EXPECT_TRUE(id_matches_value(Id::string("x"), str("x")));
    EXPECT_FALSE(id_matches_value(Id::string("x"), str("y")));

    EXPECT_EQ(table_type_to_string(TableType{TableType::Any{}}), "ANY");
    EXPECT_EQ(table_type_to_string(TableType{TableType::Normal{}}), "NORMAL");
}

}  // namespace value_changes_test
}  // namespace engine::sql
