// The background tasks' schedule on a hand-driven clock: when each operation runs, what a late
// tick does, and how cancellation ends the tasks.

#include "client/tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "client/channel.hpp"

namespace {

namespace asio = boost::asio;
using client::tasks::Clock;
using client::tasks::Intervals;
using client::tasks::Task;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the background tasks on a simulated clock, so that minutes of schedule pass without real
// waiting. Each task gets a timer that parks its completion handler and registers with the clock;
// advancing the clock completes the waits that are due, and polling the io_context then runs the
// resumed tasks. The operations only record the second at which they ran, plus an optional hook
// through which a test moves the clock or cancels. A test therefore alternates between moving time
// and polling, and finally compares the recorded seconds.
class ManualTimer;

// Time moves only when the test says so; waits whose time has come complete then.
class ManualClock {
  public:
    Clock::time_point now() const { return now_; }
    void advance(Clock::duration d);
    // The clock does not own the timers. One is listed only while it waits, and it removes itself
    // on waking or destruction.
    void add(ManualTimer* t) { waiting_.push_back(t); }
    // Removing a timer that is not listed does nothing, so waking and destruction may both call
    // this.
    void remove(ManualTimer* t) { std::erase(waiting_, t); }

  private:
    // Starts at the clock's epoch, which lets the fixture read elapsed seconds directly from the
    // time since epoch.
    Clock::time_point now_{};
    std::vector<ManualTimer*> waiting_;
};

class ManualTimer final : public client::tasks::TaskTimer {
  public:
    explicit ManualTimer(ManualClock& clock) : clock_(clock) {}
    ~ManualTimer() override { clock_.remove(this); }

    Clock::time_point now() const override { return clock_.now(); }
    // After an interrupt it returns without suspending. Otherwise it always parks, even for a time
    // already reached, until the next advance or interrupt.
    asio::awaitable<void> wait_until(Clock::time_point at) override {
        if (interrupted_) co_return;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, at](auto handler) {
                pending_.emplace(std::move(handler));
                at_ = at;
                clock_.add(this);
            },
            asio::use_awaitable);
    }
    void interrupt() override {
        // The flag stays set, so an interrupt that comes before a wait is not lost.
        interrupted_ = true;
        wake();
    }
    // Completes the pending wait when its time has come.
    void tick() {
        if (pending_ && clock_.now() >= at_) wake();
    }

  private:
    void wake() {
        clock_.remove(this);
        if (!pending_) return;
        // The handler is moved out and `pending_` cleared before the call, because the resumed
        // task may wait on this same timer again. Nothing touches the timer after the call.
        auto h = std::move(*pending_);
        pending_.reset();
        std::move(h)();
    }

    ManualClock& clock_;
    bool interrupted_ = false;
    Clock::time_point at_{};
    std::optional<client::detail::Waiter<void()>> pending_;
};

void ManualClock::advance(Clock::duration d) {
    now_ += d;
    // Iterates over a copy, since waking a timer erases it from `waiting_` and a resumed task may
    // add itself again.
    const auto due = waiting_;
    for (ManualTimer* t : due) t->tick();
}

// The five tasks over recording operations, on one thread: each step moves the clock and runs
// everything that became ready.
class Schedule : public testing::Test {
  protected:
    using Hook = std::function<void(Task, long)>;

    void start(const Intervals& intervals, Hook hook = {}) {
        hook_ = std::move(hook);
        client::tasks::Operations ops;
        // The position in `ops` is the task's enum value, so casting the index back names the task
        // that ran.
        for (size_t i = 0; i < client::tasks::kTaskCount; ++i)
            ops[i] = [this, i] { return record(static_cast<Task>(i)); };
        tasks_ = client::tasks::start(
            io_.get_executor(), intervals, token_, std::move(ops),
            [this](const asio::any_io_executor&) { return std::make_shared<ManualTimer>(clock_); });
        asio::co_spawn(io_, join(), asio::detached);
        // Brings the tasks to their first waits, so that the first advance finds their timers
        // registered.
        io_.poll();
    }
    // Moves the clock a second at a time until `until` seconds have passed since the start.
    void run_until(long until) {
        // One-second steps hit each whole-second interval exactly. Polling returns when nothing is
        // ready, whereas `run` would block on the waiting tasks. Time a hook adds counts too,
        // because the loop rereads the clock.
        while (elapsed() < until) {
            clock_.advance(seconds(1));
            io_.poll();
        }
    }
    long elapsed() const {
        return std::chrono::duration_cast<seconds>(clock_.now().time_since_epoch()).count();
    }
    void cancel_and_finish() {
        token_.cancel();
        // Returns only when no work is left, so a task that ignored the cancel would hang the test
        // here.
        io_.run();
    }

    asio::awaitable<void> record(Task t) {
        // The time is noted before the hook, so a run whose hook moves the clock is recorded at
        // its start.
        runs_[t].push_back(elapsed());
        if (hook_) hook_(t, elapsed());
        co_return;
    }
    asio::awaitable<void> join() {
        co_await tasks_.join();
        joined_ = true;
    }

    // Every multiple of `interval` seconds up to `until`.
    static std::vector<long> multiples(long interval, long until) {
        // `until` is included: multiples(3, 10) gives 3, 6, 9 and multiples(15, 300) ends with
        // 300.
        std::vector<long> out;
        for (long t = interval; t <= until; t += interval) out.push_back(t);
        return out;
    }

