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

Status limit_output(const sql::Context& ctx, std::string_view name, uint64_t bytes) {
    const uint64_t limit = cnf::FUNCTION_OUTPUT_LIMIT();
    if (bytes > limit)
        return args::invalid(name, "Output must not exceed " + std::to_string(limit) + " bytes.");
    if (std::atomic<uint64_t>* built = ctx.generated()) {
        const uint64_t before = built->fetch_add(bytes, std::memory_order_relaxed);
        if (sat_add(before, bytes) > cnf::STATEMENT_OUTPUT_LIMIT())
            return Error(ErrorKind::QueryBeyondMemoryThreshold);
    }
    return {};
}

}  // namespace engine::fnc
