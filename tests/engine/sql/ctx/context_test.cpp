/*
 * Exercises a context through its public calls: when its work must stop, which named values it
 * finds, and what freezing and reset do to it. Most tests link a child to a root by pointer,
 * change one of the two and ask the other, which shows in which direction deadlines, cancel flags
 * and values travel. The parent is declared first, so it outlives the child that points at it.
 * Passed deadlines are set a second back instead of being waited for.
 */
#include "engine/sql/ctx/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/notification.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::sql {
namespace context_test {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// Of 10, 60 and 1 seconds added in turn, the second leaves the deadline where the first put it and
// the third pulls it in. The time left shrinks as the test runs, so it is compared with an upper
// bound only.
TEST(ContextDeadline, TimeoutsOnlyBringTheDeadlineForward) {
    Context c;
    ASSERT_TRUE(c.add_timeout(Duration::from_secs(10)));
    const Clock::time_point ten = *c.deadline();
    ASSERT_TRUE(c.add_timeout(Duration::from_secs(60)));
    EXPECT_EQ(*c.deadline(), ten);
    ASSERT_TRUE(c.add_timeout(Duration::from_secs(1)));
    EXPECT_LT(*c.deadline(), ten);
    EXPECT_LE(*c.timeout(), std::chrono::seconds(1));
}

TEST(ContextDeadline, AnUnrepresentableTimeoutFailsAndKeepsTheDeadline) {
    Context c;
    ASSERT_TRUE(c.add_timeout(Duration::from_secs(5)));
    const Clock::time_point before = *c.deadline();
    // UINT64_MAX / 2 seconds still fits a signed 64-bit count of seconds, so a range check on that
    // count alone would let it through. It fails once it is turned into finer clock ticks or added
    // to the present time.
    for (const Duration d : {Duration::max(), Duration::from_secs(UINT64_MAX / 2)}) {
        Status s = c.add_timeout(d);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "Invalid timeout: " + std::to_string(d.secs) + " seconds");
        EXPECT_EQ(*c.deadline(), before);
    }
}

TEST(ContextDeadline, AZeroTimeoutIsDoneAtOnceAndAChildInheritsIt) {
    Context root;
    ASSERT_TRUE(root.add_timeout(Duration::zero()));
    // A timeout of zero has run out by the next look. The time left is then given as zero, not as
    // a negative remainder.
    EXPECT_TRUE(root.is_timedout());
    EXPECT_EQ(root.timeout(), Clock::duration::zero());
    Context child(&root);
    EXPECT_EQ(child.done_reason(), DoneReason::Timedout);
    Context isolated = Context::new_isolated(root);
    EXPECT_TRUE(isolated.is_timedout());
    EXPECT_EQ(isolated.check_done().error().message(),
              "The query was not executed because it exceeded the timeout");
}

TEST(ContextDone, TheWalkLooksAtEachLevelsDeadlineBeforeItsFlag) {
    // Cancelled root, passed deadline on the child: the child's deadline is met first.
    Context root;
    root.cancel();
    Context child(&root);
    child.add_deadline(Clock::now() - 1s);
    EXPECT_EQ(child.done_reason(), DoneReason::Timedout);
    // is_timedout() follows the reason met first: true here although the root is cancelled, false
    // further down although the parent's deadline has passed.
    EXPECT_TRUE(child.is_timedout());

    // Own flag set, parent's deadline passed (set after the child copied none): the child's
    // flag is met first.
    Context timed;
    Context cancelled(&timed);
    timed.add_deadline(Clock::now() - 1s);
    cancelled.cancel();
    EXPECT_EQ(cancelled.done_reason(), DoneReason::Cancelled);
    EXPECT_FALSE(cancelled.is_timedout());
    EXPECT_EQ(cancelled.check_done().error().message(),
              "The query was not executed due to a cancelled transaction");
}

TEST(ContextDone, ShallowDoneIgnoresDeadlinesAndFlagsDoNotReachParents) {
    Context root;
    root.add_deadline(Clock::now() - 1s);
    // With true the deadline counts, with false only the flags do, so a passed deadline without a
    // cancel gives two different answers.
    EXPECT_TRUE(root.done(true));
    EXPECT_FALSE(root.done(false));

    Context parent;
    Context child(&parent);
    child.cancel();
    EXPECT_TRUE(child.done(false));
    EXPECT_FALSE(parent.done(true));
    EXPECT_TRUE(parent.is_ok());
    parent.cancel();
    Context late(&parent);
    EXPECT_EQ(late.done_reason(), DoneReason::Cancelled);
}

// A root that keeps to another context stops when any level of that one is done, and sees
// nothing else of it; the other never sees the root's own deadline or flag.
TEST(ContextDone, ARootKeepsToTheDeadlinesAndFlagsOfTheContextItKeepsTo) {
    Context statement;
    statement.add_value("x", Value(int64_t{1}));
    Context writer(&statement);
    Context live;
    live.keep_to(writer);
    EXPECT_TRUE(live.is_ok());
    EXPECT_EQ(live.value("x"), nullptr);

    live.add_deadline(Clock::now() - 1s);
    EXPECT_TRUE(live.is_timedout());
    EXPECT_TRUE(writer.is_ok());

    Context listener;
    listener.keep_to(writer);
    // The cancel comes after keep_to() and one level above the context kept to. The listener still
    // sees it, so the tie is no snapshot of the state at that moment.
    statement.cancel();
    EXPECT_EQ(listener.done_reason(), DoneReason::Cancelled);
    EXPECT_TRUE(listener.done(false));

    Context later;
    Context timed(&later);
    timed.add_deadline(Clock::now() - 1s);
    Context kept;
    kept.keep_to(timed);
    EXPECT_EQ(kept.check_done().error().message(),
              "The query was not executed because it exceeded the timeout");
    // The context kept to is still past its deadline, so being ok again shows that reset() cut the
    // tie.
    kept.reset();
    EXPECT_TRUE(kept.is_ok());
}

