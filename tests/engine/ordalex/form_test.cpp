// Composed forms: round trips through the writer and the reader, how lists and maps end,
// records with borrowed names, unions written by hand, and the nesting limit.

#include "engine/ordalex/form.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "sample_types.hpp"

namespace {

namespace ord = engine::ordalex;
namespace dec = engine::ordalex::decode;
namespace enc = engine::ordalex::encode;
using ord::Buffer;
using sample::buf;
using sample::cat;
using sample::Item;

// Writes `v`, reads it back whole, and checks that nothing is left over.
template <typename T>
void expect_round_trip(const T& v) {
    auto bytes = ord::to_bytes(v);
    // A fatal failure returns from this helper alone, before the empty result is dereferenced; the
    // calling test carries on with its next value.
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    dec::Deserializer d(*bytes);
    auto back = dec::read<T>(d);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Needs operator== on T, and a value unequal to itself, such as NaN, would fail here. The
    // float test therefore compares bit patterns instead of calling this helper.
    EXPECT_TRUE(*back == v);
    // Catches a reader that stops short of what the writer produced, which the equality check
    // alone could miss.
    EXPECT_EQ(d.remaining(), 0u);
}

// Empty fixture: it exists so that the test body below is instantiated once for each integer type
// in the list.
template <typename T>
class IntegerRoundTrip : public ::testing::Test {};
using Integers =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t>;
TYPED_TEST_SUITE(IntegerRoundTrip, Integers);

TYPED_TEST(IntegerRoundTrip, ExtremesAndNeighbours) {
    using L = std::numeric_limits<TypeParam>;
    // The casts bring the sums back from int to the narrow types, since the braced list needs one
    // common element type. For unsigned types min is 0, so 0 and 1 are simply tried twice.
    for (TypeParam v : {L::min(), static_cast<TypeParam>(L::min() + 1), TypeParam(0), TypeParam(1),
                        static_cast<TypeParam>(L::max() - 1), L::max()}) {
        expect_round_trip(v);
    }
}

TEST(PrimitiveRoundTrip, FloatsKeepTheirBitPatterns) {
    using L = std::numeric_limits<double>;
    // A quiet NaN with its sign bit set and 0x123 in the low bits, to show that the payload
    // survives and is not folded into one standard NaN.
    const double nan_payload = std::bit_cast<double>(uint64_t{0xFFF8000000000123});
    for (double v : {0.0, -0.0, 1.0, -1.5, L::denorm_min(), -L::denorm_min(), L::max(), L::lowest(),
                     L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), nan_payload}) {
        auto bytes = ord::to_bytes(v);
        ASSERT_TRUE(bytes.has_value());
        auto back = ord::from_bytes<double>(*bytes);
        ASSERT_TRUE(back.has_value());
        // Compared as bits because == would accept 0.0 for -0.0 and would reject a NaN that came
        // back intact.
        EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v)) << v;
        // The same values again in single precision. The smallest double has no float counterpart
        // and rounds to a zero of the same sign, so some inputs repeat here.
        float f = static_cast<float>(v);
        auto fback = ord::from_bytes<float>(*ord::to_bytes(f));
        EXPECT_EQ(std::bit_cast<uint32_t>(*fback), std::bit_cast<uint32_t>(f)) << f;
    }
}

TEST(PrimitiveRoundTrip, BoolsTextsAndByteStrings) {
    expect_round_trip(false);
    expect_round_trip(true);
    // Texts carry no length and end at a 0x00 byte. The samples cover the empty text, low control
    // bytes, characters of two, three and four UTF-8 bytes, and a text of 300 bytes.
    for (const std::string& s : std::vector<std::string>{
             "", "a", "\x01\x7F", "ns", "\u00E9\u20AC\U0001F600", std::string(300, 'x')}) {
        expect_round_trip(s);
    }
    // Byte strings carry an eight-byte length in front, so unlike texts they may hold 0x00
    // anywhere. A length of 1000 is 0x03E8 and fills two of the length bytes.
    for (std::vector<uint8_t> b : {std::vector<uint8_t>{},
                                   {0x00},
                                   {0x01},
                                   {0x00, 0xFF, 0x00},
                                   std::vector<uint8_t>(1000, 0x01)}) {
        expect_round_trip(b);
    }
}

