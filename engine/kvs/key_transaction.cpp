/*
 * Carries the parts of a typed transaction that need more than one backend call: writing
 * change-feed entries at commit, looking up versionstamps, savepoints and id allocation. Mutations
 * gather in the change writer while statements run and become stored entries just before the
 * backend commits. Savepoint steps go to the backend first and then to the writer, so both stacks
 * stay equally deep. Id generators are read from storage once, then served from a cache that lives
 * as long as the transaction.
 */
#include "engine/kvs/key_transaction.hpp"

#include <algorithm>

#include "engine/err/wrapped.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/key/database/ti.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/vs.hpp"
#include "engine/key/namespace/di.hpp"
#include "engine/key/root/ni.hpp"

namespace engine::kvs {

Status KeyTransaction::commit() {
    // A transaction that is already done skips the feed entries and leaves the outcome to the
    // backend's commit.
    if (!changes_.empty() && !inner_.is_done()) {
        if (Status st = set_versionstamped(); !st) {
            (void)inner_.cancel();
            // The result of the cancel is dropped so that the caller sees why the entries failed.
            return st;
        }
    }
    return inner_.commit();
}

Status KeyTransaction::set_versionstamped() {
    struct Item {
        // An entry's key is held as the parts before and after the versionstamp, because the stamp
        // is known only when the backend allocates it.
        key::Key ts_key;
        key::Key prefix;
        key::Key suffix;
        revision::Buffer val;
    };
    std::vector<Item> items;
    items.reserve(changes_.buffer().size());
    for (const auto& [k, muts] : changes_.buffer()) {
        const auto& [ns, db, tb] = k;
        items.push_back(Item{QVR_TRY(key::database::Vs(ns, db).encode()),
                             QVR_TRY(key::change::feed_prefix(ns, db)),
                             QVR_TRY(key::change::table_suffix(tb)), QVR_TRY(cf::serialize(muts))});
    }
    // Tables of one database share a counter key, so each of these calls takes a later stamp than
    // the one before.
    for (const Item& it : items)
        QVR_CHECK(inner_.set_versionstamp(detail::as_view(it.ts_key), detail::as_view(it.prefix),
                                          detail::as_view(it.suffix), detail::as_view(it.val)));
    return {};
}

Result<key::Versionstamp> KeyTransaction::next_versionstamp(std::string_view ns,
                                                            std::string_view db) {
    const key::Key counter = QVR_TRY(key::database::Vs(ns, db).encode());
    return inner_.get_timestamp(detail::as_view(counter));
}

Result<std::optional<key::Versionstamp>> KeyTransaction::versionstamp_for_time(
    uint64_t ts, std::string_view ns, std::string_view db) {
    const key::Key from = QVR_TRY(key::database::Ts::prefix(ns, db));
    // Any key longer than the one for `ts` sorts after it, so this end takes `ts` in without
    // stepping past the largest time.
    key::Key to = QVR_TRY(key::database::Ts(ns, db, ts).encode());
    to.push_back(0x00);
    // Scanning backwards with a limit of 1 yields the latest time in the range. With times 3, 5
    // and 8 recorded, asking for 5 finds 5 and asking for 7 also finds 5.
    const auto found = QVR_TRY(scanr(key_range(from, to), 1));
    if (found.empty()) return std::optional<key::Versionstamp>();
    const Val& raw = found.front().second;
    key::Versionstamp vs;
    // The size has to match before the copy, since the target is a fixed array that a longer value
    // would overrun.
    if (raw.size() != vs.size()) return corrupted_versionstamp_in_key();
    std::copy(raw.begin(), raw.end(), vs.begin());
    return std::optional<key::Versionstamp>(vs);
}

Status KeyTransaction::set_savepoint() {
    // A failure here returns before the writer is touched, which keeps the two in step.
    QVR_CHECK(inner_.set_savepoint());
    changes_.set_savepoint();
    return {};
}

Status KeyTransaction::rollback_to_savepoint() {
    QVR_CHECK(inner_.rollback_to_savepoint());
    changes_.rollback_to_savepoint();
    return {};
}

Status KeyTransaction::release_savepoint() {
    QVR_CHECK(inner_.release_savepoint());
    changes_.release_savepoint();
    return {};
}

Result<idg::IdGenerator> KeyTransaction::load_id_generator(std::string_view state_key) {
    if (auto it = id_generator_cache_.find(state_key); it != id_generator_cache_.end())
        return it->second;
    std::optional<Val> stored = QVR_TRY(get(state_key));
    return idg::IdGenerator::make(std::string(state_key),
                                  stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

Result<uint32_t> KeyTransaction::next_id(const key::Key& state_key) {
    const std::string_view k = detail::as_view(state_key);
    idg::IdGenerator gen = QVR_TRY(load_id_generator(k));
    const uint32_t id = QVR_TRY(gen.next_id());
    // The cache keeps a copy with the free-id set, which finish() gives up.
    id_generator_cache_.insert_or_assign(std::string(k), gen);
    // Only the new state is written, in this same transaction, so the allocation is stored only if
    // the transaction commits.
    if (auto state = gen.finish()) QVR_CHECK(replace(state->first, state->second));
    return id;
}

Result<uint32_t> KeyTransaction::get_next_ns_id() {
    return next_id(QVR_TRY(key::root::Ni().encode()));
}

Result<uint32_t> KeyTransaction::get_next_db_id(uint32_t ns) {
    // The namespace is part of the state key, so each namespace numbers its databases separately.
    return next_id(QVR_TRY(key::namespace_::Di(ns).encode()));
}

Result<uint32_t> KeyTransaction::get_next_tb_id(uint32_t ns, uint32_t db) {
    return next_id(QVR_TRY(key::database::Ti(ns, db).encode()));
}

}  // namespace engine::kvs
