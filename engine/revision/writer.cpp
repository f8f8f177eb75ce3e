#include "engine/revision/writer.hpp"

#include <fmt/format.h>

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
    write_varint(w, bytes.size());
    w.put(bytes);
}

void write_string(Writer& w, std::string_view text) {
    write_bytes(w, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace engine::revision
