#pragma once
// Session: what the engine knows about one client connection: who it is, what it selected, how
// it signed in and where it comes from. Sign-in and token verification write it; every query
// reads it through `context`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/iam/auth.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class LazyValues;
}  // namespace engine::sql

namespace engine::iam {

struct Session {
    // The connection's identity; never null. A fresh session holds the anonymous one.
    std::shared_ptr<const Auth> au = anonymous();
    std::optional<std::string> ip;   // client address
    std::optional<std::string> or_;  // client origin (`or` is a C++ keyword)
    std::optional<std::string> id;   // connection identifier
    std::optional<std::string> ns;   // selected namespace
    std::optional<std::string> db;   // selected database
    std::optional<std::string> ac;   // access method signed in with
    std::optional<sql::Value> tk;    // claims of the token authenticated with
    std::optional<sql::Value> rd;    // record id of a record user
    std::optional<int64_t> exp;      // expiry, whole seconds since the Unix epoch
    bool rt = false;                 // live queries allowed
    // Owned by the connection layer; this layer leaves it empty.
    sql::Object variables;

    // A session for the engine's own actor at `level` holding `role`, with the namespace and
    // database of the level selected. `No` and `Record` levels give a fresh anonymous session.
    static Session for_level(Level level, Role role);
    Session with_ns(std::string ns) &&;
    Session with_db(std::string db) &&;

    // The object that queries read as $session: keys ac, db, exp, id, ip, ns, or, rd, tk, each
    // NONE when its field is empty.
    sql::Value value() const;
    // Publishes "access", "auth", "token" and "session" in `ctx`, replacing earlier ones. The
    // values are copies: later changes to the session do not reach them. They are built when
    // a statement first reads one of them.
    void context(sql::Context& ctx) const;
    // What `context` publishes in a context that holds none of those values yet. While the
    // session is unchanged (and holds neither claims nor a record id) this is the same object
    // statement after statement on one thread.
    std::shared_ptr<const sql::LazyValues> lazy_values() const;
};

}  // namespace engine::iam