    asio::io_context io_;
    // Destroyed before `io_`, yet the timers refer to it, so each scheduling test cancels the
    // tasks and drains `io_` before returning.
    ManualClock clock_;
    client::tasks::CancelToken token_;
    client::tasks::BackgroundTasks tasks_;
    Hook hook_;
    // Indexing an absent task inserts an empty list, so tests that compare the whole map do not
    // index it first.
    std::map<Task, std::vector<long>> runs_;
    bool joined_ = false;
};

TEST(Intervals, DefaultsAndConfiguredReplacements) {
    const Intervals defaults = Intervals::from(client::Config{});
    EXPECT_EQ(defaults.of(Task::NodeMembershipUpdate), seconds(3));
    EXPECT_EQ(defaults.of(Task::NodeMembershipCheck), seconds(15));
    EXPECT_EQ(defaults.of(Task::NodeMembershipCleanup), seconds(300));
    EXPECT_EQ(defaults.of(Task::ChangefeedCleanup), seconds(10));
    EXPECT_EQ(defaults.of(Task::IndexCompaction), seconds(5));

    client::Config config;
    // One configured interval replaces its own default and leaves the others alone.
    config.node_membership_check_interval = seconds(1);
    const Intervals one = Intervals::from(config);
    EXPECT_EQ(one.of(Task::NodeMembershipCheck), seconds(1));
    EXPECT_EQ(one.of(Task::NodeMembershipUpdate), seconds(3));
    EXPECT_EQ(one.of(Task::NodeMembershipCleanup), seconds(300));
    EXPECT_EQ(one.of(Task::ChangefeedCleanup), seconds(10));

    config.node_membership_refresh_interval = milliseconds(1500);
    config.node_membership_cleanup_interval = seconds(60);
    config.changefeed_gc_interval = seconds(2);
    const Intervals all = Intervals::from(config);
    // A fraction of a second survives and is not rounded to whole seconds.
    EXPECT_EQ(all.of(Task::NodeMembershipUpdate), milliseconds(1500));
    EXPECT_EQ(all.of(Task::NodeMembershipCleanup), seconds(60));
    EXPECT_EQ(all.of(Task::ChangefeedCleanup), seconds(2));
    EXPECT_EQ(all.of(Task::IndexCompaction), seconds(5));
}

TEST_F(Schedule, EachOperationFirstRunsOneIntervalAfterTheStartThenOnEveryMultiple) {
    start(Intervals{});
    EXPECT_TRUE(runs_.empty());
    run_until(300);
    EXPECT_EQ(runs_[Task::NodeMembershipUpdate], multiples(3, 300));
    EXPECT_EQ(runs_[Task::IndexCompaction], multiples(5, 300));
    EXPECT_EQ(runs_[Task::ChangefeedCleanup], multiples(10, 300));
    EXPECT_EQ(runs_[Task::NodeMembershipCheck], multiples(15, 300));
    EXPECT_EQ(runs_[Task::NodeMembershipCleanup], std::vector<long>{300});
    cancel_and_finish();
    EXPECT_TRUE(joined_);
}

TEST_F(Schedule, AnOperationLongerThanItsIntervalRunsAgainAtOnceThenOnItsInterval) {
    bool slow = true;
    start(Intervals{}, [&](Task t, long) {
        if (t != Task::NodeMembershipUpdate || !slow) return;
        slow = false;
        // The run that began at 3 lasts until 10, past its tick at 6. The overdue run starts at 10
        // and the following ones count from there: 13, 16, 19, not 12, 15, 18.
        clock_.advance(seconds(7));
    });
    run_until(20);
    EXPECT_EQ(runs_[Task::NodeMembershipUpdate], (std::vector<long>{3, 10, 13, 16, 19}));
    // The clock jumped past the compaction's tick at 5: it is taken once, late, not made up.
    EXPECT_EQ(runs_[Task::IndexCompaction], (std::vector<long>{10, 15, 20}));
    cancel_and_finish();
}

TEST_F(Schedule, CancellingWhileTheTasksWaitEndsThemAllWithoutAnotherRun) {
    start(Intervals{});
    run_until(4);
    const auto before = runs_;
    token_.cancel();
    io_.poll();
    EXPECT_TRUE(joined_);
    // Jumps beyond the longest interval, 300 seconds, so a task that was still alive would have
    // come due.
    clock_.advance(seconds(600));
    io_.run();
    EXPECT_EQ(runs_, before);
}

TEST_F(Schedule, ATokenCancelledBeforeTheFirstTickRunsNothing) {
    token_.cancel();
    start(Intervals{});
    io_.run();
    EXPECT_TRUE(joined_);
    EXPECT_TRUE(runs_.empty());
}

TEST_F(Schedule, ACancelDuringAnOperationEndsTheTaskRightAfterIt) {
    start(Intervals{}, [&](Task t, long) {
        // Cancels from inside the run at second 3. That run is still recorded, and no other task
        // has an interval short enough to have run by then.
        if (t == Task::NodeMembershipUpdate) token_.cancel();
    });
    run_until(3);
    io_.run();
    EXPECT_TRUE(joined_);
    EXPECT_EQ(runs_, (std::map<Task, std::vector<long>>{{Task::NodeMembershipUpdate, {3}}}));
}

}  // namespace