TEST(CompositeRoundTrip, EveryShape) {
    using sample::integer;
    using sample::list;
    using sample::text;
    expect_round_trip(std::optional<uint64_t>());
    expect_round_trip(std::optional<uint64_t>(5));
    // A present outer option holding an absent inner one: 01 00, which must stay distinct from an
    // absent outer option, a lone 00.
    expect_round_trip(std::optional<std::optional<bool>>(std::optional<bool>()));
    // An empty list is just its end byte, 01.
    expect_round_trip(std::vector<int64_t>{});
    expect_round_trip(std::vector<int64_t>{0, -1, 1, INT64_MAX});
    expect_round_trip(std::vector<std::string>{"", "a", "b"});
    // The inner lists are not empty on purpose of the format: an empty one would open with the end
    // byte and be refused as an element.
    expect_round_trip(std::vector<std::vector<int32_t>>{{0}, {5, 6}});
    expect_round_trip(std::map<std::string, int32_t>{});
    expect_round_trip(std::map<std::string, int32_t>{{"", 0}, {"a", -1}, {"b", 2}});
    // Here an empty list is allowed, because it stands as a map value; the end byte is looked for
    // where a key would begin, not where a value does.
    expect_round_trip(
        std::map<std::string, std::vector<std::string>>{{"k", {"v", "w"}}, {"l", {}}});
    expect_round_trip(std::tuple<uint8_t, std::string, bool>{0x2F, "ns", true});
    expect_round_trip(std::pair<int16_t, std::optional<uint32_t>>{-3, 9});
    expect_round_trip(std::array<uint8_t, 16>{0xFF, 0x00, 0x01});
    expect_round_trip(sample::Pair{"name", 65535});
    expect_round_trip(sample::Colour::Green);
    // The monostate alternative adds no payload, so this value is its four-byte index and nothing
    // more.
    expect_round_trip(std::variant<std::monostate, uint16_t, std::string>(std::in_place_index<0>));
    expect_round_trip(std::variant<std::monostate, uint16_t, std::string>(std::string("x")));
    // An Unbounded edge writes no payload and is read back with at set to 0, so a different at
    // would not survive the trip.
    expect_round_trip(sample::Edge{sample::Edge::Kind::Unbounded, 0});
    expect_round_trip(sample::Edge{sample::Edge::Kind::Included, -7});
    expect_round_trip(sample::Tail{{integer(1)}, true, "label"});
    expect_round_trip(sample::Tail{{}, false, ""});
    expect_round_trip(sample::Key{std::vector<uint8_t>(16, 0xAB)});
    // The empty list inside a list is accepted here because its Item wrapper puts the index 00 00
    // 00 06 in front, so the element does not open with 01.
    expect_round_trip(sample::Key{std::vector<Item>{
        sample::none(), sample::null(), sample::boolean(true), integer(-1), sample::real(2.5),
        text("a"), sample::bytes({1, 2}), list({list({}), list({text("deep"), integer(0)})})}});
}

TEST(CompositeRoundTrip, FieldListsKeptBesideTheirTypes) {
    const sample::Span span{"t", 1, 2};
    auto bytes = ord::to_bytes(span);
    ASSERT_TRUE(bytes.has_value());
    // The fields stand back to back with no name, count or tag: two bytes of text and two
    // eight-byte integers, 18 in all.
    EXPECT_EQ(*bytes, cat({buf({'t', 0x00}), buf({0, 0, 0, 0, 0, 0, 0, 1}),
                           buf({0, 0, 0, 0, 0, 0, 0, 2})}));
    expect_round_trip(span);
    // Ten bytes hold the text (2) and from (8), so the cut falls exactly before to. Outside a
    // list, running out of bytes is an error even at a field boundary.
    auto cut = ord::from_bytes<sample::Span>(std::span(*bytes).first(10));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "Key decoding error: failed to fill whole buffer");
}

