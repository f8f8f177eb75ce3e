#pragma once
// Calls of defined functions (fn::name) and of closure values. Both run their body in an
// isolated child of the caller's context, which sees of the caller's named values only "auth",
// "token", "access" and "session"; a RETURN in the body gives the call's value, and a declared
// return type is checked with `FunctionCheck`.

#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::fnc {

// The argument expressions evaluated in order; the first error ends the evaluation.
Result<std::vector<sql::Value>> evaluate_args(const std::vector<sql::Value>& exprs,
                                              const sql::Context& ctx, const sql::Options& opt,
                                              const sql::CursorDoc* doc);

// fn::<name>(args): the capability check (`FunctionNotAllowed`), the namespace and database
// (`NsEmpty`, `DbEmpty`), the stored definition (`FcNotFound`), its PERMISSIONS
// (`FunctionPermissions`), the arity (`InvalidArguments`, before any argument is evaluated), the
// arguments coerced to their declared kinds (the coercion's own error), then the body under the
// caller's rights narrowed to the definition's limit.
Result<sql::Value> call_custom(const sql::Function::Custom& call, const sql::Context& ctx,
                               const sql::Options& opt, const sql::CursorDoc* doc);

// A closure called with computed arguments: each declared parameter takes the argument at its
// position coerced to its kind (a missing one is left unbound only when its kind is
// option<...>); extra arguments are ignored. Its own refusals are `InvalidArguments` and
// `FunctionCheck` named "ANONYMOUS"; errors of the body pass unchanged.
Result<sql::Value> call_closure(const sql::Closure& closure, const sql::Context& ctx,
                                const sql::Options& opt, const sql::CursorDoc* doc,
                                std::vector<sql::Value> args);

}  // namespace engine::fnc
