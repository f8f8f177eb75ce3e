// The structured forms of the syntax tree: exact trees for idioms, geometries, queries and
// statements, the readers' error texts, and chains nested far deeper than any query.

#include "engine/sql/value/structured_syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_id.hpp"
#include "engine/sql/value/structured_kind.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_syntax_test {

using namespace structured_test;

// The index comes before the variant name here, while SD::Enum takes the name first. Swapping the
// two at a call would not compile, but swapping the enum and variant names would.
SD unit_variant(std::string_view e, uint32_t i, std::string_view v) {
    return SD{SD::Enum{e, v, i, SD::UnitData{}}};
}

// The payload is moved in. The deep chains depend on that, since a copy at each level would
// recurse through everything below it.
SD newtype_variant(std::string_view e, uint32_t i, std::string_view v, SD payload) {
    return SD{SD::Enum{e, v, i, SD::Newtype(std::move(payload))}};
}

// Handy for small trees, where the copies made by a braced list do not matter; the chains use
// pair_variant instead.
SD tuple_variant(std::string_view e, uint32_t i, std::string_view v, std::vector<SD> items) {
    return SD{SD::Enum{e, v, i, SD::TupleData{std::move(items)}}};
}

// The form in which the writer gives a name. On reading, the bare text is accepted as well.
SD ident(std::string s) {
    return SD::wrapper("Ident", str(std::move(s)));
}

// Chains built without the copies of an initializer list, which would recurse.
SD one(SD item) {
    SD::Seq s;
    s.items.push_back(std::move(item));
    return SD{std::move(s)};
}

// Gives the same node as tuple_variant with two items, but moves them in one by one, so a step
// costs the same at any depth.
SD pair_variant(std::string_view e, uint32_t i, std::string_view v, SD a, SD b) {
    SD::TupleData d;
    d.items.push_back(std::move(a));
    d.items.push_back(std::move(b));
    return SD{SD::Enum{e, v, i, std::move(d)}};
}

// An id range that starts at `id`, included, and has no end. Because the start is itself an id,
// ranges can be nested in one another through `beg`, which the chain test below uses.
SD range_from(SD id) {
    std::vector<std::pair<std::string_view, SD>> f;
    f.emplace_back("beg", newtype_variant("Bound", 1, "Included", std::move(id)));
    f.emplace_back("end", unit_variant("Bound", 0, "Unbounded"));
    return SD::record("IdRange", std::move(f));
}

// Two field steps and an index step. The index is built from an int64_t, which the expected tree
// shows as the `Int` variant of Number.
Idiom idiom_a_b_0() {
    return Idiom(
        {Part(Part::Field{"a"}), Part(Part::Field{"b"}), Part(Part::Index{Number(int64_t{0})})});
}

// The newtype holds the sequence directly, and each step is an enum node with its own payload:
// `Field` an `Ident` newtype, `Index` a tagged number.
TEST(StructuredSyntax, IdiomIsASequenceOfPartNodes) {
    auto written = write_form(idiom_a_b_0(), false);
    ASSERT_TRUE(written) << written.error().message();
    const SD expected = SD::wrapper(
        "$nimbraldb::private::sql::Idiom",
        seq({newtype_variant("Part", 4, "Field", ident("a")),
             newtype_variant("Part", 4, "Field", ident("b")),
             newtype_variant(
                 "Part", 5, "Index",
                 newtype_variant("$nimbraldb::private::sql::Number", 0, "Int", SD{int64_t{0}}))}));
    EXPECT_TRUE(*written == expected);
    // A step given as a one-entry map of a bare string reads like the enum node.
    auto back = read_as<Idiom>(seq({map({{str("Field"), str("a")}}), str("All")}));
    // The sequence came without its `Idiom` newtype and the field name without `Ident`. Both may
    // be left out on reading, but `Idiom` may not be doubled, as the "wrapped twice" case shows.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(*back == Idiom({Part(Part::Field{"a"}), Part(Part::All{})}));
}

// What is absent is written as an empty option, not left out. Recurse keeps its three elements
// although only the first is set, and a default graph still has all ten fields, ending in an empty
// `alias`.
TEST(StructuredSyntax, RecurseAndGraphStepsWriteEveryField) {
    const Part recurse(Part::Recurse{Recurse{Recurse::Fixed{3}}, std::nullopt, std::nullopt});
    auto written = write_form(recurse, false);
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == tuple_variant("Part", 13, "Recurse",
                                          {newtype_variant("Recurse", 0, "Fixed", SD{uint32_t{3}}),
                                           SD::none(), SD::none()}));
    const Part graph(Box<Graph>(Graph{}));
    auto g = write_form(graph, false);
    ASSERT_TRUE(g);
    // `payload` and `fields` refer into `g`, so it must not be moved from before the last check.
    const SD& payload = *std::get<SD::Newtype>(std::get<SD::Enum>(g->v).data);
    const auto& fields = std::get<SD::RecordData>(std::get<SD::Struct>(payload.v).data).fields;
    // Asserted because the lines below index the first and last field.
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0].first, "dir");
    EXPECT_EQ(fields[9].first, "alias");
    EXPECT_TRUE(fields[9].second == SD::none());
}

