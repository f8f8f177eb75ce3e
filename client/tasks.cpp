/*
 * Runs five periodic datastore operations, each in a coroutine on a strand of its own, until a
 * shared token is cancelled. The start step pairs the intervals and the operations by index, so
 * both must follow the order of the Task values. Each loop registers its timer with the token,
 * then alternates between waiting for its due time and running its operation. Cancelling sets the
 * flag first and interrupts the timers second, and a loop ends at its next look at the flag. The
 * end of a loop raises a signal that the join awaits, so the join comes after the cancel;
 * otherwise it waits on loops that are still going.
 */
#include "client/tasks.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "client/engine_call.hpp"
#include "client/signal.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"
#include "engine/ds/node_registry.hpp"
#include "engine/exe/task_failure.hpp"

namespace client::tasks {

namespace asio = boost::asio;
using engine::ds::Datastore;

Intervals Intervals::from(const Config& config) {
    Intervals out;
    if (config.node_membership_refresh_interval)
        out.node_membership_refresh = *config.node_membership_refresh_interval;
    if (config.node_membership_check_interval)
        out.node_membership_check = *config.node_membership_check_interval;
    if (config.node_membership_cleanup_interval)
        out.node_membership_cleanup = *config.node_membership_cleanup_interval;
    if (config.changefeed_gc_interval) out.changefeed_cleanup = *config.changefeed_gc_interval;
    return out;
}

milliseconds Intervals::of(Task t) const {
    switch (t) {
        case Task::NodeMembershipUpdate:
            return node_membership_refresh;
        case Task::NodeMembershipCheck:
            return node_membership_check;
        case Task::NodeMembershipCleanup:
            return node_membership_cleanup;
        case Task::ChangefeedCleanup:
            return changefeed_cleanup;
        // Leaves the switch for the return below it, which also gives a value outside the
        // enumeration a defined result.
        case Task::IndexCompaction:
            break;
    }
    return index_compaction;
}

namespace {

// Must be owned by a shared_ptr, because an interrupt takes a reference to the timer through
// shared_from_this.
class SteadyTimer final : public TaskTimer, public std::enable_shared_from_this<SteadyTimer> {
  public:
    explicit SteadyTimer(const asio::any_io_executor& strand) : strand_(strand), timer_(strand) {}

    Clock::time_point now() const override { return Clock::now(); }