TEST(ListReading, EndOfInputWithoutTheEndByte) {
    // Two indexes come first: 3 picks the number in Item, 0 picks int64_t within it. The payload
    // is big-endian with its sign bit flipped, so 1 becomes 80 00 .. 01. The whole element takes
    // 16 bytes.
    Buffer one = buf({0, 0, 0, 3, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});  // the integer 1
    Buffer a = buf({0, 0, 0, 4, 'a', 0x00});                                // the text a
    using V = std::vector<Item>;
    struct Case {
        const char* what;
        Buffer in;
        std::optional<V> want;  // none: fails
        const char* message;
    };
    // Two kinds of running out matter here. A short read of a fixed-size piece or of counted bytes
    // ends the list and drops the unfinished element, whereas a text without its 0x00 raises this
    // error, which the list passes on.
    const char* kNoNul = "Key decoding error: Encountered unexpected EOF when deserializing UTF8";
    // In the byte-string row the length promises 100 bytes and 10 follow, so that element is
    // dropped and the integer before it stays. In the inner-list row one exhausted input ends both
    // lists in turn. A bad variant index is no shortage of input, so it fails even in last place.
    const Case cases[] = {
        {"with its end byte", cat({one, a, buf({0x01})}), V{sample::integer(1), sample::text("a")},
         ""},
        {"without it", cat({one, a}), V{sample::integer(1), sample::text("a")}, ""},
        {"cut inside a number", cat({a, Buffer(one.begin(), one.end() - 1)}), V{sample::text("a")},
         ""},
        {"cut inside a variant index", cat({one, buf({0, 0})}), V{sample::integer(1)}, ""},
        {"cut inside a text", cat({one, buf({0, 0, 0, 4, 'a'})}), std::nullopt, kNoNul},
        {"cut inside a byte string's bytes",
         cat({one, buf({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 100}), Buffer(10, 0x61)}),
         V{sample::integer(1)}, ""},
        {"inner list ends the outer one", cat({buf({0, 0, 0, 6}), one}),
         V{sample::list({sample::integer(1)})}, ""},
        {"bad variant index fails", cat({one, buf({0, 0, 0, 7})}), std::nullopt,
         "Key decoding error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
    };
    for (const auto& c : cases) {
        auto r = ord::from_bytes<V>(c.in);
        // A row with a wanted value leaves its message empty and unused; the message is compared
        // just for the rows that must fail.
        if (c.want) {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
            EXPECT_EQ(*r, *c.want) << c.what;
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        }
    }
    // A list of texts cannot end at the end of the input: its next element is a missing text.
    auto texts = ord::from_bytes<std::vector<std::string>>(buf({'a', 0x00}));
    // After the text a the input is empty, and reading a text from nothing reports the missing
    // 0x00, not a short read, so the list cannot take it as its end.
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(texts.error().message(), kNoNul);
}

TEST(ListReading, ArrayKeyExampleWholeUnterminatedAndCut) {
    // The first index 3 picks the list alternative of Key; the next one picks the number within
    // Item. Sizes are 4 + 16 + 6 + 1 = 27 bytes.
    Buffer whole = cat({buf({0, 0, 0, 3}), buf({0, 0, 0, 3, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}),
                        buf({0, 0, 0, 4, 0x61, 0x00}), buf({0x01})});
    const sample::Key array{std::vector<Item>{sample::integer(1), sample::text("a")}};
    auto written = ord::to_bytes(array);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, whole);
    for (size_t len : {whole.size(), whole.size() - 1}) {  // with and without the end byte
        auto back = ord::from_bytes<sample::Key>(std::span(whole).first(len));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, array);
    }
    // Cut after the seventh of the integer's eight bytes.
    auto cut = ord::from_bytes<sample::Key>(std::span(whole).first(4 + 8 + 7));
    ASSERT_TRUE(cut.has_value());
    // The unfinished integer is dropped whole, so the cut key decodes without an error to an empty
    // list, a different key from the one written. Success does not prove that the input was
    // complete.
    EXPECT_EQ(*cut, sample::Key{std::vector<Item>{}});
    // Decoding from nothing fails at the variant index.
    auto empty = ord::from_bytes<sample::Key>({});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "Key decoding error: failed to fill whole buffer");
}

