// SHOW CHANGES, SLEEP and ANALYZE INDEX.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/cf/mutations.hpp"
#include "engine/dbs/stm/frame.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/dbs/stm/short_statements.hpp"
#include "engine/idx/ft/ft_index.hpp"
#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

namespace {

using sql::Value;
using R = sql::ResourceKind;

// A view over the string's own bytes without a copy, so it is valid only while `s` lives and is
// not changed.
std::span<const uint8_t> shown_bytes_of(const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

// One read of at most LIMIT entries (100 by default, 1000 at most); entries of other tables
// are read, skipped and still count against it.
Result<Value> compute(const sql::ShowStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(stm::allowed<R::Table>(opt, iam::Action::View, stm::db_base()));
    kvs::Transaction& tx = *ctx.tx();
    // Must come before the two dereferences below, which rely on a namespace and a database being
    // set.
    QVR_CHECK(stm::check_ns_db(opt));
    const std::string& ns = *opt.ns();
    const std::string& db = *opt.db();
    key::Versionstamp start{};
    if (const auto* at = std::get_if<sql::ShowSince::Versionstamp>(&stm.since.v)) {
        // Most significant byte first, so that comparing keys byte by byte orders them as the
        // numbers do. A stamp of 258 puts 1 in `start[6]` and 2 in `start[7]`, with zeros before
        // them.
        for (int i = 0; i < 8; ++i) start[i] = static_cast<uint8_t>(at->stamp >> (56 - 8 * i));
    } else {
        const int64_t secs = std::get<sql::ShowSince::Timestamp>(stm.since.v).at.timestamp();
        std::optional<key::Versionstamp> found;
        // A negative time would wrap to a huge unsigned number in the cast. It skips the lookup
        // instead, leaves `found` empty and ends in the error below.
        if (secs >= 0) {
            // The lock is held for this lookup alone and released at the end of the block, before
            // the scan uses the transaction again.
            auto locked = tx.lock();
            found = QVR_TRY(locked->versionstamp_for_time(static_cast<uint64_t>(secs), ns, db));
        }
        if (!found)
            return Error::make(ErrorKind::Internal,
                               "no versionstamp associated to this timestamp exists yet");
        start = *found;
    }
    const key::Key from = QVR_TRY(key::change::prefix_from(ns, db, start));
    const key::Key to = QVR_TRY(key::change::end(ns, db));
    // LIMIT 5000 reads 1000 entries, LIMIT 20 reads 20, and no LIMIT reads 100.
    const uint32_t limit = stm.limit ? std::min<uint32_t>(*stm.limit, 1000) : 100;
    // The limit applies here, before the table filter. If 7 of the 10 entries read under LIMIT 10
    // belong to other tables, 3 remain, so a short or empty answer does not mean that the feed has
    // ended.
    std::vector<kvs::KeyVal> pairs = QVR_TRY(tx.scan(kvs::key_range(from, to), limit));
    if (stm.table) {
        std::vector<kvs::KeyVal> kept;
        for (auto& kv : pairs) {
            const key::change::Cf k = QVR_TRY(key::change::Cf::decode(shown_bytes_of(kv.first)));
            // The table name is compared before the pair is moved out, and the kept pairs stay in
            // key order.
            if (k.tb == stm.table->name) kept.push_back(std::move(kv));
        }
        pairs = std::move(kept);
    }
    sql::Array out;
    for (cf::ChangeFeedEntry& e : QVR_TRY(cf::entries_from(pairs)))
        out.items.push_back(cf::to_value(std::move(e)));
    return Value(std::move(out));
}

// The query owns its engine thread while it sleeps, as every running query does.
Result<Value> compute(const sql::SleepStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    // Asked at the root base, unlike the database base of the two statements around it, and before
    // any waiting starts.
    QVR_CHECK(stm::allowed<R::Table>(opt, iam::Action::Edit, stm::root_base()));
    std::chrono::nanoseconds pause =
        std::chrono::seconds(std::min<uint64_t>(stm.duration.secs, 1ull << 40)) +
        std::chrono::nanoseconds(stm.duration.nanos);
    // The shorter of the two wins. When nothing is left, the loop below does not run at all.
    if (const auto left = ctx.timeout())
        pause = std::min(pause, std::chrono::duration_cast<std::chrono::nanoseconds>(*left));
    // In short slices, so that a cancelled query stops waiting; the executor then reports it.
    constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(50);
    // A fixed end on the steady clock keeps changes of the wall clock and late wake-ups from
    // adding up over the slices. A pause of 120ms sleeps about 50, 50 and 20ms, and a cancellation
    // is noticed after at most about one slice.
    const auto until = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < until && !ctx.is_cancelled();
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, kSlice));
    // The same empty value whether the pause ran out or was cut short.
    return Value();
}

// Only full-text and M-tree indexes keep trees to report on.
Result<Value> compute(const sql::AnalyzeStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(stm::allowed<R::Index>(opt, iam::Action::View, stm::db_base()));
    QVR_CHECK(stm::check_ns_db(opt));
    const auto& idx = std::get<sql::AnalyzeStatement::Idx>(stm.v);
    // `def` has to stay alive to the end of the function, because `p` in both branches below
    // points into it. A failed lookup returns its error from here.
    const auto def = QVR_TRY(ctx.tx()->get_tb_index(*opt.ns(), *opt.db(), idx.table, idx.index));
    if (const auto* p = std::get_if<sql::SearchParams>(&def->index.v)) {
        // The context may carry no index stores, so this is tested before the pointer is
        // dereferenced to open the index.
        if (!ctx.index_stores())
            return Error::make(ErrorKind::Internal,
                               "full-text indexes need the datastore's index stores");
        const key::index::IndexKeyBase base(*opt.ns(), *opt.db(), *def);
        auto ix = QVR_TRY(idx::ft::FtIndex::open(*ctx.tx(), *ctx.index_stores(), *opt.ns(),
                                                 *opt.db(), base, *p, idx::trees::StoreMode::Read));
        const idx::ft::FtStatistics st = QVR_TRY(ix->statistics(*ctx.tx()));
        return st.to_value();
    }
    // Same steps as for full text, except that the M-tree's statistics already come as a result
    // value and are returned without conversion.
    if (const auto* p = std::get_if<sql::MTreeParams>(&def->index.v)) {
        if (!ctx.index_stores())
            return Error::make(ErrorKind::Internal,
                               "M-tree indexes need the datastore's index stores");
        const key::index::IndexKeyBase base(*opt.ns(), *opt.db(), *def);
        auto ix = QVR_TRY(idx::trees::MTreeIndex::open(*ctx.tx(), *ctx.index_stores(), base, *p,
                                                       idx::trees::StoreMode::Read));
        return ix.statistics(*ctx.tx());
    }
    // Reached by every other index kind, which gets an error and not an empty report.
    return Error::make(ErrorKind::FeatureNotYetImplemented,
                       "Statistics on unique and non-unique indexes.");
}

}  // namespace engine::dbs
