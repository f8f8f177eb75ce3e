/*
 * Checks the capacity of a new M-tree state and turns states into bytes and back; writer and
 * reader must take the fields in the same order, because nothing in the record names them.
 */
#include "engine/idx/trees/mtree/mstate.hpp"

#include "engine/idx/trees/btree/bstate.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"

namespace engine::idx::trees {

namespace rv = engine::revision;

Result<MState> MState::make(uint16_t capacity) {
    if (capacity < 2) return Error::make(ErrorKind::Internal, "Capacity should be >= 2");
    MState s;
    s.capacity = capacity;
    return s;
}

std::vector<uint8_t> MState::serialize_revisioned() const {
    rv::Buffer out;
    // Deserialize reads this number first and expects a generation only when it is 2.
    rv::write_varint(2, out);
    rv::write_varint(capacity, out);
    write_root(root, out);
    rv::write_varint(next_node_id, out);
    rv::write_varint(generation, out);
    return out;
}

Result<MState> MState::deserialize(std::span<const uint8_t> bytes) {
    rv::Reader r(bytes);
    const uint16_t revision = QVR_TRY(rv::read_revision(r, "MState", 2));
    MState s;
    s.capacity = QVR_TRY(rv::read_u16(r));
    s.root = QVR_TRY(read_root(r));
    s.next_node_id = QVR_TRY(rv::read_varint(r));
    // Being last, the generation can be left unread without shifting the fields before it.
    if (revision == 2) s.generation = QVR_TRY(rv::read_varint(r));
    return s;
}

}  // namespace engine::idx::trees
