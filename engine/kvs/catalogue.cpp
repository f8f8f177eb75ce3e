// The cached getters of nodes, namespaces, databases, tables and their fields, events, params
// and functions, their list getters and the definitions made on demand: the keys, cache keys
// and errors of each kind over the generic getters of catalogue_get.hpp.

#include "engine/key/database/fc.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/kvs/catalogue_get.hpp"

namespace engine::kvs {

using namespace catalogue;

// ---- single definitions ----

Result<Transaction::Shared<revision::Node>> Transaction::get_node(const sql::Uuid& id) {
    // The transaction's cache is asked first, then the datastore's where it may serve this kind,
    // then storage. The first lambda runs only when both caches miss, the second only when storage
    // has nothing either.
    return cached_get<revision::Node>(
        *this, LookupKey::of(Lookup::Nd, raw_id(id)), [&] { return key::root::Nd(id).encode(); },
        [&] { return not_found(ErrorKind::NdNotFound, id.to_string()); });
}

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_ns(
    std::string_view ns) {
    // The `{}` is the root head: a namespace has no owner whose name would go into the key.
    return cached_get<sql::DefineNamespaceStatement>(
        *this, LookupKey::of(Lookup::Ns, ns), [&] { return key::root::Ns({}, ns).encode(); },
        [&] { return not_found(ErrorKind::NsNotFound, ns); });
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_db(std::string_view ns,
                                                                              std::string_view db) {
    // Only the database's own key is read. A missing namespace therefore also shows as DbNotFound
    // here; check_ns_db_tb is the call that tells the two apart.
    return cached_get<sql::DefineDatabaseStatement>(
        *this, LookupKey::of(Lookup::Db, ns, db),
        [&] { return key::namespace_::Db(ns, db).encode(); },
        [&] { return not_found(ErrorKind::DbNotFound, db); });
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::get_tb(std::string_view ns,
                                                                           std::string_view db,
                                                                           std::string_view tb) {
    return cached_get<sql::DefineTableStatement>(
        *this, LookupKey::of(Lookup::Tb, ns, db, tb),
        [&] {
            // The braces build the database head that precedes the table's name in the key.
            return key::database::Tb({ns, db}, tb).encode();
        },
        [&] { return not_found(ErrorKind::TbNotFound, tb); });
}

Result<Transaction::Shared<sql::DefineFieldStatement>> Transaction::get_tb_field(
    std::string_view ns, std::string_view db, std::string_view tb, std::string_view fd) {
    // All four names go into the cache key, since fields of the same name in two tables are
    // different definitions.
    return cached_get<sql::DefineFieldStatement>(
        *this, LookupKey::of(Lookup::Fd, ns, db, tb, fd),
        [&] {
            return key::table::Fd({ns, db, tb}, fd).encode();
        },
        [&] { return not_found(ErrorKind::FdNotFound, fd); });
}

Result<Transaction::Shared<sql::DefineEventStatement>> Transaction::get_tb_event(
    std::string_view ns, std::string_view db, std::string_view tb, std::string_view ev) {
    return cached_get<sql::DefineEventStatement>(
        *this, LookupKey::of(Lookup::Ev, ns, db, tb, ev),
        [&] {
            // The head is built inside the lambda, so a cache hit pays for neither the head nor
            // the encoding.
            return key::table::Ev({ns, db, tb}, ev).encode();
        },
        [&] { return not_found(ErrorKind::EvNotFound, ev); });
}

Result<Transaction::Shared<sql::DefineParamStatement>> Transaction::get_db_param(
    std::string_view ns, std::string_view db, std::string_view pa) {
    // A param belongs to a database, so no table name appears in the cache key or in the storage
    // key.
    return cached_get<sql::DefineParamStatement>(
        *this, LookupKey::of(Lookup::Pa, ns, db, pa),
        [&] {
            return key::database::Pa({ns, db}, pa).encode();
        },
        [&] { return not_found(ErrorKind::PaNotFound, pa); });
}

Result<Transaction::Shared<sql::DefineFunctionStatement>> Transaction::get_db_function(
    std::string_view ns, std::string_view db, std::string_view fc) {
    return cached_get<sql::DefineFunctionStatement>(
        *this, LookupKey::of(Lookup::Fc, ns, db, fc),
        [&] {
            return key::database::Fc({ns, db}, fc).encode();
        },
        [&] { return not_found(ErrorKind::FcNotFound, fc); });
}

// ---- lists ----

Result<Transaction::List<revision::Node>> Transaction::all_nodes() {
    // The bounds are passed as finished Results, so they are built even on a cache hit. An error
    // in one of them comes out only when the list must be read from storage.
    return cached_list<revision::Node>(*this, LookupKey::of(Lookup::Nds), EntryKind::Nds,
                                       key::root::Nd::prefix(), key::root::Nd::suffix());
}

Result<Transaction::List<sql::DefineNamespaceStatement>> Transaction::all_ns() {
    // The list has a tag of its own, Nss against Ns for one namespace, so get_or_add can drop the
    // list and still keep the single definitions cached.
    return cached_list<sql::DefineNamespaceStatement>(*this, LookupKey::of(Lookup::Nss),
                                                      EntryKind::Nss, key::root::Ns::prefix(),
                                                      key::root::Ns::suffix());
}

Result<Transaction::List<sql::DefineDatabaseStatement>> Transaction::all_db(std::string_view ns) {
    // Both bounds carry the namespace's name, which keeps the databases of other namespaces out of
    // the scan.
    return cached_list<sql::DefineDatabaseStatement>(
        *this, LookupKey::of(Lookup::Dbs, ns), EntryKind::Dbs, key::namespace_::Db::prefix(ns),
        key::namespace_::Db::suffix(ns));
}

Result<Transaction::List<sql::DefineFunctionStatement>> Transaction::all_db_functions(
    std::string_view ns, std::string_view db) {
    // One head serves both bounds, so they cannot differ in owner and the scan stays within this
    // database.
    key::database::Head h(ns, db);
    return cached_list<sql::DefineFunctionStatement>(*this, LookupKey::of(Lookup::Fcs, ns, db),
                                                     EntryKind::Fcs, key::database::Fc::prefix(h),
                                                     key::database::Fc::suffix(h));
}

Result<Transaction::List<sql::DefineParamStatement>> Transaction::all_db_params(
    std::string_view ns, std::string_view db) {
    key::database::Head h(ns, db);
    return cached_list<sql::DefineParamStatement>(*this, LookupKey::of(Lookup::Pas, ns, db),
                                                  EntryKind::Pas, key::database::Pa::prefix(h),
                                                  key::database::Pa::suffix(h));
}

Result<Transaction::List<sql::DefineTableStatement>> Transaction::all_tb(std::string_view ns,
                                                                         std::string_view db,
                                                                         Version version) {
    key::database::Head h(ns, db);
    // The lambdas capture `h` by reference. That holds because cached_list calls them before it
    // returns and does not keep them.
    return cached_list<sql::DefineTableStatement>(
        *this, LookupKey::of(Lookup::Tbs, ns, db), EntryKind::Tbs,
        [&] { return key::database::Tb::prefix(h); }, [&] { return key::database::Tb::suffix(h); },
        version);
}

Result<Transaction::List<sql::DefineEventStatement>> Transaction::all_tb_events(
    std::string_view ns, std::string_view db, std::string_view tb) {
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineEventStatement>(
        *this, LookupKey::of(Lookup::Evs, ns, db, tb), EntryKind::Evs,
        [&] { return key::table::Ev::prefix(h); }, [&] { return key::table::Ev::suffix(h); });
}

Result<Transaction::List<sql::DefineFieldStatement>> Transaction::all_tb_fields(std::string_view ns,
                                                                                std::string_view db,
                                                                                std::string_view tb,
                                                                                Version version) {
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineFieldStatement>(
        *this, LookupKey::of(Lookup::Fds, ns, db, tb), EntryKind::Fds,
        [&] { return key::table::Fd::prefix(h); }, [&] { return key::table::Fd::suffix(h); },
        version);
}

Result<Transaction::List<sql::DefineTableStatement>> Transaction::all_tb_views(
    std::string_view ns, std::string_view db, std::string_view tb) {
    key::table::Head h(ns, db, tb);
    // These values are read from the keys under the feeding table, not from the views' own table
    // keys. `tb` is thus the table that feeds the views, and each item defines one view.
    return cached_list<sql::DefineTableStatement>(
        *this, LookupKey::of(Lookup::Fts, ns, db, tb), EntryKind::Fts,
        [&] { return key::table::Ft::prefix(h); }, [&] { return key::table::Ft::suffix(h); });
}

// ---- definitions on demand ----

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_or_add_ns_upwards(
    std::string_view ns, bool strict, bool) {
    // The unnamed flag has no effect: nothing lies above a namespace, so the owners step just
    // succeeds.
    sql::DefineNamespaceStatement fresh;
    fresh.name = std::string(ns);
    // A write removes the cached Nss list, so the next all_ns in this transaction reads storage
    // again and sees the new namespace. The new definition goes into the transaction's cache only,
    // as it is not committed yet.
    return get_or_add<sql::DefineNamespaceStatement>(
        *this, LookupKey::of(Lookup::Ns, ns), LookupKey::of(Lookup::Nss),
        [&] { return key::root::Ns({}, ns).encode(); }, strict,
        [&] { return not_found(ErrorKind::NsNotFound, ns); }, [] { return Status(); },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_or_add_db_upwards(
    std::string_view ns, std::string_view db, bool strict, bool upwards) {
    sql::DefineDatabaseStatement fresh;
    fresh.name = std::string(db);
    return get_or_add<sql::DefineDatabaseStatement>(
        *this, LookupKey::of(Lookup::Db, ns, db), LookupKey::of(Lookup::Dbs, ns),
        [&] { return key::namespace_::Db(ns, db).encode(); }, strict,
        [&]() -> Error {
            // Runs only in strict mode with the database absent. The namespace is looked up first
            // so that the error names the outermost missing level; a failed read of it is passed
            // on as it is.
            auto owner = get_ns(ns);
            if (!owner) return std::move(owner).error();
            return not_found(ErrorKind::DbNotFound, db);
        },
        [&]() -> Status {
            // Runs before the database is written, and an error here stops that write. Strict is
            // false because a strict call has already returned its error by this point. Without
            // `upwards` the namespace is not looked at.
            if (upwards) QVR_CHECK(get_or_add_ns_upwards(ns, false, true));
            return {};
        },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::get_or_add_tb_upwards(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict, bool upwards) {
    // No permissions, kind Any, schemaless, nil cache stamps: the defaults of the type.
    sql::DefineTableStatement fresh;
    // `fresh` is filled in before the lookup and is simply dropped when the table already exists;
    // the stored definition is never overwritten by it.
    fresh.name = std::string(tb);
    return get_or_add<sql::DefineTableStatement>(
        *this, LookupKey::of(Lookup::Tb, ns, db, tb), LookupKey::of(Lookup::Tbs, ns, db),
        [&] {
            return key::database::Tb({ns, db}, tb).encode();
        },
        strict,
        [&]() -> Error {
            // Owners are checked from the outside in. If namespace "a" exists but database "b"
            // does not, the first test passes and the second returns DbNotFound for "b", although
            // the table is missing too.
            if (auto owner = get_ns(ns); !owner) return std::move(owner).error();
            if (auto owner = get_db(ns, db); !owner) return std::move(owner).error();
            return not_found(ErrorKind::TbNotFound, tb);
        },
        [&]() -> Status {
            // This call makes the namespace in turn if needed, so one step covers both levels
            // above the table.
            if (upwards) QVR_CHECK(get_or_add_db_upwards(ns, db, false, true));
            return {};
        },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_or_add_ns(
    std::string_view ns, bool strict) {
    // The false is only a filler: the namespace level ignores that argument.
    return get_or_add_ns_upwards(ns, strict, false);
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_or_add_db(
    std::string_view ns, std::string_view db, bool strict) {
    return get_or_add_db_upwards(ns, db, strict, false);
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::get_or_add_tb(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict) {
    // With `upwards` false, a table that is absent is written without creating its database or
    // namespace.
    return get_or_add_tb_upwards(ns, db, tb, strict, false);
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::ensure_ns_db_tb(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict) {
    // For "a", "b", "c" in an empty store with `strict` false, the lookups miss from the table up
    // to the namespace. The writes then run the other way: "a", then "b", then "c". With `strict`
    // true nothing is written and the error is NsNotFound for "a".
    return get_or_add_tb_upwards(ns, db, tb, strict, true);
}

Status Transaction::check_ns_db_tb(std::string_view ns, std::string_view db, std::string_view tb,
                                   bool strict) {
    // Outside strict mode missing levels are allowed, so nothing is read.
    if (!strict) return {};
    // The innermost level is asked first: when the table exists, this one lookup settles the check
    // and the owners are not read.
    auto t = get_tb(ns, db, tb);
    if (t) return {};
    // Only a "not found" error means absence. Any other, such as a failed read, is returned at
    // once instead of being taken for a missing table.
    if (!t.error().is(ErrorKind::TbNotFound)) return std::move(t).error();
    auto d = get_db(ns, db);
    // The database exists, so the table is the outermost missing level and its error, kept in `t`,
    // is the one to return.
    if (d) return std::move(t).error();
    if (!d.error().is(ErrorKind::DbNotFound)) return std::move(d).error();
    auto n = get_ns(ns);
    // With namespace "a" present and database "b" absent, `t` holds TbNotFound and `d` DbNotFound;
    // the latter is returned.
    if (n) return std::move(d).error();
    // Either the namespace is missing, which outranks the two errors before it, or reading it
    // failed.
    return std::move(n).error();
}

}  // namespace engine::kvs
