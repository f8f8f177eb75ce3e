#include "engine/dbs/executor.hpp"

#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/dbs/block_transactions.hpp"
#include "engine/dbs/slow_log.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/hashing_under.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/writeable.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

using sql::Context;
using sql::NotificationChannel;
using sql::NotificationSender;
using sql::Statement;

TransactionSource::~TransactionSource() = default;
const SlowLog* TransactionSource::slow_log() const {
    return nullptr;
}
StatementStream::~StatementStream() = default;
void StatementStream::stayed(size_t) {}

Result<const Statement*> StatementList::next() {
    if (pos_ == stms_->size()) return static_cast<const Statement*>(nullptr);
    return &(*stms_)[pos_++];
}

namespace {

using Clock = std::chrono::steady_clock;

sql::Duration since(Clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const auto n = static_cast<uint64_t>(ns.count());
    return sql::Duration{n / 1'000'000'000, static_cast<uint32_t>(n % 1'000'000'000)};
}

template <typename T>
bool is(const Statement& s) {
    return std::holds_alternative<T>(s.v);
}

QueryType query_type(const Statement& s) {
    if (is<sql::LiveStatement>(s)) return QueryType::Live;
    if (is<sql::KillStatement>(s)) return QueryType::Kill;
    return QueryType::Other;
}

bool ends_block(const Statement& s) {
    return is<sql::CommitStatement>(s) || is<sql::CancelStatement>(s);
}

Error done_error(sql::DoneReason r) {
    return Error(r == sql::DoneReason::Timedout ? ErrorKind::QueryTimedout
                                                : ErrorKind::QueryCancelled);
}

// A RETURN that reached the query answers its value.
Result<sql::Value> returned(Result<sql::Value> r) {
    if (!r && r.error().is(ErrorKind::Return)) return sql::take_error_value(std::move(r).error());
    return r;
}

// Data written out in full: nothing in it is evaluated, so nothing reads the store.
bool is_literal(const sql::Value& v) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return is_literal(v); });
    switch (v.kind()) {
        case sql::ValueKind::None:
        case sql::ValueKind::Null:
        case sql::ValueKind::Bool:
        case sql::ValueKind::Number:
        case sql::ValueKind::Strand:
        case sql::ValueKind::Duration:
        case sql::ValueKind::Datetime:
        case sql::ValueKind::Uuid:
        case sql::ValueKind::Bytes:
            return true;
        case sql::ValueKind::Array:
            for (const sql::Value& e : v.array()->items)
                if (!is_literal(e)) return false;
            return true;
        case sql::ValueKind::Object:
            for (const auto& e : v.object()->entries)
                if (!is_literal(e.second)) return false;
            return true;
        default:
            return false;
    }
}

// A value, RETURN or LET of literal data, which needs no transaction: none is begun for it.
bool needs_no_storage(const Statement& s) {
    if (const auto* v = std::get_if<sql::Value>(&s.v)) return is_literal(*v);
    if (const auto* out = std::get_if<sql::OutputStatement>(&s.v))
        return !out->fetch && is_literal(out->what);
    if (const auto* let = std::get_if<sql::SetStatement>(&s.v))
        return !let->kind && is_literal(let->what);
    return false;
}

Status may_edit_options(const sql::Options& opt) {
    return iam::is_allowed(opt, iam::Action::Edit, sql::ResourceKind{sql::ResourceKind::Option{}},
                           sql::Base{sql::Base::Db{}});
}

class Run {
  public:
    Run(const TransactionSource& source, Context::Frozen ctx, sql::Options opt, bool skip)
        : source_(source), ctx_(std::move(ctx)), opt_(std::move(opt)), skip_success_(skip) {}

    Result<std::vector<Response>> statements(StatementStream& stream) {
        // A PASSWORD clause in a body that a statement writes (a record's future, a definition,
        // a commit's change feed) is hashed under the query's deadline and cancel.
        const revision::HashingUnder under(*ctx_);
        for (;;) {
            Result<const Statement*> item = take(stream);
            if (!item) {
                add(std::move(item).error());
                break;
            }
            const Statement* s = *item;
            if (!s) break;
            if (is<sql::BeginStatement>(*s)) {
                if (Status st = block(stream); !st) {
                    add(std::move(st).error());
                    break;
                }
                continue;
            }
            if (const auto* option = std::get_if<sql::OptionStatement>(&s->v)) {
                QVR_TRY(Executor::apply_option(opt_, *option));
                continue;
            }
            const QueryType qt = query_type(*s);
            const Clock::time_point start = Clock::now();
            Result<sql::Value> r = bare(*s);
            log_if_slow(*s, r, start);
            if (r) stream.stayed(current_);
            if (skip_success_ && r) continue;
            push(Response{since(start), std::move(r), qt});
        }
        return std::move(results_);
    }

