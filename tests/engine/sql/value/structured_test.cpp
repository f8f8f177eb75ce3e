/*
 * Tests the two ways a Value is turned into a StructuredData tree and back. The plain form goes
 * through into_structured and Value::from_structured and loses some kinds, for example a datetime
 * comes back as text; the tagged form goes through write_structured and Value::read_structured and
 * keeps them. from_structured also recognises tagged nodes, so it is run on both. Random values
 * and nodes come from generators with fixed seeds, and tables of hand-built trees pin down exact
 * shapes and error messages. The last tests read a small struct through StructuredAccess, where
 * next_key comes before the call that takes its value.
 */
#include "engine/sql/value/structured.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace structured_test {

using SD = StructuredData;
using test::arr;
using test::dec;
using test::obj;

SD seq(std::vector<SD> items) {
    return SD{SD::Seq{std::move(items)}};
}

// Entries keep the order given and repeated keys stay, so the tests can build unordered trees and
// trees with duplicates. Keys are strings here; a key of another type needs an SD::Map filled by
// hand.
SD map(std::vector<std::pair<std::string, SD>> entries) {
    SD::Map m;
    for (auto& [k, v] : entries) m.entries.emplace_back(SD{std::move(k)}, std::move(v));
    return SD{std::move(m)};
}

SD bytes(std::vector<uint8_t> b) {
    return SD{SD::ByteString{std::move(b)}};
}

// Name and index have to belong together: the cases use Number 0, String 1, Uuid 2 and Array 3.
// The index comes first here, while variant below takes the name first.
SD id_variant(uint32_t index, std::string_view name, SD payload) {
    return SD{SD::Enum{"Id", name, index, SD::Newtype(std::move(payload))}};
}

SD thing_node(std::string tb, SD id) {
    return SD::record("$nimbraldb::private::sql::Thing",
                      {{"tb", SD{std::move(tb)}}, {"id", std::move(id)}});
}

Value datetime_ns(uint32_t ns) {
    return test::datetime(2024, 5, 1, 10, 0, 0, ns);
}

TEST(IntoStructured, NodeOfEachKind) {
    const Uuid u = *Uuid::parse("0190a0c0-abcd-7000-8000-00000000beef");
    std::vector<uint8_t> ub(u.bytes.begin(), u.bytes.end());
    struct Case {
        Value v;
        SD node;
    };
    // NONE and NULL both become none, and a uuid becomes bare bytes, so the plain form can't
    // always be read back to the same kind. A fraction of a second is written with 3, 6 or 9
    // digits, the fewest that lose nothing: 120'000'000 ns gives .120 and 1'500'000 ns gives
    // .001500. Object entries come out in key order. The elements of an array id are in the tagged
    // form, although the tree around them is plain.
    const Case cases[] = {
        {Value(), SD::none()},
        {Value(Null{}), SD::none()},
        {Value(true), SD{true}},
        {Value(-7), SD{int64_t{-7}}},
        {Value(1.25), SD{1.25}},
        {dec("12.50"), SD{std::string("12.50")}},
        {Value("text"), SD{std::string("text")}},
        {Value(Table{"person"}), SD{std::string("person")}},
        {datetime_ns(0), SD{std::string("2024-05-01T10:00:00Z")}},
        {datetime_ns(1'500'000), SD{std::string("2024-05-01T10:00:00.001500Z")}},
        {datetime_ns(120'000'000), SD{std::string("2024-05-01T10:00:00.120Z")}},
        {datetime_ns(125'000'001), SD{std::string("2024-05-01T10:00:00.125000001Z")}},
        {Value(u), bytes(ub)},
        {Value(Bytes{{0, 255}}), bytes({0, 255})},
        {Value(Duration{90, 5}),
         SD::record("Duration", {{"secs", SD{uint64_t{90}}}, {"nanos", SD{uint32_t{5}}}})},
        {arr({Value(1), Value()}), seq({SD{int64_t{1}}, SD::none()})},
        {obj({{"b", Value(2)}, {"a", Value(1)}}),
         map({{"a", SD{int64_t{1}}}, {"b", SD{int64_t{2}}}})},
        {Value(Thing{"execution", Id::string("x1")}),
         thing_node("execution", id_variant(1, "String", SD{std::string("x1")}))},
        {Value(Thing{"suite", Id::number(3)}),
         thing_node("suite", id_variant(0, "Number", SD{int64_t{3}}))},
        {Value(Thing{"t", Id{u}}),
         thing_node(
             "t", id_variant(2, "Uuid", SD::wrapper("$nimbraldb::private::sql::Uuid", bytes(ub))))},
        {Value(Thing{"t", Id{Array(std::vector<Value>{Value(1)})}}),
         thing_node("t", id_variant(3, "Array",
                                    SD::wrapper("$nimbraldb::private::sql::Array",
                                                seq({Value(1).write_structured(false).value()}))))},
        {Value(Param{"p"}), SD::wrapper("Ident", SD{std::string("p")})},
        {Value(Refs{}), seq({})},
        {test::point(1.5, -2),
         SD::wrapper("Point", SD::record("Coord", {{"x", SD{1.5}}, {"y", SD{-2.0}}}))},
    };
    for (const Case& c : cases) {
        // into_structured consumes its value, so it gets a copy and c.v stays whole for the
        // messages.
        Result<SD> r = Value(c.v).into_structured();
        ASSERT_TRUE(r.has_value()) << c.v.to_string() << ": " << r.error().message();
        EXPECT_EQ(*r, c.node) << c.v.to_string();
    }
}

