/*
 * Runs the ordalex reader over hand-written bytes and checks the value or error of a read and, in
 * many cases, how many bytes stay unread. A Deserializer is a cursor that borrows its buffer, and
 * a read starts where the one before stopped, so the calls must follow the order of the bytes.
 * Failures arrive as engine errors of kind Decode, from which reader_error recovers the reader's
 * own error with its kind and text. Fields sits on top of the cursor and limits how many elements
 * may be taken from it.
 */
#include "engine/ordalex/deserializer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/ordalex/error.hpp"
#include "engine/ordalex/form.hpp"
#include "sample_types.hpp"

namespace {

namespace ord = engine::ordalex;
namespace dec = engine::ordalex::decode;
using ord::Buffer;
using sample::buf;

TEST(ReaderPrimitives, ReadWhatTheFormHolds) {
    Buffer in = sample::cat(
        {buf({0x80, 0, 0, 0, 0, 0, 0, 0}), buf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         buf({0, 0, 0, 0, 0, 0, 0, 0}), buf({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}),
         buf({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), buf({0x12, 0x34}),
         buf({0xDE, 0xAD, 0xBE, 0xEF}), buf({0, 0, 0, 0, 0, 0, 1, 0}), buf({0x7F, 0xFF}),
         buf({0xBF, 0x80, 0, 0}), buf({0xFE})});
    dec::Deserializer d(in);
    // Signed integers are stored big-endian with the sign bit flipped, which makes byte order
    // follow numeric order: 0x80 and zeros is 0, 0x7F and 0xFFs is -1, and eight zero bytes are
    // the minimum.
    EXPECT_EQ(*dec::read_i64(d), 0);
    EXPECT_EQ(*dec::read_i64(d), -1);
    EXPECT_EQ(*dec::read_i64(d), INT64_MIN);
    // A positive float has just its sign bit flipped: 1.0 is 0x3FF0... in IEEE 754 and is stored
    // as 0xBFF0...
    EXPECT_EQ(*dec::read_f64(d), 1.0);
    // A negative float has all its bits inverted, so that a larger magnitude sorts lower: -1.0 is
    // 0xBFF0... and is stored as 0x400FFF...
    EXPECT_EQ(*dec::read_f64(d), -1.0);
    // Unsigned integers are plain big-endian, with no bit changed.
    EXPECT_EQ(*dec::read_u16(d), 0x1234);
    EXPECT_EQ(*dec::read_u32(d), 0xDEADBEEF);
    EXPECT_EQ(*dec::read_u64(d), 256u);
    EXPECT_EQ(*dec::read_i16(d), -1);
    EXPECT_EQ(*dec::read_f32(d), 1.0f);
    EXPECT_EQ(*dec::read_u8(d), 0xFE);
    EXPECT_EQ(d.remaining(), 0u);
}

TEST(ReaderPrimitives, AnyNonZeroBoolByteIsTrue) {
    Buffer in = buf({0x00, 0x01, 0x02, 0xFF});
    dec::Deserializer d(in);
    EXPECT_FALSE(*dec::read_bool(d));
    EXPECT_TRUE(*dec::read_bool(d));
    // More lenient than the option tag, which refuses 2 and 255 in the failure table below.
    EXPECT_TRUE(*dec::read_bool(d));
    EXPECT_TRUE(*dec::read_bool(d));
}

TEST(ReaderPrimitives, TextsBorrowTheirBytesAndStringsCopyThem) {
    // Holds "ns", an empty text, the two-byte form of U+00E9, each closed by a zero byte, and one
    // byte that no read asks for.
    Buffer in = buf({'n', 's', 0x00, 0x00, 0xC3, 0xA9, 0x00, 'x'});
    dec::Deserializer d(in);
    std::string_view ns = *dec::read_str(d);
    EXPECT_EQ(ns, "ns");
    // Equal addresses prove that no copy was made, so the view is valid only as long as the buffer
    // lives unchanged.
    EXPECT_EQ(static_cast<const void*>(ns.data()), static_cast<const void*>(in.data()));
    EXPECT_EQ(*dec::read_string(d), "");
    EXPECT_EQ(*dec::read_string(d), "\u00E9");
    EXPECT_EQ(d.remaining(), 1u);  // what follows is left unread
}

TEST(ReaderPrimitives, ByteStringsOptionTagsAndVariantIndexes) {
    // A byte string starts with its length in eight big-endian bytes, here 3. It therefore may
    // contain a zero byte, which would end a text.
    Buffer in = sample::cat({buf({0, 0, 0, 0, 0, 0, 0, 3, 'a', 0, 'c'}),
                             buf({0, 0, 0, 0, 0, 0, 0, 0}), buf({0x00, 0x01}), buf({0, 0, 0, 30})});
    dec::Deserializer d(in);
    EXPECT_EQ(*dec::read_bytes(d), buf({'a', 0, 'c'}));
    EXPECT_EQ(*dec::read_bytes(d), Buffer{});
    EXPECT_FALSE(*dec::read_option_tag(d));
    EXPECT_TRUE(*dec::read_option_tag(d));
    // 30 is the highest index allowed with 31 variants; the index takes four big-endian bytes.
    EXPECT_EQ(*dec::read_variant(d, 31), 30u);
}

TEST(ReaderPrimitives, EndByteIsConsumedOnlyWhenNext) {
    Buffer in = buf({0x00, 0x01});
    dec::Deserializer d(in);
    // The next byte is 0x00, not the end byte 0x01, so the answer is a plain false and the cursor
    // stays put. The caller can go on to read an element from the same position.
    EXPECT_FALSE(dec::read_end(d));
    EXPECT_EQ(d.remaining(), 2u);
    d.skip(1);
    EXPECT_TRUE(dec::read_end(d));
    EXPECT_FALSE(dec::read_end(d));  // nothing left
}

// Every failure, its message and where it leaves the cursor.
TEST(ReaderFailures, MessagesAndCursor) {
    // One row per failure: the input, the read to run on it, the full message, the reader's kind
    // of error, and the number of bytes left afterwards.
    struct Case {
        const char* what;
        Buffer in;
        std::function<engine::Status(dec::Deserializer&)> read;
        const char* message;
        ord::Error::Kind kind;
        size_t left;
    };
    // The readers return different value types. Dropping the value and keeping the error gives
    // them one signature, so they fit in one table.
    auto as_status = [](auto r) -> engine::Status {
        if (r.has_value()) return {};
        return std::move(r).error();
    };
    auto u8 = [=](dec::Deserializer& d) { return as_status(dec::read_u8(d)); };
    auto u32 = [=](dec::Deserializer& d) { return as_status(dec::read_u32(d)); };
    auto i64 = [=](dec::Deserializer& d) { return as_status(dec::read_i64(d)); };
    auto f64 = [=](dec::Deserializer& d) { return as_status(dec::read_f64(d)); };
    auto boolean = [=](dec::Deserializer& d) { return as_status(dec::read_bool(d)); };
    auto str = [=](dec::Deserializer& d) { return as_status(dec::read_str(d)); };
    auto bytes = [=](dec::Deserializer& d) { return as_status(dec::read_bytes(d)); };
    auto tag = [=](dec::Deserializer& d) { return as_status(dec::read_option_tag(d)); };
    auto value_index = [=](dec::Deserializer& d) { return as_status(dec::read_variant(d, 31)); };
    // The third argument replaces the words after "expected" in the message; without it they read
    // "variant index 0 <= i < 31" for a count of 31.
    auto bound_index = [=](dec::Deserializer& d) {
        return as_status(dec::read_variant(d, 3, "`Unbounded`, `Included` or `Excluded`"));
    };
    using K = ord::Error::Kind;
    const char* kShort = "Key decoding error: failed to fill whole buffer";
    const char* kNoNul = "Key decoding error: Encountered unexpected EOF when deserializing UTF8";
    // A text is first cut at its zero byte and then checked. In E2 82 00 01 the lead byte E2 needs
    // two followers but gets one, so the text is invalid and the 01 stays unread. The other rows
    // are well-formed bit patterns for forbidden code points or spellings: C0 80 for U+0000, ED A0
    // 80 for U+D800, F4 90 80 80 for U+110000.
    const char* kUtf8 = "Key decoding error: Attempted to deserialize invalid UTF8";
    // The last column follows from how each read fails. A short fixed-size read uses up what there
    // was: three bytes for a u32 leave 0. A text without a zero byte leaves the cursor where it
    // was. A byte string consumes its length, then leaves the content alone if it is too short:
    // 100 announced, 10 present, 10 left. A bad tag or index has already been consumed.
    const Case cases[] = {
        {"no byte for a marker", {}, u8, kShort, K::Io, 0},
        {"no byte for a bool", {}, boolean, kShort, K::Io, 0},
        {"short u32", buf({1, 2, 3}), u32, kShort, K::Io, 0},
        {"short i64", buf({0x80, 0, 0, 0, 0, 0, 0}), i64, kShort, K::Io, 0},
        {"short f64", buf({0xBF}), f64, kShort, K::Io, 0},
        {"short variant index", buf({0, 0}), value_index, kShort, K::Io, 0},
        {"short option tag", {}, tag, kShort, K::Io, 0},
        {"text without its zero byte", buf({'a', 'b'}), str, kNoNul, K::UnexpectedEof, 2},
        {"empty input for a text", {}, str, kNoNul, K::UnexpectedEof, 0},
        {"text that is not UTF-8", buf({0xFF, 0x00, 'x'}), str, kUtf8, K::InvalidUtf8, 1},
        {"overlong UTF-8", buf({0xC0, 0x80, 0x00}), str, kUtf8, K::InvalidUtf8, 0},
        {"UTF-16 surrogate", buf({0xED, 0xA0, 0x80, 0x00}), str, kUtf8, K::InvalidUtf8, 0},
        {"beyond U+10FFFF", buf({0xF4, 0x90, 0x80, 0x80, 0x00}), str, kUtf8, K::InvalidUtf8, 0},
        {"UTF-8 cut by the zero byte", buf({0xE2, 0x82, 0x00, 0x01}), str, kUtf8, K::InvalidUtf8,
         1},
        {"short byte-string length", buf({0, 0, 0, 0, 0, 0, 0}), bytes, kShort, K::Io, 0},
        {"byte string longer than the input",
         sample::cat({buf({0, 0, 0, 0, 0, 0, 0, 100}), Buffer(10, 0x61)}), bytes,
         "Key decoding error: unexpected end of file", K::Io, 10},
        {"option tag 2", buf({0x02}), tag,
         "Key decoding error: expected `0` or `1` for option tag - found 2", K::Message, 0},
        {"option tag 255", buf({0xFF}), tag,
         "Key decoding error: expected `0` or `1` for option tag - found 255", K::Message, 0},
        {"value variant 31", buf({0, 0, 0, 31}), value_index,
         "Key decoding error: invalid value: integer `31`, expected variant index 0 <= i < 31",
         K::Message, 0},
        {"huge variant index", buf({0xFF, 0xFF, 0xFF, 0xFF}), value_index,
         "Key decoding error: invalid value: integer `4294967295`, expected variant index 0 <= i "
         "< 31",
         K::Message, 0},
        {"range bound 3", buf({0, 0, 0, 3}), bound_index,
         "Key decoding error: invalid value: integer `3`, expected `Unbounded`, `Included` or "
         "`Excluded`",
         K::Message, 0},
    };
    for (const auto& c : cases) {
        dec::Deserializer d(c.in);
        engine::Status st = c.read(d);
        ASSERT_FALSE(st.has_value()) << c.what;
        EXPECT_TRUE(st.error().is(engine::ErrorKind::Decode)) << c.what;
        EXPECT_EQ(st.error().message(), c.message) << c.what;
        // The pointer is null for an error that did not come from the reader, so it is checked
        // before use.
        const ord::Error* re = ord::reader_error(st.error());
        ASSERT_NE(re, nullptr) << c.what;
        EXPECT_EQ(re->kind(), c.kind) << c.what;
        EXPECT_EQ(d.remaining(), c.left) << c.what;
    }
}

TEST(ReaderFailures, ShortReadsAndTheBareEndAreBothUnexpectedEnds) {
    // A length of 9 with no content behind it. read_bytes consumes the length and fails on the
    // content, which leaves the cursor at the end for the next read.
    Buffer in = buf({0, 0, 0, 0, 0, 0, 0, 9});
    dec::Deserializer d(in);
    auto bare = dec::read_bytes(d);
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(ord::reader_error(bare.error())->io_kind(), ord::Error::Io::EndOfInput);
    EXPECT_TRUE(ord::reader_error(bare.error())->is_unexpected_end());
    auto cut = dec::read_u8(d);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(ord::reader_error(cut.error())->io_kind(), ord::Error::Io::ShortRead);
    EXPECT_TRUE(ord::reader_error(cut.error())->is_unexpected_end());
    // Despite its text, the error for a missing zero byte does not count as an unexpected end; a
    // caller that tests for truncated input has to handle it separately.
    EXPECT_FALSE(ord::Error::unexpected_eof().is_unexpected_end());
}

TEST(ReaderFailures, CountedAccessThatRunsOutNamesTheRecord) {
    Buffer in = buf({0x61, 0x00, 0x05});
    struct Case {
        ord::Shape shape;
        const char* name;
        uint32_t count;
        const char* message;
    };
    // The wording depends on shape and count: the shape supplies the noun, and a count of 1 gives
    // "element" in the singular.
    const Case cases[] = {
        {ord::Shape::Struct, "Thing", 2, "invalid length 2, expected struct Thing with 2 elements"},
        {ord::Shape::TupleVariant, "Mock::Count", 2,
         "invalid length 2, expected tuple variant Mock::Count with 2 elements"},
        {ord::Shape::StructVariant, "Expression::Unary", 2,
         "invalid length 2, expected struct variant Expression::Unary with 2 elements"},
        {ord::Shape::TupleStruct, "Table", 1,
         "invalid length 1, expected tuple struct Table with 1 element"},
        {ord::Shape::Tuple, "", 1, "invalid length 1, expected tuple with 1 element"},
    };
    for (const auto& c : cases) {
        dec::Deserializer d(in);
        dec::Fields f(d, c.count, c.shape, c.name);
        // take() uses up one declared slot without touching the bytes, so after the loop the count
        // is spent while the input is still whole.
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_TRUE(f.take());
        // The next byte, 0x61, would decode as a uint8_t. The failure therefore comes from the
        // count, not from the input.
        auto r = dec::next_field<uint8_t>(f);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(ord::reader_error(r.error())->text(), c.message);
        EXPECT_EQ(d.remaining(), in.size()) << "nothing is read for a missing field";
    }
}

TEST(ReaderFailures, NextElementStopsAtTheDeclaredCount) {
    // Bytes for a second element follow the first, each starting with a four-byte variant index,
    // but the Fields below declares one element.
    Buffer in = sample::cat({buf({0, 0, 0, 1, 'a', 0x00}), buf({0, 0, 0, 0})});
    dec::Deserializer d(in);
    dec::Fields f(d, 1, ord::Shape::Struct, "Thing");
    auto first = ord::next_element<sample::Key>(f);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first, sample::Key{std::string("a")});
    // Running out is no error here: the result succeeds and holds an empty optional. next_field,
    // in the same situation, fails with an invalid length.
    auto second = ord::next_element<sample::Key>(f);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(d.remaining(), 4u);
}

TEST(ReaderErrors, DisplayForms) {
    const std::pair<ord::Error, const char*> cases[] = {
        {ord::Error::deserialize_any_unsupported(), "ordalex is not a self-describing format"},
        {ord::Error::unexpected_eof(), "Encountered unexpected EOF when deserializing UTF8"},
        {ord::Error::invalid_utf8(), "Attempted to deserialize invalid UTF8"},
        {ord::Error::message("anything"), "anything"},
        {ord::Error::io(ord::Error::Io::ShortRead), "failed to fill whole buffer"},
        {ord::Error::io(ord::Error::Io::EndOfInput), "unexpected end of file"},
    };
    for (const auto& [err, text] : cases) {
        EXPECT_EQ(err.text(), text);
        engine::Error e = ord::to_engine(err);
        EXPECT_EQ(e.message(), std::string("Key decoding error: ") + text);
        // The conversion keeps the reader's error inside the engine's, so its kind survives and
        // can be read back.
        EXPECT_EQ(ord::reader_error(e)->kind(), err.kind());
        // Reader and writer errors are kept apart: asking for the wrong family gives null, here
        // and for the encode error below.
        EXPECT_EQ(ord::writer_error(e), nullptr);
    }
    engine::Error w = ord::to_engine(ord::encode::Error::message("m"));
    EXPECT_EQ(w.message(), "Key encoding error: m");
    EXPECT_EQ(ord::reader_error(w), nullptr);
    // The kind Decode alone does not promise a reader error inside. One built directly from a
    // message gives null, so callers have to test the pointer.
    EXPECT_EQ(ord::reader_error(engine::Error::make(engine::ErrorKind::Decode, "plain")), nullptr);
}

}  // namespace
