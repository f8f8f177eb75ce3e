/*
 * Carries the steps that surround a data statement's own work. Before the run, the selection is
 * checked, VERSION is turned into options and TIMEOUT into a child context. After it, finish takes
 * the context that was run in, turns a passed deadline into an error and shapes the rows for ONLY.
 */
#include "engine/dbs/stm/frame.hpp"

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs::stm {

Status check_ns_db(const Options& opt) {
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    return {};
}

Result<uint64_t> compute_version(const sql::Version& version, const Context& ctx,
                                 const Options& opt, const CursorDoc* doc) {
    const Value v = QVR_TRY(version.value.compute(ctx, opt, doc));
    const auto* at = v.get_if<sql::Datetime>();
    if (at == nullptr) return Error::make(ErrorKind::InvalidVersion, sql::message_text(v));
    const std::optional<int64_t> nanos = at->timestamp_nanos();
    if (!nanos)
        return Error::make(ErrorKind::Unreachable, "Failed to convert datetime to timestamp");
    // Versions count from the epoch: a point before it precedes every write.
    return *nanos < 0 ? uint64_t{0} : static_cast<uint64_t>(*nanos);
}

Result<Options> versioned_options(const sql::Version* version, const Context& ctx,
                                  const Options& opt, const CursorDoc* doc) {
    std::optional<uint64_t> at;
    if (version != nullptr) at = QVR_TRY(compute_version(*version, ctx, opt, doc));
    return opt.with_version(at).with_futures(false);
}

Result<const Context*> statement_context(const Context& ctx, const sql::Timeout* timeout,
                                         std::optional<Context>& own) {
    if (timeout == nullptr) return &ctx;
    // The child is built in the caller's `own` because the returned pointer points into it: `own`
    // must outlive every use of that context.
    own.emplace(&ctx);
    QVR_CHECK(own->add_timeout(timeout->duration));
    return &*own;
}

Error rename_target_error(Error e, ErrorKind kind) {
    // An error without fields has no value text to carry over, so it passes unchanged.
    if (!e.is(ErrorKind::InvalidStatementTarget) || e.field_count() == 0) return e;
    return Error(kind, std::vector<ErrorField>{e.field(0)});
}

Result<Value> finish(Value out, const Context& run, bool only, OnlyShape shape) {
    // Checked before the shaping, so rows cut short by the deadline are neither returned nor
    // reported as a wrong count.
    if (run.is_timedout()) return Error(ErrorKind::QueryTimedout);
    if (!only) return out;
    sql::Array* rows = out.array();
    if (rows == nullptr) return out;
    // [x] becomes x and [] becomes NONE for SELECT; [] elsewhere and [a, b] under either shape are
    // errors.
    if (rows->items.size() == 1) return std::move(rows->items.front());
    if (rows->items.empty() && shape == OnlyShape::NoneWhenEmpty) return Value();
    return Error(ErrorKind::SingleOnlyOutput);
}

}  // namespace engine::dbs::stm
