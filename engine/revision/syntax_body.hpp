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

// Whether the code being read stands in a FOR of its own code, as the parser tells BREAK and
// CONTINUE: a FOR opens one for what it holds; a definition, an ALTER, a closure or a future is
// code of its own, with none around it. Nothing stores it: each read finds it anew.
bool reading_in_loop() noexcept;
class ReadingLoop {
  public:
    explicit ReadingLoop(bool open) noexcept;
    ~ReadingLoop();
    ReadingLoop(const ReadingLoop&) = delete;
    ReadingLoop& operator=(const ReadingLoop&) = delete;

  private:
    bool was_;
};

// The out-of-line body of T, as its description gives it, read with a FOR of its own code
// around what it holds (`open`) or none.
#define QVR_DESCRIBED_BODY_LOOP(T, open)                              \
    Status Stored<T>::write_body(Writer& w, const T& x) {             \
        return write_described(w, x);                                 \
    }                                                                 \
    Status Stored<T>::read_body(Reader& r, uint16_t revision, T& x) { \
        const ReadingLoop loop(open);                                 \
        return read_described(r, revision, x);                        \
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
