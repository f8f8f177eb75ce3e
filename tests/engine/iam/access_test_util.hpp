/*
 * Backs the identity tests with a real transactional store and scripted clause results. AccessTest
 * opens the store and wraps it in a FakeStore; its define functions each write one encoded
 * definition in a transaction of their own and commit it. Code under test then opens further
 * transactions through FakeStore and finds those definitions there. A test sets the answer and the
 * capabilities before calling that code, and afterwards reads the recorded calls, or turns the
 * result or session into text with the free functions.
 */
#pragma once
// Fixtures of the sign-in, sign-up and verification tests: a RocksDB store with users, access
// methods and grants written straight into the catalogue, and a datastore stand-in whose clause
// evaluation the test scripts.

#include <argon2.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/iam/access_store.hpp"
#include "engine/iam/refresh_grant.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/us.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace iam_test {

using namespace engine;
using iam::Session;
using kvs_test::describe;

// An Argon2id PHC string of `password`, cheap enough for tests.
inline std::string argon2id(std::string_view password) {
    // A fixed salt gives the same string for the same password on each run.
    const std::string salt = "0123456789abcdef";
    // One pass over 64 KiB in a single lane.
    const uint32_t t = 1, m = 64, p = 1;
    // The length covers the whole encoded string with its terminating zero, for a 32-byte hash.
    size_t len = argon2_encodedlen(t, m, p, salt.size(), 32, Argon2_id);
    std::string out(len, '\0');
    // The null pointer says that the raw hash is not wanted; only the encoded string is written to
    // out.
    int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(),
                         nullptr, 32, out.data(), len, Argon2_id, ARGON2_VERSION_NUMBER);
    EXPECT_EQ(rc, ARGON2_OK);
    // Cuts the string at the terminator, which would otherwise stay in the std::string and be
    // stored as part of the hash.
    out.resize(out.find('\0'));
    return out;
}

// The datastore as the identity layer sees it: real transactions over the test's store, and
// clause evaluation answered by `answer`, with every call recorded.
class FakeStore final : public iam::AccessStore {
  public:
    using Answer = std::function<Result<sql::Value>(const sql::Value& clause, const Session&)>;

    explicit FakeStore(kvs::rocksdb::RocksdbDatastore& ds) : ds_(ds) {}

    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override {
        // Each call opens a new transaction on the shared datastore, so definitions have to be
        // committed before the code under test asks for one.
        return kvs::Transaction::make(ds_.transaction(write, false));
    }
    Result<sql::Value> evaluate(const sql::Value& clause, const Session& session,
                                std::optional<sql::Object> vars) const override {
        // Recorded before the answer is looked up, so a call that fails is still found in calls.
        // The session is copied as it was at this moment.
        calls.push_back({clause.as_string(), session, std::move(vars)});
        // With no script set, a clause that runs unexpectedly gives an error and not a made-up
        // value.
        if (!answer) return Error::make(ErrorKind::Unreachable, "no clause expected");
        return answer(clause, session);
    }
    const sql::Capabilities& capabilities() const override { return caps; }

    struct Call {
        std::string clause;
        Session session;
        std::optional<sql::Object> vars;
    };
    // Empty until a test assigns it. It sees the clause and the session but not the variables,
    // which are found in calls.
    Answer answer;
    sql::Capabilities caps;
    // Mutable because evaluate is const in the interface and still has to record.
    mutable std::vector<Call> calls;

  private:
    // Not owned: the datastore must outlive this object.
    kvs::rocksdb::RocksdbDatastore& ds_;
};

// "ok", or the error's message.
template <class T>
std::string outcome(const Result<T>& r) {
    return r.has_value() ? "ok" : r.error().message();
}

inline sql::Value text(std::string_view s) {
    return sql::Value(sql::Strand(std::string(s)));
}

inline sql::Thing thing(std::string_view text) {
    // For literals known to parse, as the error case is not handled here.
    return syn::thing(text).value();
}

inline sql::Object object(std::vector<std::pair<std::string, sql::Value>> entries) {
    sql::Object o;
    // The list is taken by value, so its values can be moved into the object.
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return o;
}

// A record method of test/test signing and verifying with HS512 under `secret`.
inline sql::DefineAccessStatement record_method(std::string name, std::string secret = "s3cr3t") {
    sql::DefineAccessStatement def;
    def.name = std::move(name);
    // Relies on a new definition already holding a RecordAccess; std::get throws if the variant
    // holds something else.
    auto& rec = std::get<sql::RecordAccess>(def.kind.v);
    // HS512 is symmetric, so the same secret goes into both parts and a token issued by this
    // method also passes its verification.
    rec.jwt.verify.v = sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, secret};
    rec.jwt.issue = sql::JwtAccessIssue{sql::Algorithm::Hs512, secret};
    return def;
}

class AccessTest : public kvs_test::StoreTest {
  protected:
    void SetUp() override {
        // The base has to be set up first, because ds() is handed to the FakeStore on the next
        // line.
        StoreTest::SetUp();
        store_.emplace(ds());
    }
    FakeStore& store() { return *store_; }

