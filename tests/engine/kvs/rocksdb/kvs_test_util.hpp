#pragma once
// Shared helpers of the RocksDB backend tests: a fresh store in a temporary directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb/blocking_pool.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"

namespace kvs_test {

using namespace engine;
using namespace engine::kvs;
using namespace engine::kvs::rocksdb;
using Env = std::map<std::string, std::string, std::less<>>;

inline EnvLookup lookup(Env env) {
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Settings from `env` alone, on a fixed machine, whatever the test process's environment.
inline RocksdbSettings settings(Env env = {}) {
    return RocksdbSettings::from(lookup(std::move(env)), SystemInfo{4, 8ull << 30});
}

// The storage settings of a named durability mode: "sync", "background" (the log flushed
// by the background thread only), "background-sync" (the same, with synced commits), and
// anything else the defaults. The background interval is an hour unless `interval_ms`.
inline Env durability_env(std::string_view mode, std::string interval_ms = "3600000") {
    Env env;
    if (mode == "background" || mode == "background-sync") {
        env.emplace("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH", "true");
        env.emplace("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", std::move(interval_ms));
    }
    if (mode == "sync" || mode == "background-sync") env.emplace("NIMBRAL_SYNC_DATA", "true");
    return env;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvs-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

    // Ends the process with `code`, this directory removed first: the child of a death test
    // leaves by _Exit, which runs no destructor.
    [[noreturn]] void exit_process(int code) const noexcept {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::_Exit(code);
    }

  private:
    std::string path_;
};

template <typename T>
std::string describe(const Result<T>& r) {
    return r.has_value() ? std::string("ok") : r.error().message();
}

#define EXPECT_OK(expr)                                                \
    do {                                                               \
        auto&& ok_r_ = (expr);                                         \
        EXPECT_TRUE(ok_r_.has_value()) << ::kvs_test::describe(ok_r_); \
    } while (0)
#define ASSERT_OK(expr)                                                \
    do {                                                               \
        auto&& ok_r_ = (expr);                                         \
        ASSERT_TRUE(ok_r_.has_value()) << ::kvs_test::describe(ok_r_); \
    } while (0)
#define EXPECT_ERR(expr, k)                                                         \
    do {                                                                            \
        auto&& err_r_ = (expr);                                                     \
        ASSERT_FALSE(err_r_.has_value()) << "expected " #k;                         \
        EXPECT_EQ(err_r_.error().kind(), ErrorKind::k) << err_r_.error().message(); \
    } while (0)

// A store in a fresh directory, reopened on demand.
class StoreTest : public testing::Test {
  protected:
    void SetUp() override {
        BlockingPool::init_global();
        open();
    }

    void open(Env env = {}) {
        store_.reset();
        auto ds = RocksdbDatastore::open(dir_.path(), settings(std::move(env)));
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        store_.emplace(std::move(ds).value());
    }
    void close() { store_.reset(); }
    // A new, empty store in the same directory.
    void reopen_empty(Env env = {}) {
        close();
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directory(dir_.path());
        open(std::move(env));
    }

    RocksdbDatastore& ds() { return *store_; }
    RocksdbTransaction begin(bool write = true) { return store_->transaction(write, false); }

    // Commits the keys with their values in one transaction.
    void load(const std::vector<KeyVal>& kvs) {
        auto tx = begin();
        for (const auto& [k, v] : kvs) ASSERT_OK(tx.set(k, v));
        ASSERT_OK(tx.commit());
    }
    void load_keys(const std::vector<Key>& keys) {
        std::vector<KeyVal> kvs;
        for (const auto& k : keys) kvs.emplace_back(k, "v:" + k);
        load(kvs);
    }
    // Every key in the store, ascending, read by a fresh transaction.
    std::vector<Key> all_keys() {
        auto tx = begin(false);
        auto r = tx.keys(KeyRange{"", std::nullopt}, UINT32_MAX);
        EXPECT_TRUE(r.has_value()) << describe(r);
        EXPECT_OK(tx.cancel());
        return r.has_value() ? std::move(r).value() : std::vector<Key>{};
    }

    TempDir dir_;
    std::optional<RocksdbDatastore> store_;
};

// Starts this test binary again, running only the test `test` (Suite.Name), with the process's
// environment and `env` ("NAME=value" each) beside it; its process id, or -1 when it could not
// be started. The child runs in a process of its own: what it does to its store (a crash, a full
// disk, a failing one) cannot touch the test that waits for it. With `output`, what it writes
// goes to that file.
inline pid_t spawn_this_test(const std::string& test, const std::vector<std::string>& env,
                             const std::string& output = "") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int r = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

}  // namespace kvs_test
