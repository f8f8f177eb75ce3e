// The memory held by answers not yet taken: what counts, once, and who is let go past the limit.
#include "main/send_budget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tracker::http {
namespace {

// Connections by name, each told when the budget lets it go.
struct Connections {
    std::set<std::string> reset;
    std::shared_ptr<SendBudget::Client> of(const std::string& name) {
        return SendBudget::client(
            [this, name] { EXPECT_TRUE(reset.insert(name).second) << name << " let go twice"; });
    }
};

std::shared_ptr<const std::string> body(size_t bytes) {
    return std::make_shared<const std::string>(bytes, 'x');
}

TEST(SendBudget, ABodyCountsOnceHoweverManyHoldItAndTheKeptOneNotAtAll) {
    SendBudget budget(100);
    Connections c;
    auto a = body(40), b = body(30);
    std::map<std::string, SendBudget::Hold> held;
    held["a1"] = budget.hold(c.of("a1"), a.get(), a->size());
    held["a2"] = budget.hold(c.of("a2"), a.get(), a->size());
    EXPECT_EQ(budget.counted(), 40u);
    held["b1"] = budget.hold(c.of("b1"), b.get(), b->size());
    EXPECT_EQ(budget.counted(), 70u);
    // The kept body costs its holders nothing; the one kept before counts again.
    budget.set_kept(a);
    EXPECT_EQ(budget.counted(), 30u);
    budget.set_kept(b);
    EXPECT_EQ(budget.counted(), 40u);
    // A body is counted until its last holder lets go.
    held.erase("a1");
    EXPECT_EQ(budget.counted(), 40u);
    held.erase("a2");
    EXPECT_EQ(budget.counted(), 0u);
    held.clear();
    EXPECT_EQ(budget.counted(), 0u);
    EXPECT_TRUE(c.reset.empty());
}

TEST(SendBudget, PastTheLimitEveryHolderOfTheOldestBodiesIsLetGoUntilTheRestFit) {
    SendBudget budget(100);
    Connections c;
    auto v1 = body(40), v2 = body(40), v3 = body(40), v4 = body(40);
    std::vector<SendBudget::Hold> held;
    held.push_back(budget.hold(c.of("v1 first"), v1.get(), 40));
    held.push_back(budget.hold(c.of("v2"), v2.get(), 40));
    held.push_back(budget.hold(c.of("v1 second"), v1.get(), 40));
    EXPECT_TRUE(c.reset.empty());
    // 120 bytes: the oldest body goes with both its holders, the newer ones stay.
    held.push_back(budget.hold(c.of("v3"), v3.get(), 40));
    EXPECT_EQ(c.reset, (std::set<std::string>{"v1 first", "v1 second"}));
    EXPECT_EQ(budget.counted(), 80u);
    EXPECT_EQ(budget.resets(), 2u);
    // A hold whose connection was let go counts no more when it goes, nor does it again.
    held[0] = {};
    held[2] = {};
    EXPECT_EQ(budget.counted(), 80u);
    // The kept body is passed over: the oldest counted one goes.
    budget.set_kept(v2);
    held.push_back(budget.hold(c.of("v4"), v4.get(), 40));
    EXPECT_EQ(budget.counted(), 80u);
    EXPECT_EQ(c.reset.size(), 2u);
    held.push_back(budget.hold(c.of("v2 again"), v2.get(), 40));
    EXPECT_EQ(c.reset.size(), 2u) << "the kept body costs nothing";
    budget.set_kept(v4);
    // v2 counts again (v2, v3: 80), v4 is kept.
    EXPECT_EQ(budget.counted(), 80u);
    auto v5 = body(40);
    held.push_back(budget.hold(c.of("v5"), v5.get(), 40));
    EXPECT_EQ(c.reset, (std::set<std::string>{"v1 first", "v1 second", "v2", "v2 again"}));
    EXPECT_EQ(budget.counted(), 80u);
}

// A connection holding several bodies (a dashboard's queued pushes) is let go as a whole: what
// it holds stops counting at once, before its holds go, and what it is given after counts not.
TEST(SendBudget, AClientIsLetGoWithEverythingItHolds) {
    SendBudget budget(100);
    Connections c;
    auto v1 = body(40), v2 = body(40), v3 = body(40), v4 = body(40);
    const auto slow = c.of("slow"), other = c.of("other");
    std::vector<SendBudget::Hold> held;
    held.push_back(budget.hold(slow, v1.get(), 40));
    held.push_back(budget.hold(slow, v2.get(), 40));
    held.push_back(budget.hold(other, v3.get(), 40));
    EXPECT_EQ(c.reset, (std::set<std::string>{"slow"}));
    EXPECT_EQ(budget.counted(), 40u) << "v2 went with its client";
    held.push_back(budget.hold(slow, v4.get(), 40));
    EXPECT_EQ(budget.counted(), 40u);
    held.push_back(budget.hold(other, v4.get(), 40));
    EXPECT_EQ(budget.counted(), 80u);
    held.clear();
    EXPECT_EQ(budget.counted(), 0u);
    EXPECT_EQ(budget.resets(), 1u);
}

TEST(SendBudget, ABodyLargerThanTheLimitIsServedWhileItIsKept) {
    SendBudget budget(10);
    Connections c;
    auto large = body(1000);
    budget.set_kept(large);
    SendBudget::Hold first = budget.hold(c.of("first"), large.get(), 1000);
    SendBudget::Hold second = budget.hold(c.of("second"), large.get(), 1000);
    EXPECT_TRUE(c.reset.empty());
    EXPECT_EQ(budget.counted(), 0u);
    // Once a newer one is kept, the old one is more than the budget: its readers are let go.
    budget.set_kept(body(1000));
    EXPECT_EQ(c.reset, (std::set<std::string>{"first", "second"}));
    EXPECT_EQ(budget.counted(), 0u);
}

// Answers that hold little of their own (a page script read slowly, a refusal) are older than
// the snapshot versions behind them, yet letting them go frees next to nothing: the holders of
// the shared bodies go first, oldest first, and an answer's own only once no shared body is
// left to let go of.
TEST(SendBudget, AnAnswersOwnMemoryIsLetGoOnlyOnceNoSharedBodyIsLeft) {
    SendBudget budget(100);
    Connections c;
    std::vector<SendBudget::Hold> held;
    int script = 0, refusal = 0;
    held.push_back(budget.hold_own(c.of("script"), &script, 5));
    held.push_back(budget.hold_own(c.of("refusal"), &refusal, 5));
    auto v1 = body(40), v2 = body(40), v3 = body(40);
    held.push_back(budget.hold(c.of("v1"), v1.get(), 40));
    held.push_back(budget.hold(c.of("v2"), v2.get(), 40));
    EXPECT_TRUE(c.reset.empty());
    held.push_back(budget.hold(c.of("v3"), v3.get(), 40));
    EXPECT_EQ(c.reset, (std::set<std::string>{"v1"}));
    EXPECT_EQ(budget.counted(), 90u);
    // The latest version costs nothing, and the rest fit: nothing more goes.
    budget.set_kept(v3);
    int large = 0;
    held.push_back(budget.hold_own(c.of("large answer"), &large, 60));
    EXPECT_EQ(c.reset, (std::set<std::string>{"v1", "v2"}));
    EXPECT_EQ(budget.counted(), 70u);
    // With no shared body counted, the answers' own go, oldest first, until the rest fit.
    int more = 0;
    held.push_back(budget.hold_own(c.of("more"), &more, 40));
    EXPECT_EQ(c.reset, (std::set<std::string>{"v1", "v2", "script", "refusal"}));
    EXPECT_EQ(budget.counted(), 100u);
    held.clear();
    EXPECT_EQ(budget.counted(), 0u);
}

TEST(SendBudget, AHoldMovedCountsOnce) {
    SendBudget budget(100);
    Connections c;
    auto a = body(50);
    SendBudget::Hold h = budget.hold(c.of("a"), a.get(), 50);
    SendBudget::Hold moved(std::move(h));
    SendBudget::Hold assigned;
    assigned = std::move(moved);
    EXPECT_EQ(budget.counted(), 50u);
    auto b = body(20);
    assigned = budget.hold(c.of("b"), b.get(), 20);
    EXPECT_EQ(budget.counted(), 20u);
    assigned = {};
    EXPECT_EQ(budget.counted(), 0u);
}

}  // namespace
}  // namespace tracker::http
