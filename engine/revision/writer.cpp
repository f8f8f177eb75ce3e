#include "engine/revision/writer.hpp"

#include <fmt/format.h>

#include <cstring>

#include "engine/revision/error.hpp"

namespace engine::revision {

engine::Error Writer::too_deep() const {
    return to_engine(Error::serialize(fmt::format("nesting deeper than {} levels", depth_limit_)));
}

void write_long_varint(Writer& w, uint64_t v) {
    if (v < 65536) {
        w.put(251);
        put_le(w, static_cast<uint16_t>(v));
    } else if (v < 4294967296) {
        w.put(252);
        put_le(w, static_cast<uint32_t>(v));
    } else {
        w.put(253);
        put_le(w, v);
    }
}

void write_varint(uint64_t v, Buffer& out) {
    Writer w(out);
    write_varint(w, v);
}

void write_bytes(Writer& w, std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n >= 251) {
        write_long_varint(w, n);
        w.put(bytes);
        return;
    }
    Buffer& out = w.buffer();
    // Most are names and short texts: those go in byte by byte after their length, which
    // costs less than a call that fills their room and another that copies into it.
    if (n < 16) {
        out.push_back(static_cast<uint8_t>(n));
        for (const uint8_t b : bytes) out.push_back(b);
        return;
    }
    // Longer ones: their length byte and bytes go in with one growth of the buffer and one
    // copy, instead of two inserts.
    const size_t at = out.size();
    out.resize(at + 1 + n);
    out[at] = static_cast<uint8_t>(n);
    std::memcpy(out.data() + at + 1, bytes.data(), n);
}

void write_string(Writer& w, std::string_view text) {
    write_bytes(w, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace engine::revision
