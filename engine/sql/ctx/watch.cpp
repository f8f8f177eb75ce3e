/*
 * Charges what a built-in call allocates to its statement. Opening the outermost scope works out
 * the room left and installs the account on the thread; closing it puts the previous thread
 * account back and adds the call's share to the statement's built count.
 */
#include "engine/sql/ctx/watch.hpp"

#include <algorithm>
#include <limits>

#include "engine/cnf/settings.hpp"

namespace engine::sql {

namespace {

// Saturates: a wrapped total would look small and grant room already used up.
uint64_t sum(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

}  // namespace

void CallScope::open(const Context& ctx) {
    StatementBytes* count = ctx.statement_bytes();
    // Outside a statement nothing bounds what a call builds but its own limit.
    if (count == nullptr) return;
    const uint64_t limit = cnf::STATEMENT_OUTPUT_LIMIT();
    const uint64_t used = sum(count->built.load(std::memory_order_relaxed),
                              count->held.load(std::memory_order_relaxed));
    // With a limit of 100, 70 built and 40 held, the room is 0, not a wrapped huge number.
    const uint64_t room = used < limit ? limit - used : 0;
    account_.room = static_cast<int64_t>(
        std::min<uint64_t>(room, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    account_.count = count;
    owned_ = Owned::Own;
    detail::call_account = &account_;
    saved_thread_ = exe::set_thread_account(&account_);
}

CallScope::CallScope(const Context& ctx, CallAccount* account) : saved_(detail::call_context) {
    detail::call_context = &ctx;
    // With an account already in place `owned_` stays No, so the destructor restores only the
    // context.
    if (account == nullptr || detail::call_account != nullptr) return;
    owned_ = Owned::Adopted;
    detail::call_account = account;
    saved_thread_ = exe::set_thread_account(account);
}

void CallScope::close() noexcept {
    exe::set_thread_account(saved_thread_);
    detail::call_account = nullptr;
    // An adopted account is counted by the scope that opened it; adding it here would count it
    // twice.
    if (owned_ != Owned::Own) return;
    // The answer stays when the call ends: it is what the record at hand built, once.
    const uint64_t left = account_.live > 0 ? static_cast<uint64_t>(account_.live) : 0;
    if (const uint64_t built = std::max(left, account_.claimed); built != 0)
        account_.count->built.fetch_add(built, std::memory_order_relaxed);
}

}  // namespace engine::sql
