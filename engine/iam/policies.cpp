/*
 * Answers whether an actor may do an action on a resource by restating all three as policy
 * entities and asking the evaluator. `is_allowed` gathers the actor's and the resource's entities
 * in one store, builds the request from the same uids and runs it against the default policies,
 * parsed once. Those policies compare levels with `in`, which follows parent links, so each
 * level's whole chain of parents must be in the store. Uids are the only link between entities, so
 * each kind of uid is made by one function.
 */
#include "engine/iam/policies.hpp"

#include <algorithm>

namespace engine::iam::policies {
namespace {

// Edit rights on schema kinds for editors; IAM kinds (actors, access, configs, models, APIs)
// stay with owners.
constexpr std::string_view kDefaultPolicies =
    R"(// All roles can view all resources on the same level hierarchy or below
permit(
    principal,
    action == Action::"View",
    resource
) when {
    principal.roles.containsAny([Role::"Viewer", Role::"Editor", Role::"Owner"]) &&
    resource.level in principal.level
};

// Editor role can edit all non-IAM resources on the same level hierarchy or below
permit(
    principal,
    action == Action::"Edit",
    resource
) when {
    principal.roles.contains(Role::"Editor") &&
    resource.level in principal.level &&
    ["Namespace", "Database", "Record", "Table", "Document", "Option", "Function", "Analyzer", "Parameter", "Event", "Field", "Index"].contains(resource.type)
};

// Owner role can edit all resources on the same level hierarchy or below
permit(
    principal,
    action == Action::"Edit",
    resource
) when {
    principal.roles.contains(Role::"Owner") &&
    resource.level in principal.level
};
)";

// '%' has to be encoded too, or two names could give one text: "a/b" becomes "a%2Fb", while a name
// that already reads "a%2Fb" becomes "a%252Fb".
void append_encoded(std::string& out, const std::string& name) {
    for (char c : name) {
        if (c == '%') {
            out += "%25";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
}

cedar::Value str(std::string s) {
    return cedar::Value{std::move(s)};
}
cedar::Value ref(cedar::Uid u) {
    return cedar::Value{std::move(u)};
}

// Used for the entity itself and for every reference to it; a reference built any other way might
// match no entity in the store.
cedar::Uid level_uid(const Level& level) {
    return cedar::Uid{"Level", level_id(level)};
}

// The attributes spell the level out for policies to read; the hierarchy itself is carried by the
// single parent uid. For a resource in database b of namespace a, the step from "/ns:a/db:b/" to
// "/ns:a/" is what lets an actor of that namespace reach it.
cedar::Entity level_entity(const Level& level) {
    cedar::Entity e{level_uid(level), {}, {}};
    auto& a = e.attrs;
    if (std::holds_alternative<Level::No>(level.v)) {
        a.emplace("type", str("No"));
    } else if (std::holds_alternative<Level::Root>(level.v)) {
        a.emplace("type", str("Root"));
    } else if (const auto* n = std::get_if<Level::Namespace>(&level.v)) {
        a.emplace("type", str("Namespace"));
        a.emplace("ns", str(n->ns));
    } else if (const auto* d = std::get_if<Level::Database>(&level.v)) {
        a.emplace("type", str("Database"));
        a.emplace("ns", str(d->ns));
        a.emplace("db", str(d->db));
    } else if (const auto* r = std::get_if<Level::Record>(&level.v)) {
        a.emplace("type", str("Record"));
        a.emplace("ns", str(r->ns));
        a.emplace("db", str(r->db));
        a.emplace("id", str(r->id));
    }
    // A level without a parent keeps an empty parent list, which ends the chain.
    if (auto p = parent(level)) e.parents.push_back(level_uid(*p));
    return e;
}

}  // namespace

// Database b in namespace "x/y" gives "/ns:x%2Fy/db:b/". The tags and the closing slash keep the
// segments apart, and the root is a plain "/".
std::string level_id(const Level& level) {
    std::string out;
    auto seg = [&](std::string_view tag, const std::string& name) {
        out += tag;
        append_encoded(out, name);
        out += '/';
    };
    // Has no leading slash, so it cannot equal the text of any other level.
    if (std::holds_alternative<Level::No>(level.v)) return "No";
    out = "/";
    if (const auto* n = std::get_if<Level::Namespace>(&level.v)) {
        seg("ns:", n->ns);
    } else if (const auto* d = std::get_if<Level::Database>(&level.v)) {
        seg("ns:", d->ns);
        seg("db:", d->db);
    } else if (const auto* r = std::get_if<Level::Record>(&level.v)) {
        seg("ns:", r->ns);
        seg("db:", r->db);
        seg("id:", r->id);
    }
    return out;
}

std::vector<cedar::Entity> level_entities(const Level& level) {
    std::vector<cedar::Entity> out;
    out.push_back(level_entity(level));
    // Stops at the first level without a parent, so the list holds at least the level itself.
    for (auto p = parent(level); p; p = parent(*p)) out.push_back(level_entity(*p));
    return out;
}

cedar::Uid actor_uid(const Actor& actor) {
    return cedar::Uid{"Actor", actor.res.id};
}

// The kind is the uid's type here and also the "type" attribute of the entity; the editor policy
// tests the attribute.
cedar::Uid resource_uid(const Resource& resource) {
    return cedar::Uid{to_string(resource.kind), resource.id};
}

cedar::Uid action_uid(Action action) {
    return cedar::Uid{"Action", std::string(to_string(action))};
}

std::vector<cedar::Entity> actor_entities(const Actor& actor) {
    cedar::Set roles;
    roles.reserve(actor.roles.size());
    for (Role r : actor.roles) {
        // A set: a role held twice is one member.
        cedar::Value v = ref(cedar::Uid{"Role", std::string(to_string(r))});
        if (std::find(roles.begin(), roles.end(), v) == roles.end()) roles.push_back(std::move(v));
    }
    // The level is both parent and attribute: the default policies read `principal.level`, not the
    // parent.
    cedar::Entity e{actor_uid(actor), {}, {level_uid(actor.res.level)}};
    e.attrs.emplace("type", str(to_string(actor.res.kind)));
    e.attrs.emplace("level", ref(level_uid(actor.res.level)));
    e.attrs.emplace("roles", cedar::Value{std::move(roles)});

    std::vector<cedar::Entity> out;
    out.push_back(std::move(e));
    for (Role r : actor.roles) {
        // Roles need neither attributes nor parents, because the policies compare them by uid
        // alone.
        out.push_back(cedar::Entity{cedar::Uid{"Role", std::string(to_string(r))}, {}, {}});
    }
    auto chain = level_entities(actor.res.level);
    std::move(chain.begin(), chain.end(), std::back_inserter(out));
    return out;
}

std::vector<cedar::Entity> resource_entities(const Resource& resource) {
    cedar::Entity e{resource_uid(resource), {}, {level_uid(resource.level)}};
    e.attrs.emplace("type", str(to_string(resource.kind)));
    e.attrs.emplace("level", ref(level_uid(resource.level)));
    std::vector<cedar::Entity> out;
    out.push_back(std::move(e));
    auto chain = level_entities(resource.level);
    std::move(chain.begin(), chain.end(), std::back_inserter(out));
    return out;
}

const cedar::PolicySet& default_policy_set() {
    static const cedar::PolicySet set = [] {
        auto parsed = cedar::PolicySet::parse(kDefaultPolicies);
        // Without its policies the engine could decide nothing, so a parse failure ends in `fatal`
        // rather than in an error for the caller.
        if (!parsed) fatal("the default policy set does not parse: " + parsed.error().message());
        return std::move(parsed).value();
    }();
    return set;
}

std::pair<bool, cedar::Response> is_allowed(const Actor& actor, Action action,
                                            const Resource& resource,
                                            const cedar::Record& context) {
    auto list = actor_entities(actor);
    auto res = resource_entities(resource);
    // The two chains can overlap: for a root actor and a resource in a database, the root level is
    // in the list twice, with equal contents.
    std::move(res.begin(), res.end(), std::back_inserter(list));
    const cedar::Entities store(std::move(list));
    const cedar::Request req{actor_uid(actor), action_uid(action), resource_uid(resource), context};
    cedar::Response resp = default_policy_set().is_authorized(req, store);
    // Read before `resp` is moved into the returned pair. Where no permit matches, as for an
    // editor's edit of a type outside the policy's list, the decision is not `Allow`.
    const bool allowed = resp.decision == cedar::Decision::Allow;
    return {allowed, std::move(resp)};
}

}  // namespace engine::iam::policies
