#pragma once
// Helpers of the tests that run statements and live queries as the sessions that permissions
// bind or not: a datastore that hands on notifications, the notifications each live query
// heard, and a record user signed up through a real record access method.

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/ds/auth_store.hpp"
#include "engine/iam/signin.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {

class LiveQueries : public CatalogueTest {
  protected:
    void SetUp() override { ds.with_notifications(); }
    std::vector<std::string> live_run(const std::string& text, bool rt = true) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        session.rt = rt;
        return live_run(text, session);
    }
    std::vector<std::string> live_run(const std::string& text, const iam::Session& session) {
        return run_as(text, session);
    }
    // The notifications sent so far, once at least `n` have come: a commit hands its
    // notifications to the channel from a task of its own, so they may follow its answer.
    std::vector<sql::Notification> receive(size_t n) {
        std::vector<sql::Notification> got;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (auto& x : ds.notifications()->drain()) got.push_back(std::move(x));
            if (got.size() >= n || std::chrono::steady_clock::now() > give_up) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

enum class Who : uint8_t { Root, RecordUser };

// A session of n and d allowed live queries: the root owner, or the record user `user`.
inline iam::Session session_of(Who who, const std::string& user = "person:9") {
    iam::Session s;
    if (who == Who::Root) {
        s = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
    } else {
        s.au = std::make_shared<const sql::Auth>(
            sql::Auth{iam::make_actor(user, {}, sql::Level{sql::Level::Record{"n", "d", user}})});
        s.ac = "acc";
        s.rd = syn::value(user).value();
    }
    s.ns = "n";
    s.db = "d";
    s.rt = true;
    return s;
}

// The notifications sent so far, per live query, each as "<action> <record> <payload>".
using Heard = std::map<std::string, std::vector<std::string>>;

class LiveFetch : public LiveQueries {
  protected:
    // Starts `text` as `who` and names its live query `label`.
    void start(const std::string& label, const std::string& text, Who who = Who::Root) {
        start(label, text, session_of(who));
    }
    void start(const std::string& label, const std::string& text, const iam::Session& session) {
        const auto out = live_run(text, session);
        ASSERT_EQ(out.size(), 1u) << text;
        ASSERT_EQ(out[0].rfind("u'", 0), 0u) << text << ": " << out[0];
        labels_[out[0]] = label;
    }
    // `count`: how many notifications the changes made so far send.
    Heard heard(size_t count) {
        Heard out;
        for (const auto& n : receive(count))
            out[label_of(n)].push_back(std::string(action_of(n)) + " " + n.record.to_string() +
                                       " " + n.result.to_string());
        return out;
    }
    // The label of the live query that `n` is sent for.
    std::string label_of(const sql::Notification& n) const {
        const auto label = labels_.find("u'" + n.id.to_string() + "'");
        return label == labels_.end() ? "?" : label->second;
    }
    static const char* action_of(const sql::Notification& n) {
        static const char* const actions[] = {"create", "update", "delete", "killed"};
        return actions[static_cast<int>(n.action)];
    }

    // The id of the live query started as `label`, as query text.
    std::string id_of(const std::string& label) const {
        for (const auto& [id, named] : labels_)
            if (named == label) return id;
        return "no live query " + label;
    }

  private:
    std::map<std::string, std::string> labels_;
};

// A record user signed up through the access method `rec`, whose table `user` keeps its
// password hash in `pw`, which nobody may select, and a user may read only its own record;
// beside it root and the database owner, whom no permission binds.
class SignedUpUser : public LiveFetch {
  protected:
    void SetUp() override {
        LiveFetch::SetUp();
        ds.with_auth_enabled(true);
        const auto defined = live_run(
            "DEFINE ACCESS rec ON DATABASE TYPE RECORD SIGNUP (CREATE user SET name = $name, pw "
            "= crypto::argon2::generate($pass)) SIGNIN (SELECT * FROM user WHERE name = $name "
            "AND crypto::argon2::compare(pw, $pass)) DURATION FOR SESSION 1h;"
            "DEFINE TABLE user PERMISSIONS FOR select, update, delete WHERE id = $auth;"
            "DEFINE FIELD pw ON user PERMISSIONS FOR select NONE;",
            root);
        for (const std::string& out : defined) ASSERT_EQ(out, "NONE");
        ASSERT_NO_FATAL_FAILURE(sign_up("alice", alice));
    }

    // Signs `name` up (or, `in`, in) through `rec` into `session`, which may then run live
    // queries.
    void sign_up(const std::string& name, iam::Session& session, bool in = false) {
        sql::Object creds;
        creds.insert("NS", sql::Value(sql::Strand("n")));
        creds.insert("DB", sql::Value(sql::Strand("d")));
        creds.insert("AC", sql::Value(sql::Strand("rec")));
        creds.insert("name", sql::Value(sql::Strand(name)));
        creds.insert("pass", sql::Value(sql::Strand("her secret")));
        auto up =
            in ? iam::signin::signin(ds, session, creds) : iam::signup::signup(ds, session, creds);
        ASSERT_TRUE(up) << up.error().message();
        ASSERT_TRUE(session.rd);
        session.rt = true;
    }

    const iam::Session root = session_of(Who::Root);
    const iam::Session db_owner = [] {
        iam::Session s =
            iam::Session::for_level(sql::Level{sql::Level::Database{"n", "d"}}, sql::Role::Owner);
        s.rt = true;
        return s;
    }();
    iam::Session alice;
};

}  // namespace catalogue_test
