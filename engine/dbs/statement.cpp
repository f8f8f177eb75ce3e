#include "engine/dbs/statement.hpp"

#include <array>
#include <optional>

#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/fetch.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/define.hpp"
#include "engine/dbs/stm/entries.hpp"
#include "engine/dbs/stm/short_statements.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

// In the order of the statement variants.
constexpr std::array<std::string_view, 31> kStatementNames = {
    "value",  "ANALYZE", "BEGIN",  "BREAK",   "CONTINUE", "CANCEL", "COMMIT", "CREATE",
    "DEFINE", "DELETE",  "FOR",    "IF",      "INFO",     "INSERT", "KILL",   "LIVE",
    "OPTION", "RETURN",  "RELATE", "REMOVE",  "SELECT",   "LET",    "SHOW",   "SLEEP",
    "UPDATE", "THROW",   "USE",    "REBUILD", "UPSERT",   "ALTER",  "ACCESS"};
static_assert(kStatementNames.size() == std::variant_size_v<sql::Statement::Variant>);

Error not_built(std::string_view name) {
    return Error::make(ErrorKind::Unimplemented,
                       "the " + std::string(name) + " statement cannot be run yet");
}

sql::UpsertStatement as_upsert(const sql::UpdateStatement& s) {
    return sql::UpsertStatement{s.only,   s.what,    s.with,     s.data,   s.cond,
                                s.output, s.timeout, s.parallel, s.explain};
}

// Whether a BREAK or CONTINUE raised in the statement goes on to a loop around it: so through
// the control flow of a loop body and its expressions. Every other statement is one step of its
// caller, run with its records, definitions and upkeep as code of its own: a loop signal raised
// while it runs would leave it half done, so it fails the statement whole instead.
template <typename T>
constexpr bool passes_loop_signals =
    std::is_same_v<T, Value> || std::is_same_v<T, sql::IfelseStatement> ||
    std::is_same_v<T, sql::ForeachStatement> || std::is_same_v<T, sql::SetStatement> ||
    std::is_same_v<T, sql::OutputStatement> || std::is_same_v<T, sql::ThrowStatement> ||
    std::is_same_v<T, sql::BreakStatement> || std::is_same_v<T, sql::ContinueStatement>;

// BREAK or CONTINUE: the signal of the loop open where it runs, where a loop of its own code
// stands around it, else an error of its code that no loop takes. Either test alone leaks: the
// reading one trusts nothing it was not read with, the running one any evaluation that forgot to
// close the loops around code of its own.
template <typename S>
Error loop_signal(ErrorKind signal, const S& s, const Context& ctx) {
    return s.in_own_loop && ctx.in_loop() ? Error(signal) : outside_loop(Error(signal));
}

// The statements of a block, a subquery or a loop body, run by kind. BREAK and CONTINUE leave
// as their signals; statements this layer does not run yet say so.
template <typename T>
Result<Value> run_kind(const T& s, const Context& ctx, const Options& opt, const CursorDoc* doc) {
    if constexpr (std::is_same_v<T, Value>) {
        return s.compute_inner(ctx, opt, doc);
    } else if constexpr (std::is_same_v<T, sql::BreakStatement>) {
        return loop_signal(ErrorKind::Break, s, ctx);
    } else if constexpr (std::is_same_v<T, sql::ContinueStatement>) {
        return loop_signal(ErrorKind::Continue, s, ctx);
    } else if constexpr (passes_loop_signals<T>) {
        return compute(s, ctx, opt, doc);
    } else if constexpr (requires { compute(s, ctx, opt, doc); }) {
        std::optional<Context> own;
        return compute(s, ctx.own_code(own), opt, doc);
    } else if constexpr (std::is_same_v<T, sql::DefineStatement>) {
        return not_built("DEFINE");
    } else if constexpr (std::is_same_v<T, sql::RemoveStatement>) {
        return not_built("REMOVE");
    } else {
        static_assert(std::is_same_v<T, sql::AlterStatement>);
        return not_built("ALTER");
    }
}

}  // namespace

std::string_view statement_name(const sql::Statement& stm) {
    return kStatementNames[stm.v.index()];
}

