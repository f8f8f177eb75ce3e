#include "engine/dbs/statement.hpp"
#include "engine/dbs/stm/entries.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

// One run of the block with `item` bound to the loop parameter, in a context of its own so
// that nothing bound in one run is seen by the next.
Status run_block(const sql::ForeachStatement& stm, Value item, const Context& ctx,
                 const Options& opt, const CursorDoc* doc) {
    Context iteration(&ctx);
    // BREAK and CONTINUE are this loop's signals only where its body's own code raised them.
    iteration.open_loop();
    // Values of an evaluated array are mostly computed already; only the rest is evaluated.
    if (!item.is_static()) item = QVR_TRY(item.compute_inner(iteration, opt, doc));
    iteration.add_value(stm.param.name, std::move(item));
    for (const sql::Entry& entry : stm.block.entries) {
        Result<Value> r = stm::run_entry(entry, iteration, opt, doc);
        if (!r) return std::move(r).error();
    }
    return {};
}

}  // namespace

Result<Value> compute(const sql::ForeachStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    // Loops nest loops directly: the stack grows as deep as they do.
    // The loop's parameter is the caller's binding: the session's values are not its to set.
    QVR_CHECK(sql::check_bindable(stm.param.name));
    return exe::grow([&]() -> Result<Value> {
        Value range = QVR_TRY(stm.range.compute(ctx, opt, doc));
        // Break ends the loop and Continue the run; every other error ends the loop with it.
        const auto each = [&](Value item) -> Result<bool> {
            // A loop can run for ever: it stops once the query timed out or was cancelled.
            QVR_CHECK(ctx.check_done());
            Status st = run_block(stm, std::move(item), ctx, opt, doc);
            if (st || st.error().is(ErrorKind::Continue)) return true;
            if (st.error().is(ErrorKind::Break)) return false;
            return std::move(st).error();
        };
        if (sql::Array* items = range.array()) {
            for (Value& item : items->items)
                if (!QVR_TRY(each(std::move(item)))) break;
            return Value();
        }
        if (const auto* r = range.get_if<sql::Box<sql::Range>>()) {
            const sql::IntegerSpan span = QVR_TRY(sql::slice_bounds(**r));
            for (uint64_t i = 0; i < span.count; ++i) {
                const auto n = static_cast<int64_t>(static_cast<uint64_t>(span.first) + i);
                if (!QVR_TRY(each(Value(n)))) break;
            }
            return Value();
        }
        return Error::make(ErrorKind::InvalidStatementTarget, sql::message_text(range));
    });
}

}  // namespace engine::dbs
