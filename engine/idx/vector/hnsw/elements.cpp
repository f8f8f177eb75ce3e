/*
 * Holds the vectors of the graph's elements, stored under one key per element and cached in memory
 * as bare numbers. Low ids live in a dense table with a state flag per slot, ids past its end in a
 * map behind a mutex. A lookup that misses memory goes through `load_point`, which reads, decodes
 * and checks the stored vector and then caches it. Searches may fill the cache side by side, but
 * `reserve` and `replace` move or overwrite numbers without waiting for readers, so they need the
 * elements to themselves.
 */
#include "engine/idx/vector/hnsw/elements.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/err/error.hpp"
#include "engine/idx/vector/stored_revision.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"

namespace engine::idx::vector::hnsw {

revision::Buffer serialize_vector(const Vector& v) {
    revision::Buffer out;
    revision::Writer w(out);
    revision::write_varint(w, 1);
    // The variant index is the type tag, so the order of the alternatives in `Elements` is part of
    // the stored format and must match the cases in `deserialize_vector`.
    revision::write_varint(w, v.elements().index());
    std::visit(
        [&](const auto& xs) {
            revision::write_varint(w, xs.size());
            for (auto x : xs) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, double>)
                    revision::write_f64(w, x);
                else if constexpr (std::is_same_v<T, float>)
                    revision::write_f32(w, x);
                else
                    revision::write_zigzag(w, x);
            }
        },
        v.elements());
    return out;
}

namespace {

template <typename T>
Result<Vector> read_numbers(revision::Reader& r) {
    const uint64_t n = QVR_TRY(revision::read_varint(r));
    std::vector<T> xs;
    // Every number takes at least one byte: a count beyond what is left is a short input.
    xs.reserve(std::min<uint64_t>(n, r.remaining()));
    for (uint64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, double>) {
            xs.push_back(QVR_TRY(revision::read_f64(r)));
        } else if constexpr (std::is_same_v<T, float>) {
            xs.push_back(QVR_TRY(revision::read_f32(r)));
        } else {
            const int64_t z = QVR_TRY(revision::read_zigzag(r));
            // Integers are stored as 64-bit zigzag whatever their type. For an I16 vector a stored
            // 40000 is rejected here, where the cast below would turn it into -25536.
            if (z < std::numeric_limits<T>::min() || z > std::numeric_limits<T>::max())
                return revision::to_engine(revision::Error::integer_overflow());
            xs.push_back(static_cast<T>(z));
        }
    }
    return Vector(Elements(std::move(xs)));
}

}  // namespace

Result<Vector> deserialize_vector(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(expect_revision_1(r, "SerializedVector"));
    const uint32_t tag = QVR_TRY(revision::read_u32(r));
    switch (tag) {
        case 0:
            return read_numbers<double>(r);
        case 1:
            return read_numbers<float>(r);
        case 2:
            return read_numbers<int64_t>(r);
        case 3:
            return read_numbers<int32_t>(r);
        case 4:
            return read_numbers<int16_t>(r);
        default:
            return revision::to_engine(
                revision::Error::invalid_discriminant(tag, "SerializedVector", 1));
    }
}

namespace {

size_t element_size(VectorType t) {
    switch (t) {
        case VectorType::F64:
        case VectorType::I64:
            return 8;
        case VectorType::F32:
        case VectorType::I32:
            return 4;
        case VectorType::I16:
            return 2;
    }
    return 8;
}

// The dense table stays below this many bytes; ids past it go to the map.
constexpr uint64_t kDenseBytes = uint64_t{1} << 32;
// About 4.19 million ids. The byte limit takes over once slots exceed 1024 bytes: 1536 floats take
// 6144 bytes each, which leaves room for 699050 ids, while 3 floats take a 16-byte slot and stay
// at the id limit.
constexpr ElementId kDenseIds = ElementId{1} << 22;
constexpr size_t kAlign = 64;

}  // namespace