TEST(ListReading, RecordAroundAnEndedListFailsAtItsNextField) {
    // The list's cut-short element empties the input; the record's next field then fails.
    Buffer items = buf({0, 0, 0, 2, 0x01, 0, 0, 0});
    auto r = ord::from_bytes<sample::Tail>(items);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Key decoding error: failed to fill whole buffer");
    // ... and a list of such records ends there, keeping the records before.
    Buffer whole = *ord::to_bytes(sample::Tail{{sample::boolean(true)}, true, "x"});
    // The second record fails at its flag with a short read. The outer list takes that as its own
    // end, drops the record and keeps the first one.
    auto list = ord::from_bytes<std::vector<sample::Tail>>(cat({whole, items}));
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().label, "x");
    // With the end byte and the flag present, the label is a missing text: the decode fails.
    auto text = ord::from_bytes<sample::Tail>(buf({0x01, 0x01, 'x'}));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(),
              "Key decoding error: Encountered unexpected EOF when deserializing UTF8");
}

// The reader ends a list or map at the first end byte where an element or key would begin, so
// the writer refuses every element or key whose form begins with it (or has no bytes at all),
// at any depth.
TEST(ListWriting, ElementOrKeyBeginningWithTheEndByteIsRefused) {
    // Throws away the value type and keeps success or error, so that results of many types fit in
    // one array of cases.
    auto status = [](auto r) -> engine::Status {
        if (r.has_value()) return {};
        return std::move(r).error();
    };
    const char* kElement = "Key encoding error: sequence element begins with the end byte";
    const char* kKey = "Key encoding error: map key begins with the end byte";
    // An element without bytes would leave no trace: a list of any number of them would be written
    // as the lone end byte, the same as an empty list.
    const char* kEmpty = "Key encoding error: sequence element of no bytes";
    struct Case {
        const char* what;
        engine::Status st;
        const char* message;
    };
    // For the i16 rows add 32768: -32400 gives 368, or 01 70, while -32512 and -32257 give 01 00
    // and 01 FF. The first byte of -2^1000 is FE and is inverted to 01. True, a present option and
    // an empty list open with 01 by their own form. The last rows show that the check reaches
    // lists held in map values, tuples and options.
    const Case cases[] = {
        {"i16 whose form is 01 70", status(ord::to_bytes(std::vector<int16_t>{1, -32400, 2})),
         kElement},
        {"i16 whose form is 01 00", status(ord::to_bytes(std::vector<int16_t>{-32512})), kElement},
        {"i16 whose form is 01 FF", status(ord::to_bytes(std::vector<int16_t>{-32257})), kElement},
        {"negative f64 of 2^1000", status(ord::to_bytes(std::vector<double>{1.0, -0x1p1000})),
         kElement},
        {"true", status(ord::to_bytes(std::vector<bool>{false, true})), kElement},
        {"present option", status(ord::to_bytes(std::vector<std::optional<uint8_t>>{{}, 7})),
         kElement},
        {"empty inner list", status(ord::to_bytes(std::vector<std::vector<int32_t>>{{1}, {}})),
         kElement},
        {"record opening with an empty list",
         status(ord::to_bytes(std::vector<sample::Tail>{{{}, true, "x"}})), kElement},
        {"text opening with 01",
         status(ord::to_bytes(std::vector<std::string>{"a",
                                                       "\x01"
                                                       "b"})),
         kElement},
        {"map key opening with 01",
         status(ord::to_bytes(std::map<std::string, bool>{{"\x01", true}})), kKey},
        {"inside a map's value",
         status(ord::to_bytes(std::map<std::string, std::vector<int16_t>>{{"k", {-32400}}})),
         kElement},
        {"inside a tuple inside an option",
         status(ord::to_bytes(
             std::optional<std::tuple<std::vector<bool>>>(std::tuple<std::vector<bool>>{{true}}))),
         kElement},
        {"element of no bytes", status(ord::to_bytes(std::vector<std::monostate>{{}})), kEmpty},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.st.has_value()) << c.what;
        EXPECT_EQ(c.st.error().message(), c.message) << c.what;
        // The refusal must be recoverable as a writer error after the engine has wrapped it, not
        // merely match in wording.
        EXPECT_NE(ord::writer_error(c.st.error()), nullptr) << c.what;
    }
}

