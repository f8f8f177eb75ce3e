#pragma once
// Allocation accounts: while a thread has one, every operator new on that thread is charged to
// it and every operator delete credits it, by what the allocator holds for the block
// (malloc_usable_size: the size asked and the allocator's rounding of it), and an allocation
// whose charge would take the account past its room is refused: `std::bad_alloc`, or null from
// the nothrow forms. Each block is credited exactly what it was charged, whichever delete frees it
// and whichever allocator the binary runs on, so that blocks that come and go leave the room as
// it was. A thread with none pays a thread-local load beside malloc and free.
//
// What is freed on the thread is credited whoever allocated it, so the live count is the
// thread's net growth while the account is its own; it goes below zero when the thread frees
// what it held before. Other threads' work is not charged.
//
// The replacement operators live in alloc_account.cpp beside the thread's account, so that every
// binary that reads or sets an account links them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::exe {

struct AllocAccount {
    // What the blocks allocated on the thread while this was its account hold, less what those
    // freed on it meanwhile held.
    int64_t live = 0;
    // The live bytes the account may reach.
    int64_t room = 0;
    // Whether an allocation that throws was refused (a nothrow one answers null and is not
    // counted here: its caller has a way on without the memory).
    bool refused = false;
    // While above zero, allocations are charged but never refused (NoRefusal).
    int32_t lenient = 0;
};

namespace detail {
// Defined beside the operators, which a binary that sets it links with it.
extern constinit thread_local AllocAccount* thread_account;
}  // namespace detail

// The account of this thread, or none.
inline AllocAccount* thread_account() noexcept {
    return detail::thread_account;
}
// Makes `account` (or none) this thread's account; answers the one it replaces.
inline AllocAccount* set_thread_account(AllocAccount* account) noexcept {
    AllocAccount* old = detail::thread_account;
    detail::thread_account = account;
    return old;
}

// While it lives, nothing allocated or freed on this thread is charged: for work that must not
// meet a refusal (a noexcept path that allocates) or that is not the account's to pay for.
class AccountPause {
  public:
    AccountPause() noexcept : saved_(set_thread_account(nullptr)) {}
    ~AccountPause() { set_thread_account(saved_); }
    AccountPause(const AccountPause&) = delete;
    AccountPause& operator=(const AccountPause&) = delete;

  private:
    AllocAccount* saved_;
};

// While it lives, what this thread allocates is still charged but never refused: for code that
// cannot fail, such as a destructor that takes a deep value apart with a work list of its own,
// where a throw would end the process.
class NoRefusal {
  public:
    NoRefusal() noexcept : account_(thread_account()) {
        if (account_ != nullptr) ++account_->lenient;
    }
    ~NoRefusal() {
        if (account_ != nullptr) --account_->lenient;
    }
    NoRefusal(const NoRefusal&) = delete;
    NoRefusal& operator=(const NoRefusal&) = delete;

  private:
    AllocAccount* account_;
};

// Room in `out` for `more` bytes past its end, grown as appends grow it: made before a library
// appends to `out` through a callback of ours (ICU's byte sinks), so that a refusal comes here and
// not while the library holds a buffer of its own, which it would leak (ICU converts into one
// past the 1 KiB on its stack). Only a thread with an account can meet a refusal.
inline void room_ahead(std::string& out, std::size_t more) {
    constexpr std::size_t kOnLibraryStack = 1024;
    if (more <= kOnLibraryStack || thread_account() == nullptr) [[likely]]
        return;
    if (out.capacity() - out.size() >= more) return;
    out.reserve(std::max(out.size() + more, 2 * out.capacity()));
}

// The most bytes of UTF-8 that `units` UTF-16 code units encode.
inline constexpr std::size_t utf8_bytes_at_most(std::size_t units) {
    return 3 * units;
}

}  // namespace engine::exe
