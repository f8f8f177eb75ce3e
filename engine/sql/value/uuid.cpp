#include "engine/sql/value/uuid.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/err/error.hpp"

namespace engine::sql {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void fill_random(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            fatal("the system's random source failed");
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
}

std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
    if (t.size() == 45 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:"))
        t.remove_prefix(9);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    Uuid u;
    if (t.size() == 32) {
        for (size_t i = 0; i < 16; ++i) {
            int h = hex_value(t[2 * i]), l = hex_value(t[2 * i + 1]);
            if (h < 0 || l < 0) return std::nullopt;
            u.bytes[i] = static_cast<uint8_t>(h << 4 | l);
        }
        return u;
    }
    if (t.size() != 36) return std::nullopt;
    size_t k = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int h = hex_value(t[i]), l = hex_value(t[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        u.bytes[k++] = static_cast<uint8_t>(h << 4 | l);
        i += 2;
    }
    return u;
}

Uuid Uuid::new_v4() {
    Uuid u;
    fill_random(u.bytes.data(), 16);
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

namespace {

// The last time-ordered UUID's millisecond and counter, shared by the whole process so that
// every UUID made after another sorts after it, within one millisecond too.
struct V7Clock {
    std::mutex lock;
    uint64_t ms = 0;
    uint64_t counter = 0;
};

constexpr uint64_t kV7CounterMax = (uint64_t{1} << 42) - 1;

// A counter start for a new millisecond: random, with the top bit clear so that at least
// 2^41 more UUIDs fit in that millisecond.
uint64_t v7_counter_seed(const uint8_t* r) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | r[i];
    return v & (kV7CounterMax >> 1);
}

}  // namespace

// RFC 9562 version 7 with a 42-bit counter: 48 bits of Unix milliseconds, the version, 12
// counter bits, the variant, 30 counter bits, then 32 random bits. A clock that steps back
// keeps the last millisecond; a counter that runs out moves on to the next one.
Uuid Uuid::new_v7() {
    uint8_t r[10];
    fill_random(r, sizeof r);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const uint64_t clock_ms = now_ms > 0 ? static_cast<uint64_t>(now_ms) : 0;
    uint64_t ms = 0;
    uint64_t counter = 0;
    {
        static V7Clock state;
        const std::lock_guard<std::mutex> guard(state.lock);
        if (clock_ms > state.ms) {
            state.ms = clock_ms;
            state.counter = v7_counter_seed(r);
        } else if (state.counter < kV7CounterMax) {
            ++state.counter;
        } else {
            ++state.ms;
            state.counter = v7_counter_seed(r);
        }
        ms = state.ms;
        counter = state.counter;
    }
    Uuid u;
    for (int i = 0; i < 6; ++i)
        u.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (40 - 8 * i));
    u.bytes[6] = static_cast<uint8_t>(0x70 | ((counter >> 38) & 0x0F));
    u.bytes[7] = static_cast<uint8_t>(counter >> 30);
    u.bytes[8] = static_cast<uint8_t>(0x80 | ((counter >> 24) & 0x3F));
    u.bytes[9] = static_cast<uint8_t>(counter >> 16);
    u.bytes[10] = static_cast<uint8_t>(counter >> 8);
    u.bytes[11] = static_cast<uint8_t>(counter);
    std::memcpy(u.bytes.data() + 12, r + 6, 4);
    return u;
}

}  // namespace engine::sql
