#include "engine/exe/alloc_account.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace engine::exe {
namespace {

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

}  // namespace
}  // namespace engine::exe
