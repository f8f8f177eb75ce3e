#pragma once
// The engine's identities as policy entities, and the decision of one request against the
// built-in default policy set.

#include <string>
#include <utility>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/iam/cedar.hpp"

namespace engine::iam::policies {

// The level text with '%' and '/' inside names percent-encoded, so distinct levels never share
// an identifier.
std::string level_id(const Level& level);

// The level's entity, then its parents' up to `Root`.
std::vector<cedar::Entity> level_entities(const Level& level);
// The actor entity, one role entity per role in order, then the chain of the actor's level.
std::vector<cedar::Entity> actor_entities(const Actor& actor);
// The resource entity, then the chain of the resource's level.
std::vector<cedar::Entity> resource_entities(const Resource& resource);

cedar::Uid actor_uid(const Actor& actor);
cedar::Uid resource_uid(const Resource& resource);
cedar::Uid action_uid(Action action);

// Parsed on first use, under a once-guard, and kept for the life of the process.
const cedar::PolicySet& default_policy_set();

// Whether the default policies allow `actor` to do `action` on `resource`, with the
// evaluator's response. Never fails: a refusal is `false`.
std::pair<bool, cedar::Response> is_allowed(const Actor& actor, Action action,
                                            const Resource& resource, const cedar::Record& context);

}  // namespace engine::iam::policies
