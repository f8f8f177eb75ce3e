// The cached getters of users, access methods and grants on the root, a namespace or a
// database, and their list getters. Each level is its own key: a root user is not found as a
// namespace user.

#include "engine/key/database/ac.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/key/root/us.hpp"
#include "engine/kvs/catalogue_get.hpp"
#include "engine/sql/syntax/access_grant.hpp"

namespace engine::kvs {

using namespace catalogue;

namespace {

// The error fields are owned copies of the names as the caller gave them.
template <typename... Names>
Error missing(ErrorKind kind, Names... names) {
    // The pack becomes one std::string per name, in call order, so the order in which a getter
    // below lists its names is the order the error gets them. A root user passes one name, a
    // database grant four.
    return Error::make(kind, std::string(names)...);
}

}  // namespace

// ---- single definitions ----

Result<Transaction::Shared<sql::DefineUserStatement>> Transaction::get_root_user(
    std::string_view us) {
    // The lookup key is built on each call, while the storage key and the error are built only if
    // cached_get runs their lambdas. Both lambdas capture `us` by reference, so they must have run
    // by the time this getter returns.
    return cached_get<sql::DefineUserStatement>(
        *this, LookupKey::of(Lookup::Ru, us), [&] { return key::root::Us({}, us).encode(); },
        [&] { return missing(ErrorKind::UserRootNotFound, us); });
}

// Follows get_root_user with its own tag and key type. A user and an access method both named `x`
// stay apart because one is looked up under Ru and the other under Ra.
Result<Transaction::Shared<sql::DefineAccessStatement>> Transaction::get_root_access(
    std::string_view ra) {
    return cached_get<sql::DefineAccessStatement>(
        *this, LookupKey::of(Lookup::Ra, ra), [&] { return key::root::Ac({}, ra).encode(); },
        [&] { return missing(ErrorKind::AccessRootNotFound, ra); });
}

// A grant is identified by two names, its access method and then its own, so the same grant name
// may stand under two methods.
Result<Transaction::Shared<sql::AccessGrant>> Transaction::get_root_access_grant(
    std::string_view ac, std::string_view gr) {
    // The lookup key and the storage key must be made of the same names in the same order, or a
    // cached entry would answer for a different stored grant.
    return cached_get<sql::AccessGrant>(
        *this, LookupKey::of(Lookup::Rg, ac, gr),
        [&] { return key::root::Gr({}, ac, gr).encode(); },
        [&] { return missing(ErrorKind::AccessGrantRootNotFound, ac, gr); });
}

// The namespace is part of the lookup key: user `ana` of namespace `a` and user `ana` of namespace
// `b` are two entries.
Result<Transaction::Shared<sql::DefineUserStatement>> Transaction::get_ns_user(
    std::string_view ns, std::string_view us) {
    // The error names the user first and its namespace second, the reverse of both keys. Both are
    // string views, so the compiler does not notice a swap.
    return cached_get<sql::DefineUserStatement>(
        *this, LookupKey::of(Lookup::Nu, ns, us),
        [&] { return key::namespace_::Us(key::namespace_::Head(ns), us).encode(); },
        [&] { return missing(ErrorKind::UserNsNotFound, us, ns); });
}

Result<Transaction::Shared<sql::DefineAccessStatement>> Transaction::get_ns_access(
    std::string_view ns, std::string_view na) {
    // The definition type is the one get_root_access asks for; the tag, the key type and the error
    // kind are what tie this call to the namespace level.
    return cached_get<sql::DefineAccessStatement>(
        *this, LookupKey::of(Lookup::Na, ns, na),
        [&] { return key::namespace_::Ac(key::namespace_::Head(ns), na).encode(); },
        [&] { return missing(ErrorKind::AccessNsNotFound, na, ns); });
}

Result<Transaction::Shared<sql::AccessGrant>> Transaction::get_ns_access_grant(
    std::string_view ns, std::string_view ac, std::string_view gr) {
    // Three names go into the keys from the outermost in: namespace, access method, grant. The
    // error starts with the method and the grant and puts the namespace last.
    return cached_get<sql::AccessGrant>(
        *this, LookupKey::of(Lookup::Ng, ns, ac, gr),
        [&] { return key::namespace_::Gr(key::namespace_::Head(ns), ac, gr).encode(); },
        [&] { return missing(ErrorKind::AccessGrantNsNotFound, ac, gr, ns); });
}

Result<Transaction::Shared<sql::DefineUserStatement>> Transaction::get_db_user(
    std::string_view ns, std::string_view db, std::string_view us) {
    // A database is identified only together with its namespace, so both go into the Head and the
    // lookup key. Without `ns`, databases of the same name in two namespaces would share an entry.
    return cached_get<sql::DefineUserStatement>(
        *this, LookupKey::of(Lookup::Du, ns, db, us),
        [&] { return key::database::Us(key::database::Head(ns, db), us).encode(); },
        [&] { return missing(ErrorKind::UserDbNotFound, us, ns, db); });
}

Result<Transaction::Shared<sql::DefineAccessStatement>> Transaction::get_db_access(
    std::string_view ns, std::string_view db, std::string_view da) {
    // The error order is the method, the namespace, the database: what was not found, then where
    // it was looked for from the outside in.
    return cached_get<sql::DefineAccessStatement>(
        *this, LookupKey::of(Lookup::Da, ns, db, da),
        [&] { return key::database::Ac(key::database::Head(ns, db), da).encode(); },
        [&] { return missing(ErrorKind::AccessDbNotFound, da, ns, db); });
}

Result<Transaction::Shared<sql::AccessGrant>> Transaction::get_db_access_grant(
    std::string_view ns, std::string_view db, std::string_view ac, std::string_view gr) {
    // The longest lookup of this group, with four names. For (`n`, `d`, `m`, `g`) the keys take
    // them in that order and the error takes `m`, `g`, `n`, `d`.
    return cached_get<sql::AccessGrant>(
        *this, LookupKey::of(Lookup::Dg, ns, db, ac, gr),
        [&] { return key::database::Gr(key::database::Head(ns, db), ac, gr).encode(); },
        [&] { return missing(ErrorKind::AccessGrantDbNotFound, ac, gr, ns, db); });
}

// ---- lists ----

Result<Transaction::List<sql::DefineUserStatement>> Transaction::all_root_users() {
    // A list getter passes no error builder, only the two ends of a key range. The ends are
    // computed before cached_list is entered, so they are encoded on each call, also when the list
    // is already cached.
    return cached_list<sql::DefineUserStatement>(*this, LookupKey::of(Lookup::Rus), EntryKind::Rus,
                                                 key::root::Us::prefix(), key::root::Us::suffix());
}

Result<Transaction::List<sql::DefineAccessStatement>> Transaction::all_root_accesses() {
    // The lookup tag and the EntryKind must name the same list, and the element type must match
    // the definitions stored in the range.
    return cached_list<sql::DefineAccessStatement>(*this, LookupKey::of(Lookup::Ras),
                                                   EntryKind::Ras, key::root::Ac::prefix(),
                                                   key::root::Ac::suffix());
}

Result<Transaction::List<sql::AccessGrant>> Transaction::all_root_access_grants(
    std::string_view ra) {
    // The access method is in the lookup key and in both ends of the range, so each method has a
    // list of its own and the grants of another method stay out of it.
    return cached_list<sql::AccessGrant>(*this, LookupKey::of(Lookup::Rag, ra), EntryKind::Rag,
                                         key::root::Gr::prefix(ra), key::root::Gr::suffix(ra));
}

Result<Transaction::List<sql::DefineUserStatement>> Transaction::all_ns_users(std::string_view ns) {
    // One Head serves both ends, which keeps them in the same namespace.
    key::namespace_::Head h(ns);
    return cached_list<sql::DefineUserStatement>(*this, LookupKey::of(Lookup::Nus, ns),
                                                 EntryKind::Nus, key::namespace_::Us::prefix(h),
                                                 key::namespace_::Us::suffix(h));
}

Result<Transaction::List<sql::DefineAccessStatement>> Transaction::all_ns_accesses(
    std::string_view ns) {
    key::namespace_::Head h(ns);
    // Only the namespace goes into the lookup key, since the list covers all its access methods;
    // the single getter adds the method's name under the tag Na.
    return cached_list<sql::DefineAccessStatement>(*this, LookupKey::of(Lookup::Nas, ns),
                                                   EntryKind::Nas, key::namespace_::Ac::prefix(h),
                                                   key::namespace_::Ac::suffix(h));
}

Result<Transaction::List<sql::AccessGrant>> Transaction::all_ns_access_grants(std::string_view ns,
                                                                              std::string_view na) {
    key::namespace_::Head h(ns);
    // The range is narrowed twice, by the Head to the namespace and by `na` to one access method.
    // The lookup key carries the same two names.
    return cached_list<sql::AccessGrant>(*this, LookupKey::of(Lookup::Nag, ns, na), EntryKind::Nag,
                                         key::namespace_::Gr::prefix(h, na),
                                         key::namespace_::Gr::suffix(h, na));
}

Result<Transaction::List<sql::DefineUserStatement>> Transaction::all_db_users(std::string_view ns,
                                                                              std::string_view db) {
    key::database::Head h(ns, db);
    // The tag Dus marks the whole list and Du a single user, so a list and a definition are never
    // looked up under the same tag.
    return cached_list<sql::DefineUserStatement>(*this, LookupKey::of(Lookup::Dus, ns, db),
                                                 EntryKind::Dus, key::database::Us::prefix(h),
                                                 key::database::Us::suffix(h));
}

Result<Transaction::List<sql::DefineAccessStatement>> Transaction::all_db_accesses(
    std::string_view ns, std::string_view db) {
    key::database::Head h(ns, db);
    // Both ends must come from the same key type. Mixing Ac with Us or Gr here would make the
    // range span definitions of another kind.
    return cached_list<sql::DefineAccessStatement>(*this, LookupKey::of(Lookup::Das, ns, db),
                                                   EntryKind::Das, key::database::Ac::prefix(h),
                                                   key::database::Ac::suffix(h));
}

Result<Transaction::List<sql::AccessGrant>> Transaction::all_db_access_grants(std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view da) {
    key::database::Head h(ns, db);
    // The names that bound the range, `ns` and `db` through the Head and `da` directly, are
    // exactly those of the lookup key. A name missing there would let one method's grants answer
    // for another's.
    return cached_list<sql::AccessGrant>(*this, LookupKey::of(Lookup::Dag, ns, db, da),
                                         EntryKind::Dag, key::database::Gr::prefix(h, da),
                                         key::database::Gr::suffix(h, da));
}

}  // namespace engine::kvs
