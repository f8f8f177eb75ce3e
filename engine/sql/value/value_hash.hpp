#pragma once
// Hashing of values and syntax-tree nodes for in-memory hash maps and sets.
//
// A node feeds a byte stream to a SipHash-1-3 hasher: a union its variant index, a record its
// fields in order, text its bytes and 0xFF, a list its length and items, an optional 0 or 1 and
// its value. Equal values and nodes always feed equal streams: a number feeds the bytes of its
// numeric value whatever its kind (Int 1, Float 1.0 and Decimal 1 hash alike), and a zero of
// either sign feeds the bytes of +0.0.
//
// Hashes live only in memory: keys are random per process, per thread and per container.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/sql/syntax/syntax_types.hpp"

namespace engine::sql {

class Value;
class Regex;

// SipHash-c-d over a streamed message: c compression rounds per 8-byte word, d finalisation
// rounds, a 128-bit key as two halves. Words are read little-endian.
template <int C, int D>
class BasicSipHasher {
  public:
    BasicSipHasher(uint64_t k0, uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull),
          v1_(k1 ^ 0x646f72616e646f6dull),
          v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (n <= 8) {
            if (n != 0) write_word(n == 8 ? load8(p) : load_short(p, n), n);
            return;
        }
        length_ += n;
        if (ntail_ != 0) {
            const size_t fill = 8 - ntail_;
            compress(tail_ | load_short(p, fill) << (8 * ntail_));
            p += fill;
            n -= fill;
        }
        for (; n >= 8; p += 8, n -= 8) compress(load8(p));
        tail_ = load_short(p, n);
        ntail_ = n;
    }
    // Text and then one more byte, as one write when the text is short.
    void write_with_byte(const void* data, size_t n, uint8_t last) {
        if (n < 8) {
            write_word(load_short(static_cast<const uint8_t*>(data), n) |
                           static_cast<uint64_t>(last) << (8 * n),
                       n + 1);
        } else {
            write(data, n);
            write_word(last, 1);
        }
    }
    void write_u8(uint8_t v) { write_word(v, 1); }
    void write_u16(uint16_t v) { write_word(v, 2); }
    void write_u32(uint32_t v) { write_word(v, 4); }
    void write_u64(uint64_t v) { write_word(v, 8); }

    // The hash of everything written so far; the hasher may go on receiving bytes.
    uint64_t finish() const {
        BasicSipHasher s = *this;
        const uint64_t b = (length_ & 0xff) << 56 | tail_;
        s.v3_ ^= b;
        for (int i = 0; i < C; ++i) s.round();
        s.v0_ ^= b;
        s.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

  private:
    static_assert(std::endian::native == std::endian::little, "words are read little-endian");

    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    static uint64_t load8(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    // 0 to 7 bytes without a call: two overlapping reads.
    static uint64_t load_short(const uint8_t* p, size_t n) {
        if (n >= 4) {
            uint32_t lo;
            uint32_t hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            return lo | static_cast<uint64_t>(hi) << (8 * (n - 4));
        }
        if (n == 0) return 0;
        return p[0] | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
               static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
    }
    // Appends the `n` low bytes of `v` (1 to 8, the rest zero).
    void write_word(uint64_t v, size_t n) {
        length_ += n;
        tail_ |= v << (8 * ntail_);
        const size_t total = ntail_ + n;
        if (total < 8) {
            ntail_ = total;
            return;
        }
        compress(tail_);
        ntail_ = total - 8;
        // The bytes that did not fit the word start the next one.
        tail_ = ntail_ == 0 ? 0 : v >> (8 * (n - ntail_));
    }
    void compress(uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;    // bytes not yet forming a whole word
    size_t ntail_ = 0;     // how many of them
    uint64_t length_ = 0;  // bytes written in all
};

using SipHasher13 = BasicSipHasher<1, 3>;

struct HashKeys {
    uint64_t k0 = 0;
    uint64_t k1 = 0;

    // Keys for a new container: each thread draws one key from the system's random source the
    // first time, then hands it out with k0 one higher each time.
    static HashKeys next();
    // One key for the whole process, drawn once; what `Value::hash` uses.
    static HashKeys process();
};

// Feeds a value's or a node's byte stream to `h`.
void hash_into(SipHasher13& h, const Value& v);
void hash_into(SipHasher13& h, const Regex& r);
#define QVR_DECLARE_HASH(T) void hash_into(SipHasher13& h, const T& node);
QVR_SYNTAX_TYPES(QVR_DECLARE_HASH)
#undef QVR_DECLARE_HASH

// Functors for unordered containers keyed by values or nodes. Each hasher takes fresh keys
// when constructed, and keeps them when the container copies it.
template <typename T>
struct NodeHash {
    HashKeys keys = HashKeys::next();
    size_t operator()(const T& node) const {
        SipHasher13 h(keys.k0, keys.k1);
        hash_into(h, node);
        return static_cast<size_t>(h.finish());
    }
};

template <typename T>
struct NodeEq {
    bool operator()(const T& a, const T& b) const { return a == b; }
};

struct ValueHash : NodeHash<Value> {};
struct ValueEq : NodeEq<Value> {};

}  // namespace engine::sql
