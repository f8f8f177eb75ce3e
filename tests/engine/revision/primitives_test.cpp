/*
 * Pins the byte forms of the primitive reads and writes that the revisioned format is built from,
 * and the texts of the errors they give. Values go through a Writer into a Buffer, and the bytes
 * are compared with literals or read back through a Reader. A Reader's cursor moves with its
 * reads, so tests that take several items from one buffer depend on the order of the calls, and
 * many also check what is left. The UTF-8 check runs on bare buffers, and the last tests turn
 * errors into their display, diagnostic and engine forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/err/dump.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"
#include "test_util.hpp"

namespace primitives_test {

using namespace revtest;
using Kind = rev::Error::Kind;

// Runs f on a writer over an empty buffer and hands back the bytes. The result is taken while w
// still exists, so this relies on the writer having put its bytes in out by then.
Buffer written(const std::function<void(rev::Writer&)>& f) {
    Buffer out;
    rev::Writer w(out);
    f(w);
    return out;
}

TEST(Varint, ShortestFormAtEveryBoundary) {
    struct Case {
        uint64_t v;
        Buffer want;
    };
    // Values up to 250 are one byte. Above that a marker byte tells the width of the little-endian
    // number after it: 251 for two bytes, 252 for four, 253 for eight. So 251 cannot stand for
    // itself and becomes FB FB 00, and 300, which is 0x012C, becomes FB 2C 01.
    const Case cases[] = {
        {0, bytes({0x00})},
        {250, bytes({0xFA})},
        {251, bytes({0xFB, 0xFB, 0x00})},
        {300, bytes({0xFB, 0x2C, 0x01})},
        {65535, bytes({0xFB, 0xFF, 0xFF})},
        {65536, bytes({0xFC, 0x00, 0x00, 0x01, 0x00})},
        {4294967295, bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF})},
        {4294967296, bytes({0xFD, 0, 0, 0, 0, 1, 0, 0, 0})},
        {UINT64_MAX, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        Buffer out;
        rev::write_varint(c.v, out);
        EXPECT_EQ(out, c.want) << c.v;
        rev::Reader r(out);
        auto back = rev::read_varint(r);
        ASSERT_TRUE(back.has_value()) << c.v;
        EXPECT_EQ(*back, c.v);
        EXPECT_TRUE(r.empty());
    }
}

TEST(Zigzag, SignedNumbersInterleaved) {
    struct Case {
        int64_t v;
        Buffer want;
    };
    // Zigzag turns n into 2n, or into -2n - 1 when it is negative, and writes that as a varint, so
    // small negatives stay short. 1000 becomes 2000, 0x07D0, and -1000 becomes 1999, 0x07CF. The
    // extremes land on 2^64 - 2 and 2^64 - 1, so the whole signed range fits.
    const Case cases[] = {
        {0, bytes({0x00})},
        {-1, bytes({0x01})},
        {1, bytes({0x02})},
        {1000, bytes({0xFB, 0xD0, 0x07})},
        {-1000, bytes({0xFB, 0xCF, 0x07})},
        {INT64_MAX, bytes({0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {INT64_MIN, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        Buffer out = written([&](auto& w) { rev::write_zigzag(w, c.v); });
        EXPECT_EQ(out, c.want) << c.v;
        rev::Reader r(out);
        auto back = rev::read_zigzag(r);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.v);
    }
}

TEST(WriterPrimitives, FixedForms) {
    EXPECT_EQ(written([](auto& w) { rev::write_u8(w, 255); }), bytes({0xFF}));
    EXPECT_EQ(written([](auto& w) { rev::write_bool(w, true); }), bytes({0x01}));
    EXPECT_EQ(written([](auto& w) { rev::write_f64(w, 1.5); }),
              bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(written([](auto& w) { rev::write_f64(w, -0.0); }),
              bytes({0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(written([](auto& w) { rev::write_f32(w, 1.0f); }), bytes({0, 0, 0x80, 0x3F}));
    EXPECT_EQ(written([](auto& w) { rev::write_string(w, ""); }), bytes({0x00}));
    EXPECT_EQ(written([](auto& w) { rev::write_string(w, "ab"); }), bytes({2, 'a', 'b'}));
}

TEST(WriterPrimitives, AppendsAfterWhatIsThere) {
    Buffer out = bytes({0xAA, 0xBB});
    rev::Writer w(out);
    rev::write_varint(w, 300);
    EXPECT_EQ(out, bytes({0xAA, 0xBB, 0xFB, 0x2C, 0x01}));
}

TEST(ReaderPrimitives, FloatsKeepTheirBitPatterns) {
    const double nan_payload = std::bit_cast<double>(uint64_t{0x7FF8'0000'0000'1234});
    for (double v : {0.0, -0.0, 1.5, std::numeric_limits<double>::infinity(), nan_payload}) {
        Buffer out = written([&](auto& w) { rev::write_f64(w, v); });
        rev::Reader r(out);
        auto back = rev::read_f64(r);
        ASSERT_TRUE(back.has_value());
        // Compared as integers because a NaN is unequal to itself and -0.0 equals 0.0: == on
        // doubles would fail for the one and miss a lost sign in the other.
        EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v));
    }
}

// What one read of a primitive from given bytes gives: a value, or a failure text.
struct ReadCase {
    const char* what;
    Buffer in;
    std::function<engine::Result<uint64_t>(rev::Reader&)> read;
    std::optional<uint64_t> value;
    std::string failure;  // when no value
    size_t left = 0;      // bytes left after the read
};

engine::Result<uint64_t> as_u64(engine::Result<bool> r) {
    if (!r) return std::move(r).error();
    return uint64_t{*r};
}

TEST(ReaderPrimitives, ValuesAndFailures) {
    const std::string io = "An IO error occured: failed to fill whole buffer";
    const std::string overflow =
        "Encountered integer which doesn't fit the target integer type during deserialization.";
    auto varint = [](rev::Reader& r) { return rev::read_varint(r); };
    auto u32 = [](rev::Reader& r) -> engine::Result<uint64_t> {
        auto v = rev::read_u32(r);
        if (!v) return std::move(v).error();
        return uint64_t{*v};
    };
    // Reads a revision of a type whose newest one is 2. The rows below have 0 and 3 refused by
    // name, while 65536 does not fit the revision's integer type and fails as an overflow instead.
    auto revision = [](rev::Reader& r) -> engine::Result<uint64_t> {
        auto v = rev::read_revision(r, "Value", 2);
        if (!v) return std::move(v).error();
        return uint64_t{*v};
    };
    auto boolean = [](rev::Reader& r) { return as_u64(rev::read_bool(r)); };
    auto tag = [](rev::Reader& r) { return as_u64(rev::read_option_tag(r)); };
    // A reader takes a longer form than the writer would choose: 251, 250, 0 is 250. The markers
    // 254 and 255 fail apart from each other, 254 as an overflow and 255 as a bad encoding. After
    // 254 just the marker is used up, which leaves 2 bytes, while the two-byte form cut short uses
    // up its lone byte and leaves 0.
    const ReadCase cases[] = {
        {"empty input", {}, varint, std::nullopt, io},
        {"single byte", bytes({250}), varint, 250, ""},
        {"longer form than needed", bytes({251, 250, 0}), varint, 250, ""},
        {"nine bytes holding 5", bytes({253, 5, 0, 0, 0, 0, 0, 0, 0}), varint, 5, ""},
        {"two-byte form cut short", bytes({251, 1}), varint, std::nullopt, io, 0},
        {"254", bytes({254, 1, 1}), varint, std::nullopt, overflow, 2},
        {"255", bytes({255}), varint, std::nullopt, "Encountered invalid integer encoding."},
        {"32-bit index of 2^32", bytes({253, 0, 0, 0, 0, 1, 0, 0, 0}), u32, std::nullopt, overflow},
        {"revision of 65536", bytes({252, 0, 0, 1, 0, 7}), revision, std::nullopt, overflow, 1},
        {"revision 0", bytes({0}), revision, std::nullopt,
         "A deserialization error occured: Invalid revision `0` for type `Value`"},
        {"revision 3", bytes({3, 0}), revision, std::nullopt,
         "A deserialization error occured: Invalid revision `3` for type `Value`", 1},
        {"bool 2", bytes({2}), boolean, std::nullopt,
         "Tried to deserialize a boolean value with an invalid byte value."},
        {"option tag 2", bytes({2}), tag, std::nullopt,
         "A deserialization error occured: Invalid option value 2"},
        {"option tag 1", bytes({1}), tag, 1, ""},
    };
    for (const ReadCase& c : cases) {
        rev::Reader r(c.in);
        auto got = c.read(r);
        if (c.value) {
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
            EXPECT_EQ(*got, *c.value) << c.what;
        } else {
            EXPECT_EQ(failure(got), c.failure) << c.what;
        }
        // Checked after failed reads too, which pins how far they move the cursor: for revision
        // 65536 the five bytes of the number are gone and the 7 behind them is left.
        EXPECT_EQ(r.remaining(), c.left) << c.what;
    }
}

TEST(ReaderPrimitives, DiscriminantNamesEnumAndRevision) {
    // The byte read equals the limit passed in, 31, and is already refused: the limit is the first
    // index that is too big. The name and revision passed in come back in the text.
    Buffer in = bytes({31});
    rev::Reader r(in);
    EXPECT_EQ(failure(rev::read_discriminant(r, "Value", 2, 31)),
              "A deserialization error occured: Invalid discriminant `31` for enum `Value` "
              "revision `2`");
}

TEST(ReaderPrimitives, StringsAndByteVectors) {
    {
        Buffer in = bytes({3, 'a', 'b'});
        rev::Reader r(in);
        EXPECT_EQ(failure(rev::read_string(r)), "An IO error occured: failed to fill whole buffer");
        EXPECT_TRUE(r.empty());
    }
    {
        // A count no input could hold fails without reserving anything.
        Buffer in = bytes({253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
        rev::Reader r(in);
        EXPECT_EQ(error_in(rev::decode_vec(r)).kind(), Kind::Io);
    }
    {
        Buffer in = bytes({0, 2, 0xFF, 0x00, 9});
        rev::Reader r(in);
        auto empty = rev::read_string(r);
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(*empty, "");
        auto raw = rev::decode_vec(r);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(*raw, bytes({0xFF, 0x00}));
        EXPECT_EQ(r.remaining(), 1u);
    }
    {
        // C3 opens a two-byte character but 28 cannot continue one, so one byte is bad. Positions
        // count from the start of the text: C3 is at index 1 of the input, behind the length, and
        // is reported at 0.
        Buffer in = bytes({2, 0xC3, 0x28});
        rev::Reader r(in);
        auto e = error_in(rev::read_string(r));
        EXPECT_EQ(e.text(),
                  "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from "
                  "index 0");
        EXPECT_EQ(e.diagnostic(), "Utf8Error(Utf8Error { valid_up_to: 0, error_len: Some(1) })");
    }
}

TEST(ReaderPrimitives, OptionsOfPlainNumbersAndFlags) {
    Buffer in =
        bytes({0, 1, 252, 0xFF, 0xFF, 0xFF, 0xFF, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 2});
    // Five options in a row: 0 for none; 1 and a four-byte UINT32_MAX; 1 and an eight-byte 2^32;
    // 1, 0 for a present false; 1, 2 for a present flag with a bad byte. The calls share one
    // cursor, so moving or dropping one makes the rest start at the wrong byte.
    rev::Reader r(in);
    EXPECT_EQ(*rev::decode_option(r), std::nullopt);
    EXPECT_EQ(*rev::decode_option(r), std::optional<uint32_t>(UINT32_MAX));
    EXPECT_EQ(*rev::read_option_u64(r), std::optional<uint64_t>(uint64_t{1} << 32));
    EXPECT_EQ(*rev::decode_option_bool(r), std::optional<bool>(false));
    EXPECT_EQ(error_in(rev::decode_option_bool(r)).kind(), Kind::InvalidBoolValue);
}

TEST(Utf8, StrictCheckAndPositions) {
    struct Case {
        Buffer in;
        // Empty for valid text. Otherwise the index of the first bad byte and the length of the
        // bad sequence; that length is itself empty when the input ends inside a character that
        // more bytes could have completed.
        std::optional<rev::Error::Utf8> bad;
        const char* text;
    };
    // The length covers the bytes that made a good start. ED A0 gives 1 because ED allows only 80
    // to 9F next, and F4 90 because F4 allows only 80 to 8F. E2 82 41 gives 2, since E2 82 could
    // still have become a character. In the last row the input just ends, so there is no length.
    const Case cases[] = {
        {bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), std::nullopt, ""},
        {bytes({0x80}), rev::Error::Utf8{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        {bytes({'a', 'b', 0xC0, 0x80}), rev::Error::Utf8{2, 1},
         "invalid utf-8 sequence of 1 bytes from index 2"},  // overlong
        {bytes({0xED, 0xA0, 0x80}), rev::Error::Utf8{0, 1},
         "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {bytes({0xF4, 0x90, 0x80, 0x80}), rev::Error::Utf8{0, 1},
         "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {bytes({0xE2, 0x82, 0x41}), rev::Error::Utf8{0, 2},
         "invalid utf-8 sequence of 2 bytes from index 0"},
        {bytes({0xF0, 0x9F, 0x98, 0x41}), rev::Error::Utf8{0, 3},
         "invalid utf-8 sequence of 3 bytes from index 0"},
        {bytes({'x', 0xE2, 0x82}), rev::Error::Utf8{1, std::nullopt},
         "incomplete utf-8 byte sequence from index 1"},
    };
    for (const Case& c : cases) {
        auto got = rev::check_utf8(c.in);
        EXPECT_EQ(got, c.bad) << c.text;
        if (got) {
            EXPECT_EQ(rev::utf8_text(*got), c.text);
        }
    }
}

// Long ASCII runs are checked a word at a time: a fault anywhere after one, and text that
// straddles word boundaries, must be found at the same place as byte by byte.
TEST(Utf8, PositionsAfterLongAsciiRuns) {
    const std::string ascii = "0123456789abcdefghij";  // longer than two words
    const std::vector<uint8_t> faults[] = {{0x80}, {0xC0, 0x80}, {0xE2, 0x82}, {0xED, 0xA0, 0x80}};
    // Runs of 0 to 20 letters put the fault at each offset within an eight-byte word, and behind
    // none, one or two whole words.
    for (size_t run = 0; run <= ascii.size(); ++run) {
        for (const std::vector<uint8_t>& fault : faults) {
            Buffer in(ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(run));
            in.insert(in.end(), fault.begin(), fault.end());
            in.insert(in.end(), ascii.begin(), ascii.end());
            auto got = rev::check_utf8(in);
            ASSERT_TRUE(got) << "run " << run;
            EXPECT_EQ(got->valid_up_to, run) << "run " << run;
        }
        // A valid multi-byte character after the run, then more ASCII.
        Buffer ok(ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(run));
        for (uint8_t b : {0xE2, 0x82, 0xAC}) ok.push_back(b);
        ok.insert(ok.end(), ascii.begin(), ascii.end());
        EXPECT_FALSE(rev::check_utf8(ok)) << "run " << run;
    }
}

// Plain ASCII texts on both sides of the one-byte length form, viewed without a copy: the view
// is the text in the input and the cursor stands after it. A cut one is short input.
TEST(Strings, AsciiViewsAroundTheOneByteLength) {
    for (size_t len : {0u, 1u, 249u, 250u, 251u, 1000u}) {
        const std::string text(len, 'q');
        const Buffer in = written([&](rev::Writer& w) {
            rev::write_string(w, text);
            w.put(0x2A);
        });
        rev::Reader r(in);
        auto view = rev::read_string_view(r);
        ASSERT_TRUE(view.has_value()) << len;
        EXPECT_EQ(*view, text);
        // Equal addresses show that nothing was copied, so the view is good only while in lives.
        // The start is counted back from the end, which works for either length form: with 251
        // letters the input is 255 bytes and the text starts at 255 - 1 - 251 = 3.
        EXPECT_EQ(static_cast<const void*>(view->data()),
                  static_cast<const void*>(in.data() + in.size() - 1 - len));
        EXPECT_EQ(*rev::read_u8(r), 0x2A);
        // Drops the extra byte and the one before it, the last letter. For length 0 that one is
        // the length byte, so the reader gets no input at all.
        rev::Reader cut(std::span<const uint8_t>(in.data(), in.size() - 2));
        EXPECT_EQ(error_in(rev::read_string_view(cut)).kind(), Kind::Io) << len;
        EXPECT_TRUE(cut.empty());
    }
}

// Strings read in place reuse the target and leave the cursor after the text; generated texts
// of every length round-trip.
TEST(Strings, ReadIntoPlaceRoundTrips) {
    std::string target = "left over from an earlier, much longer read";
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 300u}) {
        std::string text;
        // A two-byte character goes in at i = 5, 16, 27 and so on, so from 7 characters up the
        // byte length is greater than len: 300 characters take 327 bytes. With 17 the text ends in
        // such a character.
        for (size_t i = 0; i < len; ++i)
            text += i % 11 == 5 ? "\xc3\xa9" : std::string(1, char('a' + i % 26));
        const Buffer in = written([&](rev::Writer& w) {
            rev::write_string(w, text);
            w.put(0x2A);
        });
        rev::Reader r(in);
        ASSERT_TRUE(rev::read_string_into(r, target)) << len;
        EXPECT_EQ(target, text);
        EXPECT_EQ(*rev::read_u8(r), 0x2A);
    }
    const Buffer bad = bytes({3, 'a', 0xFF, 'b'});
    rev::Reader r(bad);
    EXPECT_EQ(error_in(rev::read_string_into(r, target)).kind(), Kind::Utf8Error);
}

TEST(ErrorTexts, DisplayAndDiagnosticOfEveryVariant) {
    struct Case {
        rev::Error e;
        const char* text;
        const char* diagnostic;
    };
    // The diagnostic keeps details that the text may leave out: invalid_bool shows its byte only
    // there. In the last row the text gives quotes, backslash and newline as they are, while the
    // diagnostic escapes them.
    const Case cases[] = {
        {rev::Error::short_input(), "An IO error occured: failed to fill whole buffer",
         "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })"},
        {rev::Error::invalid_bool(2),
         "Tried to deserialize a boolean value with an invalid byte value.", "InvalidBoolValue(2)"},
        {rev::Error::invalid_integer_encoding(), "Encountered invalid integer encoding.",
         "InvalidIntegerEncoding"},
        {rev::Error::integer_overflow(),
         "Encountered integer which doesn't fit the target integer type during "
         "deserialization.",
         "IntegerOverflow"},
        {rev::Error::invalid_path(), "Path contained invalid UTF-8 characters.", "InvalidPath"},
        {rev::Error::invalid_char_encoding(), "Invalid character encoding.", "InvalidCharEncoding"},
        {rev::Error::utf8({3, std::nullopt}),
         "Invalid UTF-8 characters in string: incomplete utf-8 byte sequence from index 3",
         "Utf8Error(Utf8Error { valid_up_to: 3, error_len: None })"},
        {rev::Error::serialize("x"), "A serialization error occured: x", "Serialize(\"x\")"},
        {rev::Error::deserialize("Invalid revision `9` for type `Id`"),
         "A deserialization error occured: Invalid revision `9` for type `Id`",
         "Deserialize(\"Invalid revision `9` for type `Id`\")"},
        {rev::Error::conversion("a \"quoted\"\\ word\n"),
         "A user generated conversion error occured: a \"quoted\"\\ word\n",
         "Conversion(\"a \\\"quoted\\\"\\\\ word\\n\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.text(), c.text);
        EXPECT_EQ(c.e.diagnostic(), c.diagnostic);
    }
}

// The multi-line form puts every payload member on its own indented line, inside the engine
// error that carries it as well.
TEST(ErrorTexts, MultiLineDiagnosticNestsThePayload) {
    // Each level of nesting adds four spaces, and the last member of a level has a comma too. A
    // variant without a payload, such as InvalidPath, stays one word.
    const std::pair<rev::Error, std::string_view> cases[] = {
        {rev::Error::short_input(),
         "Io(\n    Error {\n        kind: UnexpectedEof,\n"
         "        message: \"failed to fill whole buffer\",\n    },\n)"},
        {rev::Error::invalid_bool(2), "InvalidBoolValue(\n    2,\n)"},
        {rev::Error::utf8({0, 1}),
         "Utf8Error(\n    Utf8Error {\n        valid_up_to: 0,\n"
         "        error_len: Some(\n            1,\n        ),\n    },\n)"},
        {rev::Error::deserialize("a\tb"), "Deserialize(\n    \"a\\tb\",\n)"},
        {rev::Error::invalid_path(), "InvalidPath"},
    };
    for (const auto& [e, multi] : cases) EXPECT_EQ(engine::dump::to_dump(e, true), multi);
    EXPECT_EQ(engine::dump::to_dump(rev::to_engine(rev::Error::serialize("x")), true),
              "Revision(\n    Serialize(\n        \"x\",\n    ),\n)");
    EXPECT_EQ(rev::to_engine(rev::Error::serialize("x")).dump(), "Revision(Serialize(\"x\"))");
}

TEST(ErrorTexts, EngineErrorCarriesTheOriginal) {
    // invalid_revision has no kind of its own: it makes a Deserialize error with the finished
    // sentence as its text, so the kind does not tell it from other Deserialize errors.
    engine::Error e = rev::to_engine(rev::Error::invalid_revision(3, "Node"));
    EXPECT_TRUE(e.is(engine::ErrorKind::Revision));
    EXPECT_EQ(e.message(),
              "Versioned error: A deserialization error occured: Invalid revision `3` for type "
              "`Node`");
    ASSERT_NE(rev::error_of(e), nullptr);
    EXPECT_EQ(rev::error_of(e)->kind(), Kind::Deserialize);
    // An engine error of the Revision kind made without a payload gives null, so the kind alone
    // does not prove that there is an original, and the pointer has to be checked.
    EXPECT_EQ(rev::error_of(engine::Error(engine::ErrorKind::Revision)), nullptr);
}

}  // namespace primitives_test
