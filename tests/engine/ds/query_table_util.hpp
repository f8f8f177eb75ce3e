#pragma once
// Query tables over a Datastore on a RocksDB store in a temporary directory: a fixture query
// run once, then each row's query text and what each of its responses shows (the value's query
// text, or the error's message).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/index/head.hpp"
#include "engine/kvs/transaction.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds::query_table {

struct Store {
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
};

inline iam::Session in_test_db() {
    iam::Session session;
    session.ns = "test";
    session.db = "test";
    return session;
}

inline std::vector<std::string> run(const Datastore& ds, const std::string& text,
                                    const iam::Session& session = in_test_db()) {
    Result<std::vector<dbs::Response>> r = ds.execute(text, session, std::nullopt);
    if (!r) return {"call failed: " + r.error().message()};
    std::vector<std::string> out;
    for (const dbs::Response& resp : *r)
        out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
    return out;
}

// What the last statement of `text` shows.
inline std::string last(const Datastore& ds, const std::string& text,
                        const iam::Session& session = in_test_db()) {
    const std::vector<std::string> out = run(ds, text, session);
    return out.empty() ? "no response" : out.back();
}

// A record user `user:1` of the test database: the permission clauses bind it, and a table
// granted by a clause is granted to it record by record.
inline iam::Session record_user() {
    iam::Session who = in_test_db();
    who.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}})});
    return who;
}

struct Row {
    const char* query;
    std::vector<std::string> responses;
};

// Runs `fixture` and expects every one of its statements to succeed.
inline void load_fixture(const Datastore& ds, const std::string& fixture,
                         const iam::Session& session = in_test_db()) {
    Result<std::vector<dbs::Response>> r = ds.execute(fixture, session, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    for (const dbs::Response& resp : *r) ASSERT_TRUE(resp.result) << resp.result.error().message();
}

// The keys of index `ix` on table `tb` as the store holds them, in key order.
inline std::vector<std::string> index_keys(const Datastore& ds, std::string_view ns,
                                           std::string_view db, std::string_view tb,
                                           std::string_view ix) {
    auto tx = ds.transaction(false, LockKind::Optimistic).value();
    const auto head = key::index::Head(ns, db, tb, ix).encode().value();
    const std::string from(head.begin(), head.end());
    auto keys = tx->keys(kvs::KeyRange{from, from + '\xff'}, 100'000);
    (void)tx->cancel();
    if (!keys) return {"keys failed: " + keys.error().message()};
    return std::vector<std::string>(keys->begin(), keys->end());
}

}  // namespace engine::ds::query_table
