#pragma once
// The order of object keys: byte-wise, as std::string_view orders them. Inline, because keys are
// short and mostly differ early, where a library compare costs more than the bytes it reads.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace engine::sql {

inline bool key_less(std::string_view x, std::string_view y) {
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
    return x.size() < y.size();
}

inline bool key_equal(std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace engine::sql
