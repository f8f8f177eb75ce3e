#pragma once
// Helpers of the stored-form tests: byte literals, the outcome of a read as the text a caller
// would see, and the check that a cut record never reads.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"
#include "engine/revision/writer.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
// Failed comparisons show values as query text.
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.to_string();
}
}  // namespace engine::sql

namespace revtest {

namespace rev = engine::revision;
using rev::Buffer;

inline Buffer bytes(std::initializer_list<int> b) {
    Buffer out;
    for (int x : b) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// The little-endian bytes of a double.
inline Buffer f64(double v) {
    Buffer out;
    rev::Writer w(out);
    rev::write_f64(w, v);
    return out;
}

inline Buffer cat(std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The revision::Error inside a failed result; fails the test when there is none.
template <typename T>
rev::Error error_in(const engine::Result<T>& r) {
    if (r.has_value()) {
        ADD_FAILURE() << "the read succeeded";
        return rev::Error::deserialize("<no error>");
    }
    const rev::Error* e = rev::error_of(r.error());
    if (!e) {
        ADD_FAILURE() << "not a revision error: " << r.error().message();
        return rev::Error::deserialize("<other error>");
    }
    return *e;
}

// The displayed text of the failure of `r`.
template <typename T>
std::string failure(const engine::Result<T>& r) {
    return error_in(r).text();
}

// Every proper prefix of a full record is an error, never a crash or a partial record.
template <typename T>
void every_prefix_fails(const Buffer& full) {
    for (size_t n = 0; n < full.size(); ++n) {
        Buffer cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(rev::from_bytes<T>(cut).has_value()) << n << " of " << full.size();
    }
    EXPECT_TRUE(rev::from_bytes<T>(full).has_value());
}

}  // namespace revtest
