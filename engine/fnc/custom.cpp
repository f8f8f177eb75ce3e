#include "engine/fnc/custom.hpp"

#include <string>
#include <utility>
#include <variant>

#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::fnc {

using sql::Value;

namespace {

constexpr const char* kAnonymous = "ANONYMOUS";

bool is_optional_kind(const sql::Kind& k) {
    return std::holds_alternative<sql::Kind::Any>(k.v) ||
           std::holds_alternative<sql::Kind::Option>(k.v);
}

// The body's value: a RETURN inside it gives the value it carries.
Result<Value> returned(Result<Value> body) {
    if (!body && body.error().is(ErrorKind::Return))
        return sql::take_error_value(std::move(body).error());
    return body;
}

// The result coerced to the declared return kind under `watch`; a value of another type is
// `FunctionCheck` naming `name`.
Result<Value> check_return(Value v, const std::optional<sql::Kind>& returns,
                           const std::string& name, sql::Watch& watch) {
    if (!returns) return v;
    Result<Value> r = std::move(v).coerce_to(*returns, &watch);
    if (r || !r.error().is(ErrorKind::CoerceTo)) return r;
    const Value* found = sql::error_value(r.error());
    return Error::make(ErrorKind::FunctionCheck, name, found ? sql::message_text(*found) : "NONE",
                       std::string(r.error().text(1)));
}

std::string arity_message(size_t min, size_t max) {
    if (min == max) {
        if (min == 1) return "The function expects 1 argument.";
        return "The function expects " + std::to_string(min) + " arguments.";
    }
    return "The function expects " + std::to_string(min) + " to " + std::to_string(max) +
           " arguments.";
}

// The fewest arguments a definition takes: trailing parameters of kind any or option<...> may
// be left out, an optional one before a required one may not.
size_t min_args(const std::vector<std::pair<sql::Ident, sql::Kind>>& params) {
    size_t n = params.size();
    while (n > 0 && is_optional_kind(params[n - 1].second)) --n;
    return n;
}

// Whether the caller may run the definition, under the function's options.
Status check_permissions(const sql::DefineFunctionStatement& def, const std::string& name,
                         const sql::Context& ctx, const sql::Options& fopt,
                         const sql::CursorDoc* doc) {
    if (!QVR_TRY(iam::check_perms(fopt, iam::Action::View))) return {};
    const sql::Permission::Variant& p = def.permissions.v;
    if (std::holds_alternative<sql::Permission::None>(p))
        return Error::make(ErrorKind::FunctionPermissions, name);
    if (const auto* s = std::get_if<sql::Permission::Specific>(&p)) {
        // The definer's code, which sees the caller's values but none of its loops.
        std::optional<sql::Context> own;
        const Value allowed =
            QVR_TRY(s->cond.compute(ctx.own_code(own), fopt.with_perms(false), doc));
        if (!allowed.is_truthy()) return Error::make(ErrorKind::FunctionPermissions, name);
    }
    return {};
}

}  // namespace

Result<std::vector<Value>> evaluate_args(const std::vector<Value>& exprs, const sql::Context& ctx,
                                         const sql::Options& opt, const sql::CursorDoc* doc) {
    std::vector<Value> out;
    out.reserve(exprs.size());
    for (const Value& e : exprs) out.push_back(QVR_TRY(e.compute(ctx, opt, doc)));
    return out;
}

Result<Value> call_custom(const sql::Function::Custom& call, const sql::Context& ctx,
                          const sql::Options& opt, const sql::CursorDoc* doc) {
    QVR_CHECK(ctx.capabilities().allows_function("fn::" + call.name));
    const std::string* ns = opt.ns();
    if (!ns) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (!db) return Error(ErrorKind::DbEmpty);
    const auto& tx = ctx.tx();
    if (!tx) return Error::make(ErrorKind::Unreachable, "a function call outside a transaction");
    const std::shared_ptr<const sql::DefineFunctionStatement> def =
        QVR_TRY(tx->get_db_function(*ns, *db, call.name));

    // The function runs with no more rights than its definition allows.
    const sql::Options fopt = iam::limited_options(opt, def->auth_limit);
    QVR_CHECK(check_permissions(*def, call.name, ctx, fopt, doc));

    const size_t min = min_args(def->args);
    const size_t max = def->args.size();
    if (call.args.size() < min || call.args.size() > max)
        return Error::make(ErrorKind::InvalidArguments, "fn::" + sql::fmt::escaped_ident(def->name),
                           arity_message(min, max));
    std::vector<Value> args = QVR_TRY(evaluate_args(call.args, ctx, fopt, doc));

    // Coercions walk every element of the arguments and the result (and make sets unique).
    sql::Watch watch(ctx);
    sql::Context fctx = sql::Context::new_isolated(ctx);
    for (size_t i = 0; i < args.size() && i < def->args.size(); ++i) {
        const auto& [name, kind] = def->args[i];
        // An argument is the caller's value: it may not stand in for the session's own.
        QVR_CHECK(sql::check_bindable(name));
        Value v = QVR_TRY(std::move(args[i]).coerce_to(kind, &watch));
        fctx.add_value(name, std::move(v));
    }
    const sql::Context::Frozen frozen = sql::Context::freeze(std::move(fctx));
    // The body is the definer's code; its arguments were the caller's.
    Value out = QVR_TRY(returned(
        ctx.services().compute_block(def->block, *frozen, fopt.with_definition(true), doc)));
    return check_return(std::move(out), def->returns, sql::fmt::escaped_ident(def->name), watch);
}

Result<Value> call_closure(const sql::Closure& closure, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc,
                           std::vector<Value> args) {
    // The body is the statement's own work, not the calling built-in's: its calls are charged
    // each on its own.
    const sql::CallAccountPause body;
    sql::Watch watch(ctx);
    sql::Context cctx = sql::Context::new_isolated(ctx);
    for (size_t i = 0; i < closure.args.size(); ++i) {
        const auto& [name, kind] = closure.args[i];
        QVR_CHECK(sql::check_bindable(name));
        if (i >= args.size()) {
            if (std::holds_alternative<sql::Kind::Option>(kind.v)) continue;
            return Error::make(ErrorKind::InvalidArguments, kAnonymous,
                               "Expected a value for $" + sql::fmt::escaped_ident(name));
        }
        Result<Value> v = std::move(args[i]).coerce_to(kind, &watch);
        if (!v && sql::stops_statement(v.error())) return std::move(v).error();
        // The kind explains the refusal better than the coercion's own text.
        if (!v)
            return Error::make(ErrorKind::InvalidArguments, kAnonymous,
                               "Expected a value of type '" + sql::to_text(kind) +
                                   "' for argument $" + sql::fmt::escaped_ident(name));
        cctx.add_value(name, std::move(v).value());
    }
    const sql::Context::Frozen frozen = sql::Context::freeze(std::move(cctx));
    // A closure is a value, which may have come from anyone: its body is no definition's code.
    Value out = QVR_TRY(returned(closure.body.compute(*frozen, opt.with_definition(false), doc)));
    return check_return(std::move(out), closure.returns, kAnonymous, watch);
}

}  // namespace engine::fnc
