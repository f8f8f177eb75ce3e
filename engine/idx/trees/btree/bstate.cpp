/*
 * Encodes a tree's state as a run of fields in fixed order (revision, degree, root, next node id,
 * generation) and decodes it again. The layout and the revision together decide which trailing
 * fields the decoder expects.
 */
#include "engine/idx/trees/btree/bstate.hpp"

#include <fmt/format.h>

#include "engine/revision/error.hpp"

namespace engine::idx::trees {

namespace rv = engine::revision;

void write_root(const std::optional<NodeId>& root, rv::Buffer& out) {
    if (!root) return out.push_back(0);
    out.push_back(1);
    rv::write_varint(*root, out);
}

// A tag above 1 is refused, which also helps a read with the wrong layout to fail early.
Result<std::optional<NodeId>> read_root(rv::Reader& r) {
    const uint8_t present = QVR_TRY(rv::read_u8(r));
    if (present > 1)
        return rv::to_engine(
            rv::Error::deserialize(fmt::format("Invalid option value {}", present)));
    if (present == 0) return std::optional<NodeId>();
    return std::optional<NodeId>(QVR_TRY(rv::read_varint(r)));
}

Result<BState> BState::make(uint32_t minimum_degree) {
    if (minimum_degree < 2)
        return Error::make(ErrorKind::Internal, "Minimum degree should be >= 2");
    BState s;
    s.minimum_degree = minimum_degree;
    return s;
}

void BState::write(rv::Buffer& out) const {
    // The leading 2 is the revision; `read` expects a generation only after this one.
    rv::write_varint(2, out);
    rv::write_varint(minimum_degree, out);
    write_root(root, out);
    rv::write_varint(next_node_id, out);
    rv::write_varint(generation, out);
}

Result<BState> BState::read(rv::Reader& r, Layout layout) {
    uint64_t revision = QVR_TRY(rv::read_varint(r));
    std::string_view type = layout == Layout::Current  ? "BState"
                            : layout == Layout::V1Skip ? "BState1skip"
                                                       : "BState1";
    // The older layouts exist at revision 1 alone.
    bool ok = layout == Layout::Current ? (revision == 1 || revision == 2) : revision == 1;
    if (!ok) return rv::to_engine(rv::Error::invalid_revision(revision, type));
    BState s;
    s.minimum_degree = QVR_TRY(rv::read_u32(r));
    s.root = QVR_TRY(read_root(r));
    s.next_node_id = QVR_TRY(rv::read_varint(r));
    if (layout == Layout::Current && revision == 2) s.generation = QVR_TRY(rv::read_varint(r));
    // The flag is consumed and dropped, so that a record embedding this state goes on reading at
    // its own next field.
    if (layout == Layout::V1Skip) QVR_CHECK(rv::read_bool(r));
    return s;
}

Result<BState> BState::try_from_val(std::span<const uint8_t> bytes) {
    return read_with_layouts([&](Layout l) {
        // Each attempt needs a fresh reader, since a failed one has already moved past some bytes.
        rv::Reader r(bytes);
        return read(r, l);
    });
}

}  // namespace engine::idx::trees
