#pragma once
// Helpers of the key tests: keys spelt as text and hex, shown as hex, compared as RocksDB does.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace keytest {

using engine::key::Key;

// "00 FF 2A" -> bytes.
inline Key hex(std::string_view h) {
    Key out;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The bytes of a text, 0x00 bytes included (use with the sv literal).
inline Key text(std::string_view s) {
    return Key(s.begin(), s.end());
}

inline Key cat(std::initializer_list<Key> parts) {
    Key out;
    for (const Key& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Key operator+(Key a, const Key& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string show(const Key& k) {
    std::string s;
    for (uint8_t c : k) {
        if (c >= 0x21 && c < 0x7F)
            s += static_cast<char>(c);
        else
            s += fmt::format("\\x{:02X}", c);
    }
    return s;
}

// The key of a successful build; a failure fails the test.
inline Key ok(const engine::Result<Key>& r) {
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.has_value() ? *r : Key{};
}

// RocksDB's order: unsigned bytes, a prefix before what it begins.
inline bool before(const Key& a, const Key& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Whether `k` lies in [begin, end).
inline bool within(const Key& k, const Key& begin, const Key& end) {
    return !before(k, begin) && before(k, end);
}

inline engine::sql::Uuid uuid_of(uint8_t fill) {
    engine::sql::Uuid u;
    u.bytes.fill(fill);
    return u;
}

}  // namespace keytest
