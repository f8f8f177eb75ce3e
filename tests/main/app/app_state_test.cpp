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

// The shares of a descriptor limit: half of it for connections, and within them room that the
// kinds of peer without a token cannot take.
TEST(SocketLimits, EachKindTakesItsShareOfHalfTheDescriptors) {
    struct Case {
        uint64_t descriptors;
        size_t connections, unproven, dashboards, awaiting_auth;
    };
    const Case cases[] = {
        {128, 64, 16, 16, 8},
        {1024, 512, 128, 128, 64},
        {20000, 10000, 2500, 2500, 256},
        {uint64_t{1} << 20, 524288, 131072, 131072, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptors);
        const SocketLimits l = SocketLimits::for_descriptors(c.descriptors);
        EXPECT_EQ(l.connections, c.connections);
        EXPECT_EQ(l.unproven, c.unproven);
        EXPECT_EQ(l.dashboards, c.dashboards);
        EXPECT_EQ(l.awaiting_auth, c.awaiting_auth);
        // The runners waiting for their token count among those without it.
        EXPECT_LE(l.awaiting_auth, l.unproven);
        EXPECT_GE(l.connections - l.unproven - l.dashboards, l.connections / 2);
    }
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
