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

#include "engine/err/result.hpp"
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

namespace detail {
inline thread_local int64_t nested_left = Watch::kStride;
// The context of the built-in call running on this thread (CallScope).
inline thread_local const Context* call_context = nullptr;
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
class CallScope {
  public:
    explicit CallScope(const Context& ctx) : saved_(detail::call_context) {
        detail::call_context = &ctx;
    }
    ~CallScope() { detail::call_context = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    const Context* saved_;
};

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
