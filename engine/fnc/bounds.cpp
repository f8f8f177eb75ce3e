#include "engine/fnc/bounds.hpp"

#include <string>

#include "engine/cnf/settings.hpp"
#include "engine/exe/stack.hpp"
#include "engine/fnc/args.hpp"

namespace engine::fnc {

uint64_t charged_size(const sql::Value& v) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return charged_size(v); });
    uint64_t n = kValueCharge;
    if (const sql::Strand* s = v.strand()) return sat_add(n, s->size());
    if (const auto* b = v.get_if<sql::Bytes>()) return sat_add(n, b->data.size());
    if (const sql::Array* a = v.array()) {
        for (const sql::Value& x : a->items) n = sat_add(n, charged_size(x));
    } else if (const sql::Object* o = v.object()) {
        for (const auto& [k, x] : o->entries) n = sat_add(n, sat_add(k.size(), charged_size(x)));
    }
    return n;
}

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
        const uint64_t built = count->built.load(std::memory_order_relaxed);
        const uint64_t held = count->held.load(std::memory_order_relaxed);
        if (sat_add(sat_add(built, call->claimed), held) > cnf::STATEMENT_OUTPUT_LIMIT())
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
        return {};
    }
    if (count != nullptr) {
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
    return each_block(text, watch, [&out](std::string_view block) { out.append(block); });
}

HeldBytes& HeldBytes::operator=(HeldBytes&& o) noexcept {
    if (this != &o) {
        release();
        count_ = std::exchange(o.count_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

Status HeldBytes::hold(const sql::Context& ctx, uint64_t bytes) {
    sql::StatementBytes* count = ctx.statement_bytes();
    if (!count) return {};
    // One store serves one statement: a count met before is the same one.
    if (count_ && count_ != count) release();
    count_ = count;
    bytes_ = sat_add(bytes_, bytes);
    const uint64_t before = count->held.fetch_add(bytes, std::memory_order_relaxed);
    const uint64_t built = count->built.load(std::memory_order_relaxed);
    if (sat_add(sat_add(before, bytes), built) > cnf::STATEMENT_OUTPUT_LIMIT())
        return Error(ErrorKind::QueryBeyondMemoryThreshold);
    return {};
}

void HeldBytes::release() {
    if (count_) {
        // Never below nothing, should the count have started afresh meanwhile.
        uint64_t cur = count_->held.load(std::memory_order_relaxed);
        while (!count_->held.compare_exchange_weak(cur, cur > bytes_ ? cur - bytes_ : 0,
                                                   std::memory_order_relaxed)) {
        }
    }
    count_ = nullptr;
    bytes_ = 0;
}

}  // namespace engine::fnc
