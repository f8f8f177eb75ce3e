/*
 * Checks reading and writing of type kinds in structured form. Hand-built nodes go through
 * read_kind and are compared as rendered text or as error messages. A recursive generator then
 * builds kinds of every variant, which must come back from write_kind and read_kind with the same
 * text and the same node. Separate tests cover name and kind pairs for arguments, the exact nodes
 * written, and the names that the writer refuses.
 */
#include "engine/sql/value/structured_kind.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_kind_test {

using namespace structured_test;

// A map of one entry is the form that names a variant and carries its payload, for instance Option
// holding Bool.
SD entry(std::string key, SD value) {
    SD::Map m;
    m.entries.emplace_back(str(std::move(key)), std::move(value));
    return SD{std::move(m)};
}

// The index stays 0 although the writer uses 20 for Array; the cases that read successfully show
// that the name decides.
SD tuple_variant(std::string_view name, std::vector<SD> items) {
    return SD{SD::Enum{"Kind", name, 0, SD::TupleData{std::move(items)}}};
}

// Gives the rendered kind or the error message. The formatter writes into out, which therefore has
// to be declared first.
std::string shown(const Result<Kind>& k) {
    if (!k) return k.error().message();
    std::string out;
    fmt::Formatter f(out);
    display(*k, f);
    return out;
}

