#pragma once
// Watch: how work that grows with its input keeps to its statement's deadline and cancel flag.
// It counts steps and looks at the context only once every `kStride` of them, so a step costs a
// counter, not a clock read. One watch serves one piece of work from start to end (a nested
// walk passes it down), so that many small pieces still add up to a look.

#include <algorithm>
#include <cstdint>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

class Watch {
  public:
    static constexpr int64_t kStride = int64_t{1} << 16;

    explicit Watch(const Context& ctx) : ctx_(ctx) {}
    // Counts `steps` done; `QueryTimedout` or `QueryCancelled` once the statement must stop.
    Status step(uint64_t steps = 1) {
        left_ -= static_cast<int64_t>(std::min<uint64_t>(steps, kStride));
        if (left_ > 0) [[likely]]
            return {};
        left_ = kStride;
        return ctx_.check_done();
    }
    // For a comparator, which cannot fail: false once the statement must stop, and from then
    // on, so the caller can cut the rest of its work short and report `check_done`.
    bool keep_going() {
        if (stopped_) return false;
        if (--left_ > 0) [[likely]]
            return true;
        left_ = kStride;
        stopped_ = !ctx_.is_ok();
        return !stopped_;
    }
    Status check_done() const { return ctx_.check_done(); }

  private:
    const Context& ctx_;
    int64_t left_ = kStride;
    bool stopped_ = false;
};

}  // namespace engine::sql
