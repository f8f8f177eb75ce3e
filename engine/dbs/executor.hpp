#pragma once
// Executor: runs the statements of one query for one session and answers one Response per
// statement, in order.
//
// A statement outside BEGIN ... COMMIT runs in a transaction of its own: a write transaction,
// committed after it, when the statement may write (sql::writeable); otherwise a read
// transaction, cancelled after it. The statements of a block share one write transaction and
// the block's responses are rewritten when it fails, is cancelled or misses its COMMIT. USE
// and OPTION change the executor's own options (and the "session" value) for the rest of the
// query. A done context (deadline passed, cancelled) turns the statements it meets into
// `QueryTimedout` or `QueryCancelled`. Live-query notifications of a transaction are buffered
// and forwarded to the context's channel only after its commit succeeded.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::sql {
struct Statement;
struct UseStatement;
struct OptionStatement;
}  // namespace engine::sql

namespace engine::dbs {

enum class QueryType : uint8_t { Other = 0, Live = 1, Kill = 2 };

// The outcome of one statement. `time` is zero for responses made up without running the
// statement (rewritten block results, statements after a failure).
struct Response {
    sql::Duration time;
    Result<sql::Value> result;
    QueryType query_type = QueryType::Other;
    // Which item of the statement stream this answers, counted from 0 over every item taken
    // (statements, and a text that did not parse), answering or not.
    size_t statement = 0;
};

class SlowLog;

// Begins the transactions the statements run in (the datastore), and holds the slow-query log
// the statements are checked against, when there is one.
class TransactionSource {
  public:
    virtual ~TransactionSource();
    virtual Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const = 0;
    virtual const SlowLog* slow_log() const;
};

// The statements of a query, one at a time: a statement, null at the end, or the error of a
// statement that did not parse. A statement stays valid until the next call.
class StatementStream {
  public:
    virtual ~StatementStream();
    virtual Result<const sql::Statement*> next() = 0;
    // The item numbered `item` (as `Response::statement` numbers them) ran and what it did
    // stays: a statement outside a block that succeeded, or one that succeeded in a block that
    // committed, a RETURN among them and those before it. BEGIN, COMMIT, CANCEL and OPTION are
    // never told. Told in ascending order, whether the statement answers or not.
    virtual void stayed(size_t item);
};

// A stream over parsed statements.
class StatementList final : public StatementStream {
  public:
    explicit StatementList(const std::vector<sql::Statement>& stms) : stms_(&stms) {}
    Result<const sql::Statement*> next() override;

  private:
    const std::vector<sql::Statement>* stms_;
    size_t pos_ = 0;
};

class Executor {
  public:
    // `ctx` must be the only reference to its context: the executor changes it in place (the
    // statement's transaction, LET values, "session").
    static Result<std::vector<Response>> execute(const TransactionSource& source,
                                                 sql::Context::Frozen ctx, sql::Options opt,
                                                 const std::vector<sql::Statement>& query);
    // The same with `ctx` lent for the run: it holds the context again on return, so that the
    // caller can tell whether anything else kept a reference to it.
    static Result<std::vector<Response>> execute_lent(const TransactionSource& source,
                                                      sql::Context::Frozen& ctx, sql::Options opt,
                                                      const std::vector<sql::Statement>& query);
    // A parse error from the stream answers one last response and ends the query; an OPTION
    // refused outside a block fails the whole call. With `skip_success_results`, statements
    // outside blocks answer only their errors.
    static Result<std::vector<Response>> execute_statements(const TransactionSource& source,
                                                            sql::Context::Frozen ctx,
                                                            sql::Options opt,
                                                            bool skip_success_results,
                                                            StatementStream& stream);

    // USE: the options' namespace and/or database, and the same in the "session" value's
    // "ns" and "db" fields. Fails with `Unreachable` when `ctx` is shared.
    static Status apply_use(sql::Options& opt, const sql::Context::Frozen& ctx,
                            const sql::UseStatement& use);
    // OPTION IMPORT, FORCE and FUTURES (the name in any letter case); other names change
    // nothing. Needs the right to edit options at the database level.
    static Status apply_option(sql::Options& opt, const sql::OptionStatement& option);
};

}  // namespace engine::dbs
