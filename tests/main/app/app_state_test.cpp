// The shared state's runner registry, its id counter and the token check.

#include "main/app/app_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "main/app/broadcast.hpp"

namespace tracker {
namespace {

AppState make_state(std::string token = "s3cret") {
    return AppState(std::move(token), client::Client(std::make_shared<client::ClientShared>()),
                    std::make_shared<Broadcast>(128), 10, 10);
}

// The registry's entries as "host/exec_name" ("-" for none), sorted.
std::vector<std::string> listed(const AppState& state) {
    std::vector<std::string> out;
    for (const ClientInfo& c : state.list_runners())
        out.push_back(c.host + "/" + c.exec_name.value_or("-"));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AppState, ClientIdsStartAtOneAndAreNeverReused) {
    AppState state = make_state();
    EXPECT_EQ(state.take_client_id(), 1u);
    EXPECT_EQ(state.take_client_id(), 2u);
    state.register_runner(2);
    state.unregister_runner(2);
    EXPECT_EQ(state.take_client_id(), 3u);

    // Taken from many threads at once, every id is still distinct.
    std::vector<std::vector<uint64_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& ids : taken)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) ids.push_back(state.take_client_id());
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> distinct;
    for (const auto& ids : taken) distinct.insert(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 2000u);
    EXPECT_EQ(*distinct.begin(), 4u);
    EXPECT_EQ(*distinct.rbegin(), 2003u);
}

TEST(AppState, TheRegistryFollowsEachRunnersExecution) {
    AppState state = make_state();
    EXPECT_TRUE(listed(state).empty());
    state.register_runner(1);
    state.register_runner(2);
    EXPECT_EQ(listed(state), (std::vector<std::string>{"unknown/-", "unknown/-"}));

    state.note_execution_start(1, "box", "nightly");
    // A start for a runner not registered yet adds it.
    state.note_execution_start(7, "other", "");
    EXPECT_EQ(listed(state), (std::vector<std::string>{"box/nightly", "other/", "unknown/-"}));

    // The end keeps the host and forgets the execution; an unknown id changes nothing.
    state.note_execution_end(1);
    state.note_execution_end(9);
    EXPECT_EQ(listed(state), (std::vector<std::string>{"box/-", "other/", "unknown/-"}));

    // Registering again starts the entry over.
    state.register_runner(7);
    state.unregister_runner(2);
    state.unregister_runner(2);
    EXPECT_EQ(listed(state), (std::vector<std::string>{"box/-", "unknown/-"}));
}

TEST(AppState, OnlyTheExactTokenMatches) {
    AppState state = make_state("s3cret");
    struct Case {
        const char* presented;
        bool matches;
    };
    const Case cases[] = {
        {"s3cret", true}, {"S3cret", false},  {"s3cret ", false}, {" s3cret", false},
        {"s3cre", false}, {"s3crett", false}, {"", false},        {"x3cret", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state.token_matches(c.presented), c.matches) << c.presented;
    // A token holding a NUL byte compares over its whole length.
    AppState with_nul = make_state(std::string("ab\0cd", 5));
    EXPECT_TRUE(with_nul.token_matches(std::string_view("ab\0cd", 5)));
    EXPECT_FALSE(with_nul.token_matches("ab"));
}

}  // namespace
}  // namespace tracker
