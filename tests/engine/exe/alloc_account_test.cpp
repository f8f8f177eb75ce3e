#include "engine/exe/alloc_account.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Built into the tracker's test too, over the allocator the tracker runs on.
namespace engine::exe {
namespace alloc_account_test {

void* volatile g_sink = nullptr;

// Whether an allocation of one byte on this thread is refused now.
bool one_byte_refused() {
    try {
        void* p = ::operator new(1);
        g_sink = p;
        ::operator delete(p, 1);
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

const std::vector<std::string>& inner_table() {
    static const std::vector<std::string> t(50, std::string(100, 'i'));
    return t;
}

// A table made on first use that reaches another one made on first use inside its initialiser.
const std::vector<std::string>& outer_table() {
    static const std::vector<std::string> t = [] {
        std::vector<std::string> out(inner_table());
        out.emplace_back(1000, 'o');
        return out;
    }();
    return t;
}

int g_tries = 0;
struct Failed {};

// Fails its first initialisation, after allocating, and is made at the next use.
int made_at_second_try() {
    static const int v = [] {
        const std::string scratch(500, 's');
        if (++g_tries == 1 && scratch.size() == 500) throw Failed{};
        return g_tries;
    }();
    return v;
}

// One-time state is the process's, whatever account the thread that first reaches it holds: made
// with no room left, nested or failing and made again, it is charged nothing and never refused,
// and the thread's account is back, whole, once the initialiser ends either way.
TEST(AllocAccount, StateMadeOnFirstUseIsChargedToNoAccount) {
    // The state is made once in a process: a repeat in the same process finds it made.
    static bool ran = false;
    if (std::exchange(ran, true)) GTEST_SKIP() << "the one-time state was made by an earlier run";
    AllocAccount account;
    AllocAccount* const saved = set_thread_account(&account);
    const size_t outer = outer_table().size();
    const bool refused_after_tables = one_byte_refused();
    bool failed_once = false;
    try {
        made_at_second_try();
    } catch (const Failed&) {
        failed_once = true;
    }
    const bool refused_after_failure = one_byte_refused();
    const int second = made_at_second_try();
    const bool refused_at_end = one_byte_refused();
    set_thread_account(saved);
    EXPECT_EQ(outer, 51u);
    EXPECT_TRUE(failed_once);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(account.live, 0);
    EXPECT_TRUE(refused_after_tables);
    EXPECT_TRUE(refused_after_failure);
    EXPECT_TRUE(refused_at_end);
}

// The ways a block is taken and given back: the unsized deletes, which are told nothing of the
// block, beside the sized ones, plain, array and aligned.
struct Form {
    const char* name;
    void* (*take)(size_t n);
    void (*give)(void* p, size_t n);
};
constexpr auto kPage = std::align_val_t{4096};
constexpr auto kLine = std::align_val_t{64};
const Form kForms[] = {
    {"new, delete", [](size_t n) { return ::operator new(n); },
     [](void* p, size_t) { ::operator delete(p); }},
    {"new[], delete[]", [](size_t n) { return ::operator new[](n); },
     [](void* p, size_t) { ::operator delete[](p); }},
    // An array of a trivial type, as make_unique_for_overwrite makes it: its delete is unsized.
    {"new char[], delete[]", [](size_t n) -> void* { return new char[n]; },
     [](void* p, size_t) { delete[] static_cast<char*>(p); }},
    {"nothrow new, nothrow delete", [](size_t n) { return ::operator new(n, std::nothrow); },
     [](void* p, size_t) { ::operator delete(p, std::nothrow); }},
    {"nothrow new[], nothrow delete[]", [](size_t n) { return ::operator new[](n, std::nothrow); },
     [](void* p, size_t) { ::operator delete[](p, std::nothrow); }},
    {"aligned new, delete", [](size_t n) { return ::operator new(n, kLine); },
     [](void* p, size_t) { ::operator delete(p, kLine); }},
    {"aligned new[], delete[]", [](size_t n) { return ::operator new[](n, kPage); },
     [](void* p, size_t) { ::operator delete[](p, kPage); }},
    {"aligned nothrow new, nothrow delete",
     [](size_t n) { return ::operator new(n, kPage, std::nothrow); },
     [](void* p, size_t) { ::operator delete(p, kPage, std::nothrow); }},
    {"new, sized delete", [](size_t n) { return ::operator new(n); },
     [](void* p, size_t n) { ::operator delete(p, n); }},
    {"new[], sized delete[]", [](size_t n) { return ::operator new[](n); },
     [](void* p, size_t n) { ::operator delete[](p, n); }},
    {"aligned new, sized delete", [](size_t n) { return ::operator new(n, kPage); },
     [](void* p, size_t n) { ::operator delete(p, n, kPage); }},
    {"aligned new[], sized delete[]", [](size_t n) { return ::operator new[](n, kLine); },
     [](void* p, size_t n) { ::operator delete[](p, n, kLine); }},
};
// Sizes between the allocators' size classes, from none to past a mebibyte.
constexpr size_t kSizes[] = {0,     1,     3,      17,     100,     333,       1'000,    1'025,
                             3'001, 4'097, 10'007, 65'537, 100'003, 1'048'577, 3'000'017};

// While it lives, `account` is this thread's account, so that a test that fails with it set
// reports under none.
class OnThread {
  public:
    explicit OnThread(AllocAccount& account) : saved_(set_thread_account(&account)) {}
    ~OnThread() { set_thread_account(saved_); }
    OnThread(const OnThread&) = delete;
    OnThread& operator=(const OnThread&) = delete;

  private:
    AllocAccount* saved_;
};

// Every block is credited what it was charged, whichever delete gives it back: one at a time,
// and many held at once and given back in another order.
TEST(AllocAccount, EveryBlockIsCreditedWhatItWasCharged) {
    struct Held {
        const Form* form;
        size_t n;
        void* p = nullptr;
        int64_t charged = 0, credited = 0;
    };
    std::vector<Held> one_at_a_time, at_once;
    for (const Form& form : kForms)
        for (const size_t n : kSizes) {
            one_at_a_time.push_back({&form, n});
            at_once.push_back({&form, n});
        }
    AllocAccount account{.room = int64_t{1} << 30};
    int64_t before_all = 0, after_all = 0;
    {
        const OnThread on(account);
        for (Held& h : one_at_a_time) {
            const int64_t start = account.live;
            h.p = h.form->take(h.n);
            g_sink = h.p;
            h.charged = account.live - start;
            h.form->give(h.p, h.n);
            h.credited = start + h.charged - account.live;
        }
        before_all = account.live;
        for (Held& h : at_once) h.p = h.form->take(h.n);
        for (size_t i = 0; i < at_once.size(); i += 2)
            at_once[i].form->give(at_once[i].p, at_once[i].n);
        for (size_t i = at_once.size(); i-- > 0;)
            if (i % 2 != 0) at_once[i].form->give(at_once[i].p, at_once[i].n);
        after_all = account.live;
    }
    for (const Held& h : one_at_a_time) {
        EXPECT_GE(h.charged, static_cast<int64_t>(h.n)) << h.form->name << " of " << h.n;
        EXPECT_EQ(h.credited, h.charged) << h.form->name << " of " << h.n;
    }
    EXPECT_EQ(after_all, before_all);
}

// Whether `account` gives a block of `n` bytes now; the block goes back at once.
bool gives(AllocAccount& account, size_t n) {
    const OnThread on(account);
    void* p = ::operator new(n, std::nothrow);
    g_sink = p;
    ::operator delete(p);
    return p != nullptr;
}

// The largest block `account` gives now, of at most `most` bytes.
size_t largest_given(AllocAccount& account, size_t most) {
    size_t lo = 0, hi = most + 1;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (gives(account, mid) ? lo : hi) = mid;
    }
    return lo;
}

// What an account may still take is the same after thousands of blocks given back as after
// none: the largest block an untouched account of the same room gives, it gives, and one byte
// more it refuses. The room is under glibc's threshold for mapping a block of its own, so that
// a block asked of both accounts in turn comes from the same place.
TEST(AllocAccount, ARoomIsTheSameAfterThousandsOfBlocksAsAfterNone) {
    constexpr int64_t kRoom = 96 << 10;
    AllocAccount untouched{.room = kRoom}, used{.room = kRoom};
    {
        // 30 rounds of every form of the sizes up to 4,097 bytes: 3,600 blocks, one of each
        // form held at a time.
        const OnThread on(used);
        void* taken[std::size(kForms)];
        for (int round = 0; round < 30; ++round)
            for (const size_t n : kSizes) {
                if (n > kRoom / 16) continue;
                for (size_t i = 0; i < std::size(kForms); ++i) taken[i] = kForms[i].take(n);
                for (size_t i = 0; i < std::size(kForms); ++i) kForms[i].give(taken[i], n);
            }
    }
    const size_t largest = largest_given(untouched, 4 * kRoom);
    EXPECT_GT(largest, size_t{kRoom} / 2);
    EXPECT_TRUE(gives(used, largest)) << largest;
    EXPECT_FALSE(gives(used, largest + 1)) << largest;
    EXPECT_FALSE(gives(untouched, largest + 1)) << largest;
    EXPECT_EQ(used.live, 0);
}

// A block is refused when its charge would pass the room, by its size alone or by what the
// allocator holds for it: what the account holds never passes its room. The refused block is
// charged nothing; the throwing forms mark the account refused, the nothrow ones answer null and
// mark nothing; under NoRefusal it is given, charged and credited as any other.
TEST(AllocAccount, ABlockWhoseChargePassesTheRoomIsRefused) {
    for (const Form& form : kForms) {
        const bool nothrow = std::string(form.name).find("nothrow") != std::string::npos;
        for (const size_t n : {size_t{1}, size_t{1'025}, size_t{10'007}, size_t{100'003}}) {
            AllocAccount account{.room = int64_t{1} << 30};
            int64_t charge = 0;
            {
                const OnThread on(account);
                void* probe = form.take(n);
                charge = account.live;
                form.give(probe, n);
            }
            EXPECT_GE(charge, static_cast<int64_t>(n));
            // The room left one byte short of the block's size, then of its charge.
            for (const int64_t left : {static_cast<int64_t>(n) - 1, charge - 1}) {
                SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(n) + " with " +
                             std::to_string(left) + " left");
                account.room = left;
                struct Seen {
                    bool given = false, threw = false, marked = false, lenient_given = false;
                    int64_t live = -1, lenient = -1, after_lenient = -1;
                } seen;
                try {
                    const OnThread on(account);
                    try {
                        void* p = form.take(n);
                        seen.given = p != nullptr;
                        seen.live = account.live;
                        if (p != nullptr) form.give(p, n);
                    } catch (const std::bad_alloc&) {
                        seen.threw = true;
                        seen.live = account.live;
                    }
                    seen.marked = std::exchange(account.refused, false);
                    const NoRefusal no_refusal;
                    void* p = form.take(n);
                    seen.lenient_given = p != nullptr;
                    seen.lenient = account.live;
                    form.give(p, n);
                    seen.after_lenient = account.live;
                } catch (const std::bad_alloc&) {
                    ADD_FAILURE() << "refused under NoRefusal";
                }
                if (seen.given) {
                    // Only where the allocator handed the same request a tighter block this time
                    // (glibc's aligned blocks keep a tail too short to split off), and within the
                    // room.
                    EXPECT_EQ(left, charge - 1);
                    EXPECT_LE(seen.live, left);
                } else {
                    EXPECT_EQ(seen.live, 0);
                    EXPECT_EQ(seen.threw, !nothrow);
                    EXPECT_EQ(seen.marked, !nothrow);
                }
                EXPECT_TRUE(seen.lenient_given);
                EXPECT_GE(seen.lenient, static_cast<int64_t>(n));
                EXPECT_EQ(seen.after_lenient, 0);
            }
        }
    }
}

// The live count goes below zero when the thread frees what it held before the account was its
// own; whatever the room and that count, what is left is their difference, never a wrapped one:
// a room as large as its type holds refuses nothing, and a small room less a count below zero is
// still a bound.
TEST(AllocAccount, WhatIsLeftIsTheRoomLessTheLiveCountAtEitherEndOfTheirType) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t room, live;
        size_t block;
        bool given;
    };
    const Case cases[] = {
        {kMax, -1, 1'000, true},       {kMax, -(int64_t{1} << 40), 100'000, true},
        {kMax, kMin + 1, 1'000, true}, {kMax, kMax - 10, 1'000, false},
        {kMax, kMax, 1, false},        {2'000, -2'000, 3'000, true},
        {2'000, -2'000, 8'000, false}, {0, kMin + 1, 1'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room) + ", live " + std::to_string(c.live) +
                     ", block " + std::to_string(c.block));
        AllocAccount account{.live = c.live, .room = c.room};
        EXPECT_EQ(gives(account, c.block), c.given);
        EXPECT_EQ(account.live, c.live);
    }
}

}  // namespace alloc_account_test
}  // namespace engine::exe
