#pragma once
// Out-of-line special members for the large tagged unions of the syntax tree (statements and
// block entries). Copying, moving or destroying one of them reaches every alternative, and so
// most of the tree; declared with QVR_TAGGED_UNION_MEMBERS in the struct and defined with
// QVR_TAGGED_UNION_DEFINE in one source file, that code is compiled once instead of in every
// file that holds one. An alternative still converts to the union explicitly, as the braces of
// aggregate initialisation did: `Statement{SelectStatement{...}}`.

#include <type_traits>
#include <utility>

#define QVR_TAGGED_UNION_MEMBERS(T)                                                   \
    T() noexcept;                                                                     \
    template <typename A, typename = std::enable_if_t<std::conjunction_v<             \
                              std::negation<std::is_same<std::remove_cvref_t<A>, T>>, \
                              std::is_constructible<Variant, A&&>>>>                  \
    explicit T(A&& a) : v(std::forward<A>(a)) {}                                      \
    T(const T&);                                                                      \
    T(T&&) noexcept;                                                                  \
    T& operator=(const T&);                                                           \
    T& operator=(T&&) noexcept;                                                       \
    ~T()

#define QVR_TAGGED_UNION_DEFINE(T)           \
    T::T() noexcept = default;               \
    T::T(const T&) = default;                \
    T::T(T&&) noexcept = default;            \
    T& T::operator=(const T&) = default;     \
    T& T::operator=(T&&) noexcept = default; \
    T::~T() = default