Result<Value> compute(const sql::Statement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return std::visit(
        [&](const auto& s) -> Result<Value> {
            using T = std::decay_t<decltype(s)>;
            std::optional<Context> own;
            const Context& run = passes_loop_signals<T> ? ctx : ctx.own_code(own);
            if constexpr (std::is_same_v<T, Value>) {
                // A RETURN inside stays an error here: the executor takes its value.
                return s.compute_inner(ctx, opt.with_futures(true), doc);
            } else if constexpr (std::is_same_v<T, sql::BreakStatement>) {
                return loop_signal(ErrorKind::Break, s, ctx);
            } else if constexpr (std::is_same_v<T, sql::ContinueStatement>) {
                return loop_signal(ErrorKind::Continue, s, ctx);
            } else if constexpr (std::is_same_v<T, sql::UpdateStatement>) {
                // An import writes records whether they exist or not.
                if (opt.import()) return compute(as_upsert(s), run, opt, doc);
                return compute(s, run, opt, doc);
            } else if constexpr (requires { compute(s, ctx, opt, doc); }) {
                return compute(s, run, opt, doc);
            } else if constexpr (std::is_same_v<T, sql::BeginStatement> ||
                                 std::is_same_v<T, sql::CancelStatement> ||
                                 std::is_same_v<T, sql::CommitStatement> ||
                                 std::is_same_v<T, sql::OptionStatement> ||
                                 std::is_same_v<T, sql::UseStatement>) {
                return QVR_DOC_UNREACHABLE(
                    "dbs/statement",
                    "Unexpected statement type encountered: " + dump::to_dump(stm));
            } else {
                return not_built(statement_name(stm));
            }
        },
        stm.v);
}

namespace stm {

Result<Value> run_entry(const sql::Entry& entry, Context& ctx, const Options& opt,
                        const CursorDoc* doc) {
    return std::visit(
        [&](const auto& s) -> Result<Value> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, sql::SetStatement>) {
                Value v = QVR_TRY(compute(s, ctx, opt, doc));
                ctx.add_value(s.name, std::move(v));
                return Value();
            } else {
                return run_kind(s, ctx, opt, doc);
            }
        },
        entry.v);
}

}  // namespace stm

Result<Value> compute(const sql::Block& block, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return exe::grow([&]() -> Result<Value> {
        // LET bindings go into the block's own context and vanish with it; entries see it
        // read-only and it changes only between them.
        Context inner(&ctx);
        const size_t n = block.entries.size();
        for (size_t i = 0; i < n; ++i) {
            const sql::Entry& entry = block.entries[i];
            // Each entry is a step: a body that calls itself runs no loop that would count.
            QVR_CHECK(sql::watch_nested(inner));
            Result<Value> r = stm::run_entry(entry, inner, opt, doc);
            if (!r) return r;
            if (i + 1 == n && std::holds_alternative<Value>(entry.v)) return r;
        }
        return Value();
    });
}

Result<Value> compute(const sql::Subquery& sub, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return exe::grow([&]() -> Result<Value> {
        Context inner(&ctx);
        // The statement inside reads the record being processed around it as $parent.
        if (doc != nullptr) inner.add_value("parent", doc->doc ? *doc->doc : Value());
        Result<Value> r = std::visit(
            [&](const auto& s) -> Result<Value> { return run_kind(s, inner, opt, doc); }, sub.v);
        if (!r && r.error().is(ErrorKind::Return))
            return sql::take_error_value(std::move(r).error());
        return r;
    });
}

Result<Value> compute(const sql::IfelseStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    for (const auto& [cond, then] : stm.exprs) {
        // Value::compute takes a RETURN's value: a condition may return early.
        const Value c = QVR_TRY(cond.compute(ctx, opt, doc));
        if (c.is_truthy()) return then.compute_inner(ctx, opt, doc);
    }
    if (stm.close) return stm.close->compute_inner(ctx, opt, doc);
    return Value();
}

Result<Value> compute(const sql::SetStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(sql::check_bindable(stm.name));
    Value v = QVR_TRY(stm.what.compute(ctx, opt, doc));
    if (!stm.kind) return v;
    sql::Watch watch(ctx);
    Result<Value> checked = std::move(v).coerce_to(*stm.kind, &watch);
    if (checked || !checked.error().is(ErrorKind::CoerceTo)) return checked;
    const Error& e = checked.error();
    const Value* found = sql::error_value(e);
    return Error::make(ErrorKind::SetCheck, found ? sql::message_text(*found) : std::string("NONE"),
                       stm.name, std::string(e.text(1)));
}

Result<Value> returned_value(const sql::OutputStatement& stm, const Context& ctx,
                             const Options& opt, const CursorDoc* doc) {
    Value v = QVR_TRY(stm.what.compute(ctx, opt.with_futures(true), doc));
    if (stm.fetch) QVR_CHECK(apply_fetch(std::span<Value>(&v, 1), *stm.fetch, ctx, opt));
    return v;
}

Result<Value> compute(const sql::OutputStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    Value v = QVR_TRY(returned_value(stm, ctx, opt, doc));
    return Error::make(ErrorKind::Return, std::make_shared<const sql::ValueDetail>(std::move(v)));
}

Result<Value> compute(const sql::ThrowStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    const Value v = QVR_TRY(stm.error.compute(ctx, opt, doc));
    return Error::make(ErrorKind::Thrown, sql::message_plain(v));
}

}  // namespace engine::dbs
