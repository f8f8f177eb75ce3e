#pragma once
// A tracker state over a real engine in a temporary folder, with its io_context running on a
// thread of its own so that a test can await actions and queries one at a time.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/client.hpp"
#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/app/runner_actions.hpp"
#include "main/json.hpp"

namespace tracker::testing {

namespace asio = boost::asio;

class ActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-actions-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        thread_ = std::thread([this] { io_.run(); });
        state_ = make_state(retention());
    }

    void TearDown() override {
        state_.reset();
        guard_.reset();
        thread_.join();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Days of retention of the fixture's state.
    virtual int64_t retention() const { return 10; }

    // Runs `task` on the fixture's io_context and waits for its result.
    template <typename T>
    T await(asio::awaitable<T> task) {
        std::optional<T> out;
        asio::co_spawn(io_, into(std::move(task), &out), asio::use_future).get();
        return std::move(*out);
    }

    // Runs every task at once on the fixture's io_context and waits for all their results.
    template <typename T>
    std::vector<T> await_all(std::vector<asio::awaitable<T>> tasks) {
        std::vector<std::future<T>> running;
        for (auto& t : tasks)
            running.push_back(asio::co_spawn(io_, std::move(t), asio::use_future));
        std::vector<T> out;
        for (auto& r : running) out.push_back(r.get());
        return out;
    }

    // A state on the fixture's store; a second one shares nothing but the folder's name.
    std::shared_ptr<AppState> make_state(int64_t retention_days) {
        auto connected =
            await(client::Client::connect(client::Endpoint::rocksdb((dir_ / "store").string())));
        EXPECT_TRUE(connected) << connected.error().message();
        client::Client db = std::move(connected).value();
        auto used = await(run_use(db));
        EXPECT_TRUE(used) << used.error().message();
        return std::make_shared<AppState>("secret", std::move(db), std::make_shared<Broadcast>(128),
                                          retention_days, 10);
    }

    // Runs an action with a payload written as JSON text.
    ActionOutcome act(const std::string& action, const std::string& payload) {
        auto parsed = parse_json(payload);
        EXPECT_TRUE(parsed) << payload;
        return await(handle_request(state_, action, parsed ? *parsed : Json()));
    }

    ActionOutcome finish(const std::string& payload, const std::string& status) {
        auto parsed = parse_json(payload);
        EXPECT_TRUE(parsed) << payload;
        return await(finish_execution(state_, parsed ? *parsed : Json(), status));
    }

    // The response of a query run on the fixture's client.
    client::ClientResult<client::Response> respond(const std::string& text) {
        return await(run_text(state_->db, text));
    }

    // The result of the query's first statement (or of `statement`) rendered as engine text,
    // or its error.
    std::string query(const std::string& text, size_t statement = 0) {
        auto response = respond(text);
        if (!response) return "query failed: " + response.error().message();
        auto values = response->take_values(statement);
        if (!values) return "statement failed: " + values.error().message();
        return engine::sql::Value(engine::sql::Array(std::move(values).value())).to_string();
    }

    // Runs a query that must succeed, for rows a test starts from.
    void seed(const std::string& text) {
        std::string out = query(text);
        EXPECT_FALSE(out.starts_with("query failed") || out.starts_with("statement failed"))
            << text << ": " << out;
    }

    // Rows as the actions make them, started an hour ago so that durations are measurable.
    void seed_execution(std::string_view id, std::string_view uid, std::string_view status) {
        seed(fmt::format(
            "CREATE execution:{} CONTENT {{ uid: '{}', uuid: '', host: 'h', name: 'n', "
            "project_id: 'p', suites: '', comment: '', started: time::now() - 1h, duration: 0.0, "
            "status: '{}', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }}",
            id, uid, status));
    }
    void seed_suite(std::string_view id, std::string_view uid, std::string_view exec_uid,
                    std::string_view status, std::string_view started = "time::now() - 1h") {
        seed(fmt::format(
            "CREATE suite:{} CONTENT {{ uid: '{}', exec_uid: '{}', name: 'n', status: '{}', "
            "started: {}, duration: 0.0 }}",
            id, uid, exec_uid, status, started));
    }
    void seed_test(std::string_view id, std::string_view uid, std::string_view suite_uid,
                   std::string_view status, std::string_view started = "time::now() - 1h") {
        seed(fmt::format(
            "CREATE test:{} CONTENT {{ uid: '{}', suite_uid: '{}', name: 'n', package: 'p', "
            "status: '{}', started: {}, actions: 0 }}",
            id, uid, suite_uid, status, started));
    }

    // The reply an action gives when the engine refuses its write as it refuses `statement`.
    std::string refusal(const std::string& statement) {
        constexpr std::string_view kFailed = "statement failed: ";
        std::string out = query(statement);
        EXPECT_TRUE(out.starts_with(kFailed)) << statement << ": " << out;
        return "error: " + out.substr(std::min(out.size(), kFailed.size()));
    }

    static std::string reply(const ActionOutcome& outcome) {
        return outcome.succeeded() ? to_json_text(*outcome.value) : "error: " + outcome.error;
    }

    std::shared_ptr<AppState> state_;

  private:
    template <typename T>
    static asio::awaitable<void> into(asio::awaitable<T> task, std::optional<T>* out) {
        out->emplace(co_await std::move(task));
    }
    static asio::awaitable<client::ClientStatus> run_use(client::Client db) {
        auto use = db.use_ns("qvr").use_db("tracker");
        co_return co_await std::move(use).run();
    }
    static asio::awaitable<client::ClientResult<client::Response>> run_text(client::Client db,
                                                                            std::string text) {
        auto request = db.query(text);
        co_return co_await std::move(request).run();
    }

    std::filesystem::path dir_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{
        asio::make_work_guard(io_)};
    std::thread thread_;
};

}  // namespace tracker::testing
