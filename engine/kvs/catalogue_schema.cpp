// The cached getters of the indexes and live queries of a table and of the analyzers,
// configs, models and API definitions of a database, with their list getters.

#include <optional>

#include "engine/key/database/ap.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/cg.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/kvs/catalogue_get.hpp"
#include "engine/sql/syntax/api_definition.hpp"

namespace engine::kvs {

using namespace catalogue;

namespace {
// The limit is 65536 bytes and is compared with `>`: a name of exactly 65536 bytes still takes the
// cached path, one of 65537 is searched for in the list.
constexpr size_t kLongName = size_t{1} << 16;
}  // namespace

// ---- single definitions ----

Result<Transaction::Shared<sql::DefineIndexStatement>> Transaction::get_tb_index(
    std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix) {
    // All four names go into the keys, but the error reports only the index name, so a caller who
    // needs the table in a message has to add it.
    return cached_get<sql::DefineIndexStatement>(
        *this, LookupKey::of(Lookup::Ix, ns, db, tb, ix),
        [&] { return key::table::Ix(key::table::Head(ns, db, tb), ix).encode(); },
        [&] { return not_found(ErrorKind::IxNotFound, ix); });
}

// Both paths give the same answers, a shared definition or AzNotFound; only the way of looking
// differs with the length of the name.
Result<Transaction::Shared<sql::DefineAnalyzerStatement>> Transaction::get_db_analyzer(
    std::string_view ns, std::string_view db, std::string_view az) {
    // A name far longer than any a definition is given (a text a statement bound, of hundreds of
    // megabytes) is looked for among the database's analyzers instead of being made a key,
    // copied, escaped and looked up: no copy, and a comparison of lengths each.
    if (az.size() > kLongName) {
        // The list is looked up by namespace and database alone, so the long name does not enter a
        // lookup key. A failure to read the list is returned as it is, not as AzNotFound.
        const List<sql::DefineAnalyzerStatement> all = QVR_TRY(all_db_analyzers(ns, db));
        // The result points at one element but shares ownership of the whole list, so the list
        // stays alive as long as the caller holds the definition, and no definition is copied.
        for (const sql::DefineAnalyzerStatement& def : *all)
            if (def.name == az) return Shared<sql::DefineAnalyzerStatement>(all, &def);
        // Also reached when the database has no analyzers at all.
        return not_found(ErrorKind::AzNotFound, az);
    }
    return cached_get<sql::DefineAnalyzerStatement>(
        *this, LookupKey::of(Lookup::Az, ns, db, az),
        [&] { return key::database::Az(key::database::Head(ns, db), az).encode(); },
        [&] { return not_found(ErrorKind::AzNotFound, az); });
}

// Absence is an empty optional here and not an error, so a caller can tell a config that was not
// defined from a read that failed.
Result<std::optional<Transaction::Shared<sql::DefineConfigStatement>>>
Transaction::get_db_optional_config(std::string_view ns, std::string_view db, std::string_view cg) {
    return find_def<sql::DefineConfigStatement>(*this, LookupKey::of(Lookup::Cg, ns, db, cg), [&] {
        return key::database::Cg(key::database::Head(ns, db), cg).encode();
    });
}

Result<Transaction::Shared<sql::DefineConfigStatement>> Transaction::get_db_config(
    std::string_view ns, std::string_view db, std::string_view cg) {
    // A failed read leaves here with its own error; only an empty optional becomes CgNotFound
    // below.
    auto found = QVR_TRY(get_db_optional_config(ns, db, cg));
    if (!found) return not_found(ErrorKind::CgNotFound, cg);
    // The optional is known to hold a value at this point. It is a local, so its pointer can be
    // moved out.
    return std::move(*found);
}

// A model is identified by its name and its version together, so two versions of one model are
// separate entries.
Result<Transaction::Shared<sql::DefineModelStatement>> Transaction::get_db_model(
    std::string_view ns, std::string_view db, std::string_view ml, std::string_view vn) {
    return cached_get<sql::DefineModelStatement>(
        *this, LookupKey::of(Lookup::Ml, ns, db, ml, vn),
        [&] { return key::database::Ml(ns, db, ml, vn).encode(); },
        [&] {
            // The error has one name field, so name and version are joined: `price` with version
            // `1.0` is reported as `price<1.0>`.
            std::string name(ml);
            name += '<';
            name += vn;
            name += '>';
            return not_found(ErrorKind::MlNotFound, name);
        });
}

Result<Transaction::Shared<sql::ApiDefinition>> Transaction::get_db_api(std::string_view ns,
                                                                        std::string_view db,
                                                                        std::string_view ap) {
    // Uses the short cached path for a name of whatever length; the length check belongs to the
    // analyzers alone.
    return cached_get<sql::ApiDefinition>(
        *this, LookupKey::of(Lookup::Ap, ns, db, ap),
        [&] { return key::database::Ap(key::database::Head(ns, db), ap).encode(); },
        [&] { return not_found(ErrorKind::ApNotFound, ap); });
}

// ---- lists ----

Result<Transaction::List<sql::DefineIndexStatement>> Transaction::all_tb_indexes(
    std::string_view ns, std::string_view db, std::string_view tb) {
    // The lambdas below hold `h` by reference, so it must outlive the call. As lambdas, the range
    // ends are encoded only when asked for, unlike in the database lists below.
    key::table::Head h(ns, db, tb);
    return cached_list<sql::DefineIndexStatement>(
        *this, LookupKey::of(Lookup::Ixs, ns, db, tb), EntryKind::Ixs,
        [&] { return key::table::Ix::prefix(h); }, [&] { return key::table::Ix::suffix(h); });
}

Result<Transaction::List<sql::LiveStatement>> Transaction::all_tb_lives(std::string_view ns,
                                                                        std::string_view db,
                                                                        std::string_view tb) {
    key::table::Head h(ns, db, tb);
    // Lvs, like Ixs above, is one of the tags DefinitionCache::holds accepts, so this list may be
    // shared between transactions.
    return cached_list<sql::LiveStatement>(
        *this, LookupKey::of(Lookup::Lvs, ns, db, tb), EntryKind::Lvs,
        [&] { return key::table::Lq::prefix(h); }, [&] { return key::table::Lq::suffix(h); });
}

Result<Transaction::List<sql::ApiDefinition>> Transaction::all_db_apis(std::string_view ns,
                                                                       std::string_view db) {
    key::database::Head h(ns, db);
    // DefinitionCache::holds refuses this tag and those of the lists below, so these lists stay
    // with their transaction.
    return cached_list<sql::ApiDefinition>(*this, LookupKey::of(Lookup::Aps, ns, db),
                                           EntryKind::Aps, key::database::Ap::prefix(h),
                                           key::database::Ap::suffix(h));
}

Result<Transaction::List<sql::DefineAnalyzerStatement>> Transaction::all_db_analyzers(
    std::string_view ns, std::string_view db) {
    key::database::Head h(ns, db);
    // get_db_analyzer searches this list for very long names, so it has to contain every analyzer
    // of the database.
    return cached_list<sql::DefineAnalyzerStatement>(*this, LookupKey::of(Lookup::Azs, ns, db),
                                                     EntryKind::Azs, key::database::Az::prefix(h),
                                                     key::database::Az::suffix(h));
}

Result<Transaction::List<sql::DefineModelStatement>> Transaction::all_db_models(
    std::string_view ns, std::string_view db) {
    // The model key takes the two names directly instead of a Head. Neither end names a model or a
    // version, so the list spans all versions of all models.
    return cached_list<sql::DefineModelStatement>(*this, LookupKey::of(Lookup::Mls, ns, db),
                                                  EntryKind::Mls, key::database::Ml::prefix(ns, db),
                                                  key::database::Ml::suffix(ns, db));
}

Result<Transaction::List<sql::DefineConfigStatement>> Transaction::all_db_configs(
    std::string_view ns, std::string_view db) {
    key::database::Head h(ns, db);
    // The configs are listed with their own tag; a config found singly is looked up under Cg.
    return cached_list<sql::DefineConfigStatement>(*this, LookupKey::of(Lookup::Cgs, ns, db),
                                                   EntryKind::Cgs, key::database::Cg::prefix(h),
                                                   key::database::Cg::suffix(h));
}

}  // namespace engine::kvs
