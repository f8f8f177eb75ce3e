#pragma once
// The element store of an HNSW graph: each element's vector stored once under its "!he" key
// and cached in memory by element id, the index's distance, and the element counter.

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/vector/distance_queue.hpp"
#include "engine/idx/vector/vector.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/revision/writer.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::idx::vector::hnsw {

using kvs::Transaction;

// The stored form of a vector: revision 1, the element type's variant index, the count, then
// the numbers (floats as their little-endian bits, integers zigzag varints).
revision::Buffer serialize_vector(const Vector& v);
Result<Vector> deserialize_vector(std::span<const uint8_t> bytes);

class HnswElements {
  public:
    HnswElements(sql::Distance distance, key::index::IndexKeyBase ikb)
        : distance_(std::move(distance)), ikb_(std::move(ikb)) {}

    const sql::Distance& distance() const { return distance_; }
    uint64_t next_element_id() const { return next_element_id_; }
    void set_next_element_id(uint64_t id) { next_element_id_ = id; }

    // Writes the element's vector, then caches it.
    Result<SharedVector> insert(Transaction& tx, ElementId id, const Vector& v);
    // From the cache, else from the store (and then cached); none when nothing is stored.
    Result<std::optional<SharedVector>> get_vector(Transaction& tx, ElementId id);
    // The distance of the element's vector (first) to `q`; none without a stored vector.
    Result<std::optional<double>> get_distance(Transaction& tx, const SharedVector& q,
                                               ElementId id);
    // The cached vector itself, loaded on a miss; valid while the element is not removed or
    // inserted anew, which only holders of the index's exclusive lock do.
    Result<const Vector*> vector_ref(Transaction& tx, ElementId id);
    // The distance the graph is walked and built by; for Euclidean float vectors it may differ
    // from `exact_distance` in the last bits.
    double distance(const SharedVector& a, const SharedVector& b) const;
    double distance(const Vector& a, const Vector& b) const;
    // The index's distance as the distance functions compute it.
    double exact_distance(const Vector& a, const Vector& b) const;
    // Drops the cached vector and deletes the stored one.
    Status remove(Transaction& tx, ElementId id);

  private:
    // The cached vector of the element, null when none is cached. Under `mu_`.
    const SharedVector* cached(ElementId id) const;
    // Caches `v` unless the element already has a vector cached; answers the one cached.
    const SharedVector& cache(ElementId id, SharedVector v, bool replace);
    void uncache(ElementId id);

    // Element ids are handed out densely from 0, so the cache is a table indexed by id; ids
    // past it (an index whose ids grew over many removals) go to a hash map, so that a few
    // far ids do not cost a table of them all.
    static constexpr ElementId kDenseIds = ElementId{1} << 22;

    sql::Distance distance_;
    key::index::IndexKeyBase ikb_;
    mutable std::shared_mutex mu_;
    std::vector<SharedVector> dense_;
    std::unordered_map<ElementId, SharedVector> far_;
    uint64_t next_element_id_ = 0;
};

}  // namespace engine::idx::vector::hnsw