TEST(KindReading, ShapesAndRefusals) {
    struct Case {
        SD node;
        const char* shown;
    };
    // A length may be absent as none, bare as a uint64_t 10, or wrapped in some, but a signed -1
    // is refused. Tuple elements past the second are dropped. Names are case-sensitive, so Int
    // reads and int does not. In a Literal object the later of two equal keys wins, which is why a
    // ends up as string.
    const Case cases[] = {
        {str("Int"), "int"},
        {str("int"),
         "Serialization error: unknown variant `int`, expected one of `Any`, `Null`, `Bool`, "
         "`Bytes`, `Datetime`, `Decimal`, `Duration`, `Float`, `Int`, `Number`, `Object`, "
         "`Point`, `String`, `Uuid`, `Regex`, `Record`, `Geometry`, `Option`, `Either`, `Set`, "
         "`Array`, `Function`, `Range`, `Literal`, `References`"},
        {entry("Option", str("Bool")), "option<bool>"},
        {SD{SD::Map{{{str("Int"), str("x")}, {str("Bool"), str("y")}}}},
         "Serialization error: failed to deserialize; expected an enum variant of Kind, found "
         "map"},
        {entry("Bool", SD{SD::Unit{}}),
         "Serialization error: failed to deserialize; expected a unit enum variant of Kind, found "
         "unit value"},
        {tuple_variant("Array", {str("Int")}),
         "Serialization error: invalid length 1, expected tuple variant Kind::Array with 2 "
         "elements"},
        {tuple_variant("Array", {str("Int"), SD::none()}), "array<int>"},
        {tuple_variant("Array", {str("Int"), SD{uint64_t{10}}}), "array<int, 10>"},
        {tuple_variant("Array", {str("Int"), SD{int64_t{-1}}}),
         "Serialization error: failed to deserialize; expected a 64-bit unsigned integer, found "
         "integer `-1`"},
        {tuple_variant("Set", {str("Int"), SD::some(SD{uint64_t{3}}), str("dropped")}),
         "set<int, 3>"},
        {entry("Set", SD{SD::Unit{}}),
         "Serialization error: failed to deserialize; expected a tuple enum variant of Kind, "
         "found unit value"},
        {str("Array"),
         "Serialization error: failed to deserialize; expected a tuple enum variant of Kind, "
         "found unit value"},
        {str("Record"),
         "Serialization error: failed to deserialize; expected a newtype enum variant of Kind, "
         "found unit value"},
        {entry("Record", seq({})), "record"},
        {entry("Record", seq({SD::wrapper(kTableName, str("person"))})), "record<person>"},
        {entry("Geometry", seq({SD::wrapper(kTableName, str("point"))})),
         "Serialization error: failed to deserialize; expected a string, found newtype struct"},
        {entry("Record", seq({str(std::string("a\0b", 3))})),
         "Serialization error: contained NUL byte"},
        {tuple_variant("Function", {SD::none(), SD::none()}), "function"},
        {tuple_variant("Function", {str("Int"), SD::none()}),
         "Serialization error: failed to deserialize; expected a sequence, found string \"Int\""},
        {tuple_variant("References", {SD::none(), SD::none()}), "references"},
        // An error inside a list is returned as it is.
        {entry("Either", seq({str("Int"), str("Nope")})),
         "Serialization error: unknown variant `Nope`, expected one of `Any`, `Null`, `Bool`, "
         "`Bytes`, `Datetime`, `Decimal`, `Duration`, `Float`, `Int`, `Number`, `Object`, "
         "`Point`, `String`, `Uuid`, `Regex`, `Record`, `Geometry`, `Option`, `Either`, `Set`, "
         "`Array`, `Function`, `Range`, `Literal`, `References`"},
        {entry("Literal", entry("Object", SD{SD::Map{{{str("a"), str("Int")},
                                                      {str("b"), str("Bool")},
                                                      {str("a"), str("String")}}}})),
         "{ a: string, b: bool }"},
        {entry("Literal", SD{SD::Enum{"Literal", "DiscriminatedObject", 5,
                                      SD::TupleData{{SD::wrapper("W", str("k")), seq({})}}}}),
         "Serialization error: failed to deserialize; expected a string, found newtype struct"},
        {entry("Literal", entry("DiscriminatedObject", seq({str("k")}))),
         "Serialization error: invalid length 1, expected tuple variant "
         "Literal::DiscriminatedObject with 2 elements"},
        {entry("Literal", entry("Bool", SD{int64_t{1}})),
         "Serialization error: failed to deserialize; expected a boolean, found integer `1`"},
        {entry("Literal", str("String")),
         "Serialization error: failed to deserialize; expected a newtype enum variant of "
         "Literal, found unit value"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(read_kind(c.node)), c.shown);
}

// A kind of every variant, nested a few levels deep.
Kind generated_kind(std::mt19937_64& rng, int depth) {
    // None of these names holds a NUL byte, because write_kind fails on a table name with one.
    static const std::vector<std::string> names = {"a", "person", "é", "x y"};
    const auto name = [&] { return names[rng() % names.size()]; };
    // Picks 0 to 14 are unit variants and 15 to 24 are built by the cases below. At depth 0 the
    // draw is limited to the first group, which ends the recursion: from depth 3, at most three
    // composite levels sit above a unit variant.
    const size_t pick = depth <= 0 ? rng() % 15 : rng() % 25;
    const auto inner = [&] { return Box<Kind>(generated_kind(rng, depth - 1)); };
    const auto list = [&] {
        std::vector<Kind> ks;
        // The count is drawn once, before the elements, and gives zero to two kinds.
        for (size_t i = rng() % 3; i > 0; --i) ks.push_back(generated_kind(rng, depth - 1));
        return ks;
    };
    const auto fields = [&] {
        KindFields f;
        for (size_t i = rng() % 3; i > 0; --i) {
            std::string key = name();
            // Fields stay sorted by key with no duplicates: drawing person and then a puts a
            // first, and a key drawn again is skipped without generating a kind for it.
            auto at =
                std::lower_bound(f.begin(), f.end(), key,
                                 [](const auto& e, const std::string& k) { return e.first < k; });
            if (at == f.end() || at->first != key)
                f.emplace(at, key, generated_kind(rng, depth - 1));
        }
        return f;
    };
    // Half of the draws give no length; the others give an unsigned 64-bit value, so lengths
    // beyond the signed range occur too.
    const auto bound = [&]() -> std::optional<uint64_t> {
        if (rng() % 2) return std::nullopt;
        return rng();
    };
    switch (pick) {
        case 15: {
            Kind::Record r;
            for (size_t i = rng() % 3; i > 0; --i) r.tables.push_back(Table{name()});
            return Kind(std::move(r));
        }
        case 16:
            // The length of 4 keeps the trailing NUL in the name, which the table names above must
            // not have.
            return Kind(Kind::Geometry{{"point", std::string("any\0", 4)}});
        case 17:
            return Kind(Kind::Option{inner()});
        case 18:
            return Kind(Kind::Either{list()});
        case 19:
            return Kind(Kind::Set{inner(), bound()});
        case 20:
            return Kind(Kind::Array{inner(), bound()});
        case 21: {
            Kind::Function f;
            // Arguments and return type are drawn separately, so all four combinations can come
            // up, including a bare function.
            if (rng() % 2) f.args = list();
            if (rng() % 2) f.returns = inner();
            return Kind(std::move(f));
        }
        case 22:
            return Kind(Kind::Range{});
        case 23:
            // Array and object literals recurse through list and fields, which lower the depth
            // themselves.
            switch (rng() % 7) {
                case 0:
                    return Kind(Literal{Literal::String{name()}});
                case 1:
                    return Kind(Literal{Literal::Number{Number(static_cast<int64_t>(rng()))}});
                case 2:
                    return Kind(Literal{Literal::Duration{Duration{rng() % 1000, 5}}});
                case 3:
                    return Kind(Literal{Literal::Array{list()}});
                case 4:
                    return Kind(Literal{Literal::Object{fields()}});
                case 5:
                    return Kind(
                        Literal{Literal::DiscriminatedObject{name(), {fields(), fields()}}});
                default:
                    return Kind(Literal{Literal::Bool{rng() % 2 == 0}});
            }
        case 24: {
            Kind::References r;
            if (rng() % 2) r.table = Table{name()};
            return Kind(std::move(r));
        }
        default: {
            // A unit variant: its written name read back.
            static constexpr std::string_view kUnits[] = {
                "Any", "Null",   "Bool",   "Bytes", "Datetime", "Decimal", "Duration", "Float",
                "Int", "Number", "Object", "Point", "String",   "Uuid",    "Regex"};
            // The spelling must be the one read_kind expects, since value() needs a successful
            // read. Here pick is 0 to 14, and the table has fifteen entries to match.
            return read_kind(str(std::string(kUnits[pick]))).value();
        }
    }
}

TEST(KindReading, GeneratedKindsRoundTrip) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 300; ++i) {
        const Kind k = generated_kind(rng, 3);
        Result<SD> written = write_kind(k, false);
        ASSERT_TRUE(written) << written.error().message();
        Result<Kind> back = read_kind(*written);
        ASSERT_TRUE(back) << back.error().message();
        // The text is compared first and then the rewritten node, which also covers how the kind
        // is tagged and nested.
        EXPECT_EQ(shown(back), shown(Result<Kind>(k)));
        EXPECT_EQ(write_kind(*back, false).value(), *written) << shown(back);
    }
}

