#pragma once
// Helpers of the document-stage tests: documents built by hand from query text, statements and
// field definitions parsed from query text, and outcomes as text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"

namespace shape_test {

using namespace engine;
using engine::doc::Document;
using engine::doc::DocumentExtras;
using engine::doc::HiddenParts;
using engine::sql::Value;

inline Value value(const std::string& text) {
    auto v = syn::value(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
    return v.has_value() ? std::move(v).value() : Value();
}

inline sql::Thing thing(const std::string& text) {
    auto t = syn::thing(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.has_value() ? std::move(t).value() : sql::Thing{};
}

// A document for the record `rid` whose stored value is `stored` ("NONE" for a new record).
inline Document make_doc(const std::string& rid, const std::string& stored,
                         DocumentExtras extras = {}) {
    return Document(std::nullopt, std::make_shared<const sql::Thing>(thing(rid)), nullptr,
                    std::make_shared<const Value>(value(stored)), std::move(extras), false,
                    dbs::RecordStrategy::KeysAndValues);
}

// One parsed statement, kept alive beside its view.
struct Parsed {
    sql::Query query;
    dbs::StatementView view() const { return dbs::StatementView::of(query.statements.at(0)); }
};

inline Parsed statement(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    return Parsed{q.has_value() ? std::move(q).value() : sql::Query()};
}

// DEFINE FIELD texts, each one definition, in the order given.
inline std::vector<sql::DefineFieldStatement> fields(const std::vector<std::string>& texts) {
    std::vector<sql::DefineFieldStatement> out;
    for (const std::string& t : texts) {
        auto q = syn::parse(t);
        EXPECT_TRUE(q.has_value()) << t << ": " << q.error().message();
        if (!q.has_value()) continue;
        const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
        out.push_back(std::get<sql::DefineFieldStatement>(def.v));
    }
    return out;
}

// The TYPE check the pipeline makes, through the value checks it is built on.
inline Result<Value> coerce(const sql::DefineFieldStatement& def, const sql::Thing* rid, Value v,
                            sql::Watch& watch) {
    return sql::coerce_field_type(def, *rid, std::move(v), &watch);
}

// No reduced views: permissions need not be applied.
inline Result<std::optional<HiddenParts>> no_reduce(Document&, const sql::Context&,
                                                    const sql::Options&) {
    return std::nullopt;
}

// The current value as query text, or "error: " and the message.
inline std::string outcome(const Status& s, const Document& d) {
    if (!s.has_value()) return "error: " + s.error().message();
    return d.current.value().to_string();
}

}  // namespace shape_test
