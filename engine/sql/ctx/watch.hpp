#pragma once
// Watch: how work that grows with its input meets its statement's deadline and cancel flag.
// Each step costs a counter; the context (a walk to the root and a clock read) is looked at
// once the steps done since the last look reach `kStride`. A step that costs much (a search
// over a long text, a call of a function) counts for more, so that the look comes in time.
//
// A loop keeps a `Watch` of its own. Work that nests instead of looping (calls of functions
// and closures, the entries of blocks, a recursion that has no loop to count in) goes through
// `watch_nested`, whose count lives on the thread across frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <new>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/exe/alloc_account.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

class Watch {
  public:
    static constexpr int64_t kStride = int64_t{1} << 16;

    explicit Watch(const Context& ctx) : ctx_(&ctx) {}
    // A watch that never stops: for work that runs outside any statement.
    Watch() = default;
    // Counts `steps` done; `QueryTimedout` or `QueryCancelled` once the statement must stop.
    Status step(uint64_t steps = 1) {
        if (!count(steps)) [[likely]]
            return {};
        return check_done();
    }
    // For work that cannot fail on its way (a comparator, a diff): false once the statement
    // must stop, and from then on, so the caller can cut the rest of its work short and report
    // `check_done`.
    bool keep_going(uint64_t steps = 1) {
        if (stopped_) return false;
        if (!count(steps)) [[likely]]
            return true;
        stopped_ = ctx_ != nullptr && !ctx_->is_ok();
        return !stopped_;
    }
    // Whether `keep_going` has answered false.
    bool stopped() const { return stopped_; }
    // The statement's error once `keep_going` has answered false; none before.
    Status stop_status() const { return stopped_ ? check_done() : Status{}; }
    Status check_done() const { return ctx_ != nullptr ? ctx_->check_done() : Status{}; }
    // The statement watched, or none.
    const Context* context() const { return ctx_; }

  private:
    // Whether the steps reach the stride, which starts again then.
    bool count(uint64_t steps) {
        left_ -= static_cast<int64_t>(std::min<uint64_t>(steps, kStride));
        if (left_ > 0) [[likely]]
            return false;
        left_ = kStride;
        return true;
    }

    const Context* ctx_ = nullptr;
    int64_t left_ = kStride;
    bool stopped_ = false;
};

// What a walk over a text counts: a step for every so many bytes read.
inline constexpr uint64_t kTextBytesPerStep = 64;

// A long text is read in blocks of this many bytes, a step of the watch for each; a text of one
// block or less is read at once, without a watch.
inline constexpr size_t kTextBlock = size_t{1} << 16;

// The looks of a loop that reads a long text by position, where the loop cannot be cut into
// blocks (a parse): a step of `watch` for each block read, none within the first.
class TextLooks {
  public:
    explicit TextLooks(Watch* watch) : watch_(watch) {}
    // Whether the reading, come to `at`, may go on; false once the statement must stop.
    bool keep_going(size_t at) {
        if (at < next_) [[likely]]
            return true;
        next_ = at + kTextBlock;
        return watch_ == nullptr || watch_->keep_going(1 + kTextBlock / kTextBytesPerStep);
    }

  private:
    Watch* watch_;
    size_t next_ = kTextBlock;
};

// The same for a text of one block or less, which never comes to a look.
struct NoTextLooks {
    static constexpr bool keep_going(size_t) { return true; }
};

// Runs `parse` with the looks of `watch` over a long text, and with none over a short one or
// without a watch.
template <typename Parse>
auto with_text_looks(size_t size, Watch* watch, Parse&& parse) {
    if (watch == nullptr || size <= kTextBlock) [[likely]] {
        NoTextLooks none;
        return parse(none);
    }
    TextLooks looks(watch);
    return parse(looks);
}

// The reason a parse gives once its `TextLooks` answer false.
inline constexpr std::string_view kTextLooksStopped = "stopped";

// What a regex search counts: a step for every byte it may read. A pattern whose automaton
// grows too large is run by simulating its threads, a few megabytes a second, so that a look
// comes within a search of some kilobytes whatever the pattern.
inline constexpr uint64_t regex_steps(size_t bytes) {
    return 1 + static_cast<uint64_t>(bytes);
}

// Whether `e` is what a watch answers once its statement must stop: passed on as it is, never
// reworded as the failure of the step it stopped.
inline bool stops_statement(const Error& e) {
    return e.is(ErrorKind::QueryTimedout) || e.is(ErrorKind::QueryCancelled);
}

// What one call of a function or closure, or one entry of a block, counts for: with the
// argument and context set-up each costs, a look every few hundred of them.
inline constexpr uint64_t kNestedStep = uint64_t{1} << 8;

