/*
 * Holds an output to two bounds in turn: the size one call may build, then what the whole
 * statement has built and still holds. Inside a charged call on the same counter the size becomes
 * that call's claim; otherwise it goes straight into the shared atomic count. Long text is
 * appended through the block walk under the watch.
 */
#include "engine/fnc/bounds.hpp"

#include <string>

#include "engine/cnf/settings.hpp"
#include "engine/exe/stack.hpp"
#include "engine/fnc/args.hpp"

namespace engine::fnc {

namespace {

Status limit_call(std::string_view name, uint64_t bytes) {
    const uint64_t limit = cnf::FUNCTION_OUTPUT_LIMIT();
    if (bytes > limit)
        return args::invalid(name, "Output must not exceed " + std::to_string(limit) + " bytes.");
    return {};
}

}  // namespace

Status limit_output(const sql::Context& ctx, std::string_view name, uint64_t bytes) {
    QVR_CHECK(limit_call(name, bytes));
    sql::StatementBytes* count = ctx.statement_bytes();
    if (sql::CallAccount* call = sql::call_account(); call != nullptr && call->count == count) {
        // The call's account adds what it built to the count when it ends: the size said here
        // only refuses before anything is built, and counts in its stead if it is the larger.
        call->claimed = sat_add(call->claimed, bytes);
        // Only read here, not raised; earlier claims of the same call are already in `claimed`.
        const uint64_t built = count->built.load(std::memory_order_relaxed);
        const uint64_t held = count->held.load(std::memory_order_relaxed);
        if (sat_add(sat_add(built, call->claimed), held) > cnf::STATEMENT_OUTPUT_LIMIT())
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
        return {};
    }
    if (count != nullptr) {
        // `fetch_add` gives the count before this output, so `bytes` is added again below: 80
        // before and 30 now test as 110. A refused size stays counted.
        const uint64_t before = count->built.fetch_add(bytes, std::memory_order_relaxed);
        const uint64_t held = count->held.load(std::memory_order_relaxed);
        if (sat_add(sat_add(before, bytes), held) > cnf::STATEMENT_OUTPUT_LIMIT())
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
    }
    return {};
}

Status limit_call_output(std::string_view name, uint64_t bytes) {
    if (const sql::Context* ctx = sql::call_context()) return limit_output(*ctx, name, bytes);
    return limit_call(name, bytes);
}

Status append_long(std::string& out, std::string_view text, Watch& watch) {
    // On a stop, the blocks already appended stay in `out`.
    return each_block(text, watch, [&out](std::string_view block) { out.append(block); });
}

}  // namespace engine::fnc
