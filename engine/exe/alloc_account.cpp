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

// Alignments malloc gives every block; a stricter one goes to posix_memalign.
constexpr bool plainly_aligned(std::size_t align) {
    return align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

void* raw(std::size_t n, std::size_t align) noexcept {
    if (n == 0) n = 1;
    if (plainly_aligned(align)) return std::malloc(n);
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

// What a block is charged when made and credited when freed: what the allocator holds for it
// (its size class under jemalloc, its chunk under glibc, the size asked under the sanitizer).
// The block tells it to whichever delete frees it. Charged the size asked instead, a block freed
// by an unsized delete, which knows only the block, would be credited its size class's slack
// too, and the room would grow with every one.
inline int64_t held(void* p) noexcept {
    return static_cast<int64_t>(::malloc_usable_size(p));
}

// jemalloc's, in a binary that runs on it; null under glibc's malloc and the sanitizer's.
extern "C" std::size_t nallocx(std::size_t size, int flags) noexcept __attribute__((weak));

// What a block of `n` bytes at `align` holds, told by jemalloc from its size classes before the
// block is made: the same as `held` by its contract, without the look-up of the block, which
// costs an allocation-heavy call a few percent. 0 under another allocator, which tells it only
// from the block.
inline int64_t held_ahead(std::size_t n, std::size_t align) noexcept {
    if (nallocx == nullptr) return 0;
    const int lg_align = plainly_aligned(align) ? 0 : __builtin_ctzll(align);
    return static_cast<int64_t>(nallocx(n == 0 ? 1 : n, lg_align));
}

[[gnu::cold]] void* refuse(AllocAccount& a, bool nothrow) {
    if (nothrow) return nullptr;
    a.refused = true;
    throw std::bad_alloc();
}

// What the account may still take. Wide, since the live count goes below zero when the thread
// frees what it held before, and a room as large as its type holds less such a count does not
// fit the type.
inline __int128 left_of(const AllocAccount& a) noexcept {
    return static_cast<__int128>(a.room) - a.live;
}

// A block is refused when its charge would take the account past its room, so that an account
// never holds more than its room. Known ahead, the charge is weighed before the block is made;
// otherwise the size asked, the least a block holds, is, and the block made is refused and freed
// at once if what it holds passes the room.
[[gnu::noinline]] void* charged(AllocAccount& a, std::size_t n, std::size_t align, bool nothrow) {
    const int64_t ahead = held_ahead(n, align);
    const uint64_t least = ahead != 0 ? static_cast<uint64_t>(ahead) : n;
    if (static_cast<__int128>(least) > left_of(a) && a.lenient == 0) return refuse(a, nothrow);
    void* p = plain(n, align, nothrow);
    if (p == nullptr) return nullptr;
    const int64_t charge = ahead != 0 ? ahead : held(p);
    // Also where a new-handler charged this account meanwhile.
    if (charge > left_of(a) && a.lenient == 0) [[unlikely]] {
        std::free(p);
        return refuse(a, nothrow);
    }
    a.live += charge;
    return p;
}

inline void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        return charged(*a, n, align, nothrow);
    return plain(n, align, nothrow);
}

// Sized or not, a delete credits what the block holds, as its new charged. Out of line, so that
// a thread without an account frees with no more than a look at its account.
[[gnu::noinline]] void charged_free(AllocAccount& a, void* p) noexcept {
    a.live -= held(p);
    std::free(p);
}
[[gnu::noinline]] void charged_free(AllocAccount& a, void* p, std::size_t n,
                                    std::size_t align) noexcept {
    const int64_t ahead = held_ahead(n, align);
    a.live -= ahead != 0 ? ahead : held(p);
    std::free(p);
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        return charged_free(*a, p);
    std::free(p);
}

inline void release(void* p, std::size_t n, std::size_t align) noexcept {
    if (p == nullptr) return;
    if (AllocAccount* a = detail::thread_account) [[unlikely]]
        return charged_free(*a, p, n, align);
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
    release(p, n, kPlainAlign);
}
void operator delete[](void* p, std::size_t n) noexcept {
    release(p, n, kPlainAlign);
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
void operator delete(void* p, std::size_t n, std::align_val_t al) noexcept {
    release(p, n, static_cast<std::size_t>(al));
}
void operator delete[](void* p, std::size_t n, std::align_val_t al) noexcept {
    release(p, n, static_cast<std::size_t>(al));
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
