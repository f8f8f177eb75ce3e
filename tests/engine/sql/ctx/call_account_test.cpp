#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/cnf/settings.hpp"
#include "engine/exe/alloc_account.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
namespace call_account_test {

// Blocks the optimizer can neither see through nor drop.
void* volatile g_sink = nullptr;

void* grab(size_t n) {
    void* p = ::operator new(n);
    g_sink = p;
    return p;
}
void drop(void* p, size_t n) {
    ::operator delete(p, n);
}

// A statement's context whose record at hand has built all it may but `room` bytes.
struct Statement {
    Context ctx;
    explicit Statement(uint64_t room) {
        ctx.count_statement();
        ctx.statement_bytes()->built.store(cnf::STATEMENT_OUTPUT_LIMIT() - room);
    }
    uint64_t built() const { return ctx.statement_bytes()->built.load(); }
};

TEST(CallAccount, OnlyTheOutermostCallOfAStatementIsChargedAndItsCallsShareItsAccount) {
    EXPECT_EQ(exe::thread_account(), nullptr);
    EXPECT_EQ(call_account(), nullptr);
    {
        // Outside a statement nothing is charged.
        const Context loose;
        const CallScope scope(loose);
        EXPECT_EQ(call_account(), nullptr);
        EXPECT_EQ(exe::thread_account(), nullptr);
    }
    Statement st(1 << 20);
    {
        const CallScope outer(st.ctx);
        CallAccount* account = call_account();
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(exe::thread_account(), account);
        EXPECT_EQ(account->room, int64_t{1} << 20);
        {
            const CallScope inner(st.ctx);
            EXPECT_EQ(call_account(), account);
            {
                // A closure's body: its own calls open accounts of their own.
                const CallAccountPause body;
                EXPECT_EQ(exe::thread_account(), nullptr);
                const CallScope own(st.ctx);
                EXPECT_NE(call_account(), nullptr);
                EXPECT_NE(call_account(), account);
            }
            EXPECT_EQ(exe::thread_account(), account);
        }
        EXPECT_EQ(call_account(), account);
    }
    EXPECT_EQ(call_account(), nullptr);
    EXPECT_EQ(exe::thread_account(), nullptr);
}

TEST(CallAccount, FreesAreCreditedAndWhatTheCallLeavesLiveCountsOnce) {
    Statement st(8 << 20);
    const uint64_t before = st.built();
    void* kept = nullptr;
    {
        const CallScope scope(st.ctx);
        CallAccount& a = *call_account();
        const int64_t start = a.live;
        void* p = grab(1 << 20);
        EXPECT_GE(a.live - start, int64_t{1} << 20);
        drop(p, 1 << 20);
        EXPECT_EQ(a.live, start);
        {
            // Uncharged both ways.
            const exe::AccountPause pause;
            drop(grab(1 << 20), 1 << 20);
        }
        EXPECT_EQ(a.live, start);
        kept = grab(100'000);
        a.claimed = 10;
    }
    // The answer left live, not the smaller claim, nor both.
    const uint64_t added = st.built() - before;
    EXPECT_GE(added, 100'000u);
    EXPECT_LT(added, 100'000u + 4096);
    drop(kept, 100'000);
    {
        const CallScope scope(st.ctx);
        call_account()->claimed = 5'000'000;
    }
    EXPECT_EQ(st.built() - before - added, 5'000'000u);
}

TEST(CallAccount, TheAllocationThatCrossesTheRoomIsRefusedAndTheCallAnswersTheThreshold) {
    Statement st(1 << 20);
    bool threw = false;
    bool nothrow_null = false;
    int64_t live_after = -1;
    // The call catches the refusal and answers otherwise: its answer is the threshold still.
    const Result<int> caught = run_charged(st.ctx, [&]() -> Result<int> {
        CallAccount& a = *call_account();
        void* most = grab(900'000);
        // Null from the nothrow forms, which mark nothing: their callers go on without.
        void* none = ::operator new(200'000, std::nothrow);
        void* none_aligned = ::operator new[](200'000, std::align_val_t{64}, std::nothrow);
        nothrow_null = none == nullptr && none_aligned == nullptr && !a.refused;
        void* small = grab(1000);
        try {
            grab(200'000);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        live_after = a.live;
        drop(small, 1000);
        drop(most, 900'000);
        return 7;
    });
    EXPECT_TRUE(nothrow_null);
    EXPECT_TRUE(threw);
    // What was refused was never charged; what was given stays within the room.
    EXPECT_GE(live_after, 901'000);
    EXPECT_LE(live_after, int64_t{1} << 20);
    // A refusal the call does not catch unwinds it, and the call answers the threshold too.
    const Result<int> thrown = run_charged(st.ctx, []() -> Result<int> {
        std::vector<std::string> texts;
        for (;;) texts.emplace_back(10'000, 'x');
    });
    // Nothing of it stays counted as the record's.
    EXPECT_LT(st.built(), cnf::STATEMENT_OUTPUT_LIMIT() - (1 << 20) + 4096);
    for (const Result<int>* r : {&caught, &thrown}) {
        ASSERT_FALSE(*r);
        EXPECT_TRUE(r->error().is(ErrorKind::QueryBeyondMemoryThreshold));
    }
    // A call with room answers what it answers.
    EXPECT_EQ(run_charged(st.ctx, [] { return Result<int>(3); }).value(), 3);
}

// A destructor cannot fail: the work list that takes a deep value apart is charged, never
// refused, even in a call with no room left.
TEST(CallAccount, ADeepValueLetGoInACallWithoutRoomIsTakenApartWhole) {
    Value deep = Value(Array());
    for (int i = 0; i < 100'000; ++i) {
        Array a;
        a.items.push_back(std::move(deep));
        a.items.push_back(Value(Array({Value(int64_t{i})})));
        deep = Value(std::move(a));
    }
    Statement st(0);
    const Result<int> r = run_charged(st.ctx, [&]() -> Result<int> {
        const Value gone = std::move(deep);
        return 1;
    });
    EXPECT_EQ(r.value(), 1);
}

TEST(CallAccount, ACallCarriedOnOnAnotherThreadIsChargedToTheAccountItCameFrom) {
    Statement st(1 << 20);
    const CallScope scope(st.ctx);
    CallAccount* account = call_account();
    const int64_t start = account->live;
    void* given = nullptr;
    bool refused = false;
    std::thread([&] {
        const CallScope there(st.ctx, account);
        given = grab(500'000);
        try {
            grab(600'000);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
    }).join();
    EXPECT_EQ(exe::thread_account(), account);
    EXPECT_TRUE(refused);
    EXPECT_GE(account->live - start, 500'000);
    drop(given, 500'000);
    // All but the thread's own state, made here and freed there once the call had ended.
    EXPECT_LT(account->live - start, 4096);
}

}  // namespace call_account_test
}  // namespace engine::sql