TEST(ListWriting, OtherElementsAndKeysKeepTheirBytes) {
    // 01 after the first byte, a map value opening with 01, and a true outside a list are fine.
    // -32513 and -32256 are the neighbours of the refused run 01 00 .. 01 FF.
    const std::vector<int16_t> shorts{1, -32513, -32256, 2};
    auto list = ord::to_bytes(shorts);
    ASSERT_TRUE(list.has_value());
    // With 32768 added, 1 is 80 01, -32513 is 00 FF, -32256 is 02 00 and 2 is 80 02; the closing
    // 01 is the end byte. The 01 inside the first element is harmless because the reader looks for
    // the end byte just where an element begins.
    EXPECT_EQ(*list, buf({0x80, 0x01, 0x00, 0xFF, 0x02, 0x00, 0x80, 0x02, 0x01}));
    expect_round_trip(shorts);
    auto map = ord::to_bytes(std::map<std::string, bool>{{"k\x01", true}, {"", true}});
    ASSERT_TRUE(map.has_value());
    // The map yields the empty key first: 00 is its terminator and 01 its true. Then come k 01 00
    // with another true, and the last 01 ends the map.
    EXPECT_EQ(*map, buf({0x00, 0x01, 'k', 0x01, 0x00, 0x01, 0x01}));
    expect_round_trip(std::map<std::string, bool>{{"k\x01", true}, {"", true}});
    expect_round_trip(std::optional<bool>(true));
}

