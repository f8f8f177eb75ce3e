#pragma once
// The authorisation check that schema, report and grant statements start with, and the decision
// whether PERMISSIONS clauses apply to the current identity. Free functions over the
// per-statement options, which live below this layer.

#include "engine/err/result.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/cedar.hpp"

namespace engine::sql {
class Options;
struct Base;
}  // namespace engine::sql

namespace engine::iam {

// May the statement's identity do `action` on a thing of `kind` at the level `base` names?
// Fails with `NsEmpty` / `DbEmpty` when the base needs a selection that is missing (before the
// identity is looked at), `InvalidAuth` for a scope base, and `IamError` (NotAllowed) when the
// default policy refuses. With authentication off an anonymous identity always passes.
Status is_allowed(const sql::Options& opt, Action action, const ResourceKind& kind,
                  const sql::Base& base);

// The default policy's decision for one request; `IamError` (NotAllowed) on a refusal. A null
// context is the empty record.
Status is_allowed(const Auth& auth, Action action, const Resource& resource,
                  const cedar::Record* context = nullptr);

// How a refused actor is shown: "Actor::Anonymous", or the level text, "Actor::", the id and
// the roles in brackets, as in /ns:n/db:d/Actor::ann(Editor, Viewer).
std::string actor_text(const Actor& actor);

// Whether PERMISSIONS clauses must be evaluated for `action`: false when they are switched off,
// for an anonymous identity with authentication off, and for an identity that covers the
// selected database with a role fit for the action; true otherwise. `NsEmpty` / `DbEmpty` when
// a decision is needed and no namespace or database is selected.
Result<bool> check_perms(const sql::Options& opt, Action action);

}  // namespace engine::iam
