// Stored idioms, their steps, graph steps, destructuring and recursion, at every revision.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "syntax_test_util.hpp"

namespace syntax_idiom_test {

using namespace revtest;
using sql::Part;
using sql::Value;

sql::GraphSubject table_subject(std::string name) {
    return sql::GraphSubject{sql::GraphSubject::Table{sql::Table{std::move(name)}}};
}

// Sets the direction and one table and leaves every clause absent, so a test can compare the bare
// form or fill in the clauses it needs.
sql::Graph graph_to(std::string table) {
    sql::Graph g;
    g.dir = sql::Dir::Out;
    g.what.items.push_back(table_subject(std::move(table)));
    return g;
}

// A graph sits in its part behind a box, and this helper moves it there, so a named graph passed
// in is copied and can be reused afterwards.
Part graph_part(sql::Graph g) {
    return Part{sql::Box<sql::Graph>(std::move(g))};
}

sql::DestructurePart destructure_field(std::string name) {
    return sql::DestructurePart{sql::DestructurePart::Field{std::move(name)}};
}

// Path and instruction are independent options. Passing nullopt for the instruction gives the form
// that parts stored before revision 4 read into.
Part recurse(sql::Recurse r, std::optional<sql::Idiom> path,
             std::optional<sql::RecurseInstruction> instruction) {
    return Part{Part::Recurse{std::move(r), std::move(path), std::move(instruction)}};
}

sql::Recurse fixed(uint32_t depth) {
    return sql::Recurse{sql::Recurse::Fixed{depth}};
}

TEST(IdiomForm, GoldenBytes) {
    struct Case {
        const char* what;
        sql::Idiom idiom;
        Buffer want;
    };
    sql::Graph bare = graph_to("e");
    // An idiom is its revision, a part count and the parts, each with its own revision 4 and
    // index. A field name has a revision byte before its length (1, 4, "name"), but a method name
    // does not (3, "len"). In the recursion case 1, 0, 3 is the fixed depth 3, unsigned and so not
    // doubled, unlike index 2, which is stored as 4; the two zeros after it are the absent path
    // and instruction.
    const Case cases[] = {
        {"field name", idiom({field("name")}), bytes({1, 1, 4, 4, 1, 4, 'n', 'a', 'm', 'e'})},
        {"all", idiom({Part{Part::All{}}}), bytes({1, 1, 4, 0})},
        {"last", idiom({Part{Part::Last{}}}), bytes({1, 1, 4, 2})},
        {"empty", idiom({}), bytes({1, 0})},
        {"index 2", idiom({Part{Part::Index{sql::Number(int64_t{2})}}}),
         bytes({1, 1, 4, 5, 1, 0, 4})},
        {"method", idiom({Part{Part::Method{"len", {Value(1)}}}}),
         bytes({1, 1, 4, 10, 3, 'l', 'e', 'n', 1, 2, 3, 1, 0, 2})},
        // Ten fields, the eight absent clauses one byte 0 each.
        {"graph without clauses", idiom({graph_part(bare)}),
         bytes({1, 1, 4, 7, 4, 1, 1, 0, 1, 1, 1, 0, 1, 1, 'e', 0, 0, 0, 0, 0, 0, 0})},
        {"recursion", idiom({recurse(fixed(3), std::nullopt, std::nullopt)}),
         bytes({1, 1, 4, 13, 1, 0, 3, 0, 0})},
    };
    // The fixed bytes are used as expected output and as input, so a change made to writer and
    // reader alike is still noticed.
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.idiom), c.want) << c.what;
        EXPECT_TRUE(read_form<sql::Idiom>(c.want) == c.idiom) << c.what;
    }
    // As a value: the Value revision and index 14 first.
    EXPECT_EQ(written_form(Value(idiom({field("a")}))), bytes({2, 14, 1, 1, 4, 4, 1, 1, 'a'}));
}

