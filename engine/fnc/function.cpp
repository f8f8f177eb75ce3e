#include "engine/fnc/function.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include "engine/fnc/custom.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::fnc {

using sql::Value;

namespace detail {

Error unimplemented(std::string_view name) {
    std::string what = "the built-in function ";
    what += name;
    what += "() is not available in this build";
    return Error::make(ErrorKind::Unimplemented, what);
}

Error no_such_builtin(std::string_view name) {
    return Error::make(ErrorKind::InvalidFunction, name, "no such builtin function found");
}

}  // namespace detail

namespace {

constexpr std::array<std::string_view, 21> kAsyncNames = {
    "sleep",           "api::invoke",         "array::all",  "array::any",        "array::every",
    "array::filter",   "array::filter_index", "array::find", "array::find_index", "array::fold",
    "array::includes", "array::index_of",     "array::map",  "array::reduce",     "array::some",
    "record::exists",  "record::refs",        "type::field", "type::fields",      "value::diff",
    "value::patch",
};
constexpr std::array<std::string_view, 7> kAsyncPrefixes = {
    "http",           "search",         "crypto::argon2", "crypto::bcrypt",
    "crypto::pbkdf2", "crypto::scrypt", "migration",
};

Result<Value> call_builtin(const sql::Function::Normal& n, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc) {
    // Refused before anything is evaluated: an argument could write.
    QVR_CHECK(ctx.capabilities().allows_function(n.name));
    std::vector<Value> args = QVR_TRY(evaluate_args(n.args, ctx, opt, doc));
    return run_builtin(ctx, opt, doc, n.name, std::move(args));
}

// The value the callee of an anonymous call stands for: a closure as written, a parameter's
// value from the context alone, an evaluated path, block, call or subquery, else NONE.
Result<Value> resolve_callee(const Value& callee, const sql::Context& ctx, const sql::Options& opt,
                             const sql::CursorDoc* doc) {
    switch (callee.kind()) {
        case sql::ValueKind::Closure:
            return callee;
        case sql::ValueKind::Param: {
            const Value* v = ctx.value(callee.get_if<sql::Param>()->name);
            return v ? *v : Value();
        }
        case sql::ValueKind::Idiom:
        case sql::ValueKind::Block:
        case sql::ValueKind::Function:
        case sql::ValueKind::Subquery:
            return callee.compute(ctx, opt, doc);
        default:
            return Value();
    }
}

Result<Value> call_anonymous(const sql::Function::Anonymous& a, const sql::Context& ctx,
                             const sql::Options& opt, const sql::CursorDoc* doc) {
    const Value target = QVR_TRY(resolve_callee(a.callee, ctx, opt, doc));
    if (target.kind() != sql::ValueKind::Closure) {
        std::string msg = "'";
        msg += target.kind_name();
        msg += "' is not a function";
        return Error::make(ErrorKind::InvalidFunction, "ANONYMOUS", msg);
    }
    std::vector<Value> args;
    if (a.args_computed) {
        args = a.args;
    } else {
        args = QVR_TRY(evaluate_args(a.args, ctx, opt, doc));
    }
    return call_closure(**target.get_if<sql::Box<sql::Closure>>(), ctx, opt, doc, std::move(args));
}

}  // namespace

bool is_asynchronous(std::string_view name) {
    for (std::string_view n : kAsyncNames)
        if (n.size() == name.size() && n == name) return true;
    for (std::string_view p : kAsyncPrefixes)
        if (name.starts_with(p)) return true;
    return false;
}

namespace {

// The synchronous built-ins that `is_asynchronous` leaves to their dispatcher, found with one
// lookup instead of the routing scan and the dispatcher's own search: a name found here runs
// as `synchronous` runs it, and every other name is routed as before.
const detail::Table& synchronous_routes() {
    static const detail::Table t = [] {
        std::vector<detail::Entry> kept;
        for (const detail::Entry& e : detail::synchronous_table().entries())
            if (!is_asynchronous(e.name)) kept.push_back(e);
        return detail::Table(kept);
    }();
    return t;
}

}  // namespace

namespace {

Result<Value> dispatch(const sql::Context& ctx, const sql::Options& opt, const sql::CursorDoc* doc,
                       std::string_view name, std::vector<Value> args) {
    if (const detail::Handler h = synchronous_routes().find(name)) {
        detail::Call c{ctx, nullptr, doc, name, std::move(args)};
        return h(c);
    }
    if (is_asynchronous(name)) return asynchronous(ctx, opt, doc, name, std::move(args));
    return synchronous(ctx, doc, name, std::move(args));
}

}  // namespace

Result<Value> run_builtin(const sql::Context& ctx, const sql::Options& opt,
                          const sql::CursorDoc* doc, std::string_view name,
                          std::vector<Value> args) {
    return sql::run_charged(ctx, [&] { return dispatch(ctx, opt, doc, name, std::move(args)); });
}

std::vector<std::string> builtin_names() {
    std::vector<std::string> names;
    for (const detail::Table* t : {&detail::synchronous_table(), &detail::asynchronous_table()})
        for (const detail::Entry& e : t->entries()) names.emplace_back(e.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Result<Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                               const sql::Options& opt, const sql::CursorDoc* doc) {
    // A call is a step of whatever runs it, a recursion of calls included.
    QVR_CHECK(sql::watch_nested(ctx));
    // Futures met while the call is evaluated are computed, unless the statement forbids them.
    const sql::Options call = opt.with_futures(true);
    switch (f.v.index()) {
        case 0:
            return call_builtin(std::get<sql::Function::Normal>(f.v), ctx, call, doc);
        case 1:
            return call_custom(std::get<sql::Function::Custom>(f.v), ctx, call, doc);
        case 2:
            // Never run, whatever the arguments; none of them is evaluated.
            return Error::make(ErrorKind::InvalidScript, "Embedded functions are not enabled.");
        default:
            return call_anonymous(std::get<sql::Function::Anonymous>(f.v), ctx, call, doc);
    }
}

}  // namespace engine::fnc