    // Stores the encoded form of def under key and commits at once. A failed assertion ends only
    // this function, not the test that called it, though the test is still marked as failed.
    template <class K, class T>
    void write(const K& key, const T& def) {
        auto tx = kvs::Transaction::make(begin());
        auto bytes = revision::to_bytes(def);
        ASSERT_TRUE(bytes.has_value());
        ASSERT_OK(tx->set(key, *bytes));
        ASSERT_OK(tx->commit());
    }

    sql::DefineUserStatement user(std::string name, std::string_view password,
                                  std::vector<std::string> roles = {"Viewer"}) {
        sql::DefineUserStatement u;
        u.name = std::move(name);
        u.hash = argon2id(password);
        // Reads u.name because the parameter name has already been moved from.
        u.code = "code-of-" + u.name;
        u.roles = std::move(roles);
        return u;
    }
    void define_root_user(const sql::DefineUserStatement& u) {
        write(key::root::Us(key::root::Head(), u.name), u);
    }
    void define_ns_user(std::string_view ns, const sql::DefineUserStatement& u) {
        write(key::namespace_::Us(key::namespace_::Head(ns), u.name), u);
    }
    void define_db_user(std::string_view ns, std::string_view db,
                        const sql::DefineUserStatement& u) {
        write(key::database::Us(key::database::Head(ns, db), u.name), u);
    }
    // Access methods and grants go to the fixed names test/test, or to namespace test; only the
    // user functions above let the caller choose.
    void define_db_access(const sql::DefineAccessStatement& a) {
        write(key::database::Ac(key::database::Head("test", "test"), a.name), a);
    }
    void define_ns_access(const sql::DefineAccessStatement& a) {
        write(key::namespace_::Ac(key::namespace_::Head("test"), a.name), a);
    }
    void define_root_access(const sql::DefineAccessStatement& a) {
        write(key::root::Ac(key::root::Head(), a.name), a);
    }
    // A stored bearer grant of `ac` whose key is `key` (prefix-kind-id-secret).
    void define_grant(std::string_view ac, const std::string& id, const std::string& key,
                      sql::Subject subject, bool in_db = true,
                      std::optional<sql::Datetime> expiration = std::nullopt,
                      std::optional<sql::Datetime> revocation = std::nullopt) {
        sql::AccessGrant g;
        g.id = id;
        g.ac = std::string(ac);
        g.creation = sql::Datetime::now();
        g.expiration = expiration;
        g.revocation = revocation;
        g.subject = std::move(subject);
        // The stored grant holds a digest and not the key, so a test must keep the key string
        // itself to present it later. The id is not taken from the key either, so the caller has
        // to pass the one that the key contains.
        g.grant = sql::Grant{sql::GrantBearer{id, iam::access::key_digest(key)}};
        // The id and the access method are also part of the storage key, at database level by
        // default and at namespace level when in_db is false.
        if (in_db)
            write(key::database::Gr(key::database::Head("test", "test"), ac, id), g);
        else
            write(key::namespace_::Gr(key::namespace_::Head("test"), ac, id), g);
    }
    // Bearer access counts as experimental and is named explicitly here. The change lasts for one
    // test, as SetUp creates a new FakeStore with default capabilities.
    void allow_bearer() {
        store().caps.allow_experimental(
            sql::Targets::some({std::string(syn::kExperimentalBearerAccess)}));
    }

  private:
    // Optional because FakeStore needs a datastore reference, which is available only once the
    // base's SetUp has run.
    std::optional<FakeStore> store_;
};

}  // namespace iam_test

namespace iam_test {

// The identity fields of a session in one line: actor id, roles and level, then ns, db, ac, rd
// ("-" for none).
inline std::string identity(const engine::iam::Session& s) {
    using namespace engine;
    // An absent field prints as "-", so a session with only a namespace and database ends in
    // "ns=test db=test ac=- rd=-".
    auto opt = [](const std::optional<std::string>& o) { return o ? *o : std::string("-"); };
    std::string roles;
    for (auto r : s.au->actor.roles)
        roles += std::string(roles.empty() ? "" : ",") + std::string(iam::to_string(r));
    // The session must carry an actor: au is read without a check, while the other fields may be
    // absent.
    return s.au->actor.res.id + " [" + roles + "] " + iam::to_string(s.au->actor.res.level) +
           " ns=" + opt(s.ns) + " db=" + opt(s.db) + " ac=" + opt(s.ac) +
           " rd=" + (s.rd ? s.rd->to_string() : "-");
}

// The token's claims member `key` as text, "-" when absent.
inline std::string claim(const engine::iam::Session& s, std::string_view key) {
    // The three ways to find no claim give different texts, so a failed comparison shows whether
    // the token, its object form or just the member was absent.
    if (!s.tk) return "no token";
    const auto* o = std::get_if<engine::sql::Object>(&s.tk->variant());
    if (!o) return "not an object";
    const auto* v = o->get(key);
    return v ? v->as_string() : "-";
}

}  // namespace iam_test
