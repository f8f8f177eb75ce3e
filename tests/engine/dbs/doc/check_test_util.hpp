#pragma once
// Helpers of the document-pipeline tests: statements and definitions parsed from query text,
// documents built by hand, sessions with and without permission checks, and definitions held
// in memory in place of the catalogue.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/services.hpp"
#include "engine/iam/auth.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace check_test {

using namespace engine;
using dbs_test::parse_value;
using engine::dbs::RecordStrategy;
using engine::dbs::StatementView;
using engine::doc::Document;
using engine::doc::DocumentExtras;
using engine::sql::Value;

// One parsed statement and the view of it that the pipeline takes.
struct Parsed {
    explicit Parsed(const std::string& text) {
        auto q = syn::parse(text);
        EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
        if (q.has_value()) query = std::make_unique<sql::Query>(std::move(q).value());
        if (query && !query->statements.empty())
            view = StatementView::of(query->statements.front());
    }
    std::unique_ptr<sql::Query> query;
    StatementView view;
};

template <typename D>
D parse_define(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    if (!q.has_value()) return D{};
    const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
    return std::get<D>(def.v);
}

inline std::shared_ptr<const sql::DefineTableStatement> table(const std::string& text) {
    return std::make_shared<const sql::DefineTableStatement>(
        parse_define<sql::DefineTableStatement>(text));
}

inline std::shared_ptr<const std::vector<sql::DefineFieldStatement>> fields(
    const std::vector<std::string>& texts) {
    auto out = std::make_shared<std::vector<sql::DefineFieldStatement>>();
    for (const auto& t : texts) out->push_back(parse_define<sql::DefineFieldStatement>(t));
    return out;
}

// Definitions held in memory. A definition left unset fails when read, so a test shows that a
// path that must not read it does not.
class HeldDefinitions final : public doc::Definitions {
  public:
    HeldDefinitions() = default;
    HeldDefinitions(std::shared_ptr<const sql::DefineTableStatement> tb, doc::FieldDefs fds = {})
        : tb_(std::move(tb)), fds_(std::move(fds)) {}

    Result<std::shared_ptr<const sql::DefineTableStatement>> table(
        const sql::Context&, const sql::Options&) const override {
        if (!tb_) return Error::make(ErrorKind::Thrown, "the table definition was read");
        return tb_;
    }
    Result<doc::FieldDefs> fields(const sql::Context&, const sql::Options&) const override {
        if (!fds_) return Error::make(ErrorKind::Thrown, "the field definitions were read");
        return fds_;
    }

  private:
    std::shared_ptr<const sql::DefineTableStatement> tb_;
    doc::FieldDefs fds_;
};

inline std::shared_ptr<const sql::Thing> thing(const std::string& text) {
    auto t = syn::thing_with_range(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.has_value() ? std::make_shared<const sql::Thing>(std::move(t).value()) : nullptr;
}

// A document of the record `rid` (none: no id) whose stored value is `stored` (none: a new
// record) and whose current value is `current`.
inline Document make_doc(const char* rid, std::optional<std::string> stored, std::string current,
                         DocumentExtras extras = {},
                         RecordStrategy strategy = RecordStrategy::KeysAndValues) {
    auto start = std::make_shared<const Value>(stored ? parse_value(*stored) : Value());
    Document doc(std::nullopt, rid ? thing(rid) : nullptr, nullptr, start, std::move(extras), false,
                 strategy);
    doc.current.doc.set(parse_value(current));
    doc.current_reduced.doc.set(doc.current.value());
    return doc;
}

enum class Session { Unchecked, Owner, RecordUser, Viewer };

// Options selecting the namespace "n" and database "d" with authentication on. Unchecked runs
// with permission checks off; Owner is a root owner, for whom permissions need not be checked;
// RecordUser signed in to n/d; Viewer a database viewer, who may read without checks but not
// write.
inline sql::Options options(Session s) {
    sql::Options opt;
    opt.set_ns("n").set_db("d").set_auth_enabled(true);
    switch (s) {
        case Session::Unchecked:
            return opt.with_perms(false);
        case Session::Owner:
            opt.set_auth(iam::for_system(sql::Level{sql::Level::Root{}}, sql::Role::Owner));
            break;
        case Session::RecordUser:
            opt.set_auth(std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(
                "user:1", {}, sql::Level{sql::Level::Record{"n", "d", "user:1"}})}));
            break;
        case Session::Viewer:
            opt.set_auth(std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(
                "ann", {sql::Role::Viewer}, sql::Level{sql::Level::Database{"n", "d"}})}));
            break;
    }
    return opt;
}

// The engine's evaluation, plus `fn::perms()`, which tells whether permissions are checked where
// it is called.
class DocServices final : public sql::Services {
  public:
    Result<Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                   const sql::Options& opt,
                                   const sql::CursorDoc* doc) const override {
        if (const auto* c = std::get_if<sql::Function::Custom>(&f.v); c && c->name == "perms")
            return Value(opt.perms());
        return engine_.compute_function(f, ctx, opt, doc);
    }
    Result<Value> compute_subquery(const sql::Subquery& s, const sql::Context& ctx,
                                   const sql::Options& opt,
                                   const sql::CursorDoc* doc) const override {
        return engine_.compute_subquery(s, ctx, opt, doc);
    }
    Result<Value> compute_block(const sql::Block& b, const sql::Context& ctx,
                                const sql::Options& opt, const sql::CursorDoc* doc) const override {
        return engine_.compute_block(b, ctx, opt, doc);
    }
    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value> args,
                              const sql::Context& ctx, const sql::Options& opt,
                              const sql::CursorDoc* doc) const override {
        return engine_.call_method(std::move(receiver), name, std::move(args), ctx, opt, doc);
    }

  private:
    dbs::EngineServices engine_;
};

// A context whose evaluation runs through DocServices.
struct EvalContext {
    EvalContext() { ctx.set_services(services); }
    DocServices services;
    sql::Context ctx;
};

// "ok", "ignored", or "error: " and the message.
inline std::string status_text(const Status& s) {
    if (s.has_value()) return "ok";
    if (s.error().is(ErrorKind::Ignore)) return "ignored";
    return "error: " + s.error().message();
}

inline std::string value_text(const Result<Value>& r) {
    if (r.has_value()) return r->to_string();
    if (r.error().is(ErrorKind::Ignore)) return "ignored";
    return "error: " + r.error().message();
}

}  // namespace check_test
