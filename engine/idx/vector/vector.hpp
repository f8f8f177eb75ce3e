#pragma once
// The vectors of the vector indexes: one element type per index (F64, F32, I64, I32, I16),
// built from query values, checked against the index's dimension, hashed once and shared.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/sql/number/number.hpp"
#include "engine/sql/syntax/distance.hpp"

namespace engine::sql {
class Value;
}
namespace engine::dump {
class Sink;
}

namespace engine::idx::vector {

using sql::VectorType;

// The element buffer; its variant order is that of `VectorType`, and it is the form the element
// documents' keys take a vector in.
using Elements = key::index::VectorKey;

class Vector {
  public:
    Vector() = default;
    explicit Vector(Elements e) : e_(std::move(e)) {}

    // From one value: a number, or an array of numbers and arrays (flattened depth first).
    // `dimension` only sizes the buffer.
    static Result<Vector> try_from_value(VectorType t, size_t dimension, const sql::Value& v);
    static Result<Vector> try_from_vector(VectorType t, const std::vector<sql::Number>& numbers);

    VectorType type() const { return static_cast<VectorType>(e_.index()); }
    size_t len() const {
        return std::visit([](const auto& x) { return x.size(); }, e_);
    }
    const Elements& elements() const { return e_; }

    // Xor of the elements' raw bits, through the process's keyed hash: element type and order
    // take no part.
    uint64_t hash() const;
    // Same type, same length, elements numerically equal (NaN unequal, 0.0 equal to -0.0).
    friend bool operator==(const Vector& a, const Vector& b);

    // The elements as numbers, for rendering; floats as Floats, integers as Ints.
    std::string to_string() const;

  private:
    Elements e_;
};

// `InvalidVectorDimension` unless the vector's length is `expected`.
Status check_dimension(const Vector& v, size_t expected);

// An immutable vector with its hash, shared: copies share the elements.
class SharedVector {
  public:
    SharedVector() = default;
    explicit SharedVector(Vector v)
        : v_(std::make_shared<const Vector>(std::move(v))), hash_(v_->hash()) {}

    const Vector& operator*() const { return *v_; }
    const Vector* operator->() const { return v_.get(); }
    const Vector* get() const { return v_.get(); }
    uint64_t hash() const { return hash_; }
    // Hashes first, then elements; so vectors whose zeros differ in sign, and vectors holding a
    // NaN, are unequal.
    friend bool operator==(const SharedVector& a, const SharedVector& b) {
        return a.hash_ == b.hash_ && *a.v_ == *b.v_;
    }

  private:
    std::shared_ptr<const Vector> v_;
    uint64_t hash_ = 0;
};

// Diagnostic dumps: a vector as its element type around its array ("F64([1.0, 2.0],
// shape=[2], strides=[1], layout=CFcf (0xf), const ndim=1)"), the array cut to its first and
// last five elements from 500 on unless the dump is multi-line; a shared vector as
// "SharedVector(" its vector ", " its hash ")".
bool debug_fmt(dump::Sink& s, const Vector& v);
bool debug_fmt(dump::Sink& s, const SharedVector& v);

// The field of an error that holds a vector (InvalidVectorDistance): shown as its dump in the
// message as in the dump.
std::shared_ptr<const ErrorDetail> vector_detail(SharedVector v);

struct SharedVectorHash {
    size_t operator()(const SharedVector& v) const { return v.hash(); }
};

// The decimal's value as the vector indexes read it: integer part and fraction taken apart and
// the sum rounded back to the decimal's own digits.
double decimal_to_f64(const sql::Decimal& d);
// A number as a 64-bit float the same way (Ints to the nearest float).
double number_to_f64(const sql::Number& n);

}  // namespace engine::idx::vector
