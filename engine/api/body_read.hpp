#pragma once
// What reading a request body in a wire format gives: the value, or why not. A body that is no
// well-formed item within the format's limits is `malformed` and carries no message; one that
// decodes but does not convert carries the conversion's fixed message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/sql/value/value.hpp"

namespace engine::api {

struct BodyRead {
    std::optional<sql::Value> value;
    bool malformed = false;
    std::string message;

    static BodyRead ok(sql::Value v) { return BodyRead{std::move(v), false, {}}; }
    static BodyRead bad_bytes() { return BodyRead{std::nullopt, true, {}}; }
    static BodyRead failed(std::string m) { return BodyRead{std::nullopt, false, std::move(m)}; }
};

namespace detail {

// A map key that is no text becomes its query text. Each level of keys nested in keys
// escapes the text below it again, so a small body could ask for texts that double in
// length at every level: a key text past this is refused instead.
inline constexpr size_t kMaxKeyText = 1 << 16;
inline constexpr const char* kKeyTooLong = "Expected a map key of at most 65536 bytes";

// A conversion's outcome: the value, or its fixed failure message.
template <typename T>
class Conv {
  public:
    Conv(T v) : v_(std::move(v)) {}
    static Conv fail(std::string m) {
        Conv c;
        c.err_ = std::move(m);
        return c;
    }
    explicit operator bool() const { return v_.has_value(); }
    T& operator*() { return *v_; }
    T take() { return std::move(*v_); }
    std::string& error() { return err_; }

  private:
    Conv() = default;
    std::optional<T> v_;
    std::string err_;
};

// A reader's whole run: `decode` the bytes, then `convert` the item.
template <typename Decode, typename Convert>
BodyRead read_body(std::string_view bytes, Decode decode, Convert convert) {
    auto item = decode(bytes);
    if (!item) return BodyRead::bad_bytes();
    Conv<sql::Value> v = convert(std::move(*item));
    if (!v) return BodyRead::failed(std::move(v.error()));
    return BodyRead::ok(v.take());
}

}  // namespace detail

}  // namespace engine::api
