#pragma once
// The benchmarks' SQLite peer on disk: a database in a fresh directory of its own, removed with
// it, in WAL mode with NORMAL syncs, so that each commit appends to the log without a sync, as the
// engine store's commits do. Each benchmark adds its own settings and tables with `exec`.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "bench/store_fixture.hpp"

namespace bench {

struct SqliteFile {
    std::string dir;
    sqlite3* db = nullptr;

    explicit SqliteFile(const char* tag) : dir(fresh_dir(tag)) {
        must(sqlite3_open((dir + "/bench.db").c_str(), &db) == SQLITE_OK, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
    }
    ~SqliteFile() {
        sqlite3_close(db);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void exec(const char* sql) const {
        must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
    }
    void exec(const std::string& sql) const { exec(sql.c_str()); }
};

}  // namespace bench
