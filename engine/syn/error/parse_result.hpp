/*
 * Holds either a parsed value or a SyntaxError and checks each access against which of the two is
 * present. The general form keeps both in a variant, with index 0 for the value and 1 for the
 * error; the void form needs only an optional error. Callers test has_value() first, since asking
 * for the absent side ends in engine::fatal.
 */
#pragma once
// ParseResult<T>: a value or a SyntaxError, with the interface of engine::Result, so the
// QVR_TRY and QVR_CHECK macros of engine/err/result.hpp work on it unchanged.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/err/error.hpp"
#include "engine/err/result.hpp"
#include "engine/syn/error/syntax_error.hpp"

namespace engine::syn {

template <typename T>
class [[nodiscard]] ParseResult {
  public:
    using value_type = T;

    ParseResult(const T& v) : v_(std::in_place_index<0>, v) {}
    ParseResult(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Converts in place from anything T can be built from, such as a string literal when T is
    // std::string. T, ParseResult and SyntaxError are excluded so that their own constructors take
    // them.
    template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, ParseResult> &&
             !std::is_same_v<std::remove_cvref_t<U>, SyntaxError>) ParseResult(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // Implicit, so a function can return a SyntaxError directly.
    ParseResult(SyntaxError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        // Must come before get_if, which gives null when the variant holds the other alternative.
        check_value();
        return *std::get_if<0>(&v_);
    }
    const T& value() const& {
        check_value();
        return *std::get_if<0>(&v_);
    }
    // Chosen for an rvalue result, so the value can be moved out rather than copied.
    T&& value() && {
        check_value();
        return std::move(*std::get_if<0>(&v_));
    }
    // Dereferencing goes through value() and is therefore checked too.
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    SyntaxError& error() & {
        check_error();
        return *std::get_if<1>(&v_);
    }
    const SyntaxError& error() const& {
        check_error();
        return *std::get_if<1>(&v_);
    }
    SyntaxError&& error() && {
        check_error();
        return std::move(*std::get_if<1>(&v_));
    }

  private:
    void check_value() const {
        if (!has_value()) engine::fatal("value() on a failed parse result");
    }
    void check_error() const {
        if (has_value()) engine::fatal("error() on a successful parse result");
    }

    std::variant<T, SyntaxError> v_;
};

template <>
class [[nodiscard]] ParseResult<void> {
  public:
    using value_type = void;
    // A default-constructed result means success, because no error is set.
    ParseResult() = default;
    ParseResult(SyntaxError e) : err_(std::move(e)) {}

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (err_) engine::fatal("value() on a failed parse result");
    }
    SyntaxError& error() & {
        check_error();
        return *err_;
    }
    const SyntaxError& error() const& {
        check_error();
        return *err_;
    }
    SyntaxError&& error() && {
        check_error();
        // Moving the error out leaves the optional engaged, so the result still counts as failed.
        return std::move(*err_);
    }

  private:
    void check_error() const {
        if (!err_) engine::fatal("error() on a successful parse result");
    }
    std::optional<SyntaxError> err_;
};

}  // namespace engine::syn
