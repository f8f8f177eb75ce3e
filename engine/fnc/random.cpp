/*
 * Draws random numbers, booleans, picks, texts, datetimes, durations and time-stamped ids for SQL
 * callers. Raw 64-bit words come from a generator kept per thread, so calls take no lock and share
 * state within their own thread alone. The exceptions are guid and uuid_v7, which do not use that
 * generator. Small helpers cut the words down to bits, fractions or ranges. The built-ins order or
 * check their bounds before calling them, because the ranged draws need the low bound first.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/util/rng.hpp"

namespace engine::fnc {

using sql::Value;

// Seeds on a thread's first call, from 256 bits spread over the generator's state by seed_seq, and
// keeps that state for the thread's life. The reference points at thread-local state, so it must
// not be handed to another thread.
std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng = [] {
        uint32_t words[8];
        sql::fill_random(reinterpret_cast<uint8_t*>(words), sizeof words);
        std::seed_seq seq(std::begin(words), std::end(words));
        return std::mt19937_64(seq);
    }();
    return rng;
}

namespace rand {

namespace {

// Keeps the upper half of a draw. Callers shift it down again to the bits they want: by 31 for one
// bit, by 26 for six.
uint32_t word32() {
    return static_cast<uint32_t>(thread_rng()() >> 32);
}

// One of the 2^53 evenly spaced values in [0, 1).
double unit_float() {
    // Dropping 11 bits leaves 53, as many as a double holds exactly, so nothing is rounded up to
    // 1: the largest result is 1 - 2^-53.
    return static_cast<double>(thread_rng()() >> 11) * 0x1p-53;
}

// Both ends can be drawn. The distribution requires lo <= hi, so callers sort or check their
// bounds first.
int64_t uniform_i64(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(thread_rng());
}

// Unbiased over [0, width]: draws under the smallest covering mask, rejecting those past width.
unsigned __int128 uniform_u128(unsigned __int128 width) {
    auto& rng = thread_rng();
    unsigned __int128 mask = width;
    // Copies the highest set bit into all lower places: a width of 5 (binary 101) gives the mask 7
    // (111).
    for (int s = 1; s < 128; s <<= 1) mask |= mask >> s;
    while (true) {
        // With width 5 the mask yields 0 to 7, and 6 or 7 is drawn again. Over half of the masked
        // values are within the width, so few rounds are needed; a width of 0 masks to 0 and
        // returns at once.
        const unsigned __int128 r = (static_cast<unsigned __int128>(rng()) << 64 | rng()) & mask;
        if (r <= width) return r;
    }
}

// Milliseconds since the epoch: whole seconds times 1000 plus the truncated fraction.
int64_t epoch_millis(const sql::Datetime& d) {
    return d.timestamp() * 1000 + static_cast<int64_t>(d.nanos() / 1'000'000);
}

// The length of a generated text: `fallback` when none is given, else the one given or one drawn
// between the two bounds, each inside [floor, limit].
Result<int64_t> text_length(std::string_view fn, std::optional<int64_t> a, std::optional<int64_t> b,
                            int64_t fallback, int64_t floor, int64_t limit) {
    const auto too_long = [&] {
        return args::invalid(fn,
                             "To generate a string of X characters in length, the argument must "
                             "be a positive number and no higher than " +
                                 std::to_string(limit) + ".");
    };
    // An upper bound without a lower one is ignored and the fallback used.
    if (!a) return fallback;
    if (!b) {
        if (*a < floor || *a > limit) return too_long();
        return *a;
    }
    // Tested before the limits, so a reversed pair that is also too large is reported as reversed.
    // Equal bounds pass and fix the length.
    if (*a > *b)
        return args::invalid(
            fn, "Lowerbound of number of characters must be less then the upperbound.");
    // As a <= b holds by now, one test at each end keeps the whole interval inside [floor, limit].
    if (*b > limit || *a < floor) return too_long();
    return uniform_i64(*a, *b);
}

}  // namespace

Result<Value> unit() {
    return Value(unit_float());
}

Result<Value> boolean() {
    return Value((word32() >> 31) != 0);
}

Result<Value> int_(std::optional<int64_t> a, std::optional<int64_t> b) {
    // One bound alone counts as none. The whole 64-bit word is then taken as signed, so the result
    // can be any int64_t, negative ones included.
    if (!a || !b) return Value(static_cast<int64_t>(thread_rng()()));
    return Value(uniform_i64(std::min(*a, *b), std::max(*a, *b)));
}

// Both bounds can be drawn. Bounds whose difference overflows are blended instead of offset, and
// the result is kept inside them; a NaN bound gives NaN.
Result<Value> float_(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return Value(unit_float());
    if (std::isnan(*a) || std::isnan(*b)) return Value(std::nan(""));
    const double lo = std::min(*a, *b);
    const double hi = std::max(*a, *b);
    // Also catches two equal infinities, whose difference below would be NaN.
    if (lo == hi) return Value(lo);
    // Divides by 2^53 - 1, not 2^53 as unit_float does, so that u can be exactly 1 and the upper
    // bound can come out.
    const double u =
        static_cast<double>(thread_rng()() >> 11) / static_cast<double>((1ULL << 53) - 1);
    const double span = hi - lo;
    // For -1e308 and 1e308 the span overflows to infinity, while the two weighted terms stay
    // finite. Rounding may carry either form slightly past a bound, hence the clamp.
    const double r = std::isfinite(span) ? lo + u * span : lo * (1 - u) + hi * u;
    return Value(std::clamp(r, lo, hi));
}

// A single array is the list to pick from, and any other single argument is the answer itself. Two
// or more arguments are picked among as they stand, so an array there is returned whole. The
// arguments are owned here, which lets the chosen one be moved out.
Result<Value> pick(std::vector<Value> args) {
    if (args.empty()) return Value();
    if (args.size() == 1) {
        if (auto* a = args[0].get_if<sql::Array>()) {
            // Must come before the draw: size() - 1 would wrap round to the largest size_t.
            if (a->items.empty()) return Value();
            const size_t i =
                std::uniform_int_distribution<size_t>(0, a->items.size() - 1)(thread_rng());
            return std::move(a->items[i]);
        }
        return std::move(args[0]);
    }
    const size_t i = std::uniform_int_distribution<size_t>(0, args.size() - 1)(thread_rng());
    return std::move(args[i]);
}

Result<Value> string(std::optional<int64_t> a, std::optional<int64_t> b) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const int64_t n = QVR_TRY(text_length("rand::string", a, b, 32, 0, 65536));
    std::string out;
    out.reserve(static_cast<size_t>(n));
    while (out.size() < static_cast<size_t>(n)) {
        // Six bits give 0 to 63, but there are 62 characters: 62 and 63 are drawn again, since
        // folding them back would favour two characters.
        const uint32_t i = word32() >> 26;
        if (i < kChars.size()) out += kChars[i];
    }
    return Value(std::move(out));
}

// Every batch comes from a generator freshly seeded from the system's random source.
Result<Value> guid(std::optional<int64_t> a, std::optional<int64_t> b) {
    static constexpr std::string_view kChars = "0123456789abcdefghijklmnopqrstuvwxyz";
    const int64_t n = QVR_TRY(text_length("rand::guid", a, b, 20, 1, 64));
    const auto len = static_cast<size_t>(n);
    std::string out;
    out.reserve(len);
    while (out.size() < len) {
        uint32_t seed[8];
        sql::fill_random(reinterpret_cast<uint8_t*>(seed), sizeof seed);
        std::seed_seq seq(std::begin(seed), std::end(seed));
        std::mt19937_64 batch(seq);
        // A length of 20 allows 32 draws per batch. With 36 of 64 values usable that makes 18
        // characters on average, so the outer loop often seeds another batch for the rest. Even a
        // length of 1 gets one draw.
        for (size_t k = 0; k < 8 * len / 5 && out.size() < len; ++k) {
            const auto i = static_cast<size_t>(batch() & 63);
            if (i < kChars.size()) out += kChars[i];
        }
    }
    return Value(std::move(out));
}

Result<Value> time(std::optional<Value> first, std::optional<Value> second) {
    static constexpr std::string_view kFn = "rand::time";
    static constexpr int64_t kMin = sql::Datetime::min().timestamp();
    static constexpr int64_t kMax = sql::Datetime::max().timestamp();
    int64_t lo = -62167219200;  // 0000-01-01T00:00:00Z
    int64_t hi = 253402300799;  // 9999-12-31T23:59:59Z
    // One argument alone is ignored and the default years 0 to 9999 are used.
    if (first && second) {
        // Bounds are whole seconds: a datetime's fraction is dropped, and a number that is not an
        // integer is refused.
        const auto seconds = [](const Value& v) -> std::optional<int64_t> {
            if (const sql::Number* n = v.number(); n && n->is_int()) return n->int_value();
            if (const auto* d = v.get_if<sql::Datetime>()) return d->timestamp();
            return std::nullopt;
        };
        const std::optional<int64_t> a = seconds(*first), b = seconds(*second);
        if (!a || !b) return args::invalid(kFn, "Expected two arguments of type datetime or int");
        for (int64_t s : {*a, *b})
            if (s < kMin || s > kMax)
                return args::invalid(
                    kFn, "To generate a random time, the 2 arguments must be numbers between " +
                             std::to_string(kMin) + " and " + std::to_string(kMax) +
                             " seconds from the UNIX epoch or a 'datetime' within the range "
                             "d'-262143-01-01T00:00:00Z' and +262142-12-31T23:59:59Z'.");
        lo = std::min(*a, *b);
        hi = std::max(*a, *b);
    }
    // from_timestamp may give nothing for a drawn second, so a few fresh draws are tried before
    // failing. Results carry no fraction of a second.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (auto d = sql::Datetime::from_timestamp(uniform_i64(lo, hi), 0)) return Value(*d);
    return Error::make(ErrorKind::Unreachable,
                       "Expected a valid datetime, but were unable to generate one");
}

Result<Value> duration(sql::Duration a, sql::Duration b) {
    using U = unsigned __int128;
    const auto total = [](const sql::Duration& d) {
        // Widened before multiplying, because a large count of seconds turned into nanoseconds
        // does not fit in 64 bits.
        return static_cast<U>(d.secs) * sql::Duration::kNanosPerSec + d.nanos;
    };
    const U lo = std::min(total(a), total(b)), hi = std::max(total(a), total(b));
    // The offset is at most hi - lo, so n cannot pass hi and the sum cannot overflow.
    const U n = lo + uniform_u128(hi - lo);
    const U secs = n / sql::Duration::kNanosPerSec;
    // Guards the narrowing below, which would silently drop high bits. It takes an argument whose
    // nanos hold a whole second or more on top of a nearly full seconds count to get here.
    if (secs > UINT64_MAX)
        return Error::make(ErrorKind::Unreachable, "Overflow inside rand::duration()");
    return Value(sql::Duration{static_cast<uint64_t>(secs),
                               static_cast<uint32_t>(n % sql::Duration::kNanosPerSec)});
}

// Version 7: the instant's milliseconds in the first 48 bits, random bits elsewhere.
Result<Value> uuid_v7(std::optional<sql::Datetime> at) {
    if (!at) return Value(sql::Uuid::new_v7());
    sql::Uuid u;
    // Fills all 16 bytes first; the time, version and variant are then written over them, so this
    // must stay ahead of those lines.
    sql::fill_random(u.bytes.data(), u.bytes.size());
    const auto ms = static_cast<uint64_t>(epoch_millis(*at));
    // Highest byte first, so that ids sort by time as plain bytes: 0x0123456789AB is stored as 01
    // 23 45 67 89 AB.
    for (size_t i = 0; i < 6; ++i) u.bytes[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
    // The high four bits hold version 7 and the low four stay random. Below, the top two bits of
    // byte 8 become the variant 10.
    u.bytes[6] = static_cast<uint8_t>(0x70 | (u.bytes[6] & 0x0F));
    u.bytes[8] = static_cast<uint8_t>(0x80 | (u.bytes[8] & 0x3F));
    return Value(u);
}

// 48 bits of milliseconds (0 before the epoch) and 80 random bits, in Crockford base 32.
Result<Value> ulid(std::optional<sql::Datetime> at) {
    static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const int64_t ms = at ? epoch_millis(*at) : epoch_millis(sql::Datetime::now());
    using U = unsigned __int128;
    const U time_part = static_cast<U>(ms > 0 ? static_cast<uint64_t>(ms) : 0) & ((U{1} << 48) - 1);
    auto& rng = thread_rng();
    // Sixteen bits from one draw above 64 from another make the 80 random bits, which leaves the
    // top 48 of the id free for the time.
    const U random = (static_cast<U>(rng() & 0xFFFF) << 64) | rng();
    const U id = time_part << 80 | random;
    // 26 digits of five bits cover 130 bits, two more than the id has, so the first digit holds
    // three bits and never exceeds 7. Digits are filled from the last, which takes the lowest five
    // bits.
    std::string out(26, '0');
    for (int i = 25; i >= 0; --i)
        out[static_cast<size_t>(i)] = kDigits[static_cast<size_t>(id >> (5 * (25 - i))) & 31];
    return Value(std::move(out));
}

}  // namespace rand
}  // namespace engine::fnc
