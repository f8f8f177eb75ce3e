// The executor's transaction scopes, on a real store. The test's transaction source writes a
// marker key into every write transaction it opens: after the query, the markers that are
// stored tell which transactions were committed.
#include "engine/dbs/executor.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <thread>
#include <vector>

#include "engine/dbs/services.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::dbs {
namespace {

using kvs::rocksdb::RocksdbDatastore;

// A transaction is known by its position in opened_, which is also the number in its marker key.
// Read transactions take a number as well but write no marker: a read followed by a committed
// write leaves just marker1, and outcomes() gives "rc".
class MarkingSource final : public TransactionSource {
  public:
    explicit MarkingSource(RocksdbDatastore& store) : store_(store) {}

    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override {
        kvs::rocksdb::RocksdbTransaction tx = store_.transaction(write, false);
        const std::string key = "marker" + std::to_string(opened_.size());
        // Noted before the marker is written, so that a transaction whose set fails still has its
        // place and the later numbers do not shift.
        opened_.push_back(write);
        if (write) QVR_TRY(tx.set(key, "1"));
        return kvs::Transaction::make(std::move(tx));
    }

    // For each transaction opened, in order: "r" (read), "c" (write, committed) or "x"
    // (write, not committed).
    std::string outcomes() const {
        // A fresh read sees what is committed by now, so this is to be called once the query has
        // ended. It is opened on the store directly, not through transaction(), and so does not
        // add itself to the list being reported.
        kvs::rocksdb::RocksdbTransaction tx = store_.transaction(false, false);
        std::string out;
        for (size_t i = 0; i < opened_.size(); ++i) {
            if (!opened_[i]) {
                out += 'r';
                continue;
            }
            Result<std::optional<std::string>> v = tx.get("marker" + std::to_string(i));
            // A marker that cannot be read counts as not committed, just like one that is absent.
            out += v && v->has_value() ? 'c' : 'x';
        }
        (void)tx.cancel();
        return out;
    }

  private:
    RocksdbDatastore& store_;
    // Mutable because transaction() is const in the interface and yet has to record each opening.
    mutable std::vector<bool> opened_;
};

// The order of the members matters: the store opens in the path of dir and the source keeps a
// reference to the store. Members are built top down and destroyed bottom up, so each one outlives
// those that depend on it.
struct Fixture {
    kvs_test::TempDir dir;
    RocksdbDatastore store = RocksdbDatastore::open(dir.path()).value();
    MarkingSource source{store};
    EngineServices services;

