#pragma once
// Helpers of the statement-layer tests: syntax parsed from query text, and evaluation services
// that answer a few calls the way the engine's built-ins do, database parameters through
// `dbs::db_param`, and graph steps with one edge to the same key in the asked table.

#include <gtest/gtest.h>

#include <string>

#include "engine/dbs/param.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace dbs_test {

using namespace engine;
using engine::sql::Value;

inline Value parse_value(const std::string& text) {
    auto v = syn::value(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
    return v.has_value() ? std::move(v).value() : Value();
}

inline sql::SelectStatement parse_select(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    if (!q.has_value()) return {};
    return std::get<sql::SelectStatement>(q->statements.at(0).v);
}

// The field list of `SELECT <list> FROM t`.
inline sql::Fields parse_fields(const std::string& list) {
    auto q = syn::parse("SELECT " + list + " FROM t");
    EXPECT_TRUE(q.has_value()) << list << ": " << q.error().message();
    if (!q.has_value()) return {};
    return std::get<sql::SelectStatement>(q->statements.at(0).v).expr;
}

// The value, or "error: " and the error's message.
template <typename T>
std::string outcome(const Result<T>& r) {
    if (!r.has_value()) return "error: " + r.error().message();
    if constexpr (std::is_same_v<T, Value>) {
        return r->to_string();
    } else {
        return *r ? (*r)->to_string() : "(none)";
    }
}

class TestServices final : public sql::Services {
  public:
    // `math::sum(array)`, `count()` (1), `array::flatten(arrays)`, `type::field(name)`
    // and `type::fields(names)` (the document's values at the named paths; a single name gives
    // its value alone), `fn::<name>()`
    // (the name). Any other built-in is unknown.
    Result<Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                   const sql::Options& opt,
                                   const sql::CursorDoc* doc) const override {
        if (const auto* c = std::get_if<sql::Function::Custom>(&f.v)) return Value(c->name.c_str());
        const auto& n = std::get<sql::Function::Normal>(f.v);
        std::vector<Value> args;
        for (const Value& a : n.args) args.push_back(QVR_TRY(a.compute(ctx, opt, doc)));
        if (n.name == "count") return Value(1);
        if (n.name == "array::flatten") {
            std::vector<Value> out;
            for (const Value& e : args.at(0).array()->items)
                for (const Value& x : e.array()->items) out.push_back(x);
            return Value(sql::Array(std::move(out)));
        }
        if (n.name == "math::sum") {
            Value sum(0);
            for (const Value& e : args.at(0).array()->items) sum = QVR_TRY(Value::try_add(sum, e));
            return sum;
        }
        if (n.name == "type::field") return at(doc, args.at(0));
        if (n.name == "type::fields") {
            if (!args.at(0).array()) return at(doc, args.at(0));
            std::vector<Value> out;
            for (const Value& name : args.at(0).array()->items)
                out.push_back(QVR_TRY(at(doc, name)));
            return Value(sql::Array(std::move(out)));
        }
        return Error::make(ErrorKind::InvalidFunction, n.name, "no such builtin function found");
    }

    // Every block reaches RETURN 7.
    Result<Value> compute_block(const sql::Block&, const sql::Context&, const sql::Options&,
                                const sql::CursorDoc*) const override {
        return Error::make(ErrorKind::Return, std::make_shared<const sql::ValueDetail>(Value(7)));
    }

    Result<std::optional<Value>> db_param(const std::string& name, const sql::Context& ctx,
                                          const sql::Options& opt,
                                          const sql::CursorDoc* doc) const override {
        return dbs::db_param(name, ctx, opt, doc);
    }

    // A graph step from tb:k to the table `e` reaches e:k: its id alone for a step that ends the
    // path, else the record { id: e:k }.
    Result<Value> select(const sql::SelectStatement& stm, const sql::Context&,
                         const sql::Options&) const override {
        const auto& edges = **stm.what.items.at(0).get_if<sql::Box<sql::Edges>>();
        const auto& to = std::get<sql::GraphSubject::Table>(edges.what.items.at(0).v).table;
        Value id(sql::Thing{to.name, edges.from.id});
        if (stm.expr.value) return Value(sql::Array({id}));
        sql::Object row;
        row.insert("id", id);
        return Value(sql::Array({Value(std::move(row))}));
    }

  private:
    static Result<Value> at(const sql::CursorDoc* doc, const Value& name) {
        const sql::Idiom path = QVR_TRY(syn::idiom(name.as_string()));
        return doc && doc->doc ? doc->doc->pick(path.parts) : Value();
    }
};

}  // namespace dbs_test
