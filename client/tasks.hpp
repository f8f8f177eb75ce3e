#pragma once
// The local engine's background maintenance: five tasks, each waking on its own interval to run
// one datastore operation and drop its outcome. The router task starts them after start-up and,
// at shutdown, cancels their shared token and waits for them in start order.
//
// A task's first tick is due at once and taken without an operation, so the first operation
// runs one interval after the start. A late tick is taken at once and the next one is due a full
// interval later; missed ticks are not made up. The token is tested before every wait and wins
// over a tick that is due at the same time; it is not watched while an operation runs.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "client/config.hpp"

namespace engine::ds {
class Datastore;
}

namespace client::tasks {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// In start order.
enum class Task : uint8_t {
    NodeMembershipUpdate,
    NodeMembershipCheck,
    NodeMembershipCleanup,
    ChangefeedCleanup,
    IndexCompaction,
};
inline constexpr size_t kTaskCount = 5;

struct Intervals {
    milliseconds node_membership_refresh{3'000};
    milliseconds node_membership_check{15'000};
    milliseconds node_membership_cleanup{300'000};
    milliseconds changefeed_cleanup{10'000};
    // Not configurable.
    milliseconds index_compaction{5'000};

    // The defaults, with each of the first four replaced by the configuration's when it is set.
    static Intervals from(const Config& config);
    milliseconds of(Task t) const;
};

// What a task waits on: its clock, and a wait that an interrupt cuts short. An interrupt is
// final: the pending wait and every later one end at once. Tests put a hand-driven clock here.
class TaskTimer {
  public:
    virtual ~TaskTimer() = default;
    virtual Clock::time_point now() const = 0;
    // Completes at `at` at the earliest, unless interrupted. Run only from the task's own
    // coroutine, one wait at a time.
    virtual boost::asio::awaitable<void> wait_until(Clock::time_point at) = 0;
    // Any thread; never waits.
    virtual void interrupt() = 0;
};

// The real clock, on the task's strand (the task's coroutine must run on that strand).
std::shared_ptr<TaskTimer> steady_timer(const boost::asio::any_io_executor& strand);
using TimerFactory =
    std::function<std::shared_ptr<TaskTimer>(const boost::asio::any_io_executor& strand)>;

// The token that the router task cancels once and all five tasks watch.
class CancelToken {
  public:
    CancelToken();
    bool cancelled() const;
    // Sets the token and interrupts every timer watching it.
    void cancel() const;
    // `timer` is interrupted on cancel (at once when the token is cancelled already).
    void watch(std::shared_ptr<TaskTimer> timer) const;

  private:
    struct State;
    std::shared_ptr<State> s_;
};

// One run of a task's operation, its outcome dropped.
using Operation = std::function<boost::asio::awaitable<void>()>;
using Operations = std::array<Operation, kTaskCount>;

// The datastore's five operations, each run on an engine thread.
Operations datastore_operations(std::shared_ptr<const engine::ds::Datastore> ds,
                                const Intervals& intervals);

// The loop of one task. An interval below 1 ms counts as 1 ms.
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskTimer> timer, CancelToken token,
                                      milliseconds interval, Operation op);

// The five tasks once started; `join` waits for them, one after the other in start order.
class BackgroundTasks {
  public:
    boost::asio::awaitable<void> join();

  private:
    friend BackgroundTasks start(const boost::asio::any_io_executor&, const Intervals&,
                                 const CancelToken&, Operations, const TimerFactory&);
    struct Done;
    std::vector<std::shared_ptr<Done>> done_;
};

// Starts the five tasks in order, each as a coroutine of its own on a strand of `ex`.
BackgroundTasks start(const boost::asio::any_io_executor& ex, const Intervals& intervals,
                      const CancelToken& token, Operations ops,
                      const TimerFactory& make_timer = steady_timer);

}  // namespace client::tasks