    Context::Frozen lend_back() { return std::move(ctx_); }

  private:
    // The next item of the stream; the responses pushed after it answer for it.
    Result<const Statement*> take(StatementStream& stream) {
        Result<const Statement*> item = stream.next();
        if (!item || *item) current_ = taken_++;
        return item;
    }
    void push(Response r) {
        r.statement = current_;
        results_.push_back(std::move(r));
    }
    void add(Error e) { push(Response{sql::Duration{}, std::move(e)}); }

    // A LET is looked at only once its value is bound, so its record can show it.
    void log_if_slow(const Statement& s, const Result<sql::Value>& r, Clock::time_point start) {
        const SlowLog* log = source_.slow_log();
        if (!log || (!r && is<sql::SetStatement>(s))) return;
        log->check(s, *ctx_, start);
    }

    void rewrite_from(size_t start, const Error& e) {
        for (size_t i = start; i < results_.size(); ++i) {
            results_[i].result = e;
            results_[i].query_type = QueryType::Other;
        }
    }

    // A private channel for the transaction's notifications when the query has a channel.
    NotificationSender buffer_notifications() {
        if (!ctx_->notifications()) return nullptr;
        auto buffer = std::make_shared<NotificationChannel>();
        opt_.set_sender(buffer);
        return buffer;
    }

    // Drops what the transaction buffered: it did not commit.
    void end_buffer(const NotificationSender& buffer) {
        if (buffer) opt_.set_sender(nullptr);
    }

    // Commits `tx` and hands what it buffered on to the datastore's channel, behind what
    // earlier commits sent, without making the query wait for the channel's readers. The place
    // in that order is taken before the commit, and only by a transaction with something to
    // tell, so that a write that tells nothing pays nothing for the order.
    Status commit(kvs::Transaction& tx, const NotificationSender& buffer) {
        if (!buffer) return tx.commit();
        opt_.set_sender(nullptr);
        std::vector<sql::Notification> buffered = buffer->drain();
        if (buffered.empty()) return tx.commit();
        NotificationChannel::Place place(ctx_->notifications());
        Status c = tx.commit();
        if (c) place.fill(std::move(buffered));
        return c;
    }

    Result<sql::Value> bare(const Statement& s) {
        if (const auto reason = ctx_->done_reason()) return done_error(*reason);
        if (const auto* use = std::get_if<sql::UseStatement>(&s.v)) {
            QVR_TRY(Executor::apply_use(opt_, ctx_, *use));
            return sql::Value();
        }
        if (needs_no_storage(s)) {
            // Literal data is its own value: no context to ready, nothing to evaluate.
            if (const auto* v = std::get_if<sql::Value>(&s.v)) return *v;
            if (const auto* out = std::get_if<sql::OutputStatement>(&s.v)) return out->what;
            return returned(in_transaction(s, nullptr));
        }
        const bool write = sql::writeable(s);
        const bool again = write && runs_again(s);
        std::shared_ptr<kvs::rocksdb::GateHolds> holds;
        for (size_t attempt = 0;; ++attempt) {
            std::shared_ptr<kvs::Transaction> tx = QVR_TRY(source_.transaction(write));
            if (again) tx->allow_rerun(std::move(holds));
            const NotificationSender buffer = buffer_notifications();
            Result<sql::Value> out = returned(in_transaction(s, tx));
            // Its first attempt held the writers of what it covers off: it runs again from a
            // snapshot that holds all they committed.
            if (again && tx->rerun_wanted() && attempt < kAttempts) {
                holds = tx->take_holds();
                (void)tx->cancel();
                end_buffer(buffer);
                continue;
            }
            if (!out || !write) {
                (void)tx->cancel();
                end_buffer(buffer);
                return out;
            }
            Status c = commit(*tx, buffer);
            if (c) return out;
            // With its writers held off, what refused it has gone by the next attempt (a
            // removal above it committed, or a key written outside the gates).
            if (again && attempt < kAttempts && c.error().is(ErrorKind::TxRetryable)) {
                if ((holds = tx->take_holds())) continue;
            }
            return Error::make(ErrorKind::QueryNotExecutedDetail, c.error().message());
        }
    }

    // A removal, or a field's definition that may read its table again, holds the writers of
    // what it covers off and runs again from a fresh snapshot (kvs::Transaction::hold_gates):
    // the work of no other statement is done twice. Its attempts are bounded: each but the
    // first is made with what held it off gone.
    static constexpr size_t kAttempts = 4;
    static bool runs_again(const Statement& s) {
        if (std::holds_alternative<sql::RemoveStatement>(s.v)) return true;
        const auto* define = std::get_if<sql::DefineStatement>(&s.v);
        return define && std::holds_alternative<sql::DefineFieldStatement>(define->v);
    }