TEST(IntoStructured, FirstFailureFailsTheWhole) {
    const std::string nul("a\0b", 3);
    // The NUL sits in a Param two levels down, between elements that convert, and the call returns
    // the error with no partial tree. A NUL in an ordinary string is no failure here: generate
    // makes such strings and GeneratedValuesReadBack expects them to convert.
    Result<SD> r = arr({Value(1), obj({{"k", Value(Param{nul})}}), Value(2)}).into_structured();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialization);
    EXPECT_EQ(r.error().message(),
              "Serialization error: to be serialized string contained a null byte");
}

// Values of every computed kind, nested; `depth` bounds the nesting.
Value generate(std::mt19937_64& rng, int depth) {
    auto pick = [&](uint64_t n) { return rng() % n; };
    // Joins up to seven pieces, which include quotes, a backslash, a newline, a NUL and characters
    // of two and three UTF-8 bytes. The result can be empty but is valid UTF-8, as pieces are
    // added whole.
    auto text = [&]() {
        std::string s;
        const size_t len = pick(8);
        for (size_t i = 0; i < len; ++i) {
            // The NUL piece needs its length spelled out, as a view made from the literal alone
            // would be empty.
            static constexpr std::string_view kChars[] = {"a",
                                                          "Z",
                                                          "0",
                                                          " ",
                                                          "'",
                                                          "\"",
                                                          "\n",
                                                          "\\",
                                                          "\xc3\xa9",
                                                          "\xe2\x82\xac",
                                                          std::string_view("\0", 1)};
            s += kChars[pick(std::size(kChars))];
        }
        return s;
    };
    // Cases 10 and 11 nest, so they are left out once depth reaches 0. The decimals in the default
    // case go with them and appear at depth 1 and above.
    switch (pick(depth > 0 ? 13 : 10)) {
        case 0:
            return Value();
        case 1:
            return Value(Null{});
        case 2:
            return Value(pick(2) == 1);
        case 3:
            return Value(static_cast<int64_t>(rng()));
        case 4: {
            // The exponent runs from -60 to 59 and the integer stays within 2^63 in size, so the
            // double is finite and spans tiny to huge values. NaN can't occur, which matters
            // because it would not compare equal to itself.
            const double f = std::ldexp(static_cast<double>(static_cast<int64_t>(rng())),
                                        static_cast<int>(pick(120)) - 60);
            return Value(f);
        }
        case 5:
            return Value(text());
        case 6:
            // Seconds lie between -2^35 and 2^35 - 1, about 1,088 years either side of 1970, which
            // keeps the years between roughly 881 and 3058. About a quarter of the datetimes have
            // no fraction of a second, so both ways of writing them are covered.
            return Value(*Datetime::from_timestamp(
                static_cast<int64_t>(pick(1ull << 36)) - (1ll << 35),
                static_cast<uint32_t>(pick(4) == 0 ? 0 : pick(1'000'000'000))));
        case 7: {
            Uuid u;
            for (auto& b : u.bytes) b = static_cast<uint8_t>(rng());
            return Value(u);
        }
        case 8: {
            std::vector<uint8_t> b(pick(6));
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            return Value(Bytes{std::move(b)});
        }
        case 9:
            return pick(2) ? Value(Thing{text(), Id::string(text())})
                           : Value(Thing{text(), Id::number(static_cast<int64_t>(rng()))});
        case 10:
        case 11: {
            std::vector<Value> items;
            for (size_t i = pick(5); i > 0; --i) items.push_back(generate(rng, depth - 1));
            if (pick(2)) return Value(Array(std::move(items)));
            Object o;
            // Two items may draw the same key, for instance the empty text, so the object can hold
            // fewer entries than there were items.
            for (Value& v : items) o.insert(text(), std::move(v));
            return Value(std::move(o));
        }
        default:
            // The two digits after the point give the decimal a scale of 2, with values from 0.05
            // to 999999.05.
            return Value(Number(
                *Decimal::parse(std::to_string(static_cast<int64_t>(rng() % 1'000'000)) + ".05")));
    }
}

// What reading the form back gives: the forms of NONE and NULL, datetimes, uuids and decimals
// are shared with other values, so only these kinds change.
Value read_back(const Value& v) {
    // Kinds not listed come back as they were: a Thing, for example, is recognised by its record
    // name.
    switch (v.kind()) {
        case ValueKind::Null:
            return Value();
        case ValueKind::Datetime:
            return Value(v.get_if<Datetime>()->to_rfc3339());
        case ValueKind::Uuid: {
            const auto& b = v.get_if<Uuid>()->bytes;
            return Value(Bytes{{b.begin(), b.end()}});
        }
        case ValueKind::Number:
            // A decimal was written as its text and returns as a string, while integers and floats
            // have nodes of their own.
            if (v.number()->is_decimal()) return Value(v.number()->decimal_value().to_string());
            return v;
        // Children are mapped too, since a NULL or datetime inside an array changes just as it
        // does outside.
        case ValueKind::Array: {
            std::vector<Value> items;
            for (const Value& i : v.array()->items) items.push_back(read_back(i));
            return Value(Array(std::move(items)));
        }
        case ValueKind::Object: {
            Object o;
            for (const auto& [k, e] : *v.object()) o.insert(k, read_back(e));
            return Value(std::move(o));
        }
        default:
            return v;
    }
}

TEST(StructuredRoundTrip, GeneratedValuesReadBack) {
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 2000; ++i) {
        const Value v = generate(rng, 3);
        Result<SD> node = Value(v).into_structured();
        ASSERT_TRUE(node.has_value()) << v.to_string() << ": " << node.error().message();
        Result<Value> back = Value::from_structured(std::move(*node));
        ASSERT_TRUE(back.has_value()) << v.to_string() << ": " << back.error().message();
        EXPECT_EQ(back->to_string(), read_back(v).to_string());
        EXPECT_TRUE(*back == read_back(v)) << v.to_string();
    }
}

// Nodes in the image of the conversion (none, bool, i64, f64, string, bytes, sequences, maps
// with distinct keys in order) come back as the same node.
SD generate_node(std::mt19937_64& rng, int depth) {
    auto pick = [&](uint64_t n) { return rng() % n; };
    switch (pick(depth > 0 ? 8 : 6)) {
        case 0:
            return SD::none();
        case 1:
            return SD{pick(2) == 1};
        case 2:
            return SD{static_cast<int64_t>(rng())};
        case 3:
            return SD{static_cast<double>(static_cast<int64_t>(rng())) / 7.0};
        case 4:
            return SD{std::string(pick(5), static_cast<char>('a' + pick(26)))};
        case 5: {
            std::vector<uint8_t> b(pick(5));
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            return bytes(std::move(b));
        }
        case 6: {
            std::vector<SD> items;
            for (size_t i = pick(4); i > 0; --i) items.push_back(generate_node(rng, depth - 1));
            return seq(std::move(items));
        }
        default: {
            std::vector<std::pair<std::string, SD>> entries;
            // The first letter of a key grows with i, so keys are distinct and in order whatever
            // digit follows, for example a7, b0, c3. Without this the object would reorder or
            // merge the entries and the node would not come back the same.
            for (size_t i = 0, n = pick(4); i < n; ++i)
                entries.emplace_back(
                    std::string(1, static_cast<char>('a' + i)) + std::to_string(pick(9)),
                    generate_node(rng, depth - 1));
            return map(std::move(entries));
        }
    }
}

// Runs the round trip in the other direction, from node to value to node, and expects no
// difference at all, so nothing like read_back is needed.
TEST(StructuredRoundTrip, GeneratedNodesComeBackUnchanged) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const SD node = generate_node(rng, 3);
        Result<Value> v = Value::from_structured(node);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        Result<SD> again = std::move(*v).into_structured();
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_TRUE(*again == node) << i;
    }
}

// Results and bindings may nest far deeper than a thread's stack would allow by recursion.
TEST(StructuredRoundTrip, DeepNesting) {
    constexpr int kDepth = 200'000;
    Value v(1);
    for (int i = 0; i < kDepth; ++i) {
        // Moves the inner value into a vector by hand: an initializer list would copy it, and
        // copying the whole nest at each of the 200,000 steps would take quadratic time.
        std::vector<Value> one;
        one.push_back(std::move(v));
        v = Value(Array(std::move(one)));
    }
    // The plain form and the tagged form, each read back through the bridge.
    Result<SD> tagged = v.write_structured(false);
    ASSERT_TRUE(tagged.has_value());
    // This takes v apart, so the tagged form had to be written before it.
    Result<SD> node = std::move(v).into_structured();
    ASSERT_TRUE(node.has_value());
    // Copied and compared at that depth too.
    SD copy = *node;
    EXPECT_TRUE(copy == *node);
    // Swaps the outermost sequence's one element in the copy, which also drops nearly 200,000
    // levels at once. The copy must now differ from node, which shows that writing to one does not
    // reach the other.
    std::get<SD::Seq>(copy.v).items.front() = SD{int64_t{2}};
    EXPECT_FALSE(copy == *node);
    Result<Value> back = Value::from_structured(std::move(*node));
    ASSERT_TRUE(back.has_value());
    Result<Value> tagged_back = Value::from_structured(std::move(*tagged));
    ASSERT_TRUE(tagged_back.has_value());
    EXPECT_TRUE(*tagged_back == *back);
    int depth = 0;
    const Value* at = &*back;
    // Goes down in a loop, as a recursive walk could run into the stack limit this test is about.
    // at points into back, which has to stay alive and unchanged meanwhile.
    while (const Array* a = at->array()) {
        ASSERT_EQ(a->size(), 1u);
        at = &a->items.front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(*at, Value(1));
}

TEST(FromStructured, ShapesAndRefusals) {
    // A struct with an unknown name turns into an object, and the newtype W around the number is
    // dropped.
    const SD wrapped = SD::record("Other", {{"n", SD::wrapper("W", SD{uint32_t{4}})}});
    EXPECT_EQ(Value::from_structured(wrapped)->to_string(), "{ n: 4 }");
    const SD unit_variant{SD::Enum{"E", "Red", 0, SD::UnitData{}}};
    EXPECT_EQ(Value::from_structured(unit_variant)->to_string(), "'Red'");
    // A single character becomes a string in UTF-8: U+20AC takes the three bytes e2 82 ac.
    EXPECT_EQ(Value::from_structured(SD{char32_t{0x20AC}})->as_string(), "\xe2\x82\xac");

    struct Case {
        SD node;
        std::string message;
    };
    SD::Map bad_key;
    bad_key.entries.emplace_back(SD{int64_t{1}}, SD{true});
    // The second integer is 2^64 + 5, which would pass as 5 if its upper half were cut off, so the
    // range check has to cover all 128 bits. In the last case the second tb is reported although
    // id is missing too, because duplicates are found while reading and missing fields afterwards.
    const Case cases[] = {
        {SD{std::move(bad_key)},
         "Serialization error: failed to deserialize; expected a string, found integer `1`"},
        {SD{std::numeric_limits<uint64_t>::max()},
         "Serialization error: integer out of the range of a 64-bit signed integer"},
        {SD{(static_cast<__int128>(1) << 64) + 5},
         "Serialization error: integer out of the range of a 64-bit signed integer"},
        {SD::record("$nimbraldb::private::sql::Thing",
                    {{"id", id_variant(0, "Number", SD{int64_t{1}})}}),
         "Serialization error: missing field `tb`"},
        {thing_node("t", id_variant(0, "Number", SD{std::string("1")})),
         "Serialization error: failed to deserialize; expected a 64-bit signed integer, found "
         "string \"1\""},
        {thing_node("t", id_variant(2, "Uuid", bytes({1, 2}))),
         "Serialization error: UUID parsing failed: invalid length 2"},
        {SD::record("$nimbraldb::private::sql::Thing",
                    {{"tb", SD{std::string("t")}}, {"tb", SD{std::string("u")}}}),
         "Serialization error: duplicate field `tb`"},
    };
    for (const Case& c : cases) {
        Result<Value> r = Value::from_structured(c.node);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// ---- The tagged form ----

constexpr std::string_view kV = "$nimbraldb::private::sql::Value";

// The index is the variant's place in the list of names that MalformedTreesFail spells out,
// counted from 0: Bool is 2, Strand 4, Refs 30.
SD variant(std::string_view name, uint32_t index, SD payload) {
    return SD{SD::Enum{kV, name, index, SD::Newtype(std::move(payload))}};
}

// A map with one entry is read as an enum variant named by its key, so this builds variants
// without naming the enum or giving an index.
SD one_entry(std::string key, SD value) {
    SD::Map m;
    m.entries.emplace_back(SD{std::move(key)}, std::move(value));
    return SD{std::move(m)};
}

// Takes a view so that a text with a NUL keeps its full length when one is given.
SD str(std::string_view s) {
    return SD{std::string(s)};
}

// Looks at strings, also inside arrays and object values. Object keys and the texts of a Thing are
// passed over, and the round trip test expects values with a NUL just there to be written.
bool has_nul_text(const Value& v) {
    if (const Strand* s = v.strand()) return s->find('\0') != std::string::npos;
    if (const Array* a = v.array())
        for (const Value& i : a->items)
            if (has_nul_text(i)) return true;
    if (const Object* o = v.object())
        for (const auto& [k, e] : *o)
            if (has_nul_text(e)) return true;
    return false;
}

TEST(TaggedValue, GeneratedValuesRoundTrip) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 400; ++i) {
        const Value v = generate(rng, 3);
        for (bool human : {false, true}) {
            Result<SD> form = v.write_structured(human);
            // One NUL string at any depth makes the whole write fail, with either flag.
            if (has_nul_text(v)) {
                ASSERT_FALSE(form.has_value()) << v.to_string();
                EXPECT_EQ(form.error().message(),
                          "Serialization error: to be serialized string contained a null byte");
                continue;
            }
            ASSERT_TRUE(form.has_value()) << form.error().message();
            Result<Value> back = Value::read_structured(*form, human);
            ASSERT_TRUE(back.has_value()) << back.error().message();
            EXPECT_EQ(*back, v) << v.to_string();
            EXPECT_EQ(back->kind(), v.kind());
            if (!human) {
                // The bridge recognises the tagged enum and gives the value itself.
                Result<Value> bridged = Value::from_structured(std::move(*form));
                ASSERT_TRUE(bridged.has_value()) << bridged.error().message();
                // Here the bridge gives v itself, with NULL, datetimes and decimals intact, so
                // read_back plays no part.
                EXPECT_EQ(*bridged, v);
            }
        }
    }
}

// Each tree is the writer's own form: reading it and writing the value again gives it back.
TEST(TaggedValue, TreesInTheWrittenFormRoundTrip) {
    Uuid u = *Uuid::parse("0190d9ab-2c4e-7000-8000-00000000000a");
    const SD uuid_text =
        SD::wrapper("$nimbraldb::private::sql::Uuid", str("0190d9ab-2c4e-7000-8000-00000000000a"));
    SD::Map object;
    // Entries are put in key order, the order the writer uses; otherwise the comparison after
    // rewriting would fail.
    object.entries.emplace_back(str("a"), variant("Bool", 2, SD{true}));
    object.entries.emplace_back(str("b"), SD{SD::Enum{kV, "Null", 1, SD::UnitData{}}});
    struct Case {
        SD tree;
        bool human;
    };
    // A Number holds a second enum inside the first, with its own indexes: Int 0, Decimal 2. The
    // decimal 1.50 has to keep its trailing zero, and the datetime its six digits, for the
    // rewritten tree to match. A uuid is text where the flag is set and 16 bytes where it is not.
    // Refs hold tuples of two options, where both may be none.
    const Case cases[] = {
        {SD{SD::Enum{kV, "None", 0, SD::UnitData{}}}, false},
        {variant("Number", 3,
                 SD{SD::Enum{"$nimbraldb::private::sql::Number", "Int", 0,
                             SD::Newtype(SD{int64_t{-5}})}}),
         false},
        {variant("Number", 3,
                 SD{SD::Enum{"$nimbraldb::private::sql::Number", "Decimal", 2,
                             SD::Newtype(str("1.50"))}}),
         false},
        {variant("Strand", 4, SD::wrapper("$nimbraldb::private::sql::Strand", str("hi"))), false},
        {variant("Duration", 5,
                 SD::wrapper("$nimbraldb::private::sql::Duration",
                             SD::record("Duration",
                                        {{"secs", SD{uint64_t{90}}}, {"nanos", SD{uint32_t{5}}}}))),
         false},
        {variant(
             "Datetime", 6,
             SD::wrapper("$nimbraldb::private::sql::Datetime", str("2024-01-02T03:04:05.000001Z"))),
         false},
        {variant("Uuid", 7, uuid_text), true},
        {variant("Uuid", 7,
                 SD::wrapper("$nimbraldb::private::sql::Uuid",
                             bytes({u.bytes.begin(), u.bytes.end()}))),
         false},
        {variant("Object", 9, SD::wrapper("$nimbraldb::private::sql::Object", SD{object})), false},
        {variant("Param", 13,
                 SD::wrapper("$nimbraldb::private::sql::Param", SD::wrapper("Ident", str("p")))),
         false},
        {variant("Table", 15, SD::wrapper("$nimbraldb::private::sql::Table", str("person"))),
         false},
        {variant("Regex", 17, SD::wrapper("$nimbraldb::private::sql::Regex", str("a+b"))), false},
        {variant("Refs", 30,
                 SD::wrapper("$nimbraldb::private::sql::Refs",
                             seq({SD{SD::Tuple{{SD::some(SD::wrapper(
                                                    "$nimbraldb::private::sql::Table", str("t"))),
                                                SD::none()}}},
                                  SD{SD::Tuple{{SD::none(), SD::none()}}}}))),
         false},
    };
    for (const Case& c : cases) {
        Result<Value> v = Value::read_structured(c.tree, c.human);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        Result<SD> again = v->write_structured(c.human);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(*again, c.tree) << v->to_string();
    }
}

TEST(TaggedValue, WrittenForms) {
    // Unwraps enum, newtype payload, struct and newtype again to reach the text. A tree of any
    // other shape makes std::get throw, which fails the test. form has to be a named local because
    // wrapper refers into it; the text is returned as a copy.
    auto text_of = [](const Value& v) {
        SD form = *v.write_structured(false);
        const SD& wrapper = *std::get<SD::Newtype>(std::get<SD::Enum>(form.v).data);
        return std::get<std::string>(
            std::get<SD::Newtype>(std::get<SD::Struct>(wrapper.v).data)->v);
    };
    EXPECT_EQ(text_of(test::datetime(2024, 1, 2, 3, 4, 5, 0)), "2024-01-02T03:04:05Z");
    EXPECT_EQ(text_of(test::datetime(2024, 1, 2, 3, 4, 5, 120'000'000)),
              "2024-01-02T03:04:05.120Z");
    EXPECT_EQ(text_of(test::datetime(2024, 1, 2, 3, 4, 5, 1)), "2024-01-02T03:04:05.000000001Z");
    // Years past 9999 get a plus sign, and negative ones a minus sign before four digits.
    EXPECT_EQ(text_of(Value(Datetime(*Datetime::from_civil(10000, 1, 1)))),
              "+10000-01-01T00:00:00Z");
    EXPECT_EQ(text_of(Value(Datetime(*Datetime::from_civil(-1, 1, 1)))), "-0001-01-01T00:00:00Z");

    // An object's entries go in key order whatever order they were made in.
    SD form = *test::obj({{"b", Value(1)}, {"a", Value(2)}}).write_structured(false);
    const SD& wrapper = *std::get<SD::Newtype>(std::get<SD::Enum>(form.v).data);
    const SD& map = *std::get<SD::Newtype>(std::get<SD::Struct>(wrapper.v).data);
    EXPECT_EQ(std::get<SD::Map>(map.v).entries.front().first, str("a"));

    SD none = *Value().write_structured(false);
    const auto& e = std::get<SD::Enum>(none.v);
    EXPECT_EQ(e.index, 0u);
    EXPECT_EQ(e.variant, "None");
    EXPECT_TRUE(std::holds_alternative<SD::UnitData>(e.data));
}

TEST(TaggedValue, OtherShapesRead) {
    const SD number_map = one_entry("Int", SD{int8_t{7}});
    struct Case {
        SD tree;
        Value want;
    };
    // The reader accepts more than the writer produces. A float with no fraction passes as an Int,
    // so 2.0 reads as 2. Nanoseconds above a full second carry over: 1 s and 2'500'000'000 ns give
    // 3 s and 500'000'000 ns, and the fields may come in either order. With a repeated object key
    // the last entry wins, so k is NULL.
    const Case cases[] = {
        {str("Null"), Value(Null{})},
        {one_entry("Bool", SD{true}), Value(true)},
        {one_entry("Number", number_map), Value(7)},
        {one_entry("Number", one_entry("Int", SD{2.0})), Value(2)},
        {one_entry("Number", one_entry("Decimal", str("1e3"))), test::dec("1000")},
        {one_entry("Number", one_entry("Float", SD{float{0.5}})), Value(0.5)},
        {one_entry("Strand", str("x")), Value("x")},
        {one_entry("Duration",
                   map({{"nanos", SD{uint64_t{2'500'000'000}}}, {"secs", SD{uint8_t{1}}}})),
         Value(Duration{3, 500'000'000})},
        {one_entry("Array", seq({str("None"), one_entry("Bool", SD{false})})),
         test::arr({Value(), Value(false)})},
        // The type name of an enum node given to the reader is not compared.
        {SD{SD::Enum{"Other", "Array", 99, SD::Newtype(seq({}))}}, test::arr({})},
        {one_entry("Object", map({{"k", str("None")}, {"k", str("Null")}})),
         test::obj({{"k", Value(Null{})}})},
    };
    for (const Case& c : cases) {
        Result<Value> v = Value::read_structured(c.tree);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        EXPECT_EQ(*v, c.want) << c.want.to_string();
        EXPECT_EQ(v->kind(), c.want.kind());
    }
}

TEST(TaggedValue, MalformedTreesFail) {
    const std::string kAll =
        "`None`, `Null`, `Bool`, `Number`, `Strand`, `Duration`, `Datetime`, `Uuid`, `Array`, "
        "`Object`, `Geometry`, `Bytes`, `Thing`, `Param`, `Idiom`, `Table`, `Mock`, `Regex`, "
        "`Cast`, `Block`, `Range`, `Edges`, `Future`, `Constant`, `Function`, `Subquery`, "
        "`Expression`, `Query`, `Model`, `Closure`, `Refs`";
    SD two;
    SD::Map m;
    // Both keys name real variants, so the refusal is due to the map having two entries.
    m.entries.emplace_back(str("Bool"), SD{true});
    m.entries.emplace_back(str("Null"), SD{SD::Unit{}});
    two = SD{std::move(m)};
    struct Case {
        SD tree;
        std::string text;
    };
    // Variant names are case sensitive. One newtype struct around a string is looked through, a
    // second is not. 2^63 is one above the largest 64-bit signed integer, and 2.5 is refused as an
    // Int where 2.0 is accepted above. The largest 64-bit number of seconds plus 1'000'000'000 ns
    // carries one second and overflows. An error inside an array element or object entry is
    // reported as it stands, with no path to it.
    const Case cases[] = {
        {str("null"), "unknown variant `null`, expected one of " + kAll},
        {SD{true},
         "failed to deserialize; expected an enum variant of $nimbraldb::private::sql::Value, "
         "found boolean `true`"},
        {two,
         "failed to deserialize; expected an enum variant of $nimbraldb::private::sql::Value, "
         "found map"},
        {one_entry("Null", SD{SD::Unit{}}),
         "failed to deserialize; expected a unit enum variant of "
         "$nimbraldb::private::sql::Value, found unit value"},
        {str("Strand"),
         "failed to deserialize; expected a newtype enum variant of "
         "$nimbraldb::private::sql::Value, found unit value"},
        {SD{SD::Enum{kV, "Strand", 4, SD::UnitData{}}},
         "failed to deserialize; expected a newtype enum variant of "
         "$nimbraldb::private::sql::Value, found unit variant"},
        {variant("Bool", 2, SD{int64_t{1}}),
         "failed to deserialize; expected a boolean, found integer `1`"},
        {one_entry("Strand", SD::wrapper("A", SD::wrapper("B", str("x")))),
         "failed to deserialize; expected a string, found newtype struct"},
        {one_entry("Strand", str(std::string_view("a\0b", 3))), "contained NUL byte"},
        {one_entry("Bytes", str("x")),
         "failed to deserialize; expected a byte array, found string \"x\""},
        {one_entry("Number", str("Int")),
         "failed to deserialize; expected a newtype enum variant of "
         "$nimbraldb::private::sql::Number, found unit value"},
        {one_entry("Number", one_entry("Int", SD{uint64_t{1} << 63})),
         "failed to deserialize; expected a 64-bit signed integer, found integer "
         "`9223372036854775808`"},
        {one_entry("Number", one_entry("Int", SD{2.5})),
         "failed to deserialize; expected a 64-bit signed integer, found floating point `2.5`"},
        {one_entry("Number", one_entry("Real", SD{1.0})),
         "unknown variant `Real`, expected one of `Int`, `Float`, `Decimal`"},
        {one_entry("Number", one_entry("Decimal", str("abc"))),
         "invalid value: string \"abc\", expected a Decimal type representing a fixed-point "
         "number"},
        {one_entry("Duration", map({{"secs", SD{uint64_t{1}}}, {"millis", SD{uint64_t{1}}}})),
         "unknown field `millis`, expected `secs` or `nanos`"},
        {one_entry("Duration", map({{"nanos", SD{uint64_t{1}}}})), "missing field `secs`"},
        {one_entry("Duration", map({})), "missing field `secs`"},
        {one_entry("Duration", map({{"secs", SD{uint64_t{1}}}, {"secs", SD{uint64_t{1}}}})),
         "duplicate field `secs`"},
        {one_entry("Duration", map({{"secs", SD{std::numeric_limits<uint64_t>::max()}},
                                    {"nanos", SD{uint32_t{1'000'000'000}}}})),
         "overflow deserializing Duration"},
        {one_entry("Duration", seq({})),
         "failed to deserialize; expected an object-like struct named Duration, found sequence"},
        {one_entry("Uuid", bytes(std::vector<uint8_t>(15))),
         "UUID parsing failed: invalid length 15"},
        {one_entry("Array", SD{SD::Tuple{}}),
         "failed to deserialize; expected a sequence, found tuple"},
        {one_entry("Array", seq({str("None"), str("nope")})),
         "unknown variant `nope`, expected one of " + kAll},
        {one_entry("Object", SD{SD::Map{{{SD{int64_t{1}}, str("None")}}}}),
         "failed to deserialize; expected a string, found integer `1`"},
        {one_entry("Regex", str("(")), "invalid regex"},
        {one_entry("Refs", seq({seq({SD::none()})})),
         "invalid length 1, expected a tuple of size 2"},
        {one_entry("Refs", seq({str("t")})),
         "failed to deserialize; expected a tuple with 2 elements, found string \"t\""},
        {one_entry("Refs", seq({seq({str(std::string_view("\0", 1)), SD::none()})})),
         "contained NUL byte"},
    };
    for (const Case& c : cases) {
        Result<Value> r = Value::read_structured(c.tree);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind(), ErrorKind::Serialization);
        EXPECT_EQ(r.error().message(), "Serialization error: " + c.text);
    }
    // With the human-readable flag a uuid is read from its text only.
    Result<Value> r =
        Value::read_structured(one_entry("Uuid", bytes(std::vector<uint8_t>(16))), true);
    // Sixteen bytes is the right length, so the flag alone causes the refusal.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "Serialization error: failed to deserialize; expected a string, found byte array");
}

TEST(TaggedValue, NulTextsAreNotWritten) {
    // The NUL stands in the middle, at the end and alone, and the strings get an explicit length
    // so that they are not cut off there.
    const Value cases[] = {Value(std::string("a\0b", 3)), Value(Table{std::string("t\0", 2)}),
                           Value(Param{std::string("\0", 1)}),
                           test::arr({Value(1), Value(std::string("\0", 1))})};
    for (const Value& v : cases) {
        Result<SD> r = v.write_structured(true);
        ASSERT_FALSE(r.has_value()) << v.to_string();
        EXPECT_EQ(r.error().message(),
                  "Serialization error: to be serialized string contained a null byte");
    }
}

// The bridge hands tagged struct and enum nodes to their readers, and nodes of other names,
// or a struct name on an enum node, to the generic rules.
TEST(FromStructured, TaggedNames) {
    struct Case {
        SD tree;
        Value want;
    };
    // The name decides the kind: a text wrapped as Table gives a Table, not a string, and a Float
    // holding the integer 2 gives 2.0. The Array name on an enum node means nothing, so the
    // variant X becomes an object with the key X. Refs come back as an array of two-element
    // arrays. A repeated key keeps its last value, so b is 3.
    const Case cases[] = {
        {SD::wrapper("$nimbraldb::private::sql::Strand", str("s")), Value("s")},
        {SD::wrapper("$nimbraldb::private::sql::Table", str("t")), Value(Table{"t"})},
        {SD::wrapper("$nimbraldb::private::sql::Param", SD::wrapper("Ident", str("x"))),
         Value(Param{"x"})},
        {SD::wrapper("$nimbraldb::private::sql::Duration",
                     map({{"secs", SD{uint64_t{2}}}, {"nanos", SD{uint32_t{0}}}})),
         Value(Duration{2, 0})},
        {SD::wrapper("$nimbraldb::private::sql::Datetime", str("2024-01-02T03:04:05Z")),
         test::datetime(2024, 1, 2, 3, 4, 5, 0)},
        {SD::wrapper("$nimbraldb::private::sql::Array", seq({str("Null")})),
         test::arr({Value(Null{})})},
        {SD{SD::Enum{"$nimbraldb::private::sql::Number", "Float", 1, SD::Newtype(SD{int64_t{2}})}},
         Value(2.0)},
        {SD{SD::Enum{"$nimbraldb::private::sql::Array", "X", 0, SD::Newtype(SD{true})}},
         test::obj({{"X", Value(true)}})},
        {SD::wrapper("$nimbraldb::private::sql::Refs",
                     seq({SD{SD::Tuple{{SD::none(), SD::none()}}}})),
         test::arr({test::arr({Value(), Value()})})},
        {str(std::string_view("a\0", 2)), Value(std::string("a\0", 2))},
        {SD::some(SD{SD::Unit{}}), Value()},
        {SD{float{0.5}}, Value(0.5)},
        {SD{char32_t{0x1F600}}, Value("\xf0\x9f\x98\x80")},
        {SD{uint8_t{255}}, Value(255)},
        {SD{int8_t{-1}}, Value(-1)},
        {map({{"b", SD{int64_t{1}}}, {"a", SD{int64_t{2}}}, {"b", SD{int64_t{3}}}}),
         test::obj({{"a", Value(2)}, {"b", Value(3)}})},
    };
    for (const Case& c : cases) {
        Result<Value> v = Value::from_structured(c.tree);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        EXPECT_EQ(*v, c.want) << c.want.to_string();
        EXPECT_EQ(v->kind(), c.want.kind());
    }
    Result<Value> nul = Value::from_structured(
        SD::wrapper("$nimbraldb::private::sql::Strand", str(std::string_view("a\0", 2))));
    // A bare string with the same text is accepted in the cases above; the Strand reader is what
    // refuses the NUL.
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().message(), "Serialization error: contained NUL byte");
}

// A record of two values read the way the statement types read theirs.
struct Pair {
    // a must be present; b may be missing or none, and the two cases end up alike.
    Value a;
    std::optional<Value> b;
};

Result<Pair> read_pair(SD node) {
    // The name Pair goes into error messages. It is not compared with the record's own name, so a
    // record called Any is read as well, and so is a map.
    auto access = QVR_TRY(structured::StructuredAccess::of_struct(std::move(node), "Pair"));
    std::optional<Value> a;
    // The outer option tells whether the key was seen and the inner one whether it had a value.
    std::optional<std::optional<Value>> b;
    // next_key gives nothing once the entries are used up, which ends the loop. A key is followed
    // by one call that takes or skips its value. Fields can come in any order because a missing
    // one is noticed after the loop.
    while (auto key = QVR_TRY(access.next_key())) {
        if (*key == "a") {
            // Checked before the value is read, so a repeated key is reported whatever its value
            // holds.
            if (a) return StructuredError::custom("duplicate field `a`").error_to_engine();
            a = QVR_TRY(access.next_value());
        } else if (*key == "b") {
            b = QVR_TRY(access.next_optional_value());
        } else {
            // Unknown keys are passed over together with their values, so extra fields are no
            // error.
            QVR_CHECK(access.skip_value());
        }
    }
    if (!a) return StructuredError::custom("missing field `a`").error_to_engine();
    return Pair{std::move(*a), b ? std::move(*b) : std::nullopt};
}

TEST(StructuredAccess, ReadsFieldsInAnyOrder) {
    Result<Pair> p = read_pair(map({{"zz", SD{true}}, {"b", SD::none()}, {"a", str("Null")}}));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->a, Value(Null{}));
    EXPECT_FALSE(p->b.has_value());

    p = read_pair(SD::record("Any", {{"b", SD::some(one_entry("Bool", SD{true}))},
                                     {"a", SD::wrapper("W", str("None"))}}));
    ASSERT_FALSE(p.has_value());  // a field value is a Value form: no wrapper is removed
    // For the optional field a newtype wrapper is looked through, in contrast to the required
    // field a above.
    p = read_pair(SD::record(
        "Any", {{"b", SD::wrapper("W", one_entry("Bool", SD{true}))}, {"a", str("None")}}));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->b, std::optional<Value>(Value(true)));

    struct Case {
        SD tree;
        std::string text;
    };
    // A unit does not count as none for b: it is taken as a value and refused for not being an
    // enum.
    const Case cases[] = {
        {seq({}),
         "failed to deserialize; expected an object-like struct named Pair, found sequence"},
        {map({{"a", str("None")}, {"a", str("None")}}), "duplicate field `a`"},
        {map({{"b", SD::none()}}), "missing field `a`"},
        {map({{"a", str("None")}, {"b", SD{SD::Unit{}}}}),
         "failed to deserialize; expected an enum variant of $nimbraldb::private::sql::Value, "
         "found unit value"},
        {SD{SD::Map{}}, "missing field `a`"},
    };
    for (const Case& c : cases) {
        Result<Pair> r = read_pair(c.tree);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), "Serialization error: " + c.text);
    }
}

TEST(StructuredAccess, AValueIsTakenOnce) {
    auto access = *structured::StructuredAccess::of_struct(map({{"a", SD{true}}}), "Pair");
    ASSERT_TRUE(access.next_key().has_value());
    Result<bool> first = access.next_bool();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);
    // No next_key came between, so there is no value left to take, and the call reports that
    // rather than giving the first answer again.
    Result<bool> again = access.next_bool();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "Serialization error: [BUG] value is missing");
}

}  // namespace structured_test
}  // namespace engine::sql
