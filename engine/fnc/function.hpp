#pragma once
// Function calls: the entry that evaluates a call node, the routing of built-ins between the
// two dispatchers, and the dispatchers themselves. Built-ins are found by their full name
// only, exactly and case-sensitively; a name no dispatcher knows fails with `InvalidFunction`
// and "no such builtin function found", its arguments unconverted.
//
// Every call first converts its arguments to the built-in's signature (args.hpp) and returns
// that error unchanged; a built-in whose body is not available in this build then fails with
// `Unimplemented` naming it, never with a made-up result.

#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Function;
}

namespace engine::fnc {

// `Function::compute`: a built-in call passes the capability check (`FunctionNotAllowed`),
// evaluates its arguments in order (the first error ends the call) and is routed by
// `run_builtin`; a script call fails with `InvalidScript`; a call of a defined function and of
// a closure run as custom.hpp describes; a callee that is not a closure is `InvalidFunction`
// "ANONYMOUS". The options are those of the call, with futures evaluated unless they never are.
Result<sql::Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                    const sql::Options& opt, const sql::CursorDoc* doc);

// Whether a built-in name belongs to the asynchronous dispatcher: one of its exact names, or a
// name beginning "http", "search", "migration" or a password-hash family.
bool is_asynchronous(std::string_view name);

// The dispatcher `is_asynchronous` picks, with the evaluated arguments; its result unchanged.
Result<sql::Value> run_builtin(const sql::Context& ctx, const sql::Options& opt,
                               const sql::CursorDoc* doc, std::string_view name,
                               std::vector<sql::Value> args);

// The built-ins that complete without waiting (316 names).
Result<sql::Value> synchronous(const sql::Context& ctx, const sql::CursorDoc* doc,
                               std::string_view name, std::vector<sql::Value> args);

// The built-ins that take closures, read the store, hash passwords, wait or search (40 names).
// The `http::` functions check their arguments, then fail with `HttpDisabled`.
Result<sql::Value> asynchronous(const sql::Context& ctx, const sql::Options& opt,
                                const sql::CursorDoc* doc, std::string_view name,
                                std::vector<sql::Value> args);

// The name of every built-in either dispatcher knows, once each, in name order: what a sweep
// over all of them lists.
std::vector<std::string> builtin_names();

// `fnc::idiom`: the method `name` called on `receiver`, which becomes argument 1. The
// receiver kind's own methods are tried first, then the methods of every value; argument
// errors name the method. An unknown method is `InvalidFunction` "no such method found for
// the <kind> type".
Result<sql::Value> call_method(sql::Value receiver, std::string_view name,
                               std::vector<sql::Value> args, const sql::Context& ctx,
                               const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::fnc