TEST(StructuredSyntax, QueryIsTwoNewtypesAroundStatements) {
    Query q;
    q.statements.push_back(Statement(BreakStatement{}));
    auto written = write_form(q, false);
    ASSERT_TRUE(written);
    EXPECT_TRUE(
        *written ==
        SD::wrapper(
            "$nimbraldb::private::sql::Query",
            SD::wrapper("Statements",
                        seq({newtype_variant("Statement", 3, "Break",
                                             SD{SD::Struct{"BreakStatement", SD::UnitData{}}})}))));
    // Moves the tree out of `written`, so the comparison above has to come first.
    auto back = read_as<Query>(std::move(*written));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->statements.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<BreakStatement>(back->statements[0].v));
}

TEST(StructuredSyntax, ReaderErrors) {
    struct Case {
        std::string name;
        SD node;
        std::string expected;
    };
    std::vector<Case> cases;
    // Step names are case sensitive. `Field` alone is known but lacks its payload, while `field`
    // in the next case is an unknown variant.
    cases.push_back({"bare newtype step", seq({str("Field")}),
                     "Serialization error: failed to deserialize; expected a newtype enum "
                     "variant of Part, found unit value"});
    cases.push_back({"unknown step", seq({str("field")}),
                     "Serialization error: unknown variant `field`, expected one of `All`, "
                     "`Flatten`, `Last`, `First`, `Field`, `Index`, `Where`, `Graph`, `Value`, "
                     "`Start`, `Method`, `Destructure`, `Optional`, `Recurse`, `Doc`, "
                     "`RepeatRecurse`"});
    // The items are counted against what the variant needs: one given, two expected.
    cases.push_back({"short method", seq({map({{str("Method"), seq({str("len")})}})}),
                     "Serialization error: invalid length 1, expected tuple variant Part::Method "
                     "with 2 elements"});
    cases.push_back(
        {"short recurse",
         seq({map({{str("Recurse"), seq({map({{str("Fixed"), SD{uint32_t{1}}}}), SD::none()})}})}),
         "Serialization error: invalid length 2, expected tuple variant Part::Recurse with 3 "
         "elements"});
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. It is refused and not
    // wrapped round to 0.
    cases.push_back(
        {"wide depth",
         seq({map({{str("Recurse"), seq({map({{str("Fixed"), SD{uint64_t{4294967296}}}}),
                                         SD::none(), SD::none()})}})}),
         "Serialization error: failed to deserialize; expected a 32-bit unsigned integer, found "
         "integer `4294967296`"});
    cases.push_back({"wrapped twice", SD::wrapper("Idiom", SD::wrapper("Idiom", seq({}))),
                     "Serialization error: failed to deserialize; expected a sequence, found "
                     "newtype struct"});
    for (Case& c : cases)
        EXPECT_EQ(failure(read_as<Idiom>(std::move(c.node))), c.expected) << c.name;

    EXPECT_EQ(failure(read_as<SelectStatement>(map({{str("only"), SD{true}}}))),
              "Serialization error: missing field `expr`");
    // A repeated key is an error; the second value does not replace the first.
    EXPECT_EQ(failure(read_as<UseStatement>(map({{str("ns"), str("a")}, {str("ns"), str("b")}}))),
              "Serialization error: duplicate field `ns`");
    // The first 56 characters end at the `o` of "one of", which leaves the long list of statement
    // names out of the check.
    EXPECT_EQ(failure(read_as<Statement>(str("Selec"))).substr(0, 56),
              "Serialization error: unknown variant `Selec`, expected o");
    // A condition hands its node straight to the value reader, so the message names the Value enum
    // and not Cond.
    EXPECT_EQ(failure(read_as<Cond>(seq({}))),
              "Serialization error: failed to deserialize; expected an enum variant of "
              "$nimbraldb::private::sql::Value, found sequence");
    // A unit variant given as a one-entry map is refused whatever the value.
    EXPECT_EQ(failure(read_as<Output>(map({{str("Diff"), SD{SD::Unit{}}}}))),
              "Serialization error: failed to deserialize; expected a unit enum variant of "
              "Output, found unit value");
}

TEST(StructuredSyntax, NulInANameFailsTheWholeWrite) {
    Query q;
    // The bad name sits inside a statement inside the list, so the error has to come up through
    // both before the write reports it.
    q.statements.push_back(Statement(OptionStatement{std::string("a\0b", 3), true}));
    EXPECT_EQ(failure(write_form(q, false)),
              "Serialization error: to be serialized string contained a null byte");
    // USE names are plain strings, written as they are.
    Query use;
    use.statements.push_back(Statement(UseStatement{std::string("a\0b", 3), std::nullopt}));
    EXPECT_TRUE(write_form(use, false));
}

