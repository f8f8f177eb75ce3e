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

namespace {

bool absent(const SharedVector& v) {
    return v.operator->() == nullptr;
}

}  // namespace

const SharedVector* HnswElements::cached(ElementId id) const {
    if (id < dense_.size()) return absent(dense_[id]) ? nullptr : &dense_[id];
    if (id < kDenseIds) return nullptr;
    const auto it = far_.find(id);
    return it == far_.end() ? nullptr : &it->second;
}

const SharedVector& HnswElements::cache(ElementId id, SharedVector v, bool replace) {
    SharedVector* slot = nullptr;
    if (id < kDenseIds) {
        if (id >= dense_.size()) dense_.resize(std::max<size_t>(id + 1, 2 * dense_.size()));
        slot = &dense_[id];
    } else {
        slot = &far_[id];
    }
    if (replace || absent(*slot)) *slot = std::move(v);
    return *slot;
}

void HnswElements::uncache(ElementId id) {
    if (id < dense_.size())
        dense_[id] = SharedVector();
    else
        far_.erase(id);
}

Result<SharedVector> HnswElements::insert(Transaction& tx, ElementId id, const Vector& v) {
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    QVR_CHECK(tx.set(k, serialize_vector(v)));
    SharedVector sv(v);
    std::unique_lock lock(mu_);
    cache(id, sv, true);
    return sv;
}

Result<std::optional<SharedVector>> HnswElements::get_vector(Transaction& tx, ElementId id) {
    {
        std::shared_lock lock(mu_);
        if (const SharedVector* v = cached(id)) return std::optional(*v);
    }
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    const std::optional<std::string> val = QVR_TRY(tx.get(k));
    if (!val) return std::optional<SharedVector>();
    const auto* p = reinterpret_cast<const uint8_t*>(val->data());
    SharedVector sv(QVR_TRY(deserialize_vector({p, val->size()})));
    std::unique_lock lock(mu_);
    // Another search may have cached the same vector meanwhile and hold on to it.
    return std::optional(cache(id, std::move(sv), false));
}

Result<const Vector*> HnswElements::vector_ref(Transaction& tx, ElementId id) {
    {
        std::shared_lock lock(mu_);
        if (const SharedVector* v = cached(id)) return &**v;
    }
    const std::optional<SharedVector> v = QVR_TRY(get_vector(tx, id));
    if (!v) return static_cast<const Vector*>(nullptr);
    std::shared_lock lock(mu_);
    const SharedVector* c = cached(id);
    return c == nullptr ? nullptr : &**c;
}

namespace {

// The Euclidean distance with the squares summed in eight running parts, which the processor
// adds side by side instead of one after another. It differs from the in-order sum only in
// its last bits, which the walks' comparisons may bear; the distances a search answers are
// measured again in order.
template <typename T>
double euclidean_in_parts(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty() || a.size() != b.size()) return std::numeric_limits<double>::infinity();
    T parts[8] = {};
    const size_t n = a.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t j = 0; j < 8; ++j) {
            const T d = a[i + j] - b[i + j];
            parts[j] += d * d;
        }
    T s = ((parts[0] + parts[1]) + (parts[2] + parts[3])) +
          ((parts[4] + parts[5]) + (parts[6] + parts[7]));
    for (; i < n; ++i) {
        const T d = a[i] - b[i];
        s += d * d;
    }
    return std::sqrt(static_cast<double>(s));
}

}  // namespace

double HnswElements::distance(const Vector& a, const Vector& b) const {
    if (std::holds_alternative<sql::Distance::Euclidean>(distance_.v)) {
        if (const auto* x = std::get_if<std::vector<float>>(&a.elements()))
            if (const auto* y = std::get_if<std::vector<float>>(&b.elements()))
                return euclidean_in_parts(*x, *y);
        if (const auto* x = std::get_if<std::vector<double>>(&a.elements()))
            if (const auto* y = std::get_if<std::vector<double>>(&b.elements()))
                return euclidean_in_parts(*x, *y);
    }
    return calculate(distance_, a, b);
}

double HnswElements::exact_distance(const Vector& a, const Vector& b) const {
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
    {
        std::unique_lock lock(mu_);
        uncache(id);
    }
    const key::Key k = QVR_TRY(key::index::He::encode(ikb_, id));
    return tx.del(k);
}

}  // namespace engine::idx::vector::hnsw