TEST(IdiomForm, RoundTripOfEveryStep) {
    // The other graph step in the list has no clauses, so this one fills every clause and also
    // carries both kinds of subject, a table and a range with one open end.
    sql::Graph full = graph_to("likes");
    full.dir = sql::Dir::Both;
    full.what.items.push_back(sql::GraphSubject{sql::GraphSubject::Range{
        sql::Table{"knows"}, sql::IdRange{sql::Bound<sql::Id>::included(sql::Id::number(1)),
                                          sql::Bound<sql::Id>::unbounded()}}});
    full.expr = sql::Fields{{sql::Field{sql::Field::Single{Value(1), idiom({field("x")})}}}, true};
    full.cond = sql::Cond{Value(true)};
    full.split = sql::Splits{{sql::Split{idiom({field("s")})}}};
    // A group clause that is present but has no entries. It must come back as present and not
    // collapse into an absent one.
    full.group = sql::Groups{};
    full.order =
        sql::Ordering{sql::OrderList{{sql::Order{idiom({field("o")}), true, false, false}}}};
    full.limit = sql::Limit{Value(5)};
    full.start = sql::Start{Value(1)};
    full.alias = idiom({field("alias")});

    // Covers each kind of destructure part, with a plain field placed two levels down, so the list
    // has to be read recursively.
    std::vector<sql::DestructurePart> nested{
        sql::DestructurePart{sql::DestructurePart::All{"all"}},
        sql::DestructurePart{sql::DestructurePart::Aliased{"to", idiom({field("from")})}},
        sql::DestructurePart{sql::DestructurePart::Destructure{
            "outer",
            {sql::DestructurePart{
                sql::DestructurePart::Destructure{"inner", {destructure_field("leaf")}}}}}},
    };
    sql::RecurseInstruction shortest{
        sql::RecurseInstruction::Shortest{Value(sql::Table{"target"}), true}};

    // The steps stand in the order of their stored indices, All at 0 to RepeatRecurse at 15, with
    // Graph and Recurse repeated for their variants. A new kind of step should be added here too.
    // The two ranges each leave a different bound open, and the recursions use the three
    // instructions in turn.
    const std::vector<Part> steps{
        Part{Part::All{}},
        Part{Part::Flatten{}},
        Part{Part::Last{}},
        Part{Part::First{}},
        field("f"),
        Part{Part::Index{sql::Number(1.5)}},
        Part{Part::Where{Value(idiom({field("w")}))}},
        graph_part(graph_to("e")),
        graph_part(full),
        Part{Part::Value{Value("k")}},
        Part{Part::Start{Value(sql::Param{"p"})}},
        Part{Part::Method{"m", {Value(1), Value("two")}}},
        Part{Part::Destructure{nested}},
        Part{Part::Optional{}},
        recurse(fixed(2), idiom({field("next")}),
                sql::RecurseInstruction{sql::RecurseInstruction::Path{false}}),
        recurse(sql::Recurse{sql::Recurse::Range{std::nullopt, 9}}, std::nullopt,
                sql::RecurseInstruction{sql::RecurseInstruction::Collect{true}}),
        recurse(sql::Recurse{sql::Recurse::Range{1, std::nullopt}}, std::nullopt, shortest),
        Part{Part::Doc{}},
        Part{Part::RepeatRecurse{}},
    };
    for (const Part& p : steps) {
        // Whatever revision a part was read from, it is written at the current one. Raising the
        // revision means changing this number along with the golden bytes.
        EXPECT_EQ(written_form(p).at(0), 4) << "current revision";
        expect_round_trip(p, "step");
    }
    // Reading the steps back to back shows that each consumes exactly its own bytes; one byte too
    // many or too few would derail the step after it.
    expect_round_trip(idiom(steps), "all steps in one idiom");
    expect_round_trip(Value(idiom(steps)), "an idiom value");
}

