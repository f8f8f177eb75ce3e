#pragma once
// Helpers of the planner tests: a store holding the schema of table `t` (indexes, fields and
// its permissions) written through the catalogue's stored forms, statements parsed from
// query text, and the planning of a statement's `t` target.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../kvs/rocksdb/kvs_test_util.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/planner/tree.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace planner_test {

using namespace engine;
using namespace engine::dbs;
using sql::Value;

template <typename T>
std::string stored(const T& def) {
    auto b = revision::to_bytes(def).value();
    return std::string(b.begin(), b.end());
}

template <typename K>
std::string k(const K& key) {
    return kvs::to_key(key.encode().value());
}

inline sql::Statement statement(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error().message());
    return q.has_value() ? std::move(q->statements.at(0)) : sql::Statement{};
}

inline sql::Idiom idiom(const std::string& text) {
    return syn::idiom(text).value();
}

// A plain index over the columns, or a count index without columns.
inline sql::DefineIndexStatement index(std::string name, std::string table,
                                       std::vector<std::string> cols) {
    sql::DefineIndexStatement ix;
    ix.name = std::move(name);
    ix.what = std::move(table);
    for (const std::string& c : cols) ix.cols.items.push_back(idiom(c));
    if (cols.empty()) ix.index.v = sql::Index::Count{};
    return ix;
}

// A field of `kind`, or without a kind.
inline sql::DefineFieldStatement field(std::string table, const std::string& name,
                                       std::optional<sql::Kind> kind = std::nullopt) {
    sql::DefineFieldStatement fd;
    fd.name = idiom(name);
    fd.what = std::move(table);
    fd.kind = std::move(kind);
    return fd;
}

inline sql::Kind record_of(std::vector<std::string> tables) {
    sql::Kind::Record r;
    for (auto& t : tables) r.tables.push_back(sql::Table{std::move(t)});
    return sql::Kind{std::move(r)};
}

// An index of another kind over the columns.
inline sql::DefineIndexStatement index_of(sql::Index::Variant kind, std::string name,
                                          std::string table, std::vector<std::string> cols) {
    sql::DefineIndexStatement ix = index(std::move(name), std::move(table), std::move(cols));
    ix.index.v = std::move(kind);
    return ix;
}

// An option as its EXPLAIN object, with "L" or "R" for the side its idiom stood on.
inline std::string option_text(const IndexOption& o) {
    const char* side = o.id_pos == IdiomPosition::Left    ? " L"
                       : o.id_pos == IdiomPosition::Right ? " R"
                                                          : "";
    return o.explain().to_string() + side;
}

// The index options a tree collected, in order.
inline std::string options_text(const Tree& t) {
    std::string out;
    for (const auto& [exp, o] : t.index_options) out += (out.empty() ? "" : ", ") + option_text(o);
    return out;
}

struct Defs {
    std::vector<sql::DefineIndexStatement> indexes;
    std::vector<sql::DefineFieldStatement> fields;
    std::vector<sql::DefineTableStatement> tables;
};

class PlannerTest : public kvs_test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        opt.set_ns("n").set_db("d");
        ctx.set_services(services);
    }
    void TearDown() override {
        if (tx_) (void)tx_->cancel();
        tx_.reset();
    }

    // Definitions, each stored under its key in one commit.
    void define(const Defs& defs) {
        std::vector<kvs::KeyVal> kvs;
        for (const auto& ix : defs.indexes)
            kvs.emplace_back(k(key::table::Ix({"n", "d", ix.what}, ix.name)), stored(ix));
        for (const auto& fd : defs.fields)
            kvs.emplace_back(k(key::table::Fd({"n", "d", fd.what}, Value(fd.name).to_string())),
                             stored(fd));
        for (const auto& tb : defs.tables)
            kvs.emplace_back(k(key::database::Tb({"n", "d"}, tb.name)), stored(tb));
        load(kvs);
    }

    void begin_tx() {
        if (tx_) (void)tx_->cancel();
        tx_ = kvs::Transaction::make(begin(false));
        ctx.set_transaction(tx_);
    }

    // The planning of the target `t` of a statement: its sources or the error's message.
    struct Planned {
        std::string error;
        GrantedPermission granted = GrantedPermission::None;
        std::vector<Iterable> sources;
        std::vector<std::string> fallbacks;
        std::vector<IterationStage> stages;
        bool specific = false;
    };
    static Planned failed(const Error& e) {
        Planned p;
        p.error = e.message();
        return p;
    }
    Planned plan(const std::string& text, const std::string& table = "t") {
        begin_tx();
        stm_ = statement(text);
        view_ = StatementView::of(stm_);
        Planned out;
        auto pc = PlannerContext::make(ctx, opt, view_);
        if (!pc) return failed(pc.error());
        pc_.emplace(std::move(*pc));
        planner_ = std::make_shared<StatementPlanner>(*pc_);
        const StatementContext sc{ctx, opt, view_};
        auto granted = planner_->table_permission(sc, table);
        if (!granted) return failed(granted.error());
        out.granted = *granted;
        Iterator it;
        if (*granted != GrantedPermission::None) {
            auto st = planner_->add_table_sources(sc, table, *granted, it);
            if (!st) return failed(st.error());
        }
        out.sources = it.sources();
        out.fallbacks = planner_->fallbacks();
        out.stages = planner_->iteration_stages();
        out.specific = planner_->per_record_permission();
        return out;
    }

    dbs_test::TestServices services;
    sql::Context ctx;
    sql::Options opt;
    std::shared_ptr<kvs::Transaction> tx_;
    sql::Statement stm_;
    StatementView view_;
    std::optional<PlannerContext> pc_;
    std::shared_ptr<StatementPlanner> planner_;
};

}  // namespace planner_test
