#pragma once
// A datastore on a fresh RocksDB store in a directory of its own, removed with it, and a
// session on one namespace and database: the engine side of a benchmark that runs queries.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"

namespace bench {

struct EngineStore {
    std::string dir;
    std::optional<engine::ds::Datastore> ds;
    engine::iam::Session session;

    explicit EngineStore(const char* tag) : dir(fresh_dir(tag)) {
        auto opened = engine::ds::Datastore::open("rocksdb://" + dir);
        must(opened.has_value(), "open");
        ds.emplace(std::move(opened).value());
        session.ns = "bench";
        session.db = "bench";
    }
    ~EngineStore() {
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    EngineStore(const EngineStore&) = delete;
    EngineStore& operator=(const EngineStore&) = delete;

    // The message of the first statement that failed.
    std::optional<std::string> run(const engine::sql::Query& q) const {
        auto r = ds->process(q, session, std::nullopt);
        if (!r) return r.error().message();
        for (const engine::dbs::Response& resp : *r)
            if (!resp.result) return resp.result.error().message();
        return std::nullopt;
    }
};

}  // namespace bench
