#pragma once
// The out-of-line bodies of the types of syntax_forms.hpp and of the large value types: each
// runs the description the type gives there, so that the description is instantiated in the
// one source file that defines the body. Include only from the source files that define them.

#include <cstdint>

#include "engine/revision/form.hpp"
#include "engine/revision/syntax_forms.hpp"

namespace engine::revision {

template <typename X>
Status write_described(Writer& w, const X& x) {
    using D = Stored<X>;
    if constexpr (HasFieldList<X>)
        return detail::write_fields(w, x, typename D::fields{});
    else
        return detail::write_alternatives(w, x, typename D::alternatives{});
}

// `finish` is not run here: the caller of the body runs it.
template <typename X>
Status read_described(Reader& r, uint16_t revision, X& x) {
    using D = Stored<X>;
    if constexpr (HasFieldList<X>)
        return detail::read_fields(r, revision, x, typename D::fields{});
    else
        return detail::read_alternatives(r, revision, x, typename D::alternatives{});
}

// The out-of-line body of T, as its description gives it.
#define QVR_DESCRIBED_BODY(T)                                         \
    Status Stored<T>::write_body(Writer& w, const T& x) {             \
        return write_described(w, x);                                 \
    }                                                                 \
    Status Stored<T>::read_body(Reader& r, uint16_t revision, T& x) { \
        return read_described(r, revision, x);                        \
    }

}  // namespace engine::revision