    // Runs one statement with `tx` as the context's transaction; LET binds in the context. A
    // statement that cannot get the memory or the thread it asks for fails alone: the query
    // goes on, and the caller cancels what its transaction wrote.
    Result<sql::Value> in_transaction(const Statement& s,
                                      const std::shared_ptr<kvs::Transaction>& tx) {
        try {
            return run_in(s, tx);
        } catch (const std::bad_alloc&) {
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
        } catch (const std::length_error&) {
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
        } catch (const std::system_error& e) {
            return Error::make(ErrorKind::Internal, e.what());
        }
    }

    Result<sql::Value> run_in(const Statement& s, const std::shared_ptr<kvs::Transaction>& tx) {
        Context* ctx = QVR_TRY(Context::unfreeze(ctx_));
        ctx->set_transaction(tx);
        // What the statement builds and holds is counted from nothing.
        ctx->count_statement();
        Result<sql::Value> out = sql::Value();
        if (const auto* let = std::get_if<sql::SetStatement>(&s.v)) {
            Result<sql::Value> v = compute(*let, *ctx_, opt_, nullptr);
            if (v) {
                ctx = QVR_TRY(Context::unfreeze(ctx_));
                ctx->add_value(let->name, std::move(v).value());
            } else {
                out = std::move(v);
            }
        } else if (const auto* ret = std::get_if<sql::OutputStatement>(&s.v)) {
            // Its value answers the statement: no need to carry it in a `Return` error.
            out = returned_value(*ret, *ctx_, opt_, nullptr);
        } else {
            out = compute(s, *ctx_, opt_, nullptr);
        }
        if (const auto reason = ctx_->done_reason()) return done_error(*reason);
        return out;
    }

    // After a failure inside a block: `first` (when given) and the statements up to COMMIT,
    // CANCEL or the end answer `e` without running; the COMMIT or CANCEL answers nothing.
    Status skip_block(StatementStream& stream, const Statement* first, const Error& e) {
        for (const Statement* s = first;;) {
            if (s) {
                if (ends_block(*s)) return {};
                add(e);
            }
            Result<const Statement*> item = take(stream);
            if (!item) return std::move(item).error();
            s = *item;
            if (!s) return {};
        }
    }

    Status block(StatementStream& stream) {
        Result<std::shared_ptr<kvs::Transaction>> opened = source_.transaction(true);
        if (!opened) return skip_block(stream, nullptr, Error(ErrorKind::QueryNotExecuted));
        const std::shared_ptr<kvs::Transaction> tx = std::move(opened).value();
        mark_block_transaction(*tx);
        const NotificationSender buffer = buffer_notifications();
        const size_t start = results_.size();
        // The statements that succeeded, whose effects stay once the block commits; a RETURN
        // takes the answers of those before it, not their effects.
        std::vector<size_t> succeeded;
        bool skip_remaining = false;
        // Ends the block without keeping anything: the transaction and its notifications go.
        auto abandon = [&] {
            (void)tx->cancel();
            end_buffer(buffer);
        };
        for (;;) {
            Result<const Statement*> item = take(stream);
            if (!item) {
                // The error ends the block and the block's writes go with it: its statements
                // answer so, as they do wherever else a block fails.
                abandon();
                rewrite_from(start, Error(ErrorKind::QueryNotExecuted));
                return std::move(item).error();
            }
            const Statement* s = *item;
            if (!s) {
                abandon();
                rewrite_from(start, Error::make(ErrorKind::QueryNotExecutedDetail,
                                                "Missing COMMIT statement"));
                return {};
            }
            if (const auto reason = ctx_->done_reason()) {
                abandon();
                rewrite_from(start, Error(ErrorKind::QueryCancelled));
                return skip_block(stream, s, done_error(*reason));
            }
            if (skip_remaining && !ends_block(*s)) continue;
            const QueryType qt = query_type(*s);
            const Clock::time_point before = Clock::now();
            if (is<sql::BeginStatement>(*s)) {
                abandon();
                rewrite_from(start, Error(ErrorKind::QueryNotExecuted));
                add(Error::make(ErrorKind::QueryNotExecutedDetail,
                                "Tried to start a transaction while another transaction was open"));
                return skip_block(stream, nullptr, Error(ErrorKind::QueryNotExecuted));
            }
            if (is<sql::CancelStatement>(*s)) {
                abandon();
                rewrite_from(start, Error(ErrorKind::QueryCancelled));
                return {};
            }
            if (is<sql::CommitStatement>(*s)) {
                if (Status c = commit(*tx, buffer); !c) {
                    rewrite_from(
                        start, Error::make(ErrorKind::QueryNotExecutedDetail, c.error().message()));
                    return {};
                }
                for (const size_t item : succeeded) stream.stayed(item);
                return {};
            }
            if (const auto* option = std::get_if<sql::OptionStatement>(&s->v)) {
                if (Status st = Executor::apply_option(opt_, *option); !st)
                    push(Response{since(before), std::move(st).error(), qt});
                continue;
            }
            if (const auto* use = std::get_if<sql::UseStatement>(&s->v)) {
                Status st = Executor::apply_use(opt_, ctx_, *use);
                if (st) succeeded.push_back(current_);
                push(Response{since(before),
                              st ? Result<sql::Value>(sql::Value()) : std::move(st).error(), qt});
                continue;
            }
            if (is<sql::OutputStatement>(*s)) skip_remaining = true;
            Result<sql::Value> out = in_transaction(*s, tx);
            log_if_slow(*s, out, before);
            if (!out && out.error().is(ErrorKind::Return)) {
                out = sql::take_error_value(std::move(out).error());
                skip_remaining = true;
            }
            if (out) {
                succeeded.push_back(current_);
                // A RETURN answers for the whole block.
                if (skip_remaining) results_.resize(start);
                push(Response{since(before), std::move(out), qt});
                continue;
            }
            rewrite_from(start, Error(ErrorKind::QueryNotExecuted));
            push(Response{since(before), std::move(out), qt});
            abandon();
            return skip_block(stream, nullptr, Error(ErrorKind::QueryNotExecuted));
        }
    }

