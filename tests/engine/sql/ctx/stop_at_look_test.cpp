#include "engine/sql/ctx/stop_at_look.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::sql {
namespace stop_at_look_test {

using namespace std::chrono_literals;

bool timed_out(const Status& s) {
    return !s && s.error().is(ErrorKind::QueryTimedout);
}

// The steps a watch counts before it answers that its statement must stop.
uint64_t steps_until_stopped(const Context& ctx, uint64_t most) {
    Watch w(ctx);
    for (uint64_t n = 1; n <= most; ++n)
        if (!w.step()) return n;
    return 0;
}

TEST(StopAtLook, EachStatementWithADeadlineStopsAtItsChosenLookAndStaysStopped) {
    StopAtLook stop({3, 0, 1});
    Context first, second, third, untimed;
    for (Context* c : {&first, &second, &third}) c->add_timeout(1h);
    Context child(&first);
    // The first to look is the first watched; a child's look counts for its statement.
    EXPECT_TRUE(child.check_done());
    EXPECT_TRUE(first.check_done());
    EXPECT_TRUE(second.check_done());
    EXPECT_TRUE(timed_out(third.check_done()));
    EXPECT_FALSE(stop.stopped(0));
    EXPECT_TRUE(timed_out(child.check_done()));
    EXPECT_TRUE(stop.stopped(0));
    EXPECT_EQ(stop.looks_after_stop(0), 0u);
    // Told once, told from then on, through every way of asking; each such look is counted.
    EXPECT_TRUE(timed_out(first.check_done()));
    EXPECT_TRUE(first.is_timedout());
    EXPECT_TRUE(first.done(true));
    EXPECT_EQ(first.timeout(), std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(stop.looks_after_stop(0), 4u);
    // A statement given 0 is only counted; one without a deadline is not watched.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(second.check_done());
    EXPECT_FALSE(stop.stopped(1));
    EXPECT_EQ(stop.looks(1), 101u);
    EXPECT_TRUE(untimed.check_done());
    EXPECT_EQ(stop.watched(), 3u);
    EXPECT_EQ(stop.looks(0), 3u);
    EXPECT_EQ(stop.looks_after_stop(1), 0u);
}

TEST(StopAtLook, AWatchStopsAtTheStepsOfItsChosenLook) {
    for (const uint64_t at : {1u, 2u, 7u}) {
        StopAtLook stop({at});
        Context ctx;
        ctx.add_timeout(1h);
        EXPECT_EQ(steps_until_stopped(ctx, 100 * Watch::kStride), at * Watch::kStride) << at;
    }
    // Once it is gone, the same work runs to its end.
    Context ctx;
    ctx.add_timeout(1h);
    EXPECT_EQ(steps_until_stopped(ctx, 10 * Watch::kStride), 0u);
}

// Of the looks of a statement, those before its deadline are counted and those after it are
// not: one whose deadline is an hour off, and one whose deadline came as it was set.
TEST(StopAtLook, CountingAloneFindsTheLooksMadeBeforeTheDeadline) {
    StopAtLook count({});
    Context ahead, passed;
    ahead.add_timeout(1h);
    passed.add_timeout(0ms);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ahead.check_done());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(timed_out(passed.check_done()));
    EXPECT_EQ(count.watched(), 2u);
    EXPECT_EQ(count.looks(0), 5u);
    EXPECT_EQ(count.looks(1), 0u);
    EXPECT_FALSE(count.stopped(0));
    EXPECT_FALSE(count.stopped(1));
}

TEST(StopAtLook, ACancelIsRaisedAtItsLookOnlyForTheWorkUnderItsFlag) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto other = std::make_shared<std::atomic<bool>>(false);
    StopAtLook stop = StopAtLook::cancel(flag, 2);
    // Another query's statements, a deadline among them, are left alone beside it.
    StopAtLook beside({1}, other);
    Context mine, theirs, elsewhere;
    mine.add_cancel(flag);
    theirs.add_cancel(other);
    Context child(&mine);
    EXPECT_TRUE(elsewhere.check_done());
    EXPECT_TRUE(child.check_done());
    EXPECT_FALSE(flag->load());
    const Status s = child.check_done();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(ErrorKind::QueryCancelled));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(mine.is_cancelled());
    EXPECT_TRUE(stop.stopped(0));
    // Under the other flag, without a deadline: not watched by either.
    EXPECT_TRUE(theirs.check_done());
    EXPECT_EQ(beside.watched(), 0u);
    EXPECT_TRUE(elsewhere.check_done());
}

}  // namespace stop_at_look_test
}  // namespace engine::sql
