/*
 * Encodes CBOR bodies by hand, runs them through parse_value and compares the result as one text.
 * The helpers text, tag and array each return a finished item as a string, so a nested body is
 * written as nested calls, and bytes covers the heads they have no form for. Three results are
 * kept apart: a value as its query text, a fixed message for a well-formed item that does not
 * convert, and "malformed" for input that does not decode. The tests share no state.
 */
#include "engine/api/cbor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "tests/engine/api/body_test_util.hpp"

namespace engine::api::cbor {
namespace {

using test::bytes;
using test::Case;
// The length counts bytes, not characters: "héllo" is 6 bytes in UTF-8 and gets the head 0x66.
// From 24 on the length no longer fits the low five bits of the head, so 0x78 and a length byte
// are written, as for the 36 bytes of a UUID text. Above 255 that byte would be cut and announce
// too little.
std::string text(const std::string& t) {
    // Definite text of up to 255 bytes.
    std::string s = t.size() < 24 ? bytes({0x60 + static_cast<int>(t.size())})
                                  : bytes({0x78, static_cast<int>(t.size())});
    return s + t;
}
// Only the head is written here, so `inner` has to be one complete item. Tag 8 becomes the single
// byte 0xC8, while tag 37 takes the two bytes 0xD8 0x25; a number above 255 would be cut to its
// low byte.
std::string tag(int n, const std::string& inner) {
    return (n < 24 ? bytes({0xC0 + n}) : bytes({0xD8, n})) + inner;
}
// The count sits in the low five bits of the head, so this form holds at most 23 items: three
// items give 0x83, but 24 would give 0x98, the head that expects a separate count byte.
std::string array(std::initializer_list<std::string> items) {
    std::string s = bytes({0x80 + static_cast<int>(items.size())});
    for (const std::string& i : items) s += i;
    return s;
}

std::string read(const std::string& b) {
    return test::outcome(parse_value(b));
}

// Integers keep their low 64 bits, read as signed. 0x1B with eight 0xFF bytes is 2^64-1 and shows
// as -1; 0x3B with the same bytes is -1-(2^64-1) = -2^64, whose low 64 bits are 0. The nine-byte
// bignum is 2^64+5 and leaves 5, and a tag 3 payload of 4 means -1-4 = -5.
TEST(CborReader, PlainItemsOfEveryMajorType) {
    const Case cases[] = {
        {bytes({0x00}), "0"},
        {bytes({0x17}), "23"},
        {bytes({0x18, 0x18}), "24"},
        {bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "-1"},
        {bytes({0x1B, 0x80, 0, 0, 0, 0, 0, 0, 0}), "-9223372036854775808"},
        {bytes({0x20}), "-1"},
        {bytes({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "0"},
        {bytes({0x42, 0x01, 0x02}), "encoding::base64::decode(\"AQI\")"},
        {bytes({0x5F, 0x41, 0x01, 0x41, 0x02, 0xFF}), "encoding::base64::decode(\"AQI\")"},
        {text("héllo"), "'héllo'"},
        {bytes({0x7F, 0x61, 'a', 0x62, 'b', 'c', 0xFF}), "'abc'"},
        {bytes({0xF9, 0x3E, 0x00}), "1.5f"},
        {bytes({0xFA, 0x3F, 0xC0, 0, 0}), "1.5f"},
        {bytes({0xFB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), "1.5f"},
        {bytes({0xF9, 0x7E, 0x00}), "NaN"},
        {bytes({0xF4}), "false"},
        {bytes({0xF5}), "true"},
        {bytes({0xF6}), "NULL"},
        {bytes({0xF7}), "NULL"},
        {array({bytes({0x01}), text("a"), array({})}), "[1, 'a', []]"},
        {bytes({0x9F, 0x01, 0x02, 0xFF}), "[1, 2]"},
        // Keys render as text; the later of two equal keys wins.
        {bytes({0xA2, 0x01}) + text("a") + text("1") + text("b"), "{ \"1\": 'b' }"},
        {bytes({0xBF}) + text("k") + bytes({0xF6, 0xFF}), "{ k: NULL }"},
        {bytes({0xA1, 0xF6, 0x01}), "{ NULL: 1 }"},
        // A bignum of up to 16 octets is an integer: its low 64 bits.
        {tag(2, bytes({0x49, 1, 0, 0, 0, 0, 0, 0, 0, 5})), "5"},
        {tag(3, bytes({0x41, 0x04})), "-5"},
        // Bytes after the item are not read.
        {bytes({0x01, 0xFF, 0xFF}), "1"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, so one run shows each row that
    // differs.
    for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out);
}

// Some rows pin leniency. Tag 6 gives NONE even around an unknown tag, so its item is decoded but
// not converted. In tag 14 a text in place of the seconds counts as zero, and nanoseconds carry: 1
// s and 1500000000 ns make 2s500ms. The polygon ring is given three points and comes back with the
// first repeated at the end. In a range, tag 50 marks a bound that is included and tag 51 one that
// is not.
TEST(CborReader, TagsForTheRicherKinds) {
    // Upper-case digits show that the reader normalises: the rows expect lower case. As a map key
    // the same value loses its u'...' form and becomes plain quoted text.
    const std::string uuid_text = "0190A0C0-0000-7000-8000-00000000000A";
    const Case cases[] = {
        {tag(0, text("2024-01-02T03:04:05Z")), "d'2024-01-02T03:04:05Z'"},
        {tag(6, array({tag(99, bytes({0x00}))})), "NONE"},
        {tag(7, text("person")), "person"},
        {tag(8, text("person:42")), "person:42"},
        {tag(8, array({text("person"), bytes({0x18, 42})})), "person:42"},
        {tag(8, array({tag(7, text("person")), text("x")})), "person:x"},
        {tag(8, array({text("t"), tag(37, bytes({0x50}) + std::string(16, '\x01'))})),
         "t:u'01010101-0101-0101-0101-010101010101'"},
        {tag(8, array({text("t"), tag(49, array({tag(50, bytes({0x01})), bytes({0xF6})}))})),
         "t:1.."},
        {tag(9, text(uuid_text)), "u'0190a0c0-0000-7000-8000-00000000000a'"},
        {bytes({0xA1}) + tag(9, text(uuid_text)) + bytes({0x01}),
         "{ \"0190a0c0-0000-7000-8000-00000000000a\": 1 }"},
        {tag(10, text("1.50")), "1.50dec"},
        {tag(12, array({bytes({0x00}), bytes({0x00})})), "d'1970-01-01T00:00:00Z'"},
        {tag(12, array({bytes({0x20}), bytes({0x00})})), "d'1969-12-31T23:59:59Z'"},
        {tag(13, text("1h30m")), "1h30m"},
        {tag(14, array({})), "0ns"},
        {tag(14, array({text("x"), bytes({0x05})})), "5ns"},
        {tag(14, array({bytes({0x01}), bytes({0x1A, 0x59, 0x68, 0x2F, 0x00})})), "2s500ms"},
        {tag(15, text("{ 1 + 1 }")), "<future> { 1 + 1 }"},
        {tag(37, bytes({0x50}) + std::string(16, '\x00')),
         "u'00000000-0000-0000-0000-000000000000'"},
        {tag(49, array({bytes({0xF6}), bytes({0xF6})})), ".."},
        {tag(49, array({tag(50, bytes({0x01})), tag(51, bytes({0x05}))})), "1..5"},
        {tag(88, array({bytes({0x01}), bytes({0xFB, 0x40, 0x04, 0, 0, 0, 0, 0, 0})})), "(1, 2.5)"},
        {tag(89, array({})), "{ type: 'LineString', coordinates: [] }"},
        {tag(90, array({tag(89, array({tag(88, array({bytes({0}), bytes({0})})),
                                       tag(88, array({bytes({1}), bytes({0})})),
                                       tag(88, array({bytes({1}), bytes({1})}))}))})),
         "{ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] }"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out);
}

// Each body here is well-formed CBOR, so the expected text is a conversion message and not
// "malformed". Bound tags count only inside tag 49, which is why tag 50 alone is unknown. Limits
// are met just past the edge: a bignum of 17 octets, nanoseconds of 2^32 where 32 bits are the
// most, and 2^64-1 seconds plus 4294967295 ns, whose carry of 4 seconds overflows. An error inside
// an element wins over the container's message, as with tag 99 in a point.
TEST(CborReader, ConversionFailuresCarryTheirFixedMessages) {
    const Case cases[] = {
        {tag(50, bytes({0x01})), "Encountered an unknown CBOR tag"},
        {tag(99, bytes({0x01})), "Encountered an unknown CBOR tag"},
        {tag(2, bytes({0x51}) + std::string(17, '\x01')), "Encountered an unknown CBOR tag"},
        {tag(0, bytes({0x01})), "Expected a CBOR text data type"},
        {tag(0, text("yesterday")), "Expected a valid Datetime value"},
        {tag(9, text("nope")), "Expected a valid UUID value"},
        {tag(10, text("1.2.3")), "Expected a valid Decimal value"},
        {tag(13, text("5 parsecs")), "Expected a valid Duration value"},
        {tag(15, text("{ 1 +")), "Failed to parse block"},
        {tag(8, text("not a record")), "Expected a valid RecordID value"},
        {tag(8, array({bytes({0x18, 42}), bytes({0x01})})),
         "Expected the tb of a Record Id to be a String or Table value"},
        {tag(8, array({text("t")})),
         "Expected a CBOR text data type, or a CBOR array with 2 elements"},
        {tag(8, array({text("t"), tag(9, text("0190a0c0-0000-7000-8000-00000000000a"))})),
         "Expected a CBOR byte array with 16 elements"},
        {tag(8, array({text("t"), bytes({0xF5})})), "Expected a CBOR integer, text, array or map"},
        {tag(8, array({text("t"),
                       tag(49, array({tag(50, tag(49, array({bytes({0xF6}), bytes({0xF6})}))),
                                      bytes({0xF6})}))})),
         "Found an invalid range with ranges as bounds"},
        {tag(37, bytes({0x41, 0x01})), "Expected a CBOR byte array with 16 elements"},
        {tag(12, array({bytes({0x00})})), "Expected a CBOR array with 2 elements"},
        {tag(12, array({bytes({0x00}), bytes({0x1B, 0, 0, 0, 1, 0, 0, 0, 0})})),
         "Expected a CBOR integer data type"},
        {tag(12, array({bytes({0x18, 58}), bytes({0x1A, 0x59, 0x68, 0x2F, 0x00})})),
         "Expected a valid Datetime value"},
        {tag(14, array({bytes({0x20})})), "Expected a CBOR integer data type"},
        {tag(14, array({bytes({1}), bytes({2}), bytes({3})})),
         "Expected a CBOR array with at most 2 elements"},
        {tag(14, array({bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                        bytes({0x1A, 0xFF, 0xFF, 0xFF, 0xFF})})),
         "Expected a valid Duration value"},
        {tag(49, array({tag(50, bytes({0x01}))})), "Expected a CBOR array with 2 bounds"},
        {tag(49, array({bytes({0x01}), bytes({0xF6})})), "Expected a bound tag"},
        {tag(88, array({bytes({0x01})})), "Expected a CBOR array with 2 decimal values"},
        {tag(88, array({text("a"), bytes({0x01})})), "Expected a CBOR array with 2 decimal values"},
        {tag(88, array({bytes({0x01}), tag(99, bytes({0x00}))})),
         "Encountered an unknown CBOR tag"},
        {tag(89, array({bytes({0x01})})), "Expected a CBOR array with Geometry Point values"},
        {tag(90, array({})), "Expected a CBOR array with at least one Geometry Line values"},
        {tag(92, bytes({0x01})), "Expected a CBOR array with Geometry Line values"},
        {tag(93, array({tag(89, array({}))})),
         "Expected a CBOR array with Geometry Polygon values"},
        {tag(94, array({bytes({0x01})})), "Expected a CBOR array with Geometry values"},
        // The first failing element of an array decides.
        {array({bytes({0x01}), tag(99, bytes({0})), tag(0, bytes({0}))}),
         "Encountered an unknown CBOR tag"},
        // A failing key is reported before its failing value.
        {bytes({0xA1}) + tag(9, text("x")) + tag(99, bytes({0})), "Expected a valid UUID value"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out);
}

// The array announcing 2^64-1 items and the text announcing 2^63-1 bytes must fail for want of
// input: a reader that reserved room for the announced size first, or added it to its position
// unchecked, would not get as far as this answer.
TEST(CborReader, MalformedAndTruncatedInputsFailToDecode) {
    const std::string cases[] = {
        "",
        bytes({0x18}),                    // argument byte missing
        bytes({0x1C}),                    // reserved additional information
        bytes({0x1F}),                    // indefinite integer
        bytes({0x43, 0x01, 0x02}),        // three bytes announced, two given
        bytes({0x82, 0x01}),              // one array item short
        bytes({0x9F, 0x01}),              // no break
        bytes({0xBF, 0x01, 0xFF}),        // break between a key and its value
        bytes({0x5F, 0x61, 'a', 0xFF}),   // a text chunk inside a byte string
        bytes({0x62, 0xFF, 0xFE}),        // text that is not UTF-8
        bytes({0x63, 0xED, 0xA0, 0x80}),  // a surrogate
        bytes({0xF0}),                    // simple value 16
        bytes({0xF8, 0x20}),              // a one-byte simple value
        bytes({0xFF}),                    // a lone break
        bytes({0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),  // a huge count
        bytes({0x7B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),  // a huge length
        bytes({0xC6}),                                                  // a tag without its item
    };
    // All rows expect the same word, so the escaped input is printed to tell which one failed.
    for (const std::string& c : cases) EXPECT_EQ(read(c), "malformed") << testing::PrintToString(c);
}

// Each 0x81 opens an array of one item and counts as one level; the integer at the bottom adds
// none. So 256 arrays pass and 257 do not.
TEST(CborReader, NestingIsLimitedTo256Levels) {
    const auto nested = [](int levels) { return std::string(levels, '\x81') + bytes({0x01}); };
    // Comparing the first three characters is enough to show that a value was built, without
    // writing out 256 brackets.
    EXPECT_EQ(read(nested(256)).substr(0, 3), "[[[");
    EXPECT_EQ(read(nested(257)), "malformed");
    // Tags count as levels too.
    EXPECT_EQ(read(std::string(255, '\x81') + tag(6, bytes({0x01}))).substr(0, 3), "[[[");
    // 256 arrays and one tag make 257 levels, one more than the limit; the line before it stops at
    // 255 + 1.
    EXPECT_EQ(read(std::string(256, '\x81') + tag(6, bytes({0x01}))), "malformed");
}

// A key that is no text becomes its query text, and keys nested in keys escape the text
// below them again at each level: past a bound the key is refused, so a small body cannot
// ask for a text that doubles at every level.
TEST(CborReader, KeysNestedInKeysStayBounded) {
    // Wraps the item so far as the key of a one-entry map whose value is 1, starting from a text
    // that is a single quote. That quote must be escaped when the inner map becomes a key, and its
    // backslashes again one level up, so the text roughly doubles per level.
    const auto nested = [](int levels) {
        std::string item = text("\"");
        for (int i = 0; i < levels; ++i) item = bytes({0xA1}) + item + bytes({0x01});
        return item;
    };
    EXPECT_EQ(read(nested(2)).substr(0, 2), "{ ");
    // 60 levels stay far below the limit of 256, so it is the key size that refuses this body,
    // with a conversion message and not "malformed". Doubling passes 65536 = 2^16 bytes after well
    // under 60 levels.
    EXPECT_EQ(read(nested(60)), "Expected a map key of at most 65536 bytes");
}

}  // namespace
}  // namespace engine::api::cbor
