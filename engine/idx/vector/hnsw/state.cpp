/*
 * Turns an HnswState into its stored bytes and back. The fields carry no names or lengths, so
 * their order alone is the format: a change in serialize or write_layer needs the same change in
 * deserialize or read_layer. The state and each layer open with their own revision number, which
 * is checked before the rest is read.
 */
#include "engine/idx/vector/hnsw/state.hpp"

#include "engine/idx/vector/stored_revision.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"

namespace engine::idx::vector::hnsw {

namespace {

void write_layer(revision::Writer& w, const LayerState& s) {
    revision::write_varint(w, 1);
    revision::write_varint(w, s.version);
    revision::write_varint(w, s.chunk_count);
}

Result<LayerState> read_layer(revision::Reader& r) {
    QVR_CHECK(expect_revision_1(r, "LayerState"));
    LayerState s;
    s.version = QVR_TRY(revision::read_varint(r));
    s.chunk_count = QVR_TRY(revision::read_u32(r));
    return s;
}

}  // namespace

// A default state gives seven values: 1, 0, 0 (revision, no entry point, counter), then 1, 0, 0
// for layer 0 and 0 for the number of upper layers.
revision::Buffer HnswState::serialize() const {
    revision::Buffer out;
    revision::Writer w(out);
    revision::write_varint(w, 1);
    if (entry_point) {
        w.put(1);
        revision::write_varint(w, *entry_point);
    } else {
        w.put(0);
    }
    revision::write_varint(w, next_element_id);
    write_layer(w, layer0);
    revision::write_varint(w, upper_layers.size());
    for (const LayerState& l : upper_layers) write_layer(w, l);
    return out;
}

Result<HnswState> HnswState::deserialize(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(expect_revision_1(r, "HnswState"));
    HnswState s;
    const uint8_t option = QVR_TRY(r.byte());
    if (option == 1) {
        s.entry_point = QVR_TRY(revision::read_varint(r));
    } else if (option != 0) {
        return revision::to_engine(
            revision::Error::deserialize("Invalid option value " + std::to_string(option)));
    }
    s.next_element_id = QVR_TRY(revision::read_varint(r));
    s.layer0 = QVR_TRY(read_layer(r));
    const uint64_t n = QVR_TRY(revision::read_varint(r));
    // Each layer takes at least three bytes: a count beyond that is a short input.
    s.upper_layers.reserve(std::min<uint64_t>(n, r.remaining() / 3));
    // A count larger than the input holds ends in the read error of the first missing layer, and
    // no partial state is returned.
    for (uint64_t i = 0; i < n; ++i) s.upper_layers.push_back(QVR_TRY(read_layer(r)));
    return s;
}

}  // namespace engine::idx::vector::hnsw
