/*
 * Appends texts, byte strings and optional u64 values to the key buffer, and checks list elements
 * and map keys once written, from the offset `at` that the caller noted before writing them.
 */
#include "engine/ordalex/serializer.hpp"

#include <fmt/format.h>

#include "engine/ordalex/error.hpp"

namespace engine::ordalex::encode {

Status Serializer::too_deep() const {
    return to_engine(Error::message(fmt::format("nesting deeper than {} levels", depth_limit_)));
}

Status write_str(Serializer& s, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return to_engine(Error::message("to be serialized string contained a null byte"));
    }
    s.put(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The terminator sorts below every byte a text may hold, so a prefix comes first: "a" (61 00)
    // precedes "ab" (61 62 00).
    s.put(0x00);
    return {};
}

Status check_element(const Serializer& s, size_t at) {
    // Must precede the lookup below, which would otherwise read past the buffer's end.
    if (s.size() == at) return to_engine(Error::message("sequence element of no bytes"));
    if (s.buffer()[at] == kEndByte) {
        return to_engine(Error::message("sequence element begins with the end byte"));
    }
    return {};
}

Status check_map_key(const Serializer& s, size_t at) {
    // Needs no size test: `write_str` appends at least the terminator, even for an empty key.
    if (s.buffer()[at] == kEndByte) {
        return to_engine(Error::message("map key begins with the end byte"));
    }
    return {};
}

void write_bytes(Serializer& s, std::span<const uint8_t> bytes) {
    write_u64(s, bytes.size());
    s.put(bytes);
}

void write_option_u64(Serializer& s, std::optional<uint64_t> v) {
    if (!v) return write_none(s);
    write_some(s);
    write_u64(s, *v);
}

}  // namespace engine::ordalex::encode
