/*
 * Turns query numbers into typed element buffers and gives these the hash, equality, text and
 * dumps that the vector indexes use. Both builders pick the element type at run time through
 * `with_type` and pass each number through `convert`, so the first number that fails abandons the
 * whole vector. Neither builder compares the length with the index's dimension; `check_dimension`
 * is a separate call. The hash is cheap and collides easily, so equality still has to compare the
 * elements.
 */
#include "engine/idx/vector/vector.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/err/dump.hpp"
#include "engine/err/error.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace engine::idx::vector {

namespace {

using sql::Number;

double pow10(uint32_t scale) {
    double p = 1;
    for (uint32_t i = 0; i < scale; ++i) p *= 10;
    return p;
}

// Truncates toward zero. NaN gives 0 and floats beyond the range saturate, while a decimal beyond
// it gives 0.
int64_t to_i64(const Number& n) {
    if (n.is_int()) return n.int_value();
    if (n.is_float()) {
        const double f = n.float_value();
        if (std::isnan(f)) return 0;
        // 2^63 is the first double above the int64 maximum, which has no double of its own;
        // casting it or more would be undefined. -2^63 is exact, so the lower test is strict.
        if (f >= 0x1p63) return std::numeric_limits<int64_t>::max();
        if (f < -0x1p63) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(f);
    }
    const sql::Decimal::i128 t = n.decimal_value().trunc_i128();
    if (t < std::numeric_limits<int64_t>::min() || t > std::numeric_limits<int64_t>::max())
        return 0;
    return static_cast<int64_t>(t);
}

template <typename T>
Result<T> convert(const Number& n) {
    if constexpr (std::is_same_v<T, double>) {
        return number_to_f64(n);
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(number_to_f64(n));
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return to_i64(n);
    } else {
        // The narrow types are checked after truncation: for I16, 32767.9 becomes 32767 and fits,
        // while 32768 is a `ConvertTo` error.
        const int64_t i = to_i64(n);
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
            return Error::make(ErrorKind::ConvertTo, sql::Value(n).to_string(),
                               std::is_same_v<T, int32_t> ? "i32" : "i16");
        return static_cast<T>(i);
    }
}

// Appends depth first, so [[1, 2], 3] gives 1, 2, 3 and an empty array adds nothing. On failure
// `out` keeps what was already appended; the caller drops it.
template <typename T>
Status fill(std::vector<T>& out, const sql::Value& v) {
    if (const Number* n = v.number()) {
        out.push_back(QVR_TRY(convert<T>(*n)));
        return {};
    }
    if (const auto* a = v.get_if<sql::Array>()) {
        for (const sql::Value& item : a->items) QVR_CHECK(fill(out, item));
        return {};
    }
    return Error::make(ErrorKind::InvalidVectorValue, v.as_string());
}

// Calls `f` with an empty buffer whose element type stands for `t`. `f` must return the same type
// for each of the five.
template <typename F>
auto with_type(VectorType t, F&& f) {
    switch (t) {
        case VectorType::F64:
            return f(std::vector<double>{});
        case VectorType::F32:
            return f(std::vector<float>{});
        case VectorType::I64:
            return f(std::vector<int64_t>{});
        case VectorType::I32:
            return f(std::vector<int32_t>{});
        // I16 leaves the switch so that the return below it ends every path.
        case VectorType::I16:
            break;
    }
    return f(std::vector<int16_t>{});
}

// Goes through the unsigned type of the same width, so an I16 of -1 gives 0xFFFF and not 64 set
// bits.
template <typename T>
uint64_t raw_bits(T x) {
    if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(x);
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(x);
    else
        return static_cast<std::make_unsigned_t<T>>(x);
}

}  // namespace

double decimal_to_f64(const sql::Decimal& d) {
    const uint32_t scale = d.scale();
    const sql::Decimal::u128 m = d.mantissa();
    double v;
    if (scale == 0) {
        v = static_cast<double>(m);
    } else {
        // 1.25 has mantissa 125 and scale 2: p is 100, whole 1, frac 0.25. Rounding 1.25 * 100 to
        // 125 and dividing by 100 removes error left by the sum.
        sql::Decimal::u128 p = 1;
        for (uint32_t i = 0; i < scale; ++i) p *= 10;
        const double whole = static_cast<double>(m / p);
        const double frac = static_cast<double>(m % p) / static_cast<double>(p);
        v = whole + frac;
        if (frac != 0) {
            const double s = pow10(scale);
            v = std::round(v * s) / s;
        }
    }
    // The mantissa is unsigned, so the sign goes on last.
    return d.is_negative() ? -v : v;
}

double number_to_f64(const Number& n) {
    if (n.is_int()) return static_cast<double>(n.int_value());
    if (n.is_float()) return n.float_value();
    return decimal_to_f64(n.decimal_value());
}

Result<Vector> Vector::try_from_value(VectorType t, size_t dimension, const sql::Value& v) {
    return with_type(t, [&]<typename T>(std::vector<T> buf) -> Result<Vector> {
        buf.reserve(dimension);
        QVR_CHECK(fill(buf, v));
        return Vector(Elements(std::move(buf)));
    });
}

