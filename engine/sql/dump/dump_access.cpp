// Dumps of identities (auth, actors, resources, levels, roles, authority limits) and of access
// methods. Key material never shows: the verification and issuing keys are left out and their
// records end with the marker of left-out members.
#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

// These tables hold names without keys, and the helpers get them together with an enum value or a
// variant. A name's position is therefore its only tie to what it stands for. A new role or level
// has to take the same place here as in its enum or variant, or the values after it are dumped
// under a neighbour's name.
constexpr std::array<std::string_view, 3> kRoleNames = {"Viewer", "Editor", "Owner"};
constexpr std::array<std::string_view, 5> kLevelNames = {"No", "Root", "Namespace", "Database",
                                                         "Record"};
constexpr std::array<std::string_view, 2> kConfigKindNames = {"GraphQL", "Api"};
// The explicit size stops the build when there is one name too many. One too few still compiles
// and leaves an empty name in the last place, so change the size and the list together.
constexpr std::array<std::string_view, 18> kResourceKindNames = {
    "Any",    "Namespace", "Database", "Record",    "Table", "Document",
    "Option", "Function",  "Analyzer", "Parameter", "Model", "Event",
    "Field",  "Index",     "Access",   "Config",    "Api",   "Actor"};
constexpr std::array<std::string_view, 13> kAlgorithmNames = {
    "EdDSA", "Es256", "Es384", "Es512", "Hs256", "Hs384", "Hs512",
    "Ps256", "Ps384", "Ps512", "Rs256", "Rs384", "Rs512"};
constexpr std::array<std::string_view, 3> kAccessTypeNames = {"Record", "Jwt", "Bearer"};
constexpr std::array<std::string_view, 2> kVerifyNames = {"Key", "Jwks"};
constexpr std::array<std::string_view, 2> kBearerTypeNames = {"Bearer", "Refresh"};
constexpr std::array<std::string_view, 2> kBearerSubjectNames = {"Record", "User"};

// A key-holding record: the algorithm alone, then the left-out marker.
template <typename K>
bool keyed(Sink& s, std::string_view name, const K& k) {
    // Only alg is read from k, so a member added to a key type stays out of the dump until someone
    // names it here. Ending with finish instead would make the record look complete.
    return RecordDump(s, name).field("alg", k.alg).finish_non_exhaustive();
}

}  // namespace

bool debug_fmt(Sink& s, Role r) {
    return dump::unit_name(s, kRoleNames, r);
}

bool debug_fmt(Sink& s, ConfigKind k) {
    return dump::unit_name(s, kConfigKindNames, k);
}

bool debug_fmt(Sink& s, const Level& l) {
    return dump::variant_tuple(s, l.v, kLevelNames, [](TupleDump& t, const auto& alt) {
        // ns is read without a test, so the lambda can only be built for alternatives that have
        // it. Levels without members have to be handled by their name alone.
        t.field(alt.ns);
        // These tests are settled at compile time for each alternative, so one lambda serves
        // several shapes: with ns and db but no id, two fields are written, ns first.
        if constexpr (requires { alt.db; }) t.field(alt.db);
        if constexpr (requires { alt.id; }) t.field(alt.id);
    });
}

bool debug_fmt(Sink& s, const ResourceKind& k) {
    // The lambda accepts Config alone, so it is the one kind that adds a value to its name.
    return dump::variant_tuple(
        s, k.v, kResourceKindNames,
        [](TupleDump& t, const ResourceKind::Config& c) { t.field(c.kind); });
}

bool debug_fmt(Sink& s, const Resource& r) {
    // Tuple fields carry no labels, so this order is all that tells the id, the kind and the level
    // apart.
    return TupleDump(s, "Resource").field(r.id).field(r.kind).field(r.level).finish();
}

bool debug_fmt(Sink& s, const Actor& a) {
    return RecordDump(s, "Actor").field("res", a.res).field("roles", a.roles).finish();
}

bool debug_fmt(Sink& s, const Auth& a) {
    return RecordDump(s, "Auth").field("actor", a.actor).finish();
}

bool debug_fmt(Sink& s, const AuthLimit& a) {
    return RecordDump(s, "AuthLimit").field("level", a.level).field("role", a.role).finish();
}

bool debug_fmt(Sink& s, Algorithm a) {
    return dump::unit_name(s, kAlgorithmNames, a);
}

bool debug_fmt(Sink& s, BearerAccessType t) {
    return dump::unit_name(s, kBearerTypeNames, t);
}

bool debug_fmt(Sink& s, BearerAccessSubject t) {
    return dump::unit_name(s, kBearerSubjectNames, t);
}

bool debug_fmt(Sink& s, const JwtAccessVerifyKey& k) {
    return keyed(s, "JwtAccessVerifyKey", k);
}

bool debug_fmt(Sink& s, const JwtAccessIssue& k) {
    return keyed(s, "JwtAccessIssue", k);
}

bool debug_fmt(Sink& s, const JwtAccessVerifyJwks& j) {
    // Unlike the two key records this one ends with finish: the url is written out and nothing is
    // marked as left out.
    return RecordDump(s, "JwtAccessVerifyJwks").field("url", j.url).finish();
}

bool debug_fmt(Sink& s, const JwtAccessVerify& v) {
    return dump::variant_members(s, v.v, kVerifyNames);
}

bool debug_fmt(Sink& s, const JwtAccess& j) {
    // The key-holding records are reached through here, and RecordAccess and BearerAccess hold a
    // JwtAccess too, so what keyed leaves out stays out at those depths as well.
    return RecordDump(s, "JwtAccess").field("verify", j.verify).field("issue", j.issue).finish();
}

bool debug_fmt(Sink& s, const BearerAccess& b) {
    return RecordDump(s, "BearerAccess")
        .field("kind", b.kind)
        .field("subject", b.subject)
        .field("jwt", b.jwt)
        .finish();
}

bool debug_fmt(Sink& s, const RecordAccess& r) {
    return RecordDump(s, "RecordAccess")
        .field("signup", r.signup)
        .field("signin", r.signin)
        .field("jwt", r.jwt)
        .field("bearer", r.bearer)
        .finish();
}

bool debug_fmt(Sink& s, const AccessType& t) {
    return dump::variant_members(s, t.v, kAccessTypeNames);
}

bool debug_fmt(Sink& s, const AccessDuration& d) {
    return RecordDump(s, "AccessDuration")
        .field("grant", d.grant)
        .field("token", d.token)
        .field("session", d.session)
        .finish();
}

bool debug_fmt(Sink& s, const DefineAccessStatement& d) {
    // The wrappers choose the form of a text member: name is dumped as an identifier and comment
    // as a strand, where a bare field call would pick the overload for the stored type.
    return RecordDump(s, "DefineAccessStatement")
        .field("name", IdentDump{d.name})
        .field("base", d.base)
        .field("kind", d.kind)
        .field("authenticate", d.authenticate)
        .field("duration", d.duration)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

}  // namespace engine::sql