// The readers build these chains from client input; a million levels are refused with a clear
// error instead of being built, since destroying one would overflow the stack.
TEST(StructuredSyntax, DeepChainsAreRefused) {
    // Far beyond the 1024 levels in the message, while the 500 at the end stay well within them.
    constexpr int kDepth = 1'000'000;
    const std::string too_deep =
        "Serialization error: structured form nested deeper than 1024 levels";

    SD kind = str("Int");
    // Wraps the previous tree by moving it, so the building does not recurse. Dropping the refused
    // tree is part of the test too: a million levels taken apart by plain recursion would exhaust
    // the stack.
    for (int i = 0; i < kDepth; ++i) kind = newtype_variant("Kind", 17, "Option", std::move(kind));
    EXPECT_EQ(failure(read_kind(std::move(kind))), too_deep);

    // An integer id in the middle, with ranges around it. Each round adds several nodes, namely
    // the enum, the record and its two bounds.
    SD id = newtype_variant("Id", 0, "Number", SD{int64_t{1}});
    for (int i = 0; i < kDepth; ++i)
        id = newtype_variant("Id", 6, "Range", range_from(std::move(id)));
    EXPECT_EQ(failure(read_id(std::move(id), false)), too_deep);

    // Here the nesting runs through two kinds of node in turn: a destructure part holds a
    // sequence, and that sequence holds the next part. The innermost sequence is empty, and the
    // outer `Destructure` step makes the whole an idiom.
    SD parts = seq({});
    for (int i = 0; i < kDepth; ++i)
        parts =
            one(pair_variant("DestructurePart", 3, "Destructure", ident("a"), std::move(parts)));
    EXPECT_EQ(
        failure(read_as<Idiom>(one(newtype_variant("Part", 11, "Destructure", std::move(parts))))),
        too_deep);
    // A mismatch deep down names the node it found without copying it.
    SD wrong = str("Int");
    for (int i = 0; i < kDepth; ++i) wrong = one(std::move(wrong));
    // The outermost node is already the wrong shape, so the error is the mismatch and not the
    // depth. Copying that node into the message would recurse through the million below it.
    EXPECT_EQ(failure(read_kind(std::move(wrong))),
              "Serialization error: failed to deserialize; expected an enum variant of Kind, "
              "found sequence");

    // Chains as deep as queries are read whole.
    SD shallow = str("Int");
    for (int i = 0; i < 500; ++i)
        shallow = newtype_variant("Kind", 17, "Option", std::move(shallow));
    EXPECT_EQ(failure(read_kind(std::move(shallow))), "ok");
}

// Covers three ways through: the plain form and the bridge, the tagged form and its reader, and
// the tagged form given to the bridge.
TEST(StructuredSyntax, GeometryCollectionIsASequenceOfGeometryNodes) {
    // A collection inside a collection, so the writer and reader have to call themselves for the
    // members.
    Geometry inner(Collection{{Geometry(Line{{Coord{0, 0}, Coord{1, 1}}})}});
    const Value v(Box<Geometry>(Geometry(Collection{{Geometry(Point{1.5, -2}), inner}})));
    // A point or line wraps its coordinates in a newtype, whereas a collection holds a bare
    // sequence. The -2 given above is stored as a double, hence -2.0.
    const SD point = newtype_variant(
        "$nimbraldb::private::sql::Geometry", 0, "Point",
        SD::wrapper("Point", SD::record("Coord", {{"x", SD{1.5}}, {"y", SD{-2.0}}})));
    const SD line = newtype_variant(
        "$nimbraldb::private::sql::Geometry", 1, "Line",
        SD::wrapper("LineString", seq({SD::record("Coord", {{"x", SD{0.0}}, {"y", SD{0.0}}}),
                                       SD::record("Coord", {{"x", SD{1.0}}, {"y", SD{1.0}}})})));
    const SD nested =
        newtype_variant("$nimbraldb::private::sql::Geometry", 6, "Collection", seq({line}));
    auto plain = Value(v).into_structured();
    ASSERT_TRUE(plain) << plain.error().message();
    // Only the outermost geometry loses its enum node in the plain form; the members, the nested
    // collection included, keep theirs.
    EXPECT_TRUE(*plain == seq({point, nested}));

    auto tagged = v.write_structured(false);
    ASSERT_TRUE(tagged);
    auto back = Value::read_structured(std::move(*tagged));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(*back == v);
    // The bridge reads the tagged enum too.
    auto bridged = Value::from_structured(
        newtype_variant("$nimbraldb::private::sql::Geometry", 6, "Collection", seq({point})));
    ASSERT_TRUE(bridged) << bridged.error().message();
    EXPECT_TRUE(*bridged == Value(Box<Geometry>(Geometry(Collection{{Geometry(Point{1.5, -2})}}))));
    // A collection inside a newtype is refused.
    EXPECT_EQ(failure(Value::from_structured(
                  newtype_variant("$nimbraldb::private::sql::Geometry", 6, "Collection",
                                  SD::wrapper("GeometryCollection", seq({point}))))),
              "Serialization error: failed to deserialize; expected a sequence, found newtype "
              "struct");
}

}  // namespace structured_syntax_test
}  // namespace engine::sql::structured
