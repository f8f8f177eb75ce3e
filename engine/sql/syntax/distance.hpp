#pragma once
// The distance measures of vector search and the element types of indexed vectors. Shared by
// the nearest-neighbour operator and the M-tree and HNSW index definitions.

#include <cstdint>
#include <variant>

#include "engine/sql/number/number.hpp"

namespace engine::sql {

struct Distance {
    struct Chebyshev {};
    struct Cosine {};
    struct Euclidean {};
    struct Hamming {};
    struct Jaccard {};
    struct Manhattan {};
    struct Minkowski {
        Number order;  // the order of the norm
    };
    struct Pearson {};

    using Variant =
        std::variant<Chebyshev, Cosine, Euclidean, Hamming, Jaccard, Manhattan, Minkowski, Pearson>;
    Variant v;
};

enum class VectorType : uint8_t { F64, F32, I64, I32, I16 };

}  // namespace engine::sql
