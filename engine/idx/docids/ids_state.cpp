/*
 * Converts the id state to and from bytes, and chooses the next id. Writer and reader must keep
 * the same field order: revision, B-tree state, presence byte, freed ids if present, counter.
 * Handing out or freeing an id changes only this struct; the caller stores it.
 */
#include "engine/idx/docids/ids_state.hpp"

#include <fmt/format.h>

#include "engine/revision/error.hpp"

namespace engine::idx {

namespace rv = engine::revision;

std::vector<uint8_t> IdsState::to_bytes() const {
    std::vector<uint8_t> out;
    rv::write_varint(1, out);
    btree.write(out);
    if (freed_ids) {
        out.push_back(1);
        freed_ids->write(out);
    } else {
        out.push_back(0);
    }
    rv::write_varint(next_id, out);
    return out;
}

Result<IdsState> IdsState::from_bytes(std::span<const uint8_t> bytes) {
    // Each call starts a new reader at the first byte, so one layout's attempt does not affect
    // another's.
    auto read = [&](trees::BState::Layout layout) -> Result<IdsState> {
        rv::Reader r(bytes);
        std::string_view type = layout == trees::BState::Layout::Current  ? "State"
                                : layout == trees::BState::Layout::V1Skip ? "State1skip"
                                                                          : "State1";
        uint64_t revision = QVR_TRY(rv::read_varint(r));
        if (revision != 1) return rv::to_engine(rv::Error::invalid_revision(revision, type));
        IdsState s;
        s.btree = QVR_TRY(trees::BState::read(r, layout));
        uint8_t present = QVR_TRY(rv::read_u8(r));
        if (present > 1)
            return rv::to_engine(
                rv::Error::deserialize(fmt::format("Invalid option value {}", present)));
        if (present == 1) {
            size_t used = 0;
            // The set carries no length prefix: its reader reports the bytes used, and skipping
            // them leads to the counter.
            auto set = IdSet::read(r.rest(), &used);
            if (!set)
                return rv::to_engine(rv::Error::deserialize(std::string(set.error().text(0))));
            (void)r.take(used);
            s.freed_ids = std::move(*set);
        }
        s.next_id = QVR_TRY(rv::read_varint(r));
        return s;
    };
    return trees::read_with_layouts(read);
}

uint64_t IdsState::next_free_id() {
    if (freed_ids) {
        if (auto m = freed_ids->min()) {
            freed_ids->remove(*m);
            // An emptied set is dropped, so it is stored as a single 0 byte. With 3 and 7 freed
            // and the counter at 9, three calls give 3, 7, 9.
            if (freed_ids->empty()) freed_ids.reset();
            return *m;
        }
        freed_ids.reset();
    }
    return next_id++;
}

void IdsState::free_id(uint64_t id) {
    if (!freed_ids) freed_ids.emplace();
    freed_ids->insert(id);
}

}  // namespace engine::idx
