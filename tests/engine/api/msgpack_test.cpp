/*
 * Does for MessagePack what the CBOR tests do for CBOR: bodies are put together from bytes, read
 * with parse_value and compared as one text. That text is the value, a conversion message or
 * "malformed". Richer kinds travel as numbered extension types, built with `ext`.
 */
#include "engine/api/msgpack.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/engine/api/body_test_util.hpp"

namespace engine::api::msgpack {
namespace {

using test::bytes;
using test::Case;
// The length sits in the low five bits of the head, so at most 31 bytes fit: 32 would give 0xC0,
// which is nil. Bytes are counted, not characters.
std::string str(const std::string& t) {
    return bytes({0xA0 + static_cast<int>(t.size())}) + t;
}
// Writes the head 0xC7, then the length, then the type. The type is a signed byte, so -1 is sent
// as 0xFF; data may be up to 255 bytes, the most its length byte can hold.
std::string ext(int type, const std::string& data) {
    return bytes({0xC7, static_cast<int>(data.size()), type & 0xFF}) + data;
}

std::string read(const std::string& b) {
    return test::outcome(parse_value(b));
}

// 0xFB is a small negative integer, 251-256 = -5, and the unsigned 2^64-1 shows as -1 because 64
// bits are kept as signed. Text that is not UTF-8 becomes NULL here, where the CBOR reader calls
// the body malformed. The integer key 1 and the text key "1" are one key, and the later value
// stays. The 0xC1 after a complete value is not read.
TEST(MsgpackReader, PlainValuesOfEveryFormat) {
    const Case cases[] = {
        {bytes({0xC0}), "NULL"},
        {bytes({0xC2}), "false"},
        {bytes({0xC3}), "true"},
        {bytes({0x05}), "5"},
        {bytes({0xFB}), "-5"},
        {bytes({0xCC, 0xFF}), "255"},
        {bytes({0xCD, 0x01, 0x00}), "256"},
        {bytes({0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "-1"},
        {bytes({0xD0, 0x80}), "-128"},
        {bytes({0xD1, 0xFF, 0x00}), "-256"},
        {bytes({0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB}), "-5"},
        // The float32 nearest 0.1, exactly.
        {bytes({0xCA, 0x3D, 0xCC, 0xCC, 0xCD}), "0.10000000149011612f"},
        {bytes({0xCB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), "1.5f"},
        {str("héllo"), "'héllo'"},
        {bytes({0xD9, 0x01, 'x'}), "'x'"},
        {bytes({0xA2, 0xFF, 0xFE}), "NULL"},
        {bytes({0xC4, 0x02, 0xFF, 0xFE}), "encoding::base64::decode(\"//4\")"},
        {bytes({0x93, 0x01, 0xA1, 'a', 0x90}), "[1, 'a', []]"},
        {bytes({0xDC, 0x00, 0x01, 0x07}), "[7]"},
        {bytes({0x82, 0x01}) + str("a") + str("1") + str("b"), "{ \"1\": 'b' }"},
        {bytes({0x81, 0xC0, 0x01}), "{ NULL: 1 }"},
        {bytes({0x01, 0xC1}), "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out);
}

// Type 1 ignores its payload, so bytes that are not UTF-8 still give NONE, and it also works with
// the fixed one-byte head 0xD4. Types 2 to 6 carry text: bad UTF-8 fails before the text is
// parsed, and each type then has its own message. Other numbers are a conversion failure, not a
// malformed body.
TEST(MsgpackReader, ExtensionTypesCarryTheRicherKinds) {
    const Case cases[] = {
        {ext(1, "\xFF\xFE"), "NONE"},
        {bytes({0xD4, 0x01, 0x00}), "NONE"},
        {ext(2, "0190A0C0-0000-7000-8000-00000000000A"), "u'0190a0c0-0000-7000-8000-00000000000a'"},
        {bytes({0x81}) + ext(2, "0190A0C0-0000-7000-8000-00000000000A") + bytes({0x01}),
         "{ \"0190a0c0-0000-7000-8000-00000000000a\": 1 }"},
        {ext(3, "10"), "10dec"},
        {ext(3, "0.1"), "0.1dec"},
        {ext(4, "1h30m"), "1h30m"},
        {ext(5, "2024-01-02T03:04:05Z"), "d'2024-01-02T03:04:05Z'"},
        {ext(6, "person:42"), "person:42"},
        {ext(3, "abc"), "Expected a valid Decimal value"},
        {ext(3, "\xFF"), "Expected a valid UTF-8 string"},
        {ext(2, "x"), "Expected a valid UUID value"},
        {ext(4, "soon"), "Expected a valid Duration value"},
        {ext(5, "yesterday"), "Expected a valid Datetime value"},
        {ext(6, "not a record"), "Expected a valid RecordID value"},
        {ext(-1, std::string(4, '\0')), "Encountered an unknown MessagePack tag"},
        {ext(7, ""), "Encountered an unknown MessagePack tag"},
        {ext(0, "x"), "Encountered an unknown MessagePack tag"},
        // A failing key is reported before its failing value.
        {bytes({0x81}) + ext(2, "x") + ext(7, ""), "Expected a valid UUID value"},
        {bytes({0x92, 0x01}) + ext(9, ""), "Encountered an unknown MessagePack tag"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out);
}

// The format byte 0xC1 is never used by MessagePack, so it fails as a value of its own. The last
// two rows announce 2^32-1 items or bytes with nothing behind them and must fail without room
// being reserved for that many.
TEST(MsgpackReader, MalformedAndTruncatedInputsFailToDecode) {
    const std::string cases[] = {
        "",
        bytes({0xC1}),
        bytes({0xCD, 0x01}),
        bytes({0xA3, 'a'}),
        bytes({0x92, 0x01}),
        bytes({0x81, 0x01}),
        bytes({0xC4, 0x05, 0x01}),
        bytes({0xC7, 0x02, 0x03, 0x01}),
        bytes({0xD4}),
        bytes({0xDD, 0xFF, 0xFF, 0xFF, 0xFF}),
        bytes({0xDB, 0xFF, 0xFF, 0xFF, 0xFF}),
    };
    // The input is printed because each row expects the same word.
    for (const std::string& c : cases) EXPECT_EQ(read(c), "malformed") << testing::PrintToString(c);
}

// Each 0x91 is an array of one item and one level; the integer inside adds none, so 1024 arrays
// pass and one more does not.
TEST(MsgpackReader, NestingIsLimitedTo1024Levels) {
    EXPECT_EQ(read(std::string(1024, '\x91') + bytes({0x01})).substr(0, 3), "[[[");
    EXPECT_EQ(read(std::string(1025, '\x91') + bytes({0x01})), "malformed");
}

// Keys nested in keys escape the text below them again at each level: past a bound the key
// is refused rather than doubled again.
TEST(MsgpackReader, KeysNestedInKeysStayBounded) {
    // Each round makes the item so far the key of a one-entry map (0x81) with the value 1. The
    // innermost text is a quote, so escaping has something to multiply from the first level on.
    const auto nested = [](int levels) {
        std::string item = str("\"");
        for (int i = 0; i < levels; ++i) item = bytes({0x81}) + item + bytes({0x01});
        return item;
    };
    EXPECT_EQ(read(nested(2)).substr(0, 2), "{ ");
    // 60 levels are far below the 1024 allowed, so only the bound on the key's size can refuse
    // this body.
    EXPECT_EQ(read(nested(60)), "Expected a map key of at most 65536 bytes");
}

}  // namespace
}  // namespace engine::api::msgpack