TEST(KindReading, ArgumentPairs) {
    // The name is taken out of its Ident wrapper, and a third element is dropped.
    Result<std::pair<Ident, Kind>> pair =
        read_argument_pair({SD::wrapper("Ident", str("a")), str("Int"), str("dropped")});
    ASSERT_TRUE(pair) << pair.error().message();
    EXPECT_EQ(pair->first, "a");
    EXPECT_EQ(shown(Result<Kind>(pair->second)), "int");
    EXPECT_EQ(read_argument_pair({}).error().message(),
              "Serialization error: invalid length 0, expected a tuple of size 2");
    EXPECT_EQ(read_argument_pair({str("a")}).error().message(),
              "Serialization error: invalid length 1, expected a tuple of size 2");
    // A bare name is read as well as a wrapped one, but not with a NUL byte in it.
    EXPECT_EQ(read_argument_pair({str(std::string("a\0", 2)), str("Int")}).error().message(),
              "Serialization error: contained NUL byte");
}

TEST(KindWriting, FormsAndFailures) {
    // Indexes are positions counted from zero: Int is 8 and Array is 20. The missing length is
    // written as none, which keeps the tuple at the two elements the reader requires.
    EXPECT_EQ(
        write_kind(Kind(Kind::Array{Box<Kind>(Kind(Kind::Int{})), std::nullopt}), false).value(),
        (SD{SD::Enum{
            "Kind", "Array", 20,
            SD::TupleData{{SD{SD::Enum{"Kind", "Int", 8, SD::UnitData{}}}, SD::none()}}}}));
    // Table names go out inside a kTableName wrapper, and the list of them is the newtype payload.
    EXPECT_EQ(write_kind(Kind(Kind::Record{{Table{"person"}}}), false).value(),
              (SD{SD::Enum{"Kind", "Record", 15,
                           SD::Newtype(seq({SD::wrapper(kTableName, str("person"))}))}}));
    const std::string nul("a\0b", 3);
    // The writer checks table names for NUL as well, with a message different from the reader's.
    EXPECT_EQ(write_kind(Kind(Kind::Record{{Table{nul}}}), false).error().message(),
              "Serialization error: to be serialized string contained a null byte");
    // Geometry names are plain strings, written as they are.
    EXPECT_TRUE(write_kind(Kind(Kind::Geometry{{nul}}), false));
}

}  // namespace structured_kind_test
}  // namespace engine::sql::structured
