#include "engine/iam/session.hpp"

#include "engine/sql/ctx/context.hpp"

namespace engine::iam {
namespace {

sql::Value text_or_none(const std::optional<std::string>& s) {
    return s ? sql::Value(sql::Strand(*s)) : sql::Value();
}

sql::Value value_or_none(const std::optional<sql::Value>& v) {
    return v ? *v : sql::Value();
}

// The values are read only, so every empty one is the same shared NONE.
const std::shared_ptr<const sql::Value>& shared_none() {
    static const std::shared_ptr<const sql::Value> none = std::make_shared<const sql::Value>();
    return none;
}

std::shared_ptr<const sql::Value> shared_text(const std::optional<std::string>& s) {
    return s ? std::make_shared<const sql::Value>(sql::Strand(*s)) : shared_none();
}

std::shared_ptr<const sql::Value> shared_value(const std::optional<sql::Value>& v) {
    return v ? std::make_shared<const sql::Value>(*v) : shared_none();
}

}  // namespace

Session Session::for_level(Level level, Role role) {
    Session s;
    if (const auto* n = std::get_if<Level::Namespace>(&level.v)) {
        s.ns = n->ns;
    } else if (const auto* d = std::get_if<Level::Database>(&level.v)) {
        s.ns = d->ns;
        s.db = d->db;
    } else if (!std::holds_alternative<Level::Root>(level.v)) {
        return s;
    }
    s.au = for_system(std::move(level), role);
    return s;
}

Session Session::with_ns(std::string name) && {
    ns = std::move(name);
    return std::move(*this);
}

Session Session::with_db(std::string name) && {
    db = std::move(name);
    return std::move(*this);
}

sql::Value Session::value() const {
    // Entries are kept sorted by key; this is that order, so each insert appends.
    sql::Object obj;
    obj.entries.reserve(9);
    obj.entries.emplace_back("ac", text_or_none(ac));
    obj.entries.emplace_back("db", text_or_none(db));
    obj.entries.emplace_back("exp", exp ? sql::Value(*exp) : sql::Value());
    obj.entries.emplace_back("id", text_or_none(id));
    obj.entries.emplace_back("ip", text_or_none(ip));
    obj.entries.emplace_back("ns", text_or_none(ns));
    obj.entries.emplace_back("or", text_or_none(or_));
    obj.entries.emplace_back("rd", value_or_none(rd));
    obj.entries.emplace_back("tk", value_or_none(tk));
    return sql::Value(std::move(obj));
}

void Session::context(sql::Context& ctx) const {
    sql::Value session = value();
    ctx.add_value("access", shared_text(ac));
    ctx.add_value("auth", shared_value(rd));
    ctx.add_value("token", shared_value(tk));
    ctx.add_value("session", std::move(session));
}

}  // namespace engine::iam
