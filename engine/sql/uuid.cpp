/*
 * Makes UUIDs and converts their 16 bytes to and from text. Both makers first fill all 16 bytes
 * from the kernel's random source and then overwrite the fixed parts, so the version and variant
 * bits must be set last. Text is written in one form, lower-case with hyphens, but read in
 * several.
 */
#include "engine/sql/uuid.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstring>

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
        // The call may deliver fewer bytes than asked for, so the loop advances by what arrived; a
        // signal that interrupts it just means another try.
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
        // The pair never straddles a hyphen, since the groups hold 8, 4, 4, 4 and 12 digits, and
        // the last pair sits at 34 and 35, inside the text.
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
    // Keeps four random bits and puts version 4 in the high half: 0xAB becomes 0x4B.
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

Uuid Uuid::new_v7() {
    Uuid u;
    fill_random(u.bytes.data(), 16);
    uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    // Big-endian, so that values from later milliseconds sort later byte by byte; within one
    // millisecond the order is random.
    for (int i = 0; i < 6; ++i)
        u.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (40 - 8 * i));
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x70);
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace engine::sql
