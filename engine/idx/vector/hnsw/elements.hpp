#pragma once
// The element store of an HNSW graph: each element's vector stored once under its "!he" key
// and cached in memory by element id, the index's distance, and the element counter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    ~HnswElements();
    HnswElements(const HnswElements&) = delete;
    HnswElements& operator=(const HnswElements&) = delete;

    const sql::Distance& distance() const { return distance_; }
    uint64_t next_element_id() const { return next_element_id_; }
    // Also makes room in the cache for every id below it. Exclusive lock.
    void set_next_element_id(uint64_t id);

    // Writes the element's vector, then caches it. Exclusive lock.
    Result<SharedVector> insert(Transaction& tx, ElementId id, const Vector& v);
    // From the cache, else from the store (and then cached); none when nothing is stored.
    Result<std::optional<SharedVector>> get_vector(Transaction& tx, ElementId id);
    // The distance of the element's vector (first) to `q`; none without a stored vector.
    Result<std::optional<double>> get_distance(Transaction& tx, const SharedVector& q,
                                               ElementId id);
    // The cached vector itself, loaded on a miss; valid while the element is not removed or
    // inserted anew, which only holders of the index's exclusive lock do.
    Result<const Vector*> vector_ref(Transaction& tx, ElementId id);
    // Asks the processor to start fetching the element's cached vector, and with `elements`
    // its elements too (which waits for the vector itself): a walk asks for its next ones
    // while it measures the current.
    void prefetch(ElementId id, bool elements) const;
    // The index's distance.
    double distance(const SharedVector& a, const SharedVector& b) const;
    double distance(const Vector& a, const Vector& b) const;
    // Drops the cached vector and deletes the stored one. Exclusive lock.
    Status remove(Transaction& tx, ElementId id);

  private:
    // One cached vector; null while none is cached. Searches under the shared lock read the
    // slots without a lock of their own and fill empty ones with an atomic exchange; only
    // holders of the exclusive lock replace, clear or move them.
    struct Slot {
        std::atomic<const SharedVector*> owner{nullptr};
        // The owner's vector, set once the owner is in: what the walks read, one pointer
        // nearer to the elements.
        std::atomic<const Vector*> vector{nullptr};
    };

    // The cached vector of the element, null when none is cached.
    const SharedVector* cached(ElementId id) const;
    const Vector* cached_vector(ElementId id) const;
    // Caches `v` unless the element already has a vector cached; answers the one cached.
    const SharedVector& cache(ElementId id, SharedVector v);
    // Makes the element's vector `v`, cached or not. Exclusive lock.
    void replace(ElementId id, std::optional<SharedVector> v);
    void reserve(uint64_t ids);

    // Element ids are handed out densely from 0, so the cache is a table indexed by id; ids
    // past it (an index whose ids grew over many removals) go to a map under `far_mu_`, so
    // that a few far ids do not cost a table of them all.
    static constexpr ElementId kDenseIds = ElementId{1} << 22;

    sql::Distance distance_;
    key::index::IndexKeyBase ikb_;
    std::unique_ptr<Slot[]> dense_;
    size_t dense_len_ = 0;
    mutable std::mutex far_mu_;
    std::unordered_map<ElementId, SharedVector> far_;
    uint64_t next_element_id_ = 0;
};

}  // namespace engine::idx::vector::hnsw
