#pragma once
// Behaviour of the identity records: their texts, the level hierarchy, role names, the anonymous
// and system identities, and the narrowing of an actor by a stored definition's rights limit.
// The records themselves are plain data in engine/sql/syntax/auth.hpp because the syntax tree
// and the stored forms hold them; this layer only reads and makes them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/auth.hpp"

namespace engine::sql {
class Options;
}

namespace engine::iam {

using sql::Actor;
using sql::Auth;
using sql::AuthLimit;
using sql::ConfigKind;
using sql::Level;
using sql::Resource;
using sql::ResourceKind;
using sql::Role;

// What a statement asks to do: reports and reads view, everything else edits.
enum class Action : uint8_t { View, Edit };

// The identifier of the engine's own actor.
inline constexpr std::string_view kSystemActorId = "system_auth";

// "View", "Edit".
std::string_view to_string(Action action);
// "Viewer", "Editor", "Owner".
std::string_view to_string(Role role);
// "No", "/", "/ns:{ns}/", "/ns:{ns}/db:{db}/", "/ns:{ns}/db:{db}/id:{id}/"; names unescaped.
std::string to_string(const Level& level);
// "Any", ..., "Config::GraphQL", "Config::API", "Api", "Actor".
std::string to_string(const ResourceKind& kind);
// The level text, the kind text, ":" and the id in double quotes.
std::string to_string(const Resource& resource);

// Whether `level` lies at or below `above`. `No` is nowhere in the hierarchy; names compare as
// exact bytes.
bool is_at_or_below(const Level& level, const Level& above);
// The level directly above; none for `Root` and `No`.
std::optional<Level> parent(const Level& level);

// The role whose name equals `name` with its ASCII letters lower-cased; else the IAM error
// `InvalidRole` carrying the name as given.
Result<Role> role_from_str(std::string_view name);

Actor make_actor(std::string id, std::vector<Role> roles, Level level);
// Empty identifier, level `No`, no roles: what a fresh session holds.
std::shared_ptr<const Auth> anonymous();
// The engine's own actor at `level` holding exactly `role`.
std::shared_ptr<const Auth> for_system(Level level, Role role);
// Anonymity is the level alone: identifier and roles are not looked at.
bool is_anon(const Auth& auth);

// The actor a definition carrying `limit` runs as: record and anonymous actors stay as they are;
// otherwise the level moves down to the limit's when that lies within the actor's (or is `No`),
// and roles above the limit's role are dropped (an empty list becomes the limit role, or
// `Viewer` without one).
Actor limited_by(const Actor& actor, const AuthLimit& limit);
// A copy of `opt` whose identity is its actor limited by `limit`; every other field is shared.
sql::Options limited_options(const sql::Options& opt, const AuthLimit& limit);

}  // namespace engine::iam
