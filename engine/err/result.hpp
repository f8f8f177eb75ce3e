/*
 * Keeps a T or an Error in one union, with a flag saying which member is alive; constructors,
 * assignment and destructor keep the two in step. A failure enters through fail() or a plain
 * Error, passes along and_then and transform without their function being called, and leaves
 * through error(). In the general template, reading the side that is not there ends in
 * detail::result_misuse, which does not return. The macros at the end return the moved-out error
 * from the enclosing function.
 */
#pragma once
// Result<T>: a value or an engine Error, with the interface of std::expected.
// Our own type because clang 14 over libstdc++ 12 cannot compile std::expected.

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/err/error.hpp"

namespace engine {

// Tag wrapper so that Result<Error-like T> stays unambiguous; mirrors std::unexpected.
struct Unexpected {
    Error error;
    explicit Unexpected(Error e) : error(std::move(e)) {}
};

inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result() requires std::is_default_constructible_v<T> : ok_(true) { new (&val_) T(); }
    Result(const T& v) : ok_(true) { new (&val_) T(v); }
    Result(T&& v) : ok_(true) { new (&val_) T(std::move(v)); }
    // Accepts what T can be built from, so a function returning Result<std::string> may return a
    // literal. The exclusions leave T, Result, Unexpected and Error to their own constructors,
    // which a non-const lvalue would otherwise lose to this closer match.
    template <typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Unexpected> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Error>)
    Result(U&& v) : ok_(true) {
        new (&val_) T(std::forward<U>(v));
    }
    Result(Unexpected u) : ok_(false) { new (&err_) Error(std::move(u.error)); }
    Result(Error e) : ok_(false) { new (&err_) Error(std::move(e)); }

    Result(const Result& o) : ok_(o.ok_) {
        if (ok_) new (&val_) T(o.val_);
        else new (&err_) Error(o.err_);
    }
    // The source keeps its flag: it still reports the same side, now holding a moved-from object
    // that its own destructor ends.
    Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : ok_(o.ok_) {
        if (ok_) new (&val_) T(std::move(o.val_));
        else new (&err_) Error(std::move(o.err_));
    }
    Result& operator=(const Result& o) {
        if (this != &o) {
            // Copied before the old content is destroyed, so a copy constructor of T that throws
            // leaves this object unchanged.
            Result tmp(o);
            destroy();
            new (this) Result(std::move(tmp));
        }
        return *this;
    }
    Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
        // The two sides may hold different members, so the object is ended and rebuilt in place
        // instead of assigned. Without this test a self-move would destroy the content it is about
        // to take.
        if (this != &o) {
            destroy();
            new (this) Result(std::move(o));
        }
        return *this;
    }
    ~Result() { destroy(); }

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }

    T& value() & { check_value(); return val_; }
    const T& value() const& { check_value(); return val_; }
    T&& value() && { check_value(); return std::move(val_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    Error& error() & { check_error(); return err_; }
    const Error& error() const& { check_error(); return err_; }
    Error&& error() && { check_error(); return std::move(err_); }

    template <typename U>
    T value_or(U&& other) const& {
        // The fallback is converted to T only on an error, though the caller has evaluated its
        // argument either way.
        return ok_ ? val_ : static_cast<T>(std::forward<U>(other));
    }

    // f: T -> Result<U>
    template <typename F>
    auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
        if (ok_) return std::forward<F>(f)(std::move(val_));
        // The result type of f must be constructible from Error, since this return carries the
        // failure over from Result<T> to it.
        return std::move(err_);
    }
    template <typename F>
    auto and_then(F&& f) const& -> std::invoke_result_t<F, const T&> {
        if (ok_) return std::forward<F>(f)(val_);
        return err_;
    }
    // f: T -> U
    template <typename F>
    auto transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
        if (ok_) return std::forward<F>(f)(std::move(val_));
        return std::move(err_);
    }
    // f: Error -> Error
    template <typename F>
    Result transform_error(F&& f) && {
        if (ok_) return std::move(*this);
        return Result(std::forward<F>(f)(std::move(err_)));
    }

private:
    // Leaves ok_ as it was, so a caller must either rebuild the object at once or be the
    // destructor.
    void destroy() noexcept {
        if (ok_) val_.~T();
        else err_.~Error();
    }
    void check_value() const {
        if (!ok_) detail::result_misuse("value() on an error result", &err_);
    }
    void check_error() const {
        if (ok_) detail::result_misuse("error() on a value result", nullptr);
    }

    bool ok_;
    // The union starts and ends no member by itself, hence the placement new in the constructors
    // and the explicit destructor calls in destroy().
    union {
        T val_;
        Error err_;
    };
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    Result() = default;
    Result(Unexpected u) : err_(std::move(u.error)), ok_(false) {}
    Result(Error e) : err_(std::move(e)), ok_(false) {}

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    void value() const {
        if (!ok_) detail::result_misuse("value() on an error result", &err_);
    }
    Error& error() & { return err_; }
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }

    template <typename F>
    auto and_then(F&& f) && -> std::invoke_result_t<F> {
        if (ok_) return std::forward<F>(f)();
        return std::move(err_);
    }

private:
    // With no value to share storage with, the error is a plain member and copying and moving are
    // the defaults. On success it stays a default Error, of kind Unreachable.
    Error err_{};
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace engine

// Propagates an error from an expression that yields a Result; evaluates to its value.
#define QVR_TRY(expr)                                                    \
    ({                                                                   \
        auto&& qvr_try_r_ = (expr);                                      \
        if (!qvr_try_r_.has_value()) return std::move(qvr_try_r_).error(); \
        std::move(qvr_try_r_).value();                                   \
    })

// Propagates the error of a Result<void>-like expression.
#define QVR_CHECK(expr)                                                  \
    do {                                                                 \
        auto&& qvr_chk_r_ = (expr);                                      \
        if (!qvr_chk_r_.has_value()) return std::move(qvr_chk_r_).error(); \
    } while (0)