TEST(ContextValues, IsolationPassesOnlyTheSessionValues) {
    Context root;
    for (const char* name : {"auth", "token", "access", "session", "a"})
        root.add_value(name, Value(Strand(name)));
    Context call = Context::new_isolated(root);
    call.add_value("own", Value(int64_t{1}));
    // Asking through a child of the isolated context shows that its limits hold further down too:
    // "a" stays hidden and "own" is found.
    Context inner(&call);
    for (const char* name : {"auth", "token", "access", "session"}) {
        ASSERT_NE(inner.value(name), nullptr) << name;
        EXPECT_EQ(*inner.value(name), Value(Strand(name)));
    }
    EXPECT_EQ(inner.value("a"), nullptr);
    ASSERT_NE(inner.value("own"), nullptr);

    Context plain(&root);
    plain.add_value("a", Value(int64_t{2}));
    EXPECT_EQ(*plain.value("a"), Value(int64_t{2}));
    EXPECT_EQ(*root.value("a"), Value(Strand("a")));
}

TEST(ContextValues, ProtectedVariablesAreRefusedAfterTheOnesBeforeThem) {
    Object vars;
    vars.insert("a", Value(int64_t{1}));
    // The protected name lies between the other two both by insertion and by alphabet. What came
    // before it stays set after the failure; nothing is rolled back.
    vars.insert("session", Value(int64_t{2}));
    vars.insert("z", Value(int64_t{3}));
    Context c;
    Status s = c.attach_variables(vars);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "'session' is a protected variable and cannot be set");
    EXPECT_NE(c.value("a"), nullptr);
    EXPECT_EQ(c.value("session"), nullptr);
    EXPECT_EQ(c.value("z"), nullptr);

    Object fine;
    // Names are matched with their case, so "Session" is an ordinary variable.
    fine.insert("Session", Value(int64_t{4}));
    Context d;
    ASSERT_TRUE(d.attach_variables(std::move(fine)));
    EXPECT_EQ(*d.value("Session"), Value(int64_t{4}));
}

TEST(ContextFreeze, OnlyTheSoleHolderMayChangeAFrozenContext) {
    Context::Frozen frozen = Context::freeze(Context());
    Result<Context*> only = Context::unfreeze(frozen);
    ASSERT_TRUE(only);
    (*only)->add_value("x", Value(int64_t{1}));
    // Copying the handle makes a second holder, and that alone turns the same call from success
    // into an error.
    Context::Frozen second = frozen;
    Result<Context*> shared = Context::unfreeze(frozen);
    ASSERT_FALSE(shared);
    EXPECT_TRUE(shared.error().message().ends_with(
        ": Tried to unfreeze a Context with multiple references"));
    EXPECT_EQ(*frozen->value("x"), Value(int64_t{1}));
}

// A recycled context holds nothing of the statement it served: it is a fresh root again.
TEST(ContextReset, LeavesARootContextAsNewWithNothingOfBefore) {
    Context parent;
    parent.add_value("p", Value(int64_t{1}));
    Context c(&parent);
    c.add_value("x", Value(int64_t{2}));
    c.set_isolated(true);
    ASSERT_TRUE(c.add_timeout(Duration::from_secs(0)));
    c.cancel();
    // Guest access is off by default, so it is switched on here to make the check after reset()
    // mean something.
    c.set_capabilities(
        std::make_shared<const Capabilities>(Capabilities().with_guest_access(true)));
    c.set_notifications(std::make_shared<NotificationChannel>());
    c.set_temporary_directory(std::make_shared<const std::string>("/tmp/x"));
    ASSERT_TRUE(c.is_timedout());

    c.reset();
    EXPECT_TRUE(c.binds_nothing());
    EXPECT_EQ(c.value("x"), nullptr);
    EXPECT_EQ(c.value("p"), nullptr);
    EXPECT_FALSE(c.deadline());
    EXPECT_FALSE(c.done_reason());
    EXPECT_FALSE(c.capabilities().allows_guest_access());
    EXPECT_EQ(c.notifications(), nullptr);
    EXPECT_EQ(c.temporary_directory(), nullptr);
    EXPECT_EQ(c.tx(), nullptr);
    EXPECT_EQ(c.planner(), nullptr);
    // Usable again, with a cancel flag of its own.
    c.add_value("y", Value(int64_t{3}));
    EXPECT_EQ(*c.value("y"), Value(int64_t{3}));
    EXPECT_FALSE(c.cancel_flag()->load());
}

// The one place is taken when the channel closes. The later send is refused, while the
// notification already accepted can still be received once.
TEST(NotificationChannel, ABoundedChannelRefusesSendsOnceClosed) {
    NotificationChannel ch(1);
    ASSERT_TRUE(ch.send(Notification{}));
    ch.close();
    EXPECT_FALSE(ch.send(Notification{}));
    EXPECT_TRUE(ch.try_recv().has_value());
    EXPECT_FALSE(ch.try_recv().has_value());
}

}  // namespace context_test
}  // namespace engine::sql