    const TransactionSource& source_;
    Context::Frozen ctx_;
    sql::Options opt_;
    bool skip_success_;
    std::vector<Response> results_;
    size_t taken_ = 0;
    size_t current_ = 0;
};

// The session fields that USE keeps in step with the options.
const std::vector<sql::Part>& session_path(bool ns) {
    static const std::vector<sql::Part> ns_path{sql::Part(sql::Part::Field{"ns"})};
    static const std::vector<sql::Part> db_path{sql::Part(sql::Part::Field{"db"})};
    return ns ? ns_path : db_path;
}

void use_one(sql::Options& opt, Context& ctx, const std::string& name, bool ns) {
    const sql::Value* current = ctx.value("session");
    sql::Value session = current ? *current : sql::Value();
    if (ns)
        opt.set_ns(name);
    else
        opt.set_db(name);
    session.put(session_path(ns), sql::Value(sql::Strand(name)));
    ctx.add_value("session", std::move(session));
}

}  // namespace

Result<std::vector<Response>> Executor::execute(const TransactionSource& source,
                                                Context::Frozen ctx, sql::Options opt,
                                                const std::vector<Statement>& query) {
    return execute_lent(source, ctx, std::move(opt), query);
}

Result<std::vector<Response>> Executor::execute_lent(const TransactionSource& source,
                                                     Context::Frozen& ctx, sql::Options opt,
                                                     const std::vector<Statement>& query) {
    StatementList stream(query);
    Run run(source, std::move(ctx), std::move(opt), false);
    Result<std::vector<Response>> out =
        exe::run_on_big_stack([&] { return run.statements(stream); });
    ctx = run.lend_back();
    return out;
}

Result<std::vector<Response>> Executor::execute_statements(const TransactionSource& source,
                                                           Context::Frozen ctx, sql::Options opt,
                                                           bool skip_success_results,
                                                           StatementStream& stream) {
    Run run(source, std::move(ctx), std::move(opt), skip_success_results);
    return exe::run_on_big_stack([&] { return run.statements(stream); });
}

Status Executor::apply_use(sql::Options& opt, const Context::Frozen& frozen,
                           const sql::UseStatement& use) {
    Context* ctx = QVR_TRY(Context::unfreeze(frozen));
    // The namespace first: a USE of both writes "db" into a session already holding "ns".
    if (use.ns) use_one(opt, *ctx, *use.ns, true);
    if (use.db) use_one(opt, *ctx, *use.db, false);
    return {};
}

Status Executor::apply_option(sql::Options& opt, const sql::OptionStatement& option) {
    QVR_TRY(may_edit_options(opt));
    std::string name = option.name;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "IMPORT") {
        opt.set_import(option.what);
    } else if (name == "FORCE") {
        // Either way a table list held before is dropped.
        opt = opt.with_force(
            sql::Force{option.what ? sql::Force::Kind::All : sql::Force::Kind::None, nullptr});
    } else if (name == "FUTURES") {
        if (!option.what)
            opt.set_futures(sql::Futures::Never);
        else if (opt.futures() != sql::Futures::Never)
            opt.set_futures(sql::Futures::Enabled);
    }
    return {};
}

}  // namespace engine::dbs
