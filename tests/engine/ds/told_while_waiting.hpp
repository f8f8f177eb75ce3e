#pragma once
// A deadline that comes at a point the test chooses while a statement waits on the CPU pool: the
// statement runs with its TIMEOUT far off, and once the test sees what it waits for under way
// (its job queued, or running), it is told its deadline has come at its next look, the one its
// wait makes when woken (a raised flag, any flag, wakes every wait that watches flags). So that
// where the deadline falls is certain on a fast machine as on a loaded one.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::told_while_waiting {

// The answers of `text`, its statement told its deadline once `waiting()` holds; or what went
// otherwise: `waiting()` never held, or the statement was not stopped there.
template <typename Waiting>
std::variant<std::vector<std::string>, std::string> answers(const Datastore& ds,
                                                            const std::string& text,
                                                            Waiting waiting) {
    using Lines = std::vector<std::string>;
    const auto parsed = syn::parse(text);
    if (!parsed) return "does not parse";
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto caller = std::async(std::launch::async, [&] {
        auto r = ds.process(*parsed, query_table::in_test_db(), std::nullopt, cancel);
        if (!r) return Lines{"call failed"};
        Lines got;
        for (const dbs::Response& resp : *r)
            got.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return got;
    });
    // Bounds that only turn a wait that never begins, or never ends, into a failure.
    for (int i = 0; i < 20'000 && !waiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!waiting()) {
        exe::raise_cancel(*cancel);
        return "what the statement waits for never came under way";
    }
    // Watching from here: the statement's next look is its first.
    const sql::StopAtLook stop({1}, cancel);
    auto other = std::make_shared<std::atomic<bool>>(false);
    exe::raise_cancel(*other);
    if (caller.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        exe::raise_cancel(*cancel);
        return "the statement waited on";
    }
    if (!stop.stopped(0)) return "the statement was not stopped while it waited";
    return caller.get();
}

// The answers one per line, or what went otherwise.
inline std::string shown(const std::variant<std::vector<std::string>, std::string>& got) {
    if (const auto* why = std::get_if<std::string>(&got)) return *why;
    std::string out;
    for (const std::string& line : std::get<std::vector<std::string>>(got)) out += line + "\n";
    return out;
}

}  // namespace engine::ds::told_while_waiting
