/*
 * Turns tree nodes into bytes and back, and edits the entry lists of nodes in memory. A node is a
 * kind byte, an entry count and the entries; each entry is a vector followed by its properties,
 * which for a leaf end in a length-prefixed document set. Reading and writing walk the same fields
 * in the same order with no field names or padding, so a change to one side needs the same change
 * to the other. Lengths read from the input are held against the bytes left before memory is
 * reserved for them.
 */
#include "engine/idx/trees/mtree/mtree_node.hpp"

#include <algorithm>
#include <cstring>

#include "engine/idx/trees/bkeys/byte_cursor.hpp"
#include "engine/idx/trees/store/unreachable.hpp"
#include "engine/idx/vector/bitmap64.hpp"

namespace engine::idx::trees {

namespace {

template <typename T>
void put_raw(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    // Stored little-endian, as the machines we run on are.
    out.insert(out.end(), b, b + sizeof(T));
}

template <typename T>
Result<T> take_raw(ByteCursor& in) {
    // Copied out bytewise because the input need not be aligned for `T`.
    auto s = QVR_TRY(in.take(sizeof(T)));
    T v;
    std::memcpy(&v, s.data(), sizeof(T));
    return v;
}

void write_vector(std::vector<uint8_t>& out, const vector::Vector& v) {
    // The tag is the index of the alternative in the variant, so reordering the element types
    // would change the stored format; it must agree with the cases of `read_vector`. Three floats
    // take 4 + 8 + 12 = 24 bytes.
    put_le<uint32_t>(out, static_cast<uint32_t>(v.elements().index()));
    std::visit(
        [&](const auto& xs) {
            put_le<uint64_t>(out, xs.size());
            for (auto x : xs) put_raw(out, x);
        },
        v.elements());
}

template <typename T>
Result<vector::Elements> read_elements(ByteCursor& in) {
    const uint64_t n = QVR_TRY(in.le<uint64_t>());
    // Dividing avoids an overflow that multiplying would allow: 2^61 doubles times 8 wraps to 0
    // and would pass. With 20 bytes left, 20 / 8 = 2, so a count of 3 doubles is refused before
    // the reserve.
    if (n > in.remaining() / sizeof(T)) return binary_encoding("unexpected end of input");
    std::vector<T> xs;
    xs.reserve(n);
    for (uint64_t i = 0; i < n; ++i) xs.push_back(QVR_TRY(take_raw<T>(in)));
    return vector::Elements(std::move(xs));
}

Result<SharedVector> read_vector(ByteCursor& in) {
    const uint32_t type = QVR_TRY(in.le<uint32_t>());
    vector::Elements e;
    switch (type) {
        case 0:
            e = QVR_TRY(read_elements<double>(in));
            break;
        case 1:
            e = QVR_TRY(read_elements<float>(in));
            break;
        case 2:
            e = QVR_TRY(read_elements<int64_t>(in));
            break;
        case 3:
            e = QVR_TRY(read_elements<int32_t>(in));
            break;
        case 4:
            e = QVR_TRY(read_elements<int16_t>(in));
            break;
        default:
            return binary_encoding("invalid vector element type");
    }
    return SharedVector(vector::Vector(std::move(e)));
}

// The document sets our writer makes hold array containers only (a few ids per vector): those
// are read here without building a bitmap. Anything else, or anything that does not add up,
// goes to the full reader, which also gives the errors.
bool read_small_docs(std::span<const uint8_t> in, vector::Ids64& out) {
    ByteCursor c(in);
    const auto u16 = [&](uint16_t& v) {
        auto r = c.le<uint16_t>();
        return r ? (v = *r, true) : false;
    };
    const auto u32 = [&](uint32_t& v) {
        auto r = c.le<uint32_t>();
        return r ? (v = *r, true) : false;
    };
    auto bitmaps = c.le<uint64_t>();
    if (!bitmaps || *bitmaps > c.remaining()) return false;
    std::optional<uint64_t> last;
    for (uint64_t b = 0; b < *bitmaps; ++b) {
        uint32_t high = 0, cookie = 0, size = 0;
        // Only the layout marked 12346 is read here; another value sends the whole set to the full
        // reader.
        if (!u32(high) || !u32(cookie) || cookie != 12346 || !u32(size)) return false;
        // Each container has 8 bytes ahead of the ids: 2 for the key, 2 for the cardinality and 4
        // skipped below. Checking this first keeps a false size from allocating the vector.
        if (size > c.remaining() / 8) return false;
        std::vector<std::pair<uint16_t, uint32_t>> containers(size);
        for (auto& [key, card] : containers) {
            uint16_t minus_one = 0;
            if (!u16(key) || !u16(minus_one)) return false;
            // The cardinality is stored less one, so 0 means one id and 65535 means 65536, which
            // 16 bits could not hold directly.
            card = uint32_t{minus_one} + 1;
            if (card > 4096) return false;
        }
        // These 4 bytes per container are passed over unread; the ids are taken to follow in the
        // order of the headers.
        if (!c.take(4 * uint64_t{size})) return false;
        for (const auto& [key, card] : containers)
            for (uint32_t i = 0; i < card; ++i) {
                uint16_t low = 0;
                if (!u16(low)) return false;
                // High 32 bits, then 16 of the key, then 16 of the low part: 1, 2 and 3 give
                // 4294967296 + 131072 + 3 = 4295098371.
                const uint64_t id = uint64_t{high} << 32 | uint64_t{key} << 16 | low;
                // Ids must rise strictly across containers and bitmaps alike, so a duplicate also
                // ends the short path. Ids inserted until then stay in `out`.
                if (last && id <= *last) return false;
                last = id;
                out.insert(id);
            }
    }
    return c.remaining() == 0;
}

}  // namespace

Result<vector::Ids64> read_docs(std::span<const uint8_t> bytes) {
    vector::Ids64 ids;
    if (read_small_docs(bytes, ids)) return ids;
    // The short path may have left some ids behind before giving up, so the full reader starts
    // from an empty set.
    ids = vector::Ids64();
    size_t used = 0;
    auto docs = vector::Bitmap64::read(bytes, used);
    if (!docs) return binary_encoding(docs.error().message());
    docs->each([&](uint64_t id) {
        ids.insert(id);
        return true;
    });
    return ids;
}

// Keeps one entry per vector: when the vector is already held, only the documents of `p` are
// added, and its parent distance is dropped in favour of the held one.
void LeafNode::add_or_join(const SharedVector& v, ObjectProperties p) {
    ObjectProperties* held = find(v);
    if (held == nullptr) return push(v, std::move(p));
    p.docs.each([&](uint64_t id) { held->docs.insert(id); });
}

bool LeafNode::remove(const SharedVector& v) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.first == v; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

// The result points into `entries`, so adding or removing an entry may leave it dangling.
InternalNode::Entry* InternalNode::find_child(NodeId node) {
    for (Entry& e : entries)
        if (e.second.node == node) return &e;
    return nullptr;
}

// Unlinks the entry only: the child node itself and the radii of the other entries are untouched.
bool InternalNode::remove_child(NodeId node) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.second.node == node; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

Result<MTreeNode> MTreeNode::try_from_val(std::span<const uint8_t> val) {
    ByteCursor in(val);
    const uint8_t kind = QVR_TRY(in.u8());
    if (kind != 1 && kind != 2) return corrupted("MTreeNode::try_from_val");
    const uint64_t count = QVR_TRY(in.le<uint64_t>());
    // The smallest entry is an empty vector with its properties: reserve only what fits.
    const size_t fits = in.remaining() / 36;
    if (kind == 1) {
        LeafNode leaf;
        // The 36 bytes are 12 for an empty vector plus 24: here a distance, a length and the
        // 8-byte bitmap count of an empty set; in an internal node a child id and two doubles. A
        // huge count over 360 bytes thus reserves 10 entries, and reading fails where the input
        // ends.
        leaf.entries.reserve(std::min<uint64_t>(count, fits));
        for (uint64_t i = 0; i < count; ++i) {
            SharedVector v = QVR_TRY(read_vector(in));
            ObjectProperties p;
            p.parent_dist = QVR_TRY(take_raw<double>(in));
            const uint64_t len = QVR_TRY(in.le<uint64_t>());
            auto bytes = QVR_TRY(in.take(len));
            p.docs = QVR_TRY(read_docs(bytes));
            leaf.push(std::move(v), std::move(p));
        }
        return MTreeNode{std::move(leaf)};
    }
    InternalNode node;
    node.entries.reserve(std::min<uint64_t>(count, fits));
    for (uint64_t i = 0; i < count; ++i) {
        SharedVector v = QVR_TRY(read_vector(in));
        RoutingProperties p;
        p.node = QVR_TRY(in.le<uint64_t>());
        p.parent_dist = QVR_TRY(take_raw<double>(in));
        p.radius = QVR_TRY(take_raw<double>(in));
        node.push(std::move(v), p);
    }
    return MTreeNode{std::move(node)};
}

Result<std::vector<uint8_t>> MTreeNode::try_into_val() const {
    std::vector<uint8_t> out;
    QVR_CHECK(write_val(out));
    return out;
}

// Appends to `out` without clearing it, so bytes already there stay in front.
Status MTreeNode::write_val(std::vector<uint8_t>& out) const {
    out.push_back(is_leaf() ? 1 : 2);
    put_le<uint64_t>(out, size());
    if (const auto* leaf = std::get_if<LeafNode>(&v)) {
        // Each set is written aside first because its length has to precede it; one buffer serves
        // all entries and is cleared for each.
        std::vector<uint8_t> docs;
        for (const auto& [vec, p] : *leaf) {
            write_vector(out, *vec);
            put_raw(out, p.parent_dist);
            vector::Bitmap64 set;
            p.docs.each([&](uint64_t id) { set.insert(id); });
            docs.clear();
            set.write(docs);
            put_le<uint64_t>(out, docs.size());
            out.insert(out.end(), docs.begin(), docs.end());
        }
        return {};
    }
    for (const auto& [vec, p] : std::get<InternalNode>(v)) {
        write_vector(out, *vec);
        put_le<uint64_t>(out, p.node);
        put_raw(out, p.parent_dist);
        put_raw(out, p.radius);
    }
    return {};
}

}  // namespace engine::idx::trees
