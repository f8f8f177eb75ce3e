/*
 * Describes who is acting and at which level, and narrows that identity when a limit applies. A
 * level is treated as a path of names from the root down, and is_at_or_below compares two such
 * paths. limited_options is the outer step: it copies the options, takes their actor or an
 * anonymous one, and installs what limited_by returns. limited_by relies on the path comparison so
 * that a limit can only lower the level, never raise it. Auth objects are shared as const, so a
 * change of identity means a new object.
 */
#include "engine/iam/auth.hpp"

#include <algorithm>
#include <array>

#include "engine/iam/iam_error.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value_text.hpp"

namespace engine::iam {

std::string_view to_string(Action action) {
    return action == Action::View ? "View" : "Edit";
}

std::string_view to_string(Role role) {
    switch (role) {
        case Role::Viewer:
            return "Viewer";
        case Role::Editor:
            return "Editor";
        case Role::Owner:
            return "Owner";
    }
    // Reached only by a value outside the enumerators.
    return "Viewer";
}

// Each level adds a segment and ends in a slash: namespace a with database b gives "/ns:a/db:b/".
// The visitor has one overload for each alternative, so a new kind of level does not compile until
// it has a text here.
std::string to_string(const Level& level) {
    struct Text {
        std::string operator()(const Level::No&) const { return "No"; }
        std::string operator()(const Level::Root&) const { return "/"; }
        std::string operator()(const Level::Namespace& l) const { return "/ns:" + l.ns + "/"; }
        std::string operator()(const Level::Database& l) const {
            return "/ns:" + l.ns + "/db:" + l.db + "/";
        }
        std::string operator()(const Level::Record& l) const {
            return "/ns:" + l.ns + "/db:" + l.db + "/id:" + l.id + "/";
        }
    };
    return std::visit(Text{}, level.v);
}

std::string to_string(const ResourceKind& kind) {
    std::string out;
    sql::fmt::Formatter f(out);
    sql::display(kind, f);
    return out;
}

std::string to_string(const Resource& resource) {
    return to_string(resource.level) + to_string(resource.kind) + ":\"" + resource.id + "\"";
}

bool is_at_or_below(const Level& level, const Level& above) {
    using L = Level;
    // The names of `level` that `above` fixes; a shallower level has fewer.
    struct Path {
        int depth = -1;  // -1 for No, 0 Root, 1 Namespace, 2 Database, 3 Record
        // Pointers into the levels being compared, which avoids copying the names; slots deeper
        // than the level stay null.
        std::array<const std::string*, 3> names{};
    };
    auto path = [](const Level& l) {
        Path p;
        if (std::holds_alternative<L::Root>(l.v)) {
            p.depth = 0;
        } else if (const auto* n = std::get_if<L::Namespace>(&l.v)) {
            p = {1, {&n->ns, nullptr, nullptr}};
        } else if (const auto* d = std::get_if<L::Database>(&l.v)) {
            p = {2, {&d->ns, &d->db, nullptr}};
        } else if (const auto* r = std::get_if<L::Record>(&l.v)) {
            p = {3, {&r->ns, &r->db, &r->id}};
        }
        return p;
    };
    const Path a = path(level);
    const Path b = path(above);
    // A level without a place is neither above nor below anything, itself included. The last test
    // also ensures that the loop finds no null name on the side of `level`.
    if (a.depth < 0 || b.depth < 0 || a.depth < b.depth) return false;
    // Only the names that `above` has are compared. Database a/b under namespace a compares just
    // "a"; under root the loop does not run, so any placed level passes; equal levels pass too.
    for (int i = 0; i < b.depth; ++i) {
        if (*a.names[i] != *b.names[i]) return false;
    }
    return true;
}

std::optional<Level> parent(const Level& level) {
    using L = Level;
    if (const auto* n = std::get_if<L::Namespace>(&level.v)) {
        (void)n;
        return Level{L::Root{}};
    }
    if (const auto* d = std::get_if<L::Database>(&level.v)) return Level{L::Namespace{d->ns}};
    if (const auto* r = std::get_if<L::Record>(&level.v)) return Level{L::Database{r->ns, r->db}};
    // Root and No have nothing above them, so a walk upwards ends here.
    return std::nullopt;
}

Result<Role> role_from_str(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        // Folds ASCII letters only, independent of the locale. The error below quotes the name as
        // it was given, not the folded copy.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "viewer") return Role::Viewer;
    if (lower == "editor") return Role::Editor;
    if (lower == "owner") return Role::Owner;
    return fail(iam_error(IamError::InvalidRole{std::string(name)}));
}

Actor make_actor(std::string id, std::vector<Role> roles, Level level) {
    return Actor{Resource{std::move(id), ResourceKind{ResourceKind::Actor{}}, std::move(level)},
                 std::move(roles)};
}

std::shared_ptr<const Auth> anonymous() {
    return std::make_shared<const Auth>(Auth{make_actor({}, {}, Level{Level::No{}})});
}

// The actor id is the same whatever the level and role, so it does not tell two system identities
// apart.
std::shared_ptr<const Auth> for_system(Level level, Role role) {
    return std::make_shared<const Auth>(
        Auth{make_actor(std::string(kSystemActorId), {role}, std::move(level))});
}

// Goes by the level alone; the id and the roles are not looked at.
bool is_anon(const Auth& auth) {
    return std::holds_alternative<Level::No>(auth.actor.res.level.v);
}

Actor limited_by(const Actor& actor, const AuthLimit& limit) {
    const Level& own = actor.res.level;
    if (std::holds_alternative<Level::No>(own.v) || std::holds_alternative<Level::Record>(own.v)) {
        return actor;
    }
    // A root actor limited to namespace a moves down to it, while an actor in database a/b limited
    // to namespace a keeps its own, deeper level. A limit of No takes the level away from any
    // actor that gets this far.
    const bool narrows =
        std::holds_alternative<Level::No>(limit.level.v) || is_at_or_below(limit.level, own);
    std::vector<Role> roles = actor.roles;
    Role fallback = Role::Viewer;
    if (limit.role) {
        const Role top = *limit.role;
        // Compares by the order of the enumerators, so reordering Role would change what a limit
        // removes.
        std::erase_if(roles, [top](Role r) { return r > top; });
        fallback = top;
    }
    // An actor holding only Owner under a limit of Editor loses Owner above and gets Editor here,
    // while one holding Viewer simply keeps it.
    if (roles.empty()) roles.push_back(fallback);
    return make_actor(actor.res.id, std::move(roles), narrows ? limit.level : own);
}

sql::Options limited_options(const sql::Options& opt, const AuthLimit& limit) {
    sql::Options out(opt);
    const auto& auth = opt.auth();
    // Has to be a copy, not a reference: the object anonymous() returns is released at the end of
    // this statement.
    const Actor base = auth ? auth->actor : anonymous()->actor;
    out.set_auth(std::make_shared<const Auth>(Auth{limited_by(base, limit)}));
    return out;
}

}  // namespace engine::iam