TEST(PartForm, OlderRevisionsReadIntoTheCurrentForm) {
    struct Case {
        const char* what;
        Buffer in;
        Part want;
    };
    // Destructure took over index 11 at revision 2 and pushed Optional to 12, so the same index
    // yields different steps. Recursion gained its instruction at revision 4: at revision 3 the
    // bytes 13, 1, 0, 3, 0 end with the absent path, and the reader must supply an absent
    // instruction without looking for another byte. The path inside a revision 3 part may itself
    // hold a revision 4 part, because revisions are not inherited.
    const Case cases[] = {
        {"revision 1 index 11 is Optional", bytes({1, 11}), Part{Part::Optional{}}},
        {"revision 1 method", bytes({1, 10, 1, 'm', 0}), Part{Part::Method{"m", {}}}},
        {"revision 2 index 11 is Destructure", bytes({2, 11, 1, 1, 1, 1, 1, 'a'}),
         Part{Part::Destructure{{destructure_field("a")}}}},
        {"revision 2 index 12 is Optional", bytes({2, 12}), Part{Part::Optional{}}},
        {"revision 3 recursion has no instruction", bytes({3, 13, 1, 0, 3, 0}),
         recurse(fixed(3), std::nullopt, std::nullopt)},
        {"revision 3 recursion with a path", bytes({3, 13, 1, 0, 3, 1, 1, 1, 4, 0}),
         recurse(fixed(3), idiom({Part{Part::All{}}}), std::nullopt)},
        {"revision 3 Doc", bytes({3, 14}), Part{Part::Doc{}}},
        {"revision 3 RepeatRecurse", bytes({3, 15}), Part{Part::RepeatRecurse{}}},
        {"revision 4 recursion reads its instruction", bytes({4, 13, 1, 0, 3, 0, 1, 1, 1, 1}),
         recurse(fixed(3), std::nullopt,
                 sql::RecurseInstruction{sql::RecurseInstruction::Collect{true}})},
        {"recursion range with one bound", bytes({4, 13, 1, 1, 0, 1, 7, 0, 0}),
         recurse(sql::Recurse{sql::Recurse::Range{std::nullopt, 7}}, std::nullopt, std::nullopt)},
    };
    for (const Case& c : cases) EXPECT_TRUE(read_form<Part>(c.in) == c.want) << c.what;

    // One idiom mixes parts of several revisions, each read by its own.
    Buffer mixed = bytes({1, 3, 1, 11, 2, 11, 0, 4, 4, 1, 1, 'a'});
    // After the count of 3 come 1, 11 as Optional, 2, 11, 0 as a Destructure without fields, and a
    // revision 4 field. Index 11 occurs twice with two meanings, so a reader that kept the first
    // part's revision would fail.
    EXPECT_TRUE(read_form<sql::Idiom>(mixed) ==
                idiom({Part{Part::Optional{}}, Part{Part::Destructure{}}, field("a")}));
}