// What one built-in call, with the calls it makes, allocates on its thread (exe::AllocAccount),
// with the statement whose bound it is charged to. Its room is what the statement may still
// build when the call starts: NIMBRAL_STATEMENT_OUTPUT_LIMIT less what the record at hand built
// and what the statement's stores hold; an allocation past it is refused, and the call answers
// `QueryBeyondMemoryThreshold`.
struct CallAccount : exe::AllocAccount {
    StatementBytes* count = nullptr;
    // What the call's built-ins said they would build (fnc::limit_output) before building it.
    uint64_t claimed = 0;
};

namespace detail {
inline thread_local int64_t nested_left = Watch::kStride;
// The context of the built-in call running on this thread (CallScope).
inline thread_local const Context* call_context = nullptr;
// The account of the outermost of those calls, while it is charged.
inline thread_local CallAccount* call_account = nullptr;
}  // namespace detail

// Counts `steps` of nested work on this thread; `QueryTimedout` or `QueryCancelled` once the
// statement of `ctx` must stop.
inline Status watch_nested(const Context& ctx, uint64_t steps = kNestedStep) {
    int64_t& left = detail::nested_left;
    left -= static_cast<int64_t>(std::min<uint64_t>(steps, Watch::kStride));
    if (left > 0) [[likely]]
        return {};
    left = Watch::kStride;
    return ctx.check_done();
}

// While it lives, the work on this thread is a built-in's call in `ctx`: its body and the
// helpers bodies share (conversions of arguments, walks over characters, texts and arrays built)
// reach the statement's watch through `call_watch` without being handed the context.
//
// The outermost scope of a statement's call also charges what the thread allocates meanwhile to
// a CallAccount, and when it ends adds what the call left live (its answer), or what it claimed
// if more, to what the record at hand built. Calls it makes share its account.
class CallScope {
  public:
    explicit CallScope(const Context& ctx) : saved_(detail::call_context) {
        detail::call_context = &ctx;
        if (detail::call_account == nullptr) open(ctx);
    }
    // The same call carried on on another thread (a parse handed to an engine thread), charged
    // to the account of the thread it came from, `account` (or none), which waits meanwhile.
    CallScope(const Context& ctx, CallAccount* account);
    ~CallScope() {
        if (owned_ != Owned::No) close();
        detail::call_context = saved_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // What `call()` answers in a scope of `ctx`, or `QueryBeyondMemoryThreshold` when an
    // allocation of the call was refused and the call went on without it (a library that caught
    // the refusal and answered otherwise).
    template <typename F>
    static auto run(const Context& ctx, F& call) -> decltype(call()) {
        const CallScope scope(ctx);
        auto r = call();
        if (scope.refused()) [[unlikely]]
            if (r || !stops_statement(r.error())) r = Error(ErrorKind::QueryBeyondMemoryThreshold);
        return r;
    }

  private:
    enum class Owned : uint8_t { No, Own, Adopted };
    void open(const Context& ctx);
    void close() noexcept;
    bool refused() const {
        return owned_ == Owned::Own
                   ? account_.refused
                   : detail::call_account != nullptr && detail::call_account->refused;
    }

    const Context* saved_;
    Owned owned_ = Owned::No;
    // The thread's account before this one's (none, but where a caller keeps one of its own).
    exe::AllocAccount* saved_thread_ = nullptr;
    CallAccount account_;
};

// Runs `call` as a built-in's call in `ctx` (CallScope) and answers what it answers. An
// allocation past what the statement may still build is refused by a throw: what the call had
// built is freed as it unwinds, and the call answers `QueryBeyondMemoryThreshold` alone.
template <typename F>
auto run_charged(const Context& ctx, F&& call) -> decltype(call()) {
    try {
        return CallScope::run(ctx, call);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::QueryBeyondMemoryThreshold);
    }
}

// While it lives, what this thread allocates is charged to no built-in call: the body of a
// closure a built-in calls is the statement's own work, whose calls are charged each on its own.
class CallAccountPause {
  public:
    CallAccountPause() noexcept : saved_(std::exchange(detail::call_account, nullptr)) {}
    ~CallAccountPause() { detail::call_account = saved_; }
    CallAccountPause(const CallAccountPause&) = delete;
    CallAccountPause& operator=(const CallAccountPause&) = delete;

  private:
    CallAccount* saved_;
    exe::AccountPause thread_;
};

// The account the built-in calls on this thread are charged to, or none.
inline CallAccount* call_account() {
    return detail::call_account;
}

// The context of the built-in call running on this thread, or none.
inline const Context* call_context() {
    return detail::call_context;
}

// A watch over the statement of the built-in call running on this thread; outside any, one that
// never stops.
inline Watch call_watch() {
    const Context* ctx = detail::call_context;
    return ctx != nullptr ? Watch(*ctx) : Watch();
}

}  // namespace engine::sql