    // The outer Result tells whether the query ran at all. A statement that fails, such as a
    // THROW, leaves it successful and puts its error in that statement's Response, which is why
    // the scope cases can assert on it even where they expect "x".
    Result<std::vector<Response>> run(const char* text, sql::Options opt = {}) {
        sql::Query q = syn::parse(text).value();
        sql::Context ctx;
        ctx.set_services(services);
        return Executor::execute(source, sql::Context::freeze(std::move(ctx)), std::move(opt),
                                 q.statements);
    }
};

// Values and error messages end up in one flat list, so a test can compare the answers of a query,
// failures included, in a single expectation.
std::vector<std::string> texts(const std::vector<Response>& rs) {
    std::vector<std::string> out;
    for (const Response& r : rs)
        out.push_back(r.result ? r.result->to_string() : r.result.error().message());
    return out;
}

struct ScopeCase {
    const char* query;
    const char* outcomes;
};

TEST(ExecutorScopes, TransactionsAreCommittedOnlyWhereTheQuerySucceededAndMayWrite) {
    // Each letter stands for one transaction, not one statement. In the first query the literals
    // and the LET open none, while RETURN $x and the FETCH open one read each: "rr". In the query
    // with a BEGIN inside an open block, the block's single write transaction is dropped and the
    // SELECT after it reads on its own: "xr".
    const ScopeCase cases[] = {
        // Literal data needs no transaction; a parameter, a subquery or a fetch may read.
        {"RETURN 1; 2; LET $x = [1, { a: 'b' }]; RETURN $x; RETURN 1 FETCH a", "rr"},
        // May write (the untaken branch), succeeds: committed.
        {"IF true { 1 } ELSE { (CREATE t) }", "c"},
        {"IF true { THROW 'no' } ELSE { (CREATE t) }", "x"},
        {"BEGIN; RETURN 1; COMMIT", "c"},
        {"BEGIN; 1; CANCEL", "x"},
        {"BEGIN; 1", "x"},
        {"BEGIN; 1; THROW 'e'; 2; COMMIT", "x"},
        {"BEGIN; 1; BEGIN; 2; COMMIT; (SELECT * FROM t)", "xr"},
        {"BEGIN; 1; COMMIT; BEGIN; 2; CANCEL", "cx"},
    };
    for (const ScopeCase& c : cases) {
        // A new store for each case: numbering starts again at marker0, and a marker committed by
        // an earlier case would otherwise turn an "x" into a "c".
        Fixture f;
        ASSERT_TRUE(f.run(c.query)) << c.query;
        EXPECT_EQ(f.source.outcomes(), c.outcomes) << c.query;
    }
}

TEST(ExecutorScopes, LiteralStatementsAnswerAsInATransaction) {
    Fixture f;
    auto r = f.run("RETURN 1; LET $x = [1, { a: 'b' }]; RETURN $x; 'c'");
    ASSERT_TRUE(r);
    EXPECT_EQ(texts(*r), (std::vector<std::string>{"1", "NONE", "[1, { a: 'b' }]", "'c'"}));
    // Four answers but one transaction: it belongs to RETURN $x, the one statement here that is
    // not literal data.
    EXPECT_EQ(f.source.outcomes(), "r");
}

TEST(ExecutorScopes, ABlockMeetingADoneContextIsCancelledAndTheRestTimesOut) {
    Fixture f;
    sql::Query q = syn::parse("1; BEGIN; 2; 3; COMMIT; 4").value();
    sql::Context ctx;
    ctx.set_services(f.services);
    // The deadline is the present moment, so it has already been reached when execution starts and
    // no statement gets to run.
    ctx.add_deadline(sql::Context::Clock::now());
    Result<std::vector<Response>> r =
        Executor::execute(f.source, sql::Context::freeze(std::move(ctx)), {}, q.statements);
    ASSERT_TRUE(r);
    const std::string timed = "The query was not executed because it exceeded the timeout";
    // Four answers for six statements: 1, 2, 3 and 4 each report the timeout, while BEGIN and
    // COMMIT add no response of their own. The single "x" is the block's transaction, opened and
    // then not committed; the literals outside it opened none.
    EXPECT_EQ(texts(*r), (std::vector<std::string>{timed, timed, timed, timed}));
    EXPECT_EQ(f.source.outcomes(), "x");
}

TEST(ExecutorOptions, OptionChangesTheOptionsForTheRestOfTheQuery) {
    sql::Options opt;
    // Editing options is checked at the database level.
    opt.set_ns("n").set_db("d");
    // Works on opt by reference, so the calls below build on one another and their order is part
    // of the test.
    auto apply = [&](const char* text) {
        sql::Query q = syn::parse(text).value();
        return Executor::apply_option(opt, std::get<sql::OptionStatement>(q.statements[0].v));
    };
    ASSERT_TRUE(apply("OPTION import = true"));
    EXPECT_TRUE(opt.import());
    ASSERT_TRUE(apply("OPTION FORCE"));
    EXPECT_EQ(opt.force().kind, sql::Force::Kind::All);
    // Starts from a force that carries a table list, so that the next step shows both the kind and
    // the list being cleared. The mixed case of the name there also shows that option names match
    // whatever their case.
    opt = opt.with_force(
        sql::Force{sql::Force::Kind::Tables,
                   std::make_shared<const std::vector<sql::DefineTableStatement>>(1)});
    ASSERT_TRUE(apply("OPTION Force = false"));
    EXPECT_EQ(opt.force().kind, sql::Force::Kind::None);
    EXPECT_EQ(opt.force().tables, nullptr);
    // Checked after both calls: turning futures off is expected to last, and a later true does not
    // bring them back.
    ASSERT_TRUE(apply("OPTION FUTURES = false"));
    ASSERT_TRUE(apply("OPTION FUTURES = true"));
    EXPECT_EQ(opt.futures(), sql::Futures::Never);
    // An unknown option name is accepted without an error.
    ASSERT_TRUE(apply("OPTION SOMETHING = true"));
    opt.set_db(std::nullopt);
    EXPECT_EQ(apply("OPTION IMPORT").error().message(), "Specify a database to use");
}

// fn::notify(x) sends a notification carrying x to where the statement's notifications go.
class NotifyingFunctions final : public sql::Services {
  public:
    // The function's name is not looked at: any custom call evaluates its first argument, sends it
    // and returns it. The call must have an argument, since at(0) throws on an empty list, and
    // std::get throws for a function that is not custom.
    Result<sql::Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                        const sql::Options& opt,
                                        const sql::CursorDoc* doc) const override {
        const auto& call = std::get<sql::Function::Custom>(f.v);
        sql::Value x = QVR_TRY(call.args.at(0).compute(ctx, opt, doc));
        if (!opt.sender()) return Error::make(ErrorKind::Unreachable, "no notification sender");
        opt.sender()->send(sql::Notification{{}, sql::NotificationAction::Create, x, {}});
        return x;
    }
};

TEST(ExecutorNotifications, OnlyCommittedTransactionsForwardTheirNotifications) {
    Fixture f;
    NotifyingFunctions functions;
    auto channel = std::make_shared<sql::NotificationChannel>(16);
    // Five notifications are sent under five fates: 1 outside any block, 2 in a cancelled block, 3
    // in a block that throws, 4 in a committed one and 5 in a block that is never closed. Only 1
    // and 4 may arrive, in that order.
    sql::Query q = syn::parse(
                       "fn::notify(1); BEGIN; fn::notify(2); CANCEL; BEGIN; fn::notify(3); THROW "
                       "'x'; COMMIT; BEGIN; fn::notify(4); COMMIT; BEGIN; fn::notify(5)")
                       .value();
    sql::Context ctx;
    ctx.set_services(functions);
    ctx.set_notifications(channel);
    ASSERT_TRUE(
        Executor::execute(f.source, sql::Context::freeze(std::move(ctx)), {}, q.statements));
    // Forwarding runs apart from the query: wait for the last notification that must come.
    // Bounded, so that a notification that never comes fails the test instead of hanging it.
    std::vector<std::string> got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops at 4, by which time anything forwarded ahead of it has been collected, so a stray 2 or
    // 3 would show up in the comparison.
    while ((got.empty() || got.back() != "4") && std::chrono::steady_clock::now() < give_up) {
        if (std::optional<sql::Notification> n = channel->try_recv())
            got.push_back(n->record.to_string());
        else
            std::this_thread::yield();
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "4"}));
}

}  // namespace
}  // namespace engine::dbs