TEST(PartForm, CorruptInputFailsWithItsMessage) {
    const std::string io = "An IO error occured: failed to fill whole buffer";
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    // The case without an instruction byte holds what would be a complete recursion at revision 3,
    // and at revision 4 it runs out of input. In the depth case 253 announces eight bytes, lowest
    // first, which give 4294967296, one more than a 32-bit depth can hold; it must be refused and
    // not cut down to 0. The inclusive case passes a valid Shortest instruction with an empty
    // value before it reaches the bad flag.
    const Case cases[] = {
        {"revision 0", bytes({0, 0}), kDe + "Invalid revision `0` for type `Part`"},
        {"revision 5", bytes({5, 0}), kDe + "Invalid revision `5` for type `Part`"},
        {"revision 1 index 12", bytes({1, 12}),
         kDe + "Invalid discriminant `12` for enum `Part` revision `1`"},
        {"revision 2 index 13", bytes({2, 13}),
         kDe + "Invalid discriminant `13` for enum `Part` revision `2`"},
        {"revision 4 index 16", bytes({4, 16}),
         kDe + "Invalid discriminant `16` for enum `Part` revision `4`"},
        {"revision 4 recursion without its instruction byte", bytes({4, 13, 1, 0, 3, 0}), io},
        {"instruction option byte 2", bytes({4, 13, 1, 0, 3, 0, 2}),
         kDe + "Invalid option value 2"},
        {"path option byte 3", bytes({4, 13, 1, 0, 3, 3}), kDe + "Invalid option value 3"},
        {"inclusive byte 2", bytes({4, 13, 1, 0, 3, 0, 1, 1, 2, 2, 0, 2}),
         "Tried to deserialize a boolean value with an invalid byte value."},
        {"instruction index 3", bytes({4, 13, 1, 0, 3, 0, 1, 1, 3}),
         kDe + "Invalid discriminant `3` for enum `RecurseInstruction` revision `1`"},
        {"recursion index 2", bytes({4, 13, 1, 2}),
         kDe + "Invalid discriminant `2` for enum `Recurse` revision `1`"},
        {"depth above 32 bits", bytes({4, 13, 1, 0, 253, 0, 0, 0, 0, 1, 0, 0, 0}),
         "Encountered integer which doesn't fit the target integer type during deserialization."},
        {"method name not UTF-8", bytes({4, 10, 1, 0xFF, 0}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"field name cut short", bytes({4, 4, 1, 5, 'a'}), io},
        {"destructure index 4", bytes({4, 11, 1, 1, 4}),
         kDe + "Invalid discriminant `4` for enum `DestructurePart` revision `1`"},
        {"destructure revision 2", bytes({4, 11, 1, 2, 0}),
         kDe + "Invalid revision `2` for type `DestructurePart`"},
        // The innermost list of three fails the whole step.
        {"innermost destructure fails",
         bytes({4, 11, 1, 1, 3, 1, 1, 'a', 1, 1, 3, 1, 1, 'b', 1, 1, 9}),
         kDe + "Invalid discriminant `9` for enum `DestructurePart` revision `1`"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_failure_of<Part>(c.in), c.message) << c.what;

    EXPECT_EQ(read_failure_of<sql::Idiom>(bytes({2, 0})),
              kDe + "Invalid revision `2` for type `Idiom`");
    // The count promises two parts, but only one All step follows. A part list cut short is an
    // error, never a shorter idiom.
    EXPECT_EQ(read_failure_of<sql::Idiom>(bytes({1, 2, 4, 0})), io) << "second part missing";
    // 0xFC announces a four-byte count, lowest byte first, here 2147483647. With no parts behind
    // it the read must end in the ordinary end-of-input error and not in a failed allocation.
    EXPECT_EQ(read_failure_of<sql::Idiom>(bytes({1, 0xFC, 0xFF, 0xFF, 0xFF, 0x7F})), io)
        << "a huge count reserves no more than the input holds";
}

TEST(GraphForm, OlderRevisionsConvertProjectionSubjectsAndOrder) {
    // Pieces of a stored step: a projection of everything, the old edge tables `a` and `b`.
    const Buffer all_fields = bytes({1, 1, 1, 0, 0});
    // Tables are stored here without the subject revision and index that the current form puts
    // before each one.
    const Buffer tables_ab = bytes({1, 2, 1, 1, 'a', 1, 1, 'b'});
    const Buffer no_tables = bytes({1, 0});
    const Buffer cond_to_alias_absent = bytes({0, 0, 0});   // cond, split, group
    const Buffer limit_to_alias_absent = bytes({0, 0, 0});  // limit, start, alias
    // Both variants are identical except for the random flag of the key `y`. The key `x` is never
    // random and has only its last flag, the direction, set.
    auto old_order = [](bool second_random) {
        // OldOrders: two keys, each an idiom, random, collate, numeric, direction.
        return bytes({1,
                      2,
                      1,
                      1,
                      1,
                      4,
                      4,
                      1,
                      1,
                      'x',
                      0,
                      0,
                      0,
                      1,
                      1,
                      1,
                      1,
                      4,
                      4,
                      1,
                      1,
                      'y',
                      second_random ? 1 : 0,
                      1,
                      0,
                      0});
    };

    sql::Graph ab;
    ab.dir = sql::Dir::In;
    ab.what.items = {table_subject("a"), table_subject("b")};

    struct Case {
        const char* what;
        Buffer in;
        sql::Graph want;
    };
    sql::Graph with_expr = ab;
    with_expr.expr = sql::Fields{{sql::Field{sql::Field::All{}}}, false};
    // One random key is enough to make the whole order random: the key `x` is dropped as well,
    // although its own flag is 0.
    sql::Graph random = ab;
    random.order = sql::Ordering{sql::Ordering::Random{}};
    sql::Graph ordered = ab;
    // The old random flag disappears and the other three move up: `x` with 0, 0, 0, 1 becomes
    // false, false, true, and `y` with 0, 1, 0, 0 becomes true, false, false.
    ordered.order =
        sql::Ordering{sql::OrderList{{sql::Order{idiom({field("x")}), false, false, true},
                                      sql::Order{idiom({field("y")}), true, false, false}}}};
    // An order that is present without keys becomes an empty key list. It must be neither absent
    // nor random, even though no key was found that is not random.
    sql::Graph empty_order;
    empty_order.order = sql::Ordering{sql::OrderList{}};

    // Revision 3 puts an option byte before its projection, the last 1 in 3, 1, 0, 1. Revisions 1
    // and 2 have no such byte, so their projection is required: it has to be read to reach the
    // tables behind it, even though its content is discarded. For the same reason the last case
    // equals a default graph despite its stored projection.
    const Case cases[] = {
        {"revision 3 keeps its projection and turns tables into subjects",
         cat({bytes({3, 1, 0, 1}), all_fields, tables_ab, cond_to_alias_absent, bytes({0}),
              limit_to_alias_absent}),
         with_expr},
        {"revision 2 drops its projection",
         cat({bytes({2, 1, 0}), all_fields, tables_ab, cond_to_alias_absent, bytes({0}),
              limit_to_alias_absent}),
         ab},
        {"revision 1 with a random key orders randomly",
         cat({bytes({1, 1, 0}), all_fields, tables_ab, cond_to_alias_absent, bytes({1}),
              old_order(true), limit_to_alias_absent}),
         random},
        {"revision 1 keeps the keys in order",
         cat({bytes({1, 1, 0}), all_fields, tables_ab, cond_to_alias_absent, bytes({1}),
              old_order(false), limit_to_alias_absent}),
         ordered},
        {"revision 1 with an empty old order",
         cat({bytes({1, 1, 0}), all_fields, no_tables, cond_to_alias_absent, bytes({1, 1, 0}),
              limit_to_alias_absent}),
         empty_order},
        {"revision 1 without an order",
         cat({bytes({1, 1, 0}), all_fields, no_tables, cond_to_alias_absent, bytes({0}),
              limit_to_alias_absent}),
         sql::Graph{}},
    };
    // The reads are compared with current graphs, so no trace of the old revision may remain in
    // the result.
    for (const Case& c : cases) EXPECT_TRUE(read_form<sql::Graph>(c.in) == c.want) << c.what;

    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({0})),
              kDe + "Invalid revision `0` for type `Graph`");
    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({5})),
              kDe + "Invalid revision `5` for type `Graph`");
    // 4, 1, 0 is the graph's revision and the direction. The next byte is the projection's option
    // byte, so the 2 is refused there, ahead of the subjects.
    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({4, 1, 0, 2})), kDe + "Invalid option value 2");
    // Here the projection is absent and a list of one subject follows. Subjects know the indices 0
    // for a table and 1 for a range, which makes 2 the first unknown one.
    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({4, 1, 0, 0, 1, 1, 1, 2})),
              kDe + "Invalid discriminant `2` for enum `GraphSubject` revision `1`");
    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({4, 1, 3})),
              kDe + "Invalid discriminant `3` for enum `Dir` revision `1`");
    EXPECT_EQ(read_failure_of<sql::Graph>(bytes({4, 1, 0, 0, 2, 0})),
              kDe + "Invalid revision `2` for type `GraphSubjects`");
}

