#include "engine/revision/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/revision/error.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::revision {

engine::Error Writer::too_deep() const {
    return to_engine(Error::serialize(fmt::format("nesting deeper than {} levels", depth_limit_)));
}

uint8_t* Writer::room(size_t n) {
    // Where the writing stands: at the cursor, or at the end of a settled buffer.
    const size_t at = cur_ != nullptr ? static_cast<size_t>(cur_ - out_.data()) : out_.size();
    // Grows by what this writer wrote so far, at least: a record of many fields makes room a
    // few times, not once per field.
    const size_t written = at > start_ ? at - start_ : 0;
    out_.resize(at + std::max({n, kStagedRoom, std::min(written, kWatchedBlock)}));
    cur_ = out_.data() + at + n;
    end_ = out_.data() + out_.size();
    return out_.data() + at;
}

void Writer::put_in_room(uint8_t b) {
    *room(1) = b;
}

void Writer::settle() {
    out_.resize(static_cast<size_t>(cur_ - out_.data()));
    cur_ = end_ = nullptr;
}

void Writer::put_large(std::span<const uint8_t> bytes) {
    if (cur_ != nullptr) settle();
    if (watch_ != nullptr) return put_watched(bytes);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::put_watched(std::span<const uint8_t> bytes) {
    // Room for all of it at once, growing as the buffer would: a reserve of just what is needed
    // would have the next byte move the whole buffer again.
    if (out_.capacity() - out_.size() < bytes.size())
        out_.reserve(std::max(out_.size() + bytes.size(), 2 * out_.capacity()));
    for (size_t at = 0; at < bytes.size(); at += kWatchedBlock) {
        // A step for every 64 bytes, as the built-ins count the texts they copy.
        if (!watch_->keep_going(kWatchedBlock / 64)) {
            until_look_ = 1;
            return;
        }
        const auto block = bytes.subspan(at, std::min(kWatchedBlock, bytes.size() - at));
        out_.insert(out_.end(), block.begin(), block.end());
    }
}

Status Writer::look() {
    Status st = watch_->stopped() ? watch_->check_done() : watch_->step(kNestsPerLook);
    // After a stop the next value looks again.
    until_look_ = st ? kNestsPerLook : 1;
    return st;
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

namespace {

// What write_bytes does where the room a staged writer has does not take the bytes: a long
// text, a staged writer out of room, a writer that appends as it goes.
[[gnu::noinline]] void write_bytes_otherwise(Writer& w, std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n >= 251) {
        write_long_varint(w, n);
        w.put(bytes);
        return;
    }
    if (uint8_t* p = w.take(1 + n)) {
        p[0] = static_cast<uint8_t>(n);
        if (n != 0) std::memcpy(p + 1, bytes.data(), n);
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

}  // namespace

void write_bytes(Writer& w, std::span<const uint8_t> bytes) {
    // A staged writer with room takes the length byte and the bytes in one piece of it; all
    // else is kept out of this path, which then saves no registers.
    const size_t n = bytes.size();
    if (n < 251)
        if (uint8_t* p = w.take_in_room(1 + n)) {
            p[0] = static_cast<uint8_t>(n);
            if (n != 0) std::memcpy(p + 1, bytes.data(), n);
            return;
        }
    write_bytes_otherwise(w, bytes);
}

void write_string(Writer& w, std::string_view text) {
    write_bytes(w, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace engine::revision
