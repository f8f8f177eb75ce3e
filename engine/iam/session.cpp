#include "engine/iam/session.hpp"

#include <mutex>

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

// "access", "auth", "token" and "session" of a copy of the session, built when a statement
// first reads one of them: most statements read none.
class SessionValues final : public sql::LazyValues {
  public:
    // What the values are made of, the connection's variables not among it; spelt out so that
    // the identity is copied rather than first made anonymous.
    explicit SessionValues(const Session& s)
        : s_{.au = s.au,
             .ip = s.ip,
             .or_ = s.or_,
             .id = s.id,
             .ns = s.ns,
             .db = s.db,
             .ac = s.ac,
             .tk = s.tk,
             .rd = s.rd,
             .exp = s.exp,
             .rt = s.rt,
             .variables = {}} {}

    const sql::Value* get(std::string_view name) const override {
        const sql::Value* slot = name == "session"  ? &session_
                                 : name == "auth"   ? &auth_
                                 : name == "token"  ? &token_
                                 : name == "access" ? &access_
                                                    : nullptr;
        if (slot == nullptr) return nullptr;
        std::call_once(built_, [this] {
            session_ = s_.value();
            auth_ = value_or_none(s_.rd);
            token_ = value_or_none(s_.tk);
            access_ = text_or_none(s_.ac);
        });
        return slot;
    }

    const Session& session() const { return s_; }

  private:
    Session s_;
    mutable std::once_flag built_;
    mutable sql::Value session_, auth_, token_, access_;
};

// The fields the values are made of, the same in both; claims and record ids are left out of the
// comparison, so sessions holding either always get values of their own.
bool same_values(const Session& a, const Session& b) {
    return !a.tk && !a.rd && !b.tk && !b.rd && a.au == b.au && a.exp == b.exp && a.rt == b.rt &&
           a.ns == b.ns && a.db == b.db && a.ac == b.ac && a.id == b.id && a.ip == b.ip &&
           a.or_ == b.or_;
}

// A connection runs statement after statement in the same session: each thread hands the values
// it made last out again while the session is unchanged, instead of copying the session and
// allocating them for every statement. They are read only and built once, so sharing them is
// the same as a fresh copy.
std::shared_ptr<const SessionValues> values_of(const Session& s) {
    thread_local std::shared_ptr<const SessionValues> last;
    if (last && same_values(last->session(), s)) return last;
    auto made = std::make_shared<const SessionValues>(s);
    if (!s.tk && !s.rd) last = made;
    return made;
}

bool has_session_values(const sql::Context& ctx) {
    // A fresh statement context, the usual case, holds nothing to look through.
    if (ctx.binds_nothing()) return false;
    return ctx.value("session") || ctx.value("auth") || ctx.value("token") || ctx.value("access");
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

std::shared_ptr<const sql::LazyValues> Session::lazy_values() const {
    return values_of(*this);
}

void Session::context(sql::Context& ctx) const {
    // In a context that holds none of them yet, they are built only when first read.
    if (!has_session_values(ctx)) {
        ctx.set_lazy_values(lazy_values());
        return;
    }
    sql::Value session = value();
    ctx.add_value("access", shared_text(ac));
    ctx.add_value("auth", shared_value(rd));
    ctx.add_value("token", shared_value(tk));
    ctx.add_value("session", std::move(session));
}

}  // namespace engine::iam