TEST(IdiomForm, DeepNestingIsRefusedNotACrash) {
    // Each idiom inside a step's value is three levels: idiom, part, value.
    sql::Idiom deep = idiom({field("leaf")});
    // 400 rounds at three levels each give about 1200, beyond the limit of 1024. Each round moves
    // the previous idiom into the new one, so the nesting grows without copying.
    for (int i = 0; i < 400; ++i) deep = idiom({Part{Part::Value{Value(std::move(deep))}}});
    // The limit applies to writing as well, so an idiom that could not be read back is refused
    // before it is stored.
    EXPECT_EQ(failure(rev::to_bytes(deep)),
              "A serialization error occured: nesting deeper than 1024 levels");

    Buffer hostile;
    // Each round of six bytes opens an idiom with one part, a value step, whose value is again an
    // idiom. The limit is reached after some 340 rounds, so the reader has to stop there with the
    // nesting message; descending through all 100000 could exhaust the stack, and reaching the end
    // would give the end-of-input message instead.
    for (int i = 0; i < 100000; ++i) {
        for (int b : {1, 1, 4, 8, 2, 14}) hostile.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(read_failure_of<sql::Idiom>(hostile), kDe + "nesting deeper than 1024 levels");

    // The counterpart below the limit: 300 rounds make about 900 levels, which must still be
    // written and read. Lowering the limit or spending more levels per step would show up here.
    sql::Idiom shallow = idiom({field("leaf")});
    for (int i = 0; i < 300; ++i) shallow = idiom({Part{Part::Value{Value(std::move(shallow))}}});
    expect_round_trip(shallow, "300 nested idioms");
}

}  // namespace syntax_idiom_test
