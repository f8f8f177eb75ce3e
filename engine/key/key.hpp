#pragma once
// Storage keys. Every stored item lives under one byte key in an order-preserving form, and
// RocksDB orders keys bytewise (unsigned, a prefix before what it begins), so each group of
// related items is one contiguous range: a begin key (inclusive) and an end key (exclusive).
//
// Each key kind is a record whose fields are its marker bytes, names, numbers and record ids in
// the order they are written, one field per marker byte; `key_fields()` lists them and drives
// both the writer and the reader (record.hpp), so a kind is described once. Names are borrowed:
// from the caller while encoding, from the key bytes after decoding (a decoded key lives no
// longer than its bytes); record ids are owned copies. Marker bytes are read back as they are,
// never compared.
//
// Every name goes through the checked text write: a name holding 0x00 would end early and
// could forge a key of another range, so it is refused with the engine error Encode
// ("Key encoding error: to be serialized string contained a null byte"). Readers check every
// length; a short or corrupt key is the engine error Decode.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::key {

// An encoded key: compared bytewise, unsigned, a shorter key before a longer one it begins.
using Key = std::vector<uint8_t>;

// A node or live-query id inside a key: its 16 bytes as they are, with no length.
using RawUuid = std::array<uint8_t, 16>;

// A versionstamp: 10 bytes, compared as bytes; a later one sorts after an earlier one.
using Versionstamp = std::array<uint8_t, 10>;

// A key kind: `key_fields()` gives its member pointers in written order and `key_name` names
// it in the reader's errors.
template <typename K>
concept KeyRecord = requires {
    K::key_fields();
    K::key_name;
};

// The encoder and decoder of a key kind `K`, instantiated once per kind (record.hpp).
template <typename K>
struct Record {
    // The whole key.
    Result<Key> encode() const;
    // The fields of a key. Bytes after the last field are ignored.
    static Result<K> decode(std::span<const uint8_t> bytes);
};

}  // namespace engine::key