    asio::awaitable<void> wait_until(Clock::time_point at) override {
        // Cancelling the asio timer ends only a wait that is already pending; this flag ends the
        // waits that begin after the interrupt.
        if (interrupted_) co_return;
        timer_.expires_at(at);
        // A cancelled wait reports an error code. It is caught here and dropped, so an interrupt
        // looks like a normal end and the caller has to look at its token and clock again.
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Through the strand, so the interrupt and the start of a wait never race.
    void interrupt() override {
        // The captured reference keeps the timer alive until the posted handler has run, even if
        // the task has ended by then.
        asio::post(strand_, [self = shared_from_this()] {
            self->interrupted_ = true;
            self->timer_.cancel();
        });
    }

  private:
    asio::any_io_executor strand_;
    asio::steady_timer timer_;
    bool interrupted_ = false;  // touched on the strand only
};

// A tick taken this much after it was due counts as late.
constexpr auto kLate = std::chrono::milliseconds(5);

// A tick taken up to 5 ms late keeps the original grid, so small delays do not add up. With an
// interval of 3000 and a tick due at 10000, taking it at 10004 gives 13000, while taking it at
// 10006 restarts the grid and gives 13006.
Clock::time_point next_due(Clock::time_point due, Clock::time_point taken, milliseconds interval) {
    return (taken > due + kLate ? taken : due) + interval;
}

// The status is discarded inside the call, so an operation that returns a failure does not end its
// task's loop; the next tick runs it again.
asio::awaitable<void> on_engine_dropped(std::function<engine::Status()> fn) {
    auto call = [fn = std::move(fn)] {
        (void)fn();
        return true;
    };
    // Named before the await: gcc 12 may destroy a temporary of the await expression twice.
    auto running = on_engine(std::move(call));
    co_await std::move(running);
}

}  // namespace

std::shared_ptr<TaskTimer> steady_timer(const asio::any_io_executor& strand) {
    return std::make_shared<SteadyTimer>(strand);
}

// Shared by all copies of a token. The mutex guards both the flag and the list, and the list holds
// a reference to each watched timer until the cancel.
struct CancelToken::State {
    std::mutex m;
    bool cancelled = false;
    std::vector<std::shared_ptr<TaskTimer>> timers;
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}

bool CancelToken::cancelled() const {
    std::lock_guard lock(s_->m);
    return s_->cancelled;
}

void CancelToken::cancel() const {
    std::vector<std::shared_ptr<TaskTimer>> timers;
    {
        std::lock_guard lock(s_->m);
        s_->cancelled = true;
        // The list is taken out under the lock and the timers are interrupted after it is
        // released, so no timer code runs with the mutex held. A second cancel finds the list
        // empty.
        timers.swap(s_->timers);
    }
    for (const auto& t : timers) t->interrupt();
}

void CancelToken::watch(std::shared_ptr<TaskTimer> timer) const {
    {
        std::lock_guard lock(s_->m);
        // Testing the flag and adding the timer under one lock leaves no gap in which a cancel
        // could miss the timer.
        if (!s_->cancelled) {
            s_->timers.push_back(std::move(timer));
            return;
        }
    }
    timer->interrupt();
}

Operations datastore_operations(std::shared_ptr<const Datastore> ds, const Intervals& intervals) {
    using Fn = std::function<engine::Status()>;
    // Called inside the operations, not here, so each run begins a transaction of its own. The
    // captured pointer keeps the datastore alive as long as the operations exist.
    auto nodes = [ds] { return engine::ds::NodeRegistry(ds->transaction_begin()); };
    const auto compaction = engine::sql::Duration::from_millis(
        static_cast<uint64_t>(intervals.index_compaction.count()));
    const std::array<Fn, kTaskCount> fns = {
        Fn([ds, nodes] { return nodes().update_node(ds->id()); }),
        Fn([nodes] { return nodes().expire_nodes(); }),
        Fn([nodes] { return nodes().remove_nodes(); }),
        Fn([ds] { return engine::ds::changefeed_process(*ds); }),
        Fn([ds, compaction] { return engine::ds::index_compaction(*ds, compaction); }),
    };
    Operations ops;
    for (size_t i = 0; i < kTaskCount; ++i)
        ops[i] = [fn = fns[i]] { return on_engine_dropped(fn); };
    return ops;
}

asio::awaitable<void> run_task(std::shared_ptr<TaskTimer> timer, CancelToken token,
                               milliseconds interval, Operation op) {
    // Done before the first look at the token: a cancel that came earlier interrupts the timer at
    // once, and a later one finds it in the list.
    token.watch(timer);
    // A zero interval would run the operation back to back without ever yielding the strand.
    interval = std::max(interval, milliseconds(1));
    // The first tick is due at once and runs nothing.
    Clock::time_point due = next_due(timer->now(), timer->now(), interval);
    for (;;) {
        if (token.cancelled()) co_return;
        if (timer->now() < due) {
            auto waiting = timer->wait_until(due);
            co_await std::move(waiting);
            // The end of a wait proves nothing by itself, so the token and the clock are both read
            // again. As the flag is set before the interrupt, an interrupted timer leads to the
            // exit and not to a busy loop.
            continue;
        }
        // Set before the operation runs, so its duration counts towards the interval. With 3000,
        // an operation begun at 3000 that takes 4000 ends at 7000; the tick due at 6000 is then
        // taken late and the next is due at 10000.
        due = next_due(due, timer->now(), interval);
        auto running = op();
        co_await std::move(running);
    }
}

struct BackgroundTasks::Done {
    Signal signal;
};

// Each wait uses up its signal, so this can complete only once per start. A task that ended
// earlier has left its signal raised. The object must outlive the coroutine, which reads its list.
asio::awaitable<void> BackgroundTasks::join() {
    for (const auto& d : done_) co_await d->signal.async_wait(asio::use_awaitable);
}

BackgroundTasks start(const asio::any_io_executor& ex, const Intervals& intervals,
                      const CancelToken& token, Operations ops, const TimerFactory& make_timer) {
    BackgroundTasks out;
    for (size_t i = 0; i < kTaskCount; ++i) {
        // The timer and the coroutine share this strand, which is what keeps a timer's interrupt
        // and its waits apart.
        auto strand = asio::make_strand(ex);
        auto done = std::make_shared<BackgroundTasks::Done>();
        auto body = run_task(make_timer(strand), token, intervals.of(static_cast<Task>(i)),
                             std::move(ops[i]));
        // Runs when the loop returns and also when it throws, so a failed task still raises its
        // signal and cannot hold up the join.
        asio::co_spawn(strand, std::move(body), [done](std::exception_ptr failure) {
            engine::exe::report_task_failure("A background task of the database client", failure,
                                             "it has stopped");
            done->signal.raise();
        });
        out.done_.push_back(std::move(done));
    }
    return out;
}

}  // namespace client::tasks
