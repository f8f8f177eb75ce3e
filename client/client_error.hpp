#pragma once
// ClientError: the error of every client operation: an engine error passed through unchanged
// (`Db`), or an error of the client and its router (`Api`). ClientResult<T> holds a value or
// one of them.

#include <string>
#include <utility>
#include <variant>

#include "engine/err/error.hpp"

namespace client {

namespace api {

// The client's own errors. Only the variants the router raises are here so far.
struct Error {
    struct Query {
        std::string text;
    };
    struct BackupsNotSupported {};

    using Variant = std::variant<Query, BackupsNotSupported>;
    Variant v;

    std::string message() const;
};

}  // namespace api

struct ClientError {
    using Variant = std::variant<engine::Error, api::Error>;
    Variant v;

    ClientError(engine::Error e) : v(std::move(e)) {}
    ClientError(api::Error e) : v(std::move(e)) {}

    const engine::Error* db() const { return std::get_if<engine::Error>(&v); }
    const api::Error* api() const { return std::get_if<api::Error>(&v); }
    // The engine error's own message, or the api error's; nothing is added in front.
    std::string message() const;
};

template <typename T>
class [[nodiscard]] ClientResult {
  public:
    ClientResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    ClientResult(ClientError e) : v_(std::in_place_index<1>, std::move(e)) {}
    ClientResult(engine::Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    ClientResult(api::Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const ClientError& error() const& { return std::get<1>(v_); }
    ClientError&& error() && { return std::get<1>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, ClientError> v_;
};

}  // namespace client
