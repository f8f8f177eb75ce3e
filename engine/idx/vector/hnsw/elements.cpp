#include "engine/idx/vector/hnsw/elements.hpp"

#include <cmath>
#include <limits>

#include "engine/idx/vector/distance.hpp"
#include "engine/idx/vector/stored_revision.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"

namespace engine::idx::vector::hnsw {

revision::Buffer serialize_vector(const Vector& v) {
    revision::Buffer out;
    revision::Writer w(out);
    revision::write_varint(w, 1);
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

HnswElements::~HnswElements() {
    for (size_t i = 0; i < dense_len_; ++i) delete dense_[i].owner.load(std::memory_order_relaxed);
}

void HnswElements::reserve(uint64_t ids) {
    ids = std::min<uint64_t>(ids, kDenseIds);
    if (ids <= dense_len_) return;
    const size_t len = std::min<uint64_t>(std::max<uint64_t>(ids, 2 * dense_len_), kDenseIds);
    auto grown = std::make_unique<Slot[]>(len);
    for (size_t i = 0; i < dense_len_; ++i) {
        grown[i].owner.store(dense_[i].owner.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
        grown[i].vector.store(dense_[i].vector.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    }
    // Vectors cached in the map under ids the table now covers move into it.
    for (auto it = far_.begin(); it != far_.end();) {
        if (it->first >= len) {
            ++it;
            continue;
        }
        const auto* owner = new SharedVector(std::move(it->second));
        grown[it->first].owner.store(owner, std::memory_order_relaxed);
        grown[it->first].vector.store(&**owner, std::memory_order_relaxed);
        it = far_.erase(it);
    }
    dense_ = std::move(grown);
    dense_len_ = len;
}

void HnswElements::set_next_element_id(uint64_t id) {
    next_element_id_ = id;
    reserve(id);
}

const SharedVector* HnswElements::cached(ElementId id) const {
    if (id < dense_len_) return dense_[id].owner.load(std::memory_order_acquire);
    std::lock_guard lock(far_mu_);
    const auto it = far_.find(id);
    return it == far_.end() ? nullptr : &it->second;
}

const Vector* HnswElements::cached_vector(ElementId id) const {
    if (id < dense_len_) return dense_[id].vector.load(std::memory_order_acquire);
    const SharedVector* v = cached(id);
    return v == nullptr ? nullptr : &**v;
}

const SharedVector& HnswElements::cache(ElementId id, SharedVector v) {
    if (id < dense_len_) {
        auto fresh = std::make_unique<const SharedVector>(std::move(v));
        const SharedVector* held = nullptr;
        // Another search may have cached the same vector meanwhile and hold on to it.
        if (!dense_[id].owner.compare_exchange_strong(held, fresh.get(), std::memory_order_acq_rel))
            return *held;
        dense_[id].vector.store(&**fresh, std::memory_order_release);
        return *fresh.release();
    }
    std::lock_guard lock(far_mu_);
    // Map nodes stay put while others are added.
    return far_.try_emplace(id, std::move(v)).first->second;
}

void HnswElements::replace(ElementId id, std::optional<SharedVector> v) {
    reserve(id + 1);
    if (id < dense_len_) {
        const SharedVector* fresh = v ? new SharedVector(std::move(*v)) : nullptr;
        Slot& slot = dense_[id];
        slot.vector.store(nullptr, std::memory_order_release);
        delete slot.owner.exchange(fresh, std::memory_order_acq_rel);
        if (fresh != nullptr) slot.vector.store(&**fresh, std::memory_order_release);
        return;
    }
    std::lock_guard lock(far_mu_);
    if (v)
        far_.insert_or_assign(id, std::move(*v));
    else
        far_.erase(id);
}

Result<SharedVector> HnswElements::insert(Transaction& tx, ElementId id, const Vector& v) {
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    QVR_CHECK(tx.set(k, serialize_vector(v)));
    SharedVector sv(v);
    replace(id, sv);
    return sv;
}

Result<std::optional<SharedVector>> HnswElements::get_vector(Transaction& tx, ElementId id) {
    if (const SharedVector* v = cached(id)) return std::optional(*v);
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    const std::optional<std::string> val = QVR_TRY(tx.get(k));
    if (!val) return std::optional<SharedVector>();
    const auto* p = reinterpret_cast<const uint8_t*>(val->data());
    SharedVector sv(QVR_TRY(deserialize_vector({p, val->size()})));
    return std::optional(cache(id, std::move(sv)));
}

Result<const Vector*> HnswElements::vector_ref(Transaction& tx, ElementId id) {
    if (const Vector* v = cached_vector(id)) return v;
    // The vector answered is the one the cache holds, whichever search put it there.
    const std::optional<SharedVector> v = QVR_TRY(get_vector(tx, id));
    return v ? &**v : nullptr;
}

void HnswElements::prefetch(ElementId id, bool elements) const {
    if (id >= dense_len_) return;
    const Vector* v = dense_[id].vector.load(std::memory_order_acquire);
    if (v == nullptr) return;
    if (elements)
        std::visit([](const auto& xs) { __builtin_prefetch(xs.data()); }, v->elements());
    else
        __builtin_prefetch(v);
}

double HnswElements::distance(const Vector& a, const Vector& b) const {
    return calculate(distance_, a, b);
}

double HnswElements::distance(const SharedVector& a, const SharedVector& b) const {
    return distance(*a, *b);
}

Result<std::optional<double>> HnswElements::get_distance(Transaction& tx, const SharedVector& q,
                                                         ElementId id) {
    const Vector* v = QVR_TRY(vector_ref(tx, id));
    if (v == nullptr) return std::optional<double>();
    return std::optional(distance(*v, *q));
}

Status HnswElements::remove(Transaction& tx, ElementId id) {
    replace(id, std::nullopt);
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    return tx.del(k);
}

}  // namespace engine::idx::vector::hnsw
