// The cached catalogue getters of Transaction, its list getters and the definitions made on
// demand: one generic getter, one generic list getter and one generic get-or-add, with the
// keys, cache keys and errors of each kind.

#include <span>

#include "engine/key/database/fc.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"

namespace engine::kvs {

using cache::tx::Entry;
using cache::tx::EntryKind;
using cache::tx::Lookup;
using cache::tx::LookupKey;

namespace {

std::span<const uint8_t> span_of(const Val& v) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

// Decodes a stored definition and caches it under `lk`.
template <typename Def>
Result<std::shared_ptr<const Def>> decode_into_cache(Transaction& tx, const LookupKey& lk,
                                                     const Val& stored) {
    auto def = std::make_shared<const Def>(QVR_TRY(revision::from_bytes<Def>(span_of(stored))));
    tx.cache().insert(lk, Entry::any(def));
    return def;
}

// The definition under `lk`, or under the key `encode()` gives; absent when nothing is stored.
template <typename Def, typename KeyFn>
Result<std::optional<std::shared_ptr<const Def>>> find_def(Transaction& tx, const LookupKey& lk,
                                                           KeyFn&& encode) {
    using Found = std::optional<std::shared_ptr<const Def>>;
    if (auto hit = tx.cache().get(lk)) return Found(QVR_TRY(std::move(*hit).into_type<Def>()));
    key::Key k = QVR_TRY(encode());
    std::optional<Val> stored = QVR_TRY(tx.get(k));
    if (!stored) return Found();
    return Found(QVR_TRY(decode_into_cache<Def>(tx, lk, *stored)));
}

// The single-definition getter: `missing()` makes the error of an absent definition.
template <typename Def, typename KeyFn, typename MissingFn>
Result<std::shared_ptr<const Def>> cached_get(Transaction& tx, const LookupKey& lk, KeyFn&& encode,
                                              MissingFn&& missing) {
    auto found = QVR_TRY(find_def<Def>(tx, lk, encode));
    if (!found) return missing();
    return std::move(*found);
}

// The list getter: every value of [begin, end) decoded, in key order, shared and cached.
template <typename Def>
Result<std::shared_ptr<const std::vector<Def>>> cached_list(Transaction& tx, const LookupKey& lk,
                                                            EntryKind kind, Result<key::Key> begin,
                                                            Result<key::Key> end,
                                                            Version version = std::nullopt) {
    if (auto hit = tx.cache().get(lk)) return std::move(*hit).into_list<Def>(kind);
    key::Key b = QVR_TRY(std::move(begin));
    key::Key e = QVR_TRY(std::move(end));
    auto pairs = QVR_TRY(tx.getr(key_range(b, e), version));
    std::vector<Def> items;
    items.reserve(pairs.size());
    for (const auto& kv : pairs)
        items.push_back(QVR_TRY(revision::from_bytes<Def>(span_of(kv.second))));
    auto list = std::make_shared<const std::vector<Def>>(std::move(items));
    tx.cache().insert(lk, Entry::list<Def>(kind, list));
    return list;
}

// Get-or-add of one level: the definition found in the cache or in storage; else, in strict
// mode, `strict_error()`; else `ensure_owners()`, then `fresh` written with put and cached.
template <typename Def, typename KeyFn, typename StrictFn, typename OwnersFn>
Result<std::shared_ptr<const Def>> get_or_add(Transaction& tx, const LookupKey& lk, KeyFn&& encode,
                                              bool strict, StrictFn&& strict_error,
                                              OwnersFn&& ensure_owners, Def fresh) {
    if (auto hit = tx.cache().get(lk)) return std::move(*hit).into_type<Def>();
    key::Key k = QVR_TRY(encode());
    std::optional<Val> stored = QVR_TRY(tx.get(k));
    if (stored) return decode_into_cache<Def>(tx, lk, *stored);
    if (strict) return strict_error();
    QVR_CHECK(ensure_owners());
    revision::Buffer bytes = QVR_TRY(revision::to_bytes(fresh));
    QVR_CHECK(tx.put(k, bytes));
    auto def = std::make_shared<const Def>(std::move(fresh));
    tx.cache().insert(lk, Entry::any(def));
    return def;
}

Error not_found(ErrorKind kind, std::string_view name) {
    return Error::make(kind, std::string(name));
}

std::string_view raw_id(const sql::Uuid& id) {
    return std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}

}  // namespace

// ---- single definitions ----

Result<Transaction::Shared<revision::Node>> Transaction::get_node(const sql::Uuid& id) {
    return cached_get<revision::Node>(
        *this, LookupKey::of(Lookup::Nd, raw_id(id)), [&] { return key::root::Nd(id).encode(); },
        [&] { return not_found(ErrorKind::NdNotFound, id.to_string()); });
}

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_ns(
    std::string_view ns) {
    return cached_get<sql::DefineNamespaceStatement>(
        *this, LookupKey::of(Lookup::Ns, ns), [&] { return key::root::Ns({}, ns).encode(); },
        [&] { return not_found(ErrorKind::NsNotFound, ns); });
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_db(std::string_view ns,
                                                                              std::string_view db) {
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
            return key::database::Tb({ns, db}, tb).encode();
        },
        [&] { return not_found(ErrorKind::TbNotFound, tb); });
}

