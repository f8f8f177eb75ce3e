/*
 * Turns a State into bytes and back: a revision, the length total, then the document count, an
 * order both methods must share.
 */
#include "engine/idx/ft/ft_state.hpp"

#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"

namespace engine::idx::ft {

namespace rv = engine::revision;

std::vector<uint8_t> State::serialize_revisioned() const {
    std::vector<uint8_t> out;
    rv::write_varint(1, out);
    // A total past 64 bits becomes the byte 254 and sixteen bytes, lowest first: 2^64 gives 254,
    // eight zeros, a 1, seven zeros.
    if (total_doc_lengths >> 64) {
        out.push_back(254);
        for (int i = 0; i < 16; ++i)
            out.push_back(static_cast<uint8_t>(total_doc_lengths >> (8 * i)));
    } else {
        rv::write_varint(static_cast<uint64_t>(total_doc_lengths), out);
    }
    rv::write_varint(doc_count, out);
    return out;
}

Result<State> State::deserialize(std::span<const uint8_t> bytes) {
    rv::Reader r(bytes);
    uint64_t revision = QVR_TRY(rv::read_varint(r));
    if (revision != 1) return rv::to_engine(rv::Error::invalid_revision(revision, "State"));
    State s;
    if (r.rest().size() > 0 && r.rest()[0] == 254) {
        QVR_CHECK(r.byte());
        const uint8_t* p = QVR_TRY(r.take(16));
        // The highest byte is stored last, so it is shifted in first, onto the zero total of a
        // fresh State.
        for (int i = 15; i >= 0; --i) s.total_doc_lengths = (s.total_doc_lengths << 8) | p[i];
    } else {
        s.total_doc_lengths = QVR_TRY(rv::read_varint(r));
    }
    s.doc_count = QVR_TRY(rv::read_varint(r));
    return s;
}

}  // namespace engine::idx::ft
