#pragma once
// The element store of an HNSW graph: each element's vector stored once under its "!he" key
// and its numbers cached in memory by element id, the index's distance, and the element counter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/vector/distance.hpp"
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

// An element's numbers where the element store keeps them: the index's dimension of numbers of
// its element type, side by side.
using Point = const void*;

class HnswElements {
  public:
    HnswElements(sql::Distance distance, VectorType type, size_t dimension,
                 key::index::IndexKeyBase ikb);
    ~HnswElements();
    HnswElements(const HnswElements&) = delete;
    HnswElements& operator=(const HnswElements&) = delete;

    const sql::Distance& distance() const { return measure_.distance(); }
    uint64_t next_element_id() const { return next_element_id_; }
    // Also makes room in the cache for every id below it. Exclusive lock.
    void set_next_element_id(uint64_t id);

    // Writes the element's vector, then caches it; answers the cached point. Exclusive lock.
    Result<Point> insert(Transaction& tx, ElementId id, const Vector& v);
    // The element's cached point, loaded from the store on a miss; null when nothing is
    // stored. Valid while the element is not removed or inserted anew, which only holders of
    // the index's exclusive lock do. A stored vector of another type or dimension than the
    // index's is a corrupted index.
    Result<Point> point(Transaction& tx, ElementId id) {
        // Inline for the cached case, which is nearly every call of a walk.
        if (id < dense_len_ && state_[id].load(std::memory_order_acquire) == kReady)
            return Point(slot(id));
        return load_point(tx, id);
    }
    // The numbers of a vector of the index's type and dimension.
    Point point_of(const Vector& v) const;
    // The numbers at `p` in place, as the "!hv" key of their vector takes them.
    key::index::VectorKeyView numbers_at(Point p) const;
    // The distance of the element's point (first) to `q` as `distance` gives it; none without
    // a stored vector.
    Result<std::optional<double>> get_distance(Transaction& tx, Point q, ElementId id);
    // Asks the processor to start fetching the element's cached numbers: a walk asks for its
    // next ones while it measures the current.
    void prefetch(ElementId id) const {
        if (id < dense_len_) __builtin_prefetch(dense_.get() + id * stride_);
    }
    // The index's distance as the graph compares it, which orders and ties as the distance
    // does; `finish` turns it into the distance, once a search has its answers.
    double distance(Point a, Point b) const {
        if (f32_squared_ != nullptr)
            return static_cast<double>(f32_squared_(static_cast<const float*>(a),
                                                    static_cast<const float*>(b), dimension_));
        return measure_.ordered(a, b, dimension_);
    }
    double finish(double d) const { return measure_.finish(d); }
    // Drops the cached vector and deletes the stored one. Exclusive lock.
    Status remove(Transaction& tx, ElementId id);

  private:
    // What a dense slot holds. Searches under the shared lock read ready slots without a lock
    // of their own and fill empty ones (empty, filling, ready); only holders of the exclusive
    // lock empty them, overwrite them or move the table.
    enum : uint8_t { kEmpty, kFilling, kReady };
    struct Free {
        void operator()(std::byte* p) const { std::free(p); }
    };

    std::byte* slot(ElementId id) const { return dense_.get() + id * stride_; }
    // `point` past the table's ready slots: the map, else the store.
    Result<Point> load_point(Transaction& tx, ElementId id);
    // Caches the numbers unless the element already has some cached; answers the cached ones.
    Point cache(ElementId id, Point numbers);
    // Makes the element's numbers these, or none. Exclusive lock.
    void replace(ElementId id, Point numbers);
    void reserve(uint64_t ids);

    PointDistance measure_;
    // The measure's own float loop, called straight where the ordering measure is nothing
    // more (Euclidean over floats): the step the walks take most.
    float (*f32_squared_)(const float*, const float*, size_t) = nullptr;
    VectorType type_;
    size_t dimension_;
    size_t bytes_;   // of one element's numbers
    size_t stride_;  // between two slots
    key::index::IndexKeyBase ikb_;
    // Element ids are handed out densely from 0, so the numbers lie in one table indexed by
    // id, allocated untouched so that slots never filled take no memory; ids past it (an index
    // whose ids grew over many removals) go to a map under `far_mu_`.
    ElementId dense_cap_;
    std::unique_ptr<std::byte, Free> dense_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    size_t dense_len_ = 0;
    mutable std::mutex far_mu_;
    std::unordered_map<ElementId, std::unique_ptr<std::byte[]>> far_;
    uint64_t next_element_id_ = 0;
};

}  // namespace engine::idx::vector::hnsw