Result<Transaction::Shared<sql::DefineFieldStatement>> Transaction::get_tb_field(
    std::string_view ns, std::string_view db, std::string_view tb, std::string_view fd) {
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
            return key::table::Ev({ns, db, tb}, ev).encode();
        },
        [&] { return not_found(ErrorKind::EvNotFound, ev); });
}

Result<Transaction::Shared<sql::DefineParamStatement>> Transaction::get_db_param(
    std::string_view ns, std::string_view db, std::string_view pa) {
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
    return cached_list<revision::Node>(*this, LookupKey::of(Lookup::Nds), EntryKind::Nds,
                                       key::root::Nd::prefix(), key::root::Nd::suffix());
}

Result<Transaction::List<sql::DefineNamespaceStatement>> Transaction::all_ns() {
    return cached_list<sql::DefineNamespaceStatement>(*this, LookupKey::of(Lookup::Nss),
                                                      EntryKind::Nss, key::root::Ns::prefix(),
                                                      key::root::Ns::suffix());
}

Result<Transaction::List<sql::DefineDatabaseStatement>> Transaction::all_db(std::string_view ns) {
    return cached_list<sql::DefineDatabaseStatement>(
        *this, LookupKey::of(Lookup::Dbs, ns), EntryKind::Dbs, key::namespace_::Db::prefix(ns),
        key::namespace_::Db::suffix(ns));
}

Result<Transaction::List<sql::DefineFunctionStatement>> Transaction::all_db_functions(
    std::string_view ns, std::string_view db) {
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
    return cached_list<sql::DefineTableStatement>(*this, LookupKey::of(Lookup::Tbs, ns, db),
                                                  EntryKind::Tbs, key::database::Tb::prefix(h),
                                                  key::database::Tb::suffix(h), version);
}

Result<Transaction::List<sql::DefineEventStatement>> Transaction::all_tb_events(
    std::string_view ns, std::string_view db, std::string_view tb) {
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineEventStatement>(*this, LookupKey::of(Lookup::Evs, ns, db, tb),
                                                  EntryKind::Evs, key::table::Ev::prefix(h),
                                                  key::table::Ev::suffix(h));
}

Result<Transaction::List<sql::DefineFieldStatement>> Transaction::all_tb_fields(std::string_view ns,
                                                                                std::string_view db,
                                                                                std::string_view tb,
                                                                                Version version) {
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineFieldStatement>(*this, LookupKey::of(Lookup::Fds, ns, db, tb),
                                                  EntryKind::Fds, key::table::Fd::prefix(h),
                                                  key::table::Fd::suffix(h), version);
}