HnswElements::HnswElements(sql::Distance distance, VectorType type, size_t dimension,
                           key::index::IndexKeyBase ikb)
    : measure_(std::move(distance), type),
      type_(type),
      dimension_(dimension),
      bytes_(dimension * element_size(type)),
      // Slots 16-byte aligned, at least 16 bytes apart (a dimension of 0 takes none).
      stride_(std::max<size_t>(16, (bytes_ + 15) / 16 * 16)),
      ikb_(std::move(ikb)),
      dense_cap_(std::min<uint64_t>(kDenseIds, kDenseBytes / stride_)) {
    // A float Euclidean measure with a kernel orders by the kernel's squared sum widened.
    if (type == VectorType::F32 && dimension > 0 && measure_.kernel() != nullptr)
        f32_squared_ =
            reinterpret_cast<float (*)(const float*, const float*, size_t)>(measure_.kernel());
}

HnswElements::~HnswElements() = default;

// Grows the dense table to cover the ids, up to its cap, and never shrinks it. The old table is
// freed, so points into it handed out earlier are invalid afterwards.
void HnswElements::reserve(uint64_t ids) {
    ids = std::min<uint64_t>(ids, dense_cap_);
    if (ids <= dense_len_) return;
    // At least doubling keeps repeated growth by one id cheap: a table of 1000 slots asked for
    // 1001 grows to 2000.
    const size_t len = std::min<uint64_t>(std::max<uint64_t>(ids, 2 * dense_len_), dense_cap_);
    // `aligned_alloc` requires a size that is a multiple of the alignment, hence the rounding up.
    const size_t size = (len * stride_ + kAlign - 1) / kAlign * kAlign;
    // Not cleared: pages of slots never filled are never touched.
    std::unique_ptr<std::byte, Free> grown(
        static_cast<std::byte*>(std::aligned_alloc(kAlign, size)));
    if (!grown) fatal("no memory for the HNSW element table");
    auto state = std::make_unique<std::atomic<uint8_t>[]>(len);
    for (size_t i = 0; i < dense_len_; ++i) {
        // Only finished slots are copied. The relaxed loads and stores order nothing between
        // threads, which is enough only while no other thread uses the table.
        if (state_[i].load(std::memory_order_relaxed) != kReady) continue;
        std::memcpy(grown.get() + i * stride_, slot(i), bytes_);
        state[i].store(kReady, std::memory_order_relaxed);
    }
    dense_ = std::move(grown);
    state_ = std::move(state);
    dense_len_ = len;
    // Numbers cached in the map under ids the table now covers move into it.
    for (auto it = far_.begin(); it != far_.end();) {
        if (it->first >= len) {
            ++it;
            continue;
        }
        // `slot` and `state_` already refer to the new table here, so this move has to come after
        // the swap above.
        std::memcpy(slot(it->first), it->second.get(), bytes_);
        state_[it->first].store(kReady, std::memory_order_relaxed);
        it = far_.erase(it);
    }
}

void HnswElements::set_next_element_id(uint64_t id) {
    next_element_id_ = id;
    reserve(id);
}

Point HnswElements::cache(ElementId id, Point numbers) {
    if (id < dense_len_) {
        std::atomic<uint8_t>& st = state_[id];
        uint8_t expected = kEmpty;
        // Exactly one thread turns an empty slot into a filling one and copies. The release store
        // of kReady pairs with the acquire load in the waiting loop, so whoever sees kReady also
        // sees the complete numbers.
        if (st.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            std::memcpy(slot(id), numbers, bytes_);
            st.store(kReady, std::memory_order_release);
        } else {
            // Another search is copying the same stored vector in: a copy of a few hundred
            // bytes at most.
            while (st.load(std::memory_order_acquire) != kReady) std::this_thread::yield();
        }
        return slot(id);
    }
    std::lock_guard lock(far_mu_);
    // If another search added the id first, its buffer is kept and returned, so points already
    // handed out stay valid.
    auto [it, fresh] = far_.try_emplace(id);
    if (fresh) {
        it->second = std::make_unique<std::byte[]>(std::max<size_t>(bytes_, 1));
        std::memcpy(it->second.get(), numbers, bytes_);
    }
    // Map nodes and their buffers stay put while others are added.
    return it->second.get();
}

