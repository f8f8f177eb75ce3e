#pragma once
// Little-endian reads over stored index bytes; input that ends early is a binary-encoding
// error, never a read past the end.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx {

inline Error binary_encoding(std::string text) {
    return Error::make(ErrorKind::BinarySerialiser, std::move(text));
}

class ByteCursor {
  public:
    explicit ByteCursor(std::span<const uint8_t> in) : in_(in) {}

    size_t remaining() const noexcept { return in_.size() - at_; }

    Result<std::span<const uint8_t>> take(uint64_t n) {
        if (n > remaining()) return binary_encoding("unexpected end of input");
        auto s = in_.subspan(at_, n);
        at_ += n;
        return s;
    }
    Result<uint8_t> u8() {
        auto s = QVR_TRY(take(1));
        return s[0];
    }
    template <typename U>
    Result<U> le() {
        auto s = QVR_TRY(take(sizeof(U)));
        U v = 0;
        for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(s[i]) << (8 * i);
        return v;
    }

  private:
    std::span<const uint8_t> in_;
    size_t at_ = 0;
};

template <typename U>
void put_le(std::vector<uint8_t>& out, U v) {
    for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes `v` little-endian at `at`, which has room for it; the position after it.
template <typename U>
uint8_t* put_le_at(uint8_t* at, U v) {
    // One store where the processor's order is the stored one: node and set encodings write
    // a few of these per entry.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &v, sizeof(U));
    } else {
        for (size_t i = 0; i < sizeof(U); ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    return at + sizeof(U);
}

}  // namespace engine::idx
