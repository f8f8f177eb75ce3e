/*
 * Pins the key encoding byte by byte and checks what the writer refuses. Two helpers turn a value
 * into bytes: one runs a single low-level write on a fresh serializer, the other takes a whole
 * value through `to_bytes`. The golden tables compare the result with hand-written bytes; read as
 * unsigned bytes, the numbers there sort in the order of their values. The other tests look at how
 * a serializer shares the caller's buffer, which texts it turns down, what a failed write leaves
 * behind and how nesting is counted.
 */
#include "engine/ordalex/serializer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "engine/ordalex/error.hpp"
#include "engine/ordalex/form.hpp"
#include "sample_types.hpp"

namespace {

namespace ord = engine::ordalex;
namespace enc = engine::ordalex::encode;
using ord::Buffer;
using sample::buf;

// The serializer writes straight through to `out`, so the bytes are complete as soon as f returns,
// with no finishing call.
Buffer written(const std::function<void(enc::Serializer&)>& f) {
    Buffer out;
    enc::Serializer s(out);
    f(s);
    return out;
}

// On failure the test is marked failed and an empty buffer comes back, so the golden comparison
// still runs and names the row. The streamed message is evaluated only when the check fails, so
// error() is not called on a successful result.
template <typename T>
Buffer form_of(const T& v) {
    auto r = ord::to_bytes(v);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.has_value() ? *r : Buffer{};
}

// `got` is computed while the table is built, so the rows are all encoded before the first
// comparison.
struct Golden {
    const char* what;
    Buffer got;
    Buffer want;
};

TEST(WriterGolden, PrimitivesAsTheFormWritesThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Unsigned integers go out big-endian. Signed ones also have the top bit flipped: i16 -1 is
    // FFFF and becomes 7F FF, just below 0, which becomes 80 00. A float whose sign bit is clear
    // gets only that bit set (1.0 is 3FF0..., written BF F0...); one whose sign bit is set has all
    // its bits inverted (-1.0 is BFF0..., written 40 0F FF...), so larger negative magnitudes sort
    // lower. -0.0 and +0.0 stay distinct and adjacent.
    const Golden cases[] = {
        {"false", written([](auto& s) { enc::write_bool(s, false); }), buf({0x00})},
        {"true", written([](auto& s) { enc::write_bool(s, true); }), buf({0x01})},
        {"u8", written([](auto& s) { enc::write_u8(s, 0xAB); }), buf({0xAB})},
        {"u16", written([](auto& s) { enc::write_u16(s, 0x0102); }), buf({0x01, 0x02})},
        {"u32", written([](auto& s) { enc::write_u32(s, 0x01020304); }), buf({1, 2, 3, 4})},
        {"u64 5", written([](auto& s) { enc::write_u64(s, 5); }), buf({0, 0, 0, 0, 0, 0, 0, 5})},
        {"i16 0", written([](auto& s) { enc::write_i16(s, 0); }), buf({0x80, 0x00})},
        {"i16 -1", written([](auto& s) { enc::write_i16(s, -1); }), buf({0x7F, 0xFF})},
        {"i32 min", written([](auto& s) { enc::write_i32(s, INT32_MIN); }), buf({0, 0, 0, 0})},
        {"i64 0", written([](auto& s) { enc::write_i64(s, 0); }), buf({0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"i64 1", written([](auto& s) { enc::write_i64(s, 1); }), buf({0x80, 0, 0, 0, 0, 0, 0, 1})},
        {"i64 -1", written([](auto& s) { enc::write_i64(s, -1); }),
         buf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"i64 min", written([](auto& s) { enc::write_i64(s, INT64_MIN); }),
         buf({0, 0, 0, 0, 0, 0, 0, 0})},
        {"i64 max", written([](auto& s) { enc::write_i64(s, INT64_MAX); }),
         buf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"f64 1.0", written([](auto& s) { enc::write_f64(s, 1.0); }),
         buf({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"f64 -1.0", written([](auto& s) { enc::write_f64(s, -1.0); }),
         buf({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"f64 +inf", written([&](auto& s) { enc::write_f64(s, inf); }),
         buf({0xFF, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"f64 -inf", written([&](auto& s) { enc::write_f64(s, -inf); }),
         buf({0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"f64 -0.0", written([](auto& s) { enc::write_f64(s, -0.0); }),
         buf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"f64 +0.0", written([](auto& s) { enc::write_f64(s, 0.0); }),
         buf({0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"f32 1.0", written([](auto& s) { enc::write_f32(s, 1.0f); }), buf({0xBF, 0x80, 0, 0})},
        {"f32 -1.0", written([](auto& s) { enc::write_f32(s, -1.0f); }),
         buf({0x40, 0x7F, 0xFF, 0xFF})},
        {"empty text", written([](auto& s) { (void)enc::write_str(s, ""); }), buf({0x00})},
        {"text a", written([](auto& s) { (void)enc::write_str(s, "a"); }), buf({0x61, 0x00})},
        {"bytes abc", written([](auto& s) { enc::write_bytes(s, sample::span_of("abc")); }),
         buf({0, 0, 0, 0, 0, 0, 0, 3, 0x61, 0x62, 0x63})},
        {"absent", written([](auto& s) { enc::write_none(s); }), buf({0x00})},
        {"option u64 absent", written([](auto& s) { enc::write_option_u64(s, std::nullopt); }),
         buf({0x00})},
        {"option u64 5", written([](auto& s) { enc::write_option_u64(s, 5); }),
         buf({0x01, 0, 0, 0, 0, 0, 0, 0, 5})},
        {"variant 3", written([](auto& s) { enc::write_variant(s, 3); }), buf({0, 0, 0, 3})},
        {"end", written([](auto& s) { enc::write_end(s); }), buf({0x01})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(WriterGolden, CompositesAsTheFormWritesThem) {
    using sample::Item;
    // Records, tuples and fixed arrays are just their fields in order, since the type fixes how
    // many there are. Lists and maps carry no count and end with 01 instead. A union starts with a
    // four-byte variant index, and a nested union adds its own: integer(5) is index 3, index 0,
    // then the i64 with its top bit flipped. The map row is given b first but is written a first,
    // because std::map iterates in key order.
    const Golden cases[] = {
        {"present false", form_of(std::optional<bool>(false)), buf({0x01, 0x00})},
        {"present u64 5", form_of(std::optional<uint64_t>(5)), buf({0x01, 0, 0, 0, 0, 0, 0, 0, 5})},
        {"empty list", form_of(std::vector<int32_t>{}), buf({0x01})},
        {"empty map", form_of(std::map<std::string, bool>{}), buf({0x01})},
        {"map", form_of(std::map<std::string, bool>{{"b", false}, {"a", true}}),
         buf({0x61, 0x00, 0x01, 0x62, 0x00, 0x00, 0x01})},
        {"unit variant", form_of(sample::Colour::Blue), buf({0, 0, 0, 2})},
        {"record", form_of(sample::Pair{"ab", 7}), buf({0x61, 0x62, 0x00, 0x00, 0x07})},
        {"tuple", form_of(std::tuple<uint8_t, std::string>{1, "x"}), buf({0x01, 0x78, 0x00})},
        {"array of bytes", form_of(std::array<uint8_t, 3>{0xFF, 0x00, 0x10}),
         buf({0xFF, 0x00, 0x10})},
        {"unit in a union", form_of(sample::none()), buf({0, 0, 0, 0})},
        {"empty record in a union", form_of(sample::null()), buf({0, 0, 0, 1})},
        {"bool in a union", form_of(sample::boolean(true)), buf({0, 0, 0, 2, 0x01})},
        {"int in a nested union", form_of(sample::integer(5)),
         buf({0, 0, 0, 3, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 5})},
        {"negative int", form_of(sample::integer(-5)),
         buf({0, 0, 0, 3, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB})},
        {"float", form_of(sample::real(1.0)),
         buf({0, 0, 0, 3, 0, 0, 0, 1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"text in a union", form_of(sample::text("a")), buf({0, 0, 0, 4, 0x61, 0x00})},
        {"empty list in a union", form_of(sample::list({})), buf({0, 0, 0, 6, 0x01})},
        {"list in a union", form_of(sample::list({sample::none()})),
         buf({0, 0, 0, 6, 0, 0, 0, 0, 0x01})},
        {"hand-written union", form_of(sample::Edge{sample::Edge::Kind::Excluded, 1}),
         buf({0, 0, 0, 2, 0x80, 0, 0, 0, 0, 0, 0, 1})},
        {"key struct", form_of(sample::Head{'/', '*', "n", '*', "d"}),
         buf({'/', '*', 'n', 0, '*', 'd', 0})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Writer, AppendsToTheCallersBuffer) {
    // Starts with one byte already in place, so that clearing or overwriting the buffer would
    // show.
    Buffer out = buf({0x2F});
    enc::Serializer s(out);
    ASSERT_TRUE(enc::write(s, sample::Pair{"t", 1}).has_value());
    enc::write_u8(s, 0x2A);
    EXPECT_EQ(out, buf({0x2F, 't', 0x00, 0x00, 0x01, 0x2A}));
    // size() counts the byte that was there before the serializer: 6 here, not 5.
    EXPECT_EQ(s.size(), out.size());
}

// A text ends at its first zero byte, so one holding a zero byte would read back cut short and
// could end a name early, making a key of another range.
TEST(WriterRefuses, TextsHoldingAZeroByte) {
    struct Refusal {
        const char* what;
        engine::Result<Buffer> got;
    };
    // The explicit lengths matter: a std::string built from a plain literal stops at the first
    // zero byte, and the row would then hold a text that encodes without error.
    const Refusal cases[] = {
        {"text", ord::to_bytes(std::string("a\0b", 3))},
        {"borrowed text", ord::to_bytes(std::string_view("\0", 1))},
        {"text deep inside a union and a list",
         ord::to_bytes(sample::list({sample::text(std::string("x\0", 2))}))},
        {"map key", ord::to_bytes(std::map<std::string, bool>{{std::string("\0", 1), true}})},
        {"name of a key struct",
         ord::to_bytes(sample::Head{'/', '*', std::string_view("n\0s", 3), '*', "d"})},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.has_value()) << c.what;
        EXPECT_TRUE(c.got.error().is(engine::ErrorKind::Encode)) << c.what;
        EXPECT_EQ(c.got.error().message(),
                  "Key encoding error: to be serialized string contained a null byte")
            << c.what;
        // The pointer leads to the encoder's own error behind the engine one. The null check has
        // to end the test before `we` is dereferenced.
        const auto* we = ord::writer_error(c.got.error());
        ASSERT_NE(we, nullptr) << c.what;
        EXPECT_EQ(we->kind(), enc::Error::Kind::Message) << c.what;
    }
}

TEST(WriterRefuses, LeavesWhatItWroteForTheCallerToDrop) {
    Buffer out;
    enc::Serializer s(out);
    auto st = enc::write(s, sample::Pair{std::string("ab\0", 3), 1});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(out.empty());  // the text is checked before any of it is written
    // The same serializer still writes after a refusal. Here the 7 is already in the buffer when
    // the text is turned down, and it stays there.
    st = enc::write(s, std::tuple<uint8_t, std::string>{7, std::string("\0", 1)});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(out, buf({7}));
}

// The limit belongs to the serializer and is inclusive: three nested options fail at 2 and pass at
// 3. The bool inside them adds no level.
TEST(WriterRefuses, NestingPastTheLimit) {
    using Deep = std::optional<std::optional<std::optional<bool>>>;
    const Deep v = std::optional<std::optional<bool>>(std::optional<bool>(true));
    Buffer out;
    enc::Serializer limited(out, 2);
    auto st = enc::write(limited, v);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "Key encoding error: nesting deeper than 2 levels");

    // The refused write may have left tags behind, and the next comparison covers the whole
    // buffer.
    out.clear();
    enc::Serializer enough(out, 3);
    ASSERT_TRUE(enc::write(enough, v).has_value());
    // Three present tags, then true.
    EXPECT_EQ(out, buf({1, 1, 1, 1}));
    // The depth is given back after each nested form.
    ASSERT_TRUE(enc::write(enough, v).has_value());
}

}  // namespace
