/*
 * Runs a query again while its outcome is a commit conflict, pausing between tries. The retry loop
 * hands each outcome to the classifier, which looks at the whole query's error or at every
 * statement's result.
 */
#include "main/app/write_conflict.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <random>

namespace tracker::runner {
namespace {

namespace asio = boost::asio;

bool is_conflict(const client::ClientError& e) {
    if (!e.is_db()) return false;
    const engine::Error& db = e.db();
    if (db.is(engine::ErrorKind::TxRetryable)) return true;
    // A statement whose commit was refused carries the refusal's message as its detail.
    static const std::string kRefusal = engine::Error(engine::ErrorKind::TxRetryable).message();
    return db.is(engine::ErrorKind::QueryNotExecutedDetail) && db.text(0) == kRefusal;
}

// Up to 2, 4, 8, 16 and 32 ms, then 64: time enough for the winner's commit to land.
std::chrono::microseconds pause_before(int attempt) {
    // One generator per thread, so drawing needs no lock.
    thread_local std::minstd_rand random(std::random_device{}());
    // The first try gives 1000 << 1, so a pause of 500 to 2000 microseconds; from the sixth on it
    // stays within 16000 to 64000.
    const int64_t ceiling = int64_t{1000} << std::min(attempt, 6);
    return std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(ceiling / 4, ceiling)(random));
}

}  // namespace

bool is_write_conflict(const client::ClientResult<client::Response>& outcome) {
    if (!outcome) return is_conflict(outcome.error());
    bool conflict = false;
    for (const auto& [index, result] : outcome->results) {
        const auto& statement = result.second;
        // One success rules out a retry, even after conflicts already seen; an empty result list
        // is no conflict either.
        if (statement) return false;
        conflict = conflict || is_conflict(statement.error());
    }
    return conflict;
}

asio::awaitable<client::ClientResult<client::Response>> retry_write_conflicts(
    QueryAttempt attempt) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int tried = 1;; ++tried) {
        auto outcome = co_await attempt();
        // The last try returns its outcome even if that is a conflict, so eight tries have at most
        // seven pauses between them.
        if (tried == kConflictAttempts || !is_write_conflict(outcome)) co_return outcome;
        pause.expires_after(pause_before(tried));
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace tracker::runner