Result<Vector> Vector::try_from_vector(VectorType t, const std::vector<sql::Number>& numbers) {
    return with_type(t, [&]<typename T>(std::vector<T> buf) -> Result<Vector> {
        buf.reserve(numbers.size());
        for (const Number& n : numbers) buf.push_back(QVR_TRY(convert<T>(n)));
        return Vector(Elements(std::move(buf)));
    });
}

uint64_t Vector::hash() const {
    const uint64_t folded = std::visit(
        [](const auto& xs) {
            // Equal elements cancel in pairs: [1, 1] and [2, 2] both fold to 0, as does an empty
            // vector.
            uint64_t acc = 0;
            for (auto x : xs) acc ^= raw_bits(x);
            return acc;
        },
        e_);
    const sql::HashKeys keys = sql::HashKeys::process();
    sql::SipHasher13 h(keys.k0, keys.k1);
    h.write_u64(folded);
    return h.finish();
}

bool operator==(const Vector& a, const Vector& b) {
    // Must come first: `std::get` below throws when the two vectors hold different element types.
    if (a.e_.index() != b.e_.index()) return false;
    return std::visit(
        [&](const auto& xs) {
            const auto& ys = std::get<std::decay_t<decltype(xs)>>(b.e_);
            if (xs.size() != ys.size()) return false;
            for (size_t i = 0; i < xs.size(); ++i)
                if (!(xs[i] == ys[i])) return false;
            return true;
        },
        a.e_);
}

std::string Vector::to_string() const {
    std::vector<sql::Value> items;
    items.reserve(len());
    std::visit(
        [&](const auto& xs) {
            for (auto x : xs) {
                // Elements widen to the two forms a Number takes here, so an F32 of 0.1 is
                // rendered with its float rounding error.
                if constexpr (std::is_floating_point_v<std::decay_t<decltype(x)>>)
                    items.emplace_back(Number(static_cast<double>(x)));
                else
                    items.emplace_back(Number(static_cast<int64_t>(x)));
            }
        },
        e_);
    return sql::Value(sql::Array(std::move(items))).to_string();
}

namespace {

// The element array in the numeric-array form: contiguous, one dimension.
template <typename T>
struct ArrayText {
    // A reference, so the wrapper must not outlive the vector it shows.
    const std::vector<T>& xs;
};
template <typename T>
bool debug_fmt(dump::Sink& s, ArrayText<T> a) {
    const size_t n = a.xs.size();
    // After the first failed write `ok` stays false and nothing more is written.
    bool ok = s.write_char('[');
    const auto element = [&](size_t i) {
        if (i > 0) ok = ok && s.write_str(", ");
        ok = ok && dump::debug_fmt(s, a.xs[i]);
    };
    // With 500 elements this writes 0 to 4, then ", ...", then 495 to 499, each with its own
    // leading comma. The threshold also keeps `n - 5` from wrapping.
    if (n >= 500 && !s.alternate()) {
        for (size_t i = 0; i < 5; ++i) element(i);
        ok = ok && s.write_str(", ...");
        for (size_t i = n - 5; i < n; ++i) element(i);
    } else {
        for (size_t i = 0; i < n; ++i) element(i);
    }
    // Contiguous: stride 1, every layout flag set.
    return ok && s.write_str(
                     fmt::format("], shape=[{}], strides=[1], layout=CFcf (0xf), const ndim=1", n));
}

// Indexed by the variant's index, so the order must stay that of the alternatives of `Elements`.
constexpr std::string_view kVectorVariants[] = {"F64", "F32", "I64", "I32", "I16"};

// Shares ownership of the vector, so the error can outlive the search that raised it.
class VectorDetail final : public ErrorDetail {
  public:
    explicit VectorDetail(SharedVector v) : v_(std::move(v)) {}
    std::string render() const override { return dump::to_dump(v_); }
    bool write_dump(dump::Sink& s) const override { return debug_fmt(s, v_); }

  private:
    SharedVector v_;
};

}  // namespace

bool debug_fmt(dump::Sink& s, const Vector& v) {
    return std::visit(
        [&](const auto& xs) {
            return dump::TupleDump(s, kVectorVariants[v.elements().index()])
                .field(ArrayText<typename std::decay_t<decltype(xs)>::value_type>{xs})
                .finish();
        },
        v.elements());
}

bool debug_fmt(dump::Sink& s, const SharedVector& v) {
    // Stands in for the null pointer of a default-constructed `SharedVector`, which then dumps as
    // an empty F64 with hash 0.
    static const Vector kEmpty;
    return dump::TupleDump(s, "SharedVector").field(v.get() ? *v : kEmpty).field(v.hash()).finish();
}

std::shared_ptr<const ErrorDetail> vector_detail(SharedVector v) {
    return std::make_shared<const VectorDetail>(std::move(v));
}

Status check_dimension(const Vector& v, size_t expected) {
    // The error takes the actual length first, then the expected one.
    if (v.len() != expected)
        return Error::make(ErrorKind::InvalidVectorDimension, v.len(), expected);
    return {};
}

}  // namespace engine::idx::vector
