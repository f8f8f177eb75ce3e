#include "engine/iam/check.hpp"

#include <algorithm>

#include "engine/iam/iam_error.hpp"
#include "engine/iam/policies.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::iam {
namespace {

// Options made without an identity act as the anonymous one.
const Auth& auth_of(const sql::Options& opt) {
    static const std::shared_ptr<const Auth> anon = anonymous();
    return opt.auth() ? *opt.auth() : *anon;
}

}  // namespace

std::string actor_text(const Actor& actor) {
    if (std::holds_alternative<Level::No>(actor.res.level.v)) return "Actor::Anonymous";
    std::string out = to_string(actor.res.level);
    out += to_string(actor.res.kind);
    out += "::";
    out += actor.res.id;
    out += '(';
    for (size_t i = 0; i < actor.roles.size(); ++i) {
        if (i) out += ", ";
        out += to_string(actor.roles[i]);
    }
    out += ')';
    return out;
}

Status is_allowed(const Auth& auth, Action action, const Resource& resource,
                  const cedar::Record* context) {
    static const cedar::Record empty;
    if (policies::is_allowed(auth.actor, action, resource, context ? *context : empty).first) {
        return {};
    }
    return fail(iam_error(IamError::NotAllowed{
        actor_text(auth.actor), std::string(to_string(action)), to_string(resource)}));
}

Status is_allowed(const sql::Options& opt, Action action, const ResourceKind& kind,
                  const sql::Base& base) {
    Resource res{{}, kind, Level{Level::Root{}}};
    if (std::holds_alternative<sql::Base::Ns>(base.v)) {
        if (!opt.ns()) return fail(Error(ErrorKind::NsEmpty));
        res.level = Level{Level::Namespace{*opt.ns()}};
    } else if (std::holds_alternative<sql::Base::Db>(base.v)) {
        if (!opt.ns()) return fail(Error(ErrorKind::NsEmpty));
        if (!opt.db()) return fail(Error(ErrorKind::DbEmpty));
        res.level = Level{Level::Database{*opt.ns(), *opt.db()}};
    } else if (std::holds_alternative<sql::Base::Sc>(base.v)) {
        return fail(Error(ErrorKind::InvalidAuth));
    }
    const Auth& auth = auth_of(opt);
    // The common case of an unauthenticated embedded engine never reaches the evaluator.
    if (!opt.auth_enabled() && is_anon(auth)) return {};
    return is_allowed(auth, action, res);
}

namespace {

// check_perms past its common answers, kept out of line: the stages of a record ask several
// times, mostly of a session that permissions never reach, and that path saves no registers.
[[gnu::noinline]] Result<bool> perms_apply(const sql::Options& opt, const Auth& auth,
                                           Action action) {
    if (!opt.ns()) return fail(Error(ErrorKind::NsEmpty));
    if (!opt.db()) return fail(Error(ErrorKind::DbEmpty));
    const Level& level = auth.actor.res.level;
    const Level current{Level::Database{*opt.ns(), *opt.db()}};
    // Root, namespace and database identities can cover a database; record and anonymous ones
    // never do.
    const bool covers = is_at_or_below(current, level);
    const auto& roles = auth.actor.roles;
    const bool fit = action == Action::Edit
                         ? std::ranges::any_of(roles, [](Role r) { return r != Role::Viewer; })
                         : !roles.empty();
    return !(covers && fit);
}

}  // namespace

Result<bool> check_perms(const sql::Options& opt, Action action) {
    if (!opt.perms()) return false;
    const Auth& auth = auth_of(opt);
    if (!opt.auth_enabled() && is_anon(auth)) return false;
    return perms_apply(opt, auth, action);
}

}  // namespace engine::iam
