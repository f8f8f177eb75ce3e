#include "engine/exe/alloc_account.hpp"

#include <malloc.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// The global operator new and delete of every binary that links this file. They take memory
// from malloc, as the standard library's own do; under the sanitizer's build they do too, so
// that its malloc checks every block and the refusals unwind under its eye (what it no longer
// tells is a block freed by the wrong one of delete and free).

namespace engine::exe {

constinit thread_local AllocAccount* detail::thread_account = nullptr;

namespace {

void* raw(std::size_t n, std::size_t align) noexcept {
    if (n == 0) n = 1;
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(n);
    void* p = nullptr;
    return ::posix_memalign(&p, align, n) == 0 ? p : nullptr;
}

// The new-handler while it can make room, as the standard's operator new calls it.
[[gnu::noinline]] void* plain_slow(std::size_t n, std::size_t align, bool nothrow) {
    for (;;) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
        if (!nothrow) {
            handler();
        } else {
            try {
                handler();
            } catch (...) {
                return nullptr;
            }
        }
        if (void* p = raw(n, align)) return p;
    }
}

inline void* plain(std::size_t n, std::size_t align, bool nothrow) {
    if (void* p = raw(n, align)) [[likely]]
        return p;
    return plain_slow(n, align, nothrow);
}

[[gnu::noinline]] void* charged(AllocAccount& a, std::size_t n, std::size_t align, bool nothrow) {
    const int64_t left = a.room - a.live;
    if ((left < 0 || n > static_cast<uint64_t>(left)) && a.lenient == 0) {
        if (nothrow) return nullptr;
        a.refused = true;
        throw std::bad_alloc();
    }
    void* p = plain(n, align, nothrow);
    if (p != nullptr) a.live += static_cast<int64_t>(n);
    return p;
}

inline void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        return charged(*a, n, align, nothrow);
    return plain(n, align, nothrow);
}

// A sized delete credits the size its new was charged; an unsized one what the allocator says
// the block holds, at most its slack more (rare: the compiler sizes the deletes it can).
inline void release(void* p) noexcept {
    if (p == nullptr) return;
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        a->live -= static_cast<int64_t>(::malloc_usable_size(p));
    std::free(p);
}

inline void release(void* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        a->live -= static_cast<int64_t>(n);
    std::free(p);
}

}  // namespace

}  // namespace engine::exe

// A function's static, or any one-time state made on first use, is the process's whichever call
// reaches it first: its initialiser runs with no account, so that no call pays for the tables it
// leaves behind or meets a refusal in them, and an initialiser refused once is not tried again by
// every later call. The linker hands these guards of every static here (--wrap, set beside this
// library); initialisers nest, and the account comes back when the outermost one ends.
namespace {
constinit thread_local int g_static_depth = 0;
constinit thread_local engine::exe::AllocAccount* g_static_saved = nullptr;

void static_done() noexcept {
    if (--g_static_depth == 0) engine::exe::set_thread_account(g_static_saved);
}
}  // namespace

extern "C" {
int __real___cxa_guard_acquire(uint64_t* guard);
void __real___cxa_guard_release(uint64_t* guard) noexcept;
void __real___cxa_guard_abort(uint64_t* guard) noexcept;

int __wrap___cxa_guard_acquire(uint64_t* guard) {
    const int first = __real___cxa_guard_acquire(guard);
    if (first != 0 && g_static_depth++ == 0)
        g_static_saved = engine::exe::set_thread_account(nullptr);
    return first;
}
void __wrap___cxa_guard_release(uint64_t* guard) noexcept {
    static_done();
    __real___cxa_guard_release(guard);
}
void __wrap___cxa_guard_abort(uint64_t* guard) noexcept {
    static_done();
    __real___cxa_guard_abort(guard);
}
}

using engine::exe::allocate;
using engine::exe::release;

namespace {
constexpr std::size_t kPlainAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

void* operator new(std::size_t n) {
    return allocate(n, kPlainAlign, false);
}
void* operator new[](std::size_t n) {
    return allocate(n, kPlainAlign, false);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kPlainAlign, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kPlainAlign, true);
}
void* operator new(std::size_t n, std::align_val_t al) {
    return allocate(n, static_cast<std::size_t>(al), false);
}
void* operator new[](std::size_t n, std::align_val_t al) {
    return allocate(n, static_cast<std::size_t>(al), false);
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(al), true);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(al), true);
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t n) noexcept {
    release(p, n);
}
void operator delete[](void* p, std::size_t n) noexcept {
    release(p, n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t n, std::align_val_t) noexcept {
    release(p, n);
}
void operator delete[](void* p, std::size_t n, std::align_val_t) noexcept {
    release(p, n);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
