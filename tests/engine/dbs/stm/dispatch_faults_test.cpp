// Statements that the dispatch and INSERT never take: they fail as internal faults whose text
// shows what arrived, by its dump.

#include <gtest/gtest.h>

#include <string>

#include "engine/dbs/statement.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/unreachable_test_util.hpp"

namespace {

using namespace engine;

constexpr std::string_view kUnreachable = "The database encountered unreachable logic: ";

sql::Statement first_statement(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    return q.has_value() ? std::move(q->statements.at(0)) : sql::Statement{};
}

std::string fault(const Result<sql::Value>& r) {
    if (r.has_value()) return "value: " + r->to_string();
    EXPECT_TRUE(r.error().is(ErrorKind::Unreachable)) << r.error().message();
    return dbs_test::without_line(r.error().message());
}

// The executor runs these itself; handed to the dispatch, each names itself in full.
TEST(DispatchFaults, StatementsTheExecutorRunsItself) {
    const std::pair<const char*, std::string> cases[] = {
        {"BEGIN", "Begin(BeginStatement)"},
        {"CANCEL", "Cancel(CancelStatement)"},
        {"COMMIT", "Commit(CommitStatement)"},
        {"OPTION IMPORT", "Option(OptionStatement { name: Ident(\"IMPORT\"), what: true })"},
        {"OPTION IMPORT = false",
         "Option(OptionStatement { name: Ident(\"IMPORT\"), what: false })"},
        {"USE NS n DB d", "Use(UseStatement { ns: Some(\"n\"), db: Some(\"d\") })"},
        {"USE NS `a\"b`", "Use(UseStatement { ns: Some(\"a\\\"b\"), db: None })"},
    };
    sql::Context ctx;
    sql::Options opt;
    for (const auto& [text, dump] : cases) {
        EXPECT_EQ(fault(dbs::compute(first_statement(text), ctx, opt, nullptr)),
                  std::string(kUnreachable) +
                      "dbs/statement: Unexpected statement type encountered: " + dump)
            << text;
    }
}

// INSERT takes a single value or VALUES rows; any other data clause is a fault that shows the
// clause it was given.
TEST(DispatchFaults, InsertWithADataClauseItDoesNotTake) {
    const std::pair<const char*, std::string> cases[] = {
        {"UPDATE t SET a += 1",
         "SetExpression([(Idiom([Field(Ident(\"a\"))]), Inc, Number(Int(1)))])"},
        {"UPDATE t UNSET a", "UnsetExpression([Idiom([Field(Ident(\"a\"))])])"},
        {"UPDATE t MERGE { a: 'x' }",
         "MergeExpression(Object(Object({\"a\": Strand(Strand(\"x\"))})))"},
    };
    sql::Context ctx;
    sql::Options opt;
    opt.set_ns("n").set_db("d");
    for (const auto& [text, dump] : cases) {
        sql::Statement update = first_statement(text);
        auto ins = std::get<sql::InsertStatement>(first_statement("INSERT INTO t { a: 1 }").v);
        ins.data = std::move(*std::get<sql::UpdateStatement>(update.v).data);
        EXPECT_EQ(fault(dbs::compute(sql::Statement{std::move(ins)}, ctx, opt, nullptr)),
                  std::string(kUnreachable) +
                      "dbs/stm/insert: Unknown data clause type in INSERT statement: " + dump)
            << text;
    }
    // Without a clause at all.
    auto ins = std::get<sql::InsertStatement>(first_statement("INSERT INTO t { a: 1 }").v);
    ins.data = sql::Data{};
    EXPECT_EQ(fault(dbs::compute(sql::Statement{std::move(ins)}, ctx, opt, nullptr)),
              std::string(kUnreachable) +
                  "dbs/stm/insert: Unknown data clause type in INSERT statement: EmptyExpression");
}

}  // namespace