TEST(ListReading, ElementOfNoBytesIsAnErrorNotALoop) {
    // The 0x00 is not the end byte, so the reader tries an element. A monostate consumes nothing,
    // the position would stay put and the loop would never finish, hence the error.
    auto r = ord::from_bytes<std::vector<std::monostate>>(buf({0x00}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Key decoding error: sequence element of no bytes");
}

TEST(MapReading, EndsOnlyWithItsEndByte) {
    using M = std::map<std::string, bool>;
    // One complete entry, a to true, and then nothing. The reader goes on to another key, and a
    // text read from empty input reports its missing 0x00.
    auto unterminated = ord::from_bytes<M>(buf({'a', 0x00, 0x01}));
    ASSERT_FALSE(unterminated.has_value());
    EXPECT_EQ(unterminated.error().message(),
              "Key decoding error: Encountered unexpected EOF when deserializing UTF8");
    // The key is whole but its value has no byte. A list would take this short read as its end; a
    // map on its own passes it on.
    auto cut_value = ord::from_bytes<M>(buf({'a', 0x00}));
    ASSERT_FALSE(cut_value.has_value());
    EXPECT_EQ(cut_value.error().message(), "Key decoding error: failed to fill whole buffer");
    // A repeated key keeps the later value.
    auto repeated = ord::from_bytes<M>(buf({'a', 0x00, 0x01, 'a', 0x00, 0x00, 0x01}));
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(*repeated, (M{{"a", false}}));
    // In a list, a map cut inside a key fails the list; cut inside a value, it ends the list.
    auto cut_key = ord::from_bytes<std::vector<M>>(buf({'a'}));
    ASSERT_FALSE(cut_key.has_value());
    EXPECT_EQ(ord::reader_error(cut_key.error())->kind(), ord::Error::Kind::UnexpectedEof);
    // The missing value is a short read, so the list ends and the half-read map is dropped, not
    // kept with fewer entries.
    auto cut_in_value = ord::from_bytes<std::vector<M>>(buf({'a', 0x00}));
    ASSERT_TRUE(cut_in_value.has_value());
    EXPECT_TRUE(cut_in_value->empty());
}

TEST(RecordReading, KeyStructBorrowsNamesAndDoesNotCompareMarkers) {
    // The length is given because the text holds 0x00 bytes, at which a plain literal would stop.
    // The last four bytes, tail, belong to no field, and from_bytes still succeeds.
    std::string key("/*ns\0*db\0tail", 13);
    auto head = ord::from_bytes<sample::Head>(sample::span_of(key));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->ns, "ns");
    EXPECT_EQ(head->db, "db");
    // The name is a view into the input, starting after the two marker bytes. The key's buffer
    // must therefore outlive the decoded struct.
    EXPECT_EQ(head->ns.data(), key.data() + 2);
    std::string other("/Xns\0Ydb\0", 9);
    auto marked = ord::from_bytes<sample::Head>(sample::span_of(other));
    ASSERT_TRUE(marked.has_value());
    // The marker byte is stored as found, not checked against the default in the struct, so a
    // caller that cares about it has to compare it.
    EXPECT_EQ(marked->ns_mark, 'X');
    EXPECT_EQ(marked->db, "db");

    struct Cut {
        std::string in;
        const char* message;
    };
    // Which error appears depends on the field hit: a marker byte that is not there is a short
    // read, while an unterminated name is a missing 0x00.
    const Cut cuts[] = {
        {"", "Key decoding error: failed to fill whole buffer"},
        {std::string("/*ns\0", 5), "Key decoding error: failed to fill whole buffer"},
        {"/*n", "Key decoding error: Encountered unexpected EOF when deserializing UTF8"},
    };
    for (const auto& c : cuts) {
        auto r = ord::from_bytes<sample::Head>(sample::span_of(c.in));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(UnionReading, IndexesOutOfRangeNameWhatWasExpected) {
    struct Case {
        const char* what;
        engine::Status st;
        const char* message;
    };
    auto status = [](auto r) -> engine::Status {
        if (r.has_value()) return {};
        return std::move(r).error();
    };
    // The range in the message is that of the union being read: 7 for Item, 2 for the number
    // nested in it, 3 for Colour. Edge supplies its own wording through expecting. An option tag
    // is one byte, not an index, and has a message of its own.
    const Case cases[] = {
        {"std::variant", status(ord::from_bytes<Item>(buf({0, 0, 0, 7}))),
         "Key decoding error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"nested std::variant", status(ord::from_bytes<Item>(buf({0, 0, 0, 3, 0, 0, 0, 2}))),
         "Key decoding error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"enumeration", status(ord::from_bytes<sample::Colour>(buf({0, 0, 0, 3}))),
         "Key decoding error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"own expectation", status(ord::from_bytes<sample::Edge>(buf({0, 0, 0, 3}))),
         "Key decoding error: invalid value: integer `3`, expected `Unbounded`, `Included` or "
         "`Excluded`"},
        {"option tag inside", status(ord::from_bytes<std::optional<bool>>(buf({0x02}))),
         "Key decoding error: expected `0` or `1` for option tag - found 2"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.st.has_value()) << c.what;
        EXPECT_EQ(c.st.error().message(), c.message) << c.what;
    }
}

// A number payload goes out with its index in one append: the bytes, and the refusal at the
// nesting limit, are those of the index written and then the payload.
TEST(UnionWriting, NumberPayloadsWriteTheIndexThenThePayload) {
    using V = std::variant<std::string, int8_t, uint8_t, uint16_t, int32_t, uint32_t, int64_t,
                           uint64_t, float, double, bool>;
    // Builds the reference bytes in two steps, index first and then the payload through the
    // ordinary write of its type, bypassing the writer for whole variants.
    auto piecewise = [](const V& v) {
        Buffer out;
        enc::Serializer s(out);
        enc::write_variant(s, static_cast<uint32_t>(v.index()));
        // The check is non-fatal because a fatal one cannot be used in a lambda that returns a
        // Buffer.
        EXPECT_TRUE(std::visit([&](const auto& a) { return enc::write(s, a); }, v).has_value());
        return out;
    };
    std::vector<V> values = {
        V(std::string("x")),
        V(std::numeric_limits<int8_t>::min()),
        V(uint8_t{0xFF}),
        V(uint16_t{0x1234}),
        V(std::numeric_limits<int32_t>::min()),
        V(uint32_t{7}),
        V(std::numeric_limits<int64_t>::min()),
        V(std::numeric_limits<int64_t>::max()),
        V(int64_t{-1}),
        V(int64_t{0}),
        V(std::numeric_limits<uint64_t>::max()),
        V(-0.0f),
        V(std::numeric_limits<double>::quiet_NaN()),
        V(-std::numeric_limits<double>::infinity()),
        V(true),
    };
    // A xorshift generator with a fixed start, so each run tries the same 600 extra values. The
    // 32-bit samples take the high half of the state.
    uint64_t x = 0x9E3779B97F4A7C15;
    for (int i = 0; i < 200; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.emplace_back(static_cast<int64_t>(x));
        values.emplace_back(std::bit_cast<double>(x));
        values.emplace_back(static_cast<int32_t>(x >> 32));
    }
    for (const V& v : values) {
        auto bytes = ord::to_bytes(v);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
        EXPECT_EQ(*bytes, piecewise(v)) << v.index();
        auto back = ord::from_bytes<V>(*bytes);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // Re-encoded bytes are compared instead of values, since random double patterns may be
        // NaN, which is never equal to itself.
        EXPECT_EQ(ord::to_bytes(*back).value(), *bytes);
    }
    // At the limit the index is written and the payload refused, as for any other payload.
    for (const V& v : {V(int64_t{5}), V(2.5), V(std::string("x"))}) {
        Buffer out;
        // With a limit of 0, entering any payload is already too deep.
        enc::Serializer s(out, 0);
        auto st = enc::write(s, v);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), "Key encoding error: nesting deeper than 0 levels");
        // The buffer is not rolled back on failure: the four index bytes remain, so a caller must
        // discard the output after an error. For int64_t that is 00 00 00 06.
        EXPECT_EQ(out, buf({0, 0, 0, static_cast<uint8_t>(v.index())}));
    }
}

TEST(Reading, TrailingBytesAreLeftUnread) {
    Buffer in = buf({0, 0, 0, 2, 0x02, 0xAA, 0xBB});
    dec::Deserializer d(in);
    auto v = dec::read<Item>(d);
    ASSERT_TRUE(v.has_value());
    // The payload byte is 02, not the 01 that the writer uses for true, and it is still read as
    // true.
    EXPECT_EQ(*v, sample::boolean(true));
    EXPECT_EQ(d.remaining(), 2u);
}

// Nested lists of the value-like union: each level is a union payload and a list.
Buffer nested_lists(size_t levels, bool closed) {
    Buffer b;
    // A list has no opening byte, so a level is just the index of the list alternative. Two closed
    // levels give 00 00 00 06 twice, 00 00 00 00 for the innermost none, then 01 01.
    for (size_t i = 0; i < levels; ++i) b.insert(b.end(), {0, 0, 0, 6});
    b.insert(b.end(), {0, 0, 0, 0});
    if (closed) b.insert(b.end(), levels, 0x01);
    return b;
}

TEST(Nesting, WriterAndReaderShareTheLimit) {
    // 2 levels per list plus the innermost union payload.
    const size_t fits = (ord::kDepthLimit - 1) / 2;
    Item deep = sample::none();
    for (size_t i = 0; i < fits; ++i) deep = sample::list({deep});
    auto bytes = ord::to_bytes(deep);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(*bytes, nested_lists(fits, true));
    auto back = ord::from_bytes<Item>(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_TRUE(*back == deep);

    // One more list makes 2 * 256 + 1 = 513 levels, one past the limit.
    Item deeper = sample::list({deep});
    auto refused = ord::to_bytes(deeper);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Key encoding error: nesting deeper than 512 levels");
}

TEST(Nesting, DeepInputFailsInsteadOfExhaustingTheStack) {
    // The unclosed input matters too: there the lists could otherwise mistake the failure for an
    // end of input and return a shortened value.
    for (bool closed : {true, false}) {
        auto r = ord::from_bytes<Item>(nested_lists(100000, closed));
        ASSERT_FALSE(r.has_value());
        // Not an unexpected end: a list does not swallow it.
        EXPECT_EQ(r.error().message(), "Key decoding error: nesting deeper than 512 levels");
    }
    // Three lists need 3 * 2 + 1 = 7 levels, so a reader allowed 4 must refuse and one allowed
    // exactly 7 must succeed.
    Buffer in = nested_lists(3, true);
    dec::Deserializer shallow(in, 4);
    auto r = dec::read<Item>(shallow);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Key decoding error: nesting deeper than 4 levels");
    dec::Deserializer enough(in, 7);
    EXPECT_TRUE(dec::read<Item>(enough).has_value());
}

}  // namespace