// Sets an element's numbers in memory, or forgets them when given null. The store is not touched;
// `insert` and `remove` do that themselves.
void HnswElements::replace(ElementId id, Point numbers) {
    reserve(id + 1);
    if (id < dense_len_) {
        if (numbers != nullptr) std::memcpy(slot(id), numbers, bytes_);
        state_[id].store(numbers != nullptr ? kReady : kEmpty, std::memory_order_release);
        return;
    }
    std::lock_guard lock(far_mu_);
    if (numbers == nullptr) {
        far_.erase(id);
        return;
    }
    auto& buf = far_[id];
    // A new buffer replaces the old one, so earlier points to this id's numbers no longer hold.
    buf = std::make_unique<std::byte[]>(std::max<size_t>(bytes_, 1));
    std::memcpy(buf.get(), numbers, bytes_);
}

// The result borrows the vector's own array and is valid only while that vector lives unchanged.
Point HnswElements::point_of(const Vector& v) const {
    // The index converts every vector to its type and checks its dimension first.
    if (v.type() != type_ || v.len() != dimension_) fatal("HNSW vector of another type or size");
    return std::visit([](const auto& xs) -> Point { return xs.data(); }, v.elements());
}

key::index::VectorKeyView HnswElements::numbers_at(Point p) const {
    // The pointer argument is always null and never read; it only carries the element type into
    // the lambda.
    const auto view = [&]<typename T>(T*) {
        return key::index::VectorKeyView(std::span(static_cast<const T*>(p), dimension_));
    };
    switch (type_) {
        case VectorType::F64:
            return view(static_cast<double*>(nullptr));
        case VectorType::F32:
            return view(static_cast<float*>(nullptr));
        case VectorType::I64:
            return view(static_cast<int64_t*>(nullptr));
        case VectorType::I32:
            return view(static_cast<int32_t*>(nullptr));
        case VectorType::I16:
            return view(static_cast<int16_t*>(nullptr));
    }
    return {};
}

Result<Point> HnswElements::insert(Transaction& tx, ElementId id, const Vector& v) {
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    QVR_CHECK(tx.set(k, serialize_vector(v)));
    // Memory changes only after the store accepted the write, so a failed set leaves the cached
    // numbers as they were.
    replace(id, point_of(v));
    return point(tx, id);
}

Result<Point> HnswElements::load_point(Transaction& tx, ElementId id) {
    // Only ids past the table can be in the map, since `reserve` moves the others out. The lock is
    // released before the store is read, so a slow read does not hold up other searches.
    if (id >= dense_len_) {
        std::lock_guard lock(far_mu_);
        if (const auto it = far_.find(id); it != far_.end()) return Point(it->second.get());
    }
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    const std::optional<std::string> val = QVR_TRY(tx.get(k));
    // An element without a stored vector is not an error: the null point tells the caller, and
    // nothing is cached for it.
    if (!val) return Point(nullptr);
    const auto* p = reinterpret_cast<const uint8_t*>(val->data());
    const Vector v = QVR_TRY(deserialize_vector({p, val->size()}));
    // Checked before `point_of`, which would end the process on a mismatch; a bad stored vector is
    // reported as an error instead.
    if (v.type() != type_ || v.len() != dimension_)
        return Error::make(ErrorKind::CorruptedIndex, "HnswElements::point");
    // The decoded vector dies on return, so the result must point to the cached copy and not into
    // it.
    return cache(id, point_of(v));
}

Result<std::optional<double>> HnswElements::get_distance(Transaction& tx, Point q, ElementId id) {
    const Point v = QVR_TRY(point(tx, id));
    // No distance is given for an element without a vector, which keeps the null point out of the
    // measure.
    if (v == nullptr) return std::optional<double>();
    return std::optional(distance(v, q));
}

Status HnswElements::remove(Transaction& tx, ElementId id) {
    // The cached numbers go first, so a later lookup asks the store and cannot find the removed
    // vector in memory.
    replace(id, nullptr);
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    return tx.del(k);
}

}  // namespace engine::idx::vector::hnsw