Result<Transaction::List<sql::DefineTableStatement>> Transaction::all_tb_views(
    std::string_view ns, std::string_view db, std::string_view tb) {
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineTableStatement>(*this, LookupKey::of(Lookup::Fts, ns, db, tb),
                                                  EntryKind::Fts, key::table::Ft::prefix(h),
                                                  key::table::Ft::suffix(h));
}

// ---- definitions on demand ----

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_or_add_ns_upwards(
    std::string_view ns, bool strict, bool) {
    sql::DefineNamespaceStatement fresh;
    fresh.name = std::string(ns);
    return get_or_add<sql::DefineNamespaceStatement>(
        *this, LookupKey::of(Lookup::Ns, ns), [&] { return key::root::Ns({}, ns).encode(); },
        strict, [&] { return not_found(ErrorKind::NsNotFound, ns); }, [] { return Status(); },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_or_add_db_upwards(
    std::string_view ns, std::string_view db, bool strict, bool upwards) {
    sql::DefineDatabaseStatement fresh;
    fresh.name = std::string(db);
    return get_or_add<sql::DefineDatabaseStatement>(
        *this, LookupKey::of(Lookup::Db, ns, db),
        [&] { return key::namespace_::Db(ns, db).encode(); }, strict,
        [&]() -> Error {
            auto owner = get_ns(ns);
            if (!owner) return std::move(owner).error();
            return not_found(ErrorKind::DbNotFound, db);
        },
        [&]() -> Status {
            if (upwards) QVR_CHECK(get_or_add_ns_upwards(ns, false, true));
            return {};
        },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::get_or_add_tb_upwards(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict, bool upwards) {
    // No permissions, kind Any, schemaless, nil cache stamps: the defaults of the type.
    sql::DefineTableStatement fresh;
    fresh.name = std::string(tb);
    return get_or_add<sql::DefineTableStatement>(
        *this, LookupKey::of(Lookup::Tb, ns, db, tb),
        [&] {
            return key::database::Tb({ns, db}, tb).encode();
        },
        strict,
        [&]() -> Error {
            if (auto owner = get_ns(ns); !owner) return std::move(owner).error();
            if (auto owner = get_db(ns, db); !owner) return std::move(owner).error();
            return not_found(ErrorKind::TbNotFound, tb);
        },
        [&]() -> Status {
            if (upwards) QVR_CHECK(get_or_add_db_upwards(ns, db, false, true));
            return {};
        },
        std::move(fresh));
}

Result<Transaction::Shared<sql::DefineNamespaceStatement>> Transaction::get_or_add_ns(
    std::string_view ns, bool strict) {
    return get_or_add_ns_upwards(ns, strict, false);
}

Result<Transaction::Shared<sql::DefineDatabaseStatement>> Transaction::get_or_add_db(
    std::string_view ns, std::string_view db, bool strict) {
    return get_or_add_db_upwards(ns, db, strict, false);
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::get_or_add_tb(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict) {
    return get_or_add_tb_upwards(ns, db, tb, strict, false);
}

Result<Transaction::Shared<sql::DefineTableStatement>> Transaction::ensure_ns_db_tb(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict) {
    return get_or_add_tb_upwards(ns, db, tb, strict, true);
}

Status Transaction::check_ns_db_tb(std::string_view ns, std::string_view db, std::string_view tb,
                                   bool strict) {
    if (!strict) return {};
    auto t = get_tb(ns, db, tb);
    if (t) return {};
    if (!t.error().is(ErrorKind::TbNotFound)) return std::move(t).error();
    auto d = get_db(ns, db);
    if (d) return std::move(t).error();
    if (!d.error().is(ErrorKind::DbNotFound)) return std::move(d).error();
    auto n = get_ns(ns);
    if (n) return std::move(d).error();
    return std::move(n).error();
}

}  // namespace engine::kvs
