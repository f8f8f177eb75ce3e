#pragma once
// Allocation accounts: while a thread has one, every operator new on that thread is charged to
// it and every operator delete credits it, both by the bytes the allocator hands out, and the
// allocation that would take the account past its room is refused: `std::bad_alloc`, or null
// from the nothrow forms. A thread with none pays a thread-local load beside malloc and free.
//
// What is freed on the thread is credited whoever allocated it, so the live count is the
// thread's net growth while the account is its own; it goes below zero when the thread frees
// what it held before. Other threads' work is not charged.
//
// The replacement operators live in alloc_account.cpp with the functions below, so that every
// binary that sets an account links them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::exe {

struct AllocAccount {
    // Bytes allocated less bytes freed on the thread while this was its account.
    int64_t live = 0;
    // The live bytes the account may reach.
    int64_t room = 0;
    // Whether an allocation that throws was refused (a nothrow one answers null and is not
    // counted here: its caller has a way on without the memory).
    bool refused = false;
};

// The account of this thread, or none.
AllocAccount* thread_account() noexcept;
// Makes `account` (or none) this thread's account; answers the one it replaces.
AllocAccount* set_thread_account(AllocAccount* account) noexcept;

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

// Room in `out` for `more` bytes past its end, grown as appends grow it: made before a library
// appends to `out` through a callback of ours (ICU's byte sinks), so that the allocation, and its
// refusal, come here and not inside the library's frames, which are not written to unwind.
inline void room_ahead(std::string& out, std::size_t more) {
    if (out.capacity() - out.size() >= more) return;
    out.reserve(std::max(out.size() + more, 2 * out.capacity()));
}

// The most bytes of UTF-8 that `units` UTF-16 code units encode.
inline constexpr std::size_t utf8_bytes_at_most(std::size_t units) {
    return 3 * units;
}

}  // namespace engine::exe
