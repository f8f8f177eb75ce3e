#include <fmt/format.h>
#include <algorithm>

#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

// Change feeds are ordered by versionstamp but kept for a time: every run records each
// database's next versionstamp under the current time, and then deletes, per database, the
// entries below the versionstamp recorded at the retention's horizon.

namespace engine::ds {

namespace {

using key::Versionstamp;

std::span<const uint8_t> bytes_of(const std::string& k) {
    return std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size());
}

Status record_versionstamp(kvs::KeyTransaction& tx, std::string_view ns, std::string_view db,
                           uint64_t ts, Versionstamp& out) {
    out = QVR_TRY(tx.next_versionstamp(ns, db));
    const auto from = QVR_TRY(key::database::Ts(ns, db, ts).encode());
    const auto to = QVR_TRY(key::database::Ts::suffix(ns, db));
    const auto later = QVR_TRY(tx.getr(kvs::key_range(from, to)));
    if (!later.empty()) {
        const auto last = QVR_TRY(key::database::Ts::decode(bytes_of(later.back().first)));
        if (last.ts >= ts) ts = last.ts + 1;
    }
    return tx.replace(key::database::Ts(ns, db, ts), std::span<const uint8_t>(out));
}

// The longest change-feed retention of the database and its tables, in whole seconds.
uint64_t retention(const sql::DefineDatabaseStatement& db,
                   const std::vector<sql::DefineTableStatement>& tables) {
    uint64_t out = db.changefeed ? db.changefeed->expiry.secs : 0;
    for (const auto& tb : tables)
        if (tb.changefeed) out = std::max(out, tb.changefeed->expiry.secs);
    return out;
}

Status gc_range(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                const Versionstamp& watermark) {
    const auto from = QVR_TRY(key::change::prefix_from(ns, db, Versionstamp{}));
    const auto to = QVR_TRY(key::change::prefix_from(ns, db, watermark));
    return tx.delr(kvs::key_range(from, to));
}

// The time entries before the latest one at or before `horizon`: no read of the feed starts
// there any more, and without this every run's entry would stay for good.
Status gc_times(kvs::Transaction& tx, std::string_view ns, std::string_view db, uint64_t horizon) {
    if (horizon == UINT64_MAX) return {};
    const auto from = QVR_TRY(key::database::Ts::prefix(ns, db));
    const auto past = QVR_TRY(key::database::Ts(ns, db, horizon + 1).encode());
    const auto last = QVR_TRY(tx.keysr(kvs::key_range(from, past), 1));
    if (last.empty()) return {};
    return tx.delr(kvs::KeyRange{kvs::to_key(from), last.front()});
}

Status gc_ns(kvs::Transaction& tx, uint64_t ts, std::string_view ns) {
    const auto dbs = QVR_TRY(tx.all_db(ns));
    for (const auto& db : *dbs) {
        const auto tables = QVR_TRY(tx.all_tb(ns, db.name));
        const uint64_t keep = retention(db, *tables);
        if (ts < keep) continue;
        std::optional<Versionstamp> watermark;
        {
            auto locked = tx.lock();
            watermark = QVR_TRY(locked->versionstamp_for_time(ts - keep, ns, db.name));
        }
        if (watermark) QVR_CHECK(gc_range(tx, ns, db.name, *watermark));
        QVR_CHECK(gc_times(tx, ns, db.name, ts - keep));
    }
    return {};
}

Status gc_all_at(kvs::Transaction& tx, uint64_t ts) {
    const auto all = QVR_TRY(tx.all_ns());
    for (const auto& ns : *all) QVR_CHECK(gc_ns(tx, ts, ns.name));
    return {};
}

// A span as a decimal number of the largest unit that it reaches: "1.5s", "20ms", "3µs", "7ns".
std::string diagnostic(uint64_t nanos) {
    struct Unit {
        uint64_t size;
        int digits;
        const char* name;
    };
    static constexpr Unit units[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
    for (const Unit& u : units) {
        if (nanos < u.size && u.size != 1) continue;
        std::string out = std::to_string(nanos / u.size);
        if (const uint64_t rest = nanos % u.size; rest != 0) {
            std::string frac = fmt::format("{:0{}}", rest, u.digits);
            while (frac.back() == '0') frac.pop_back();
            out += "." + frac;
        }
        return out + u.name;
    }
    return std::to_string(nanos) + "ns";
}

// Runs `work` in a write transaction, committing it when the work succeeds.
template <typename F>
auto in_write(const TransactionBegin& begin, F&& work)
    -> decltype(work(std::declval<kvs::Transaction&>())) {
    auto tx = QVR_TRY(begin(true));
    auto out = work(*tx);
    if (!out) {
        (void)tx->cancel();
        return out;
    }
    if (Status c = tx->commit(); !c) {
        (void)tx->cancel();
        return std::move(c).error();
    }
    return out;
}

}  // namespace

Result<std::optional<Versionstamp>> changefeed_versionstamp(const TransactionBegin& begin,
                                                            uint64_t ts) {
    return in_write(begin, [&](kvs::Transaction& tx) -> Result<std::optional<Versionstamp>> {
        std::optional<Versionstamp> last;
        const auto all = QVR_TRY(tx.all_ns());
        for (const auto& ns : *all) {
            const auto dbs = QVR_TRY(tx.all_db(ns.name));
            for (const auto& db : *dbs) {
                // Written under the database: its removal meets this commit.
                tx.use_names(ns.name, db.name, std::nullopt, kvs::rocksdb::TableUse::Under);
                auto locked = tx.lock();
                Versionstamp vs{};
                QVR_CHECK(record_versionstamp(*locked, ns.name, db.name, ts, vs));
                last = vs;
            }
        }
        return last;
    });
}

Status changefeed_cleanup(const TransactionBegin& begin, uint64_t ts) {
    return in_write(begin, [&](kvs::Transaction& tx) { return gc_all_at(tx, ts); });
}

Status changefeed_process(const TransactionBegin& begin,
                          std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    if (since < system_clock::duration::zero()) {
        const auto before = static_cast<uint64_t>(duration_cast<nanoseconds>(-since).count());
        return Error::make(ErrorKind::Internal,
                           "Clock may have gone backwards: " + diagnostic(before));
    }
    const auto ts = static_cast<uint64_t>(duration_cast<seconds>(since).count());
    QVR_CHECK(changefeed_versionstamp(begin, ts));
    return changefeed_cleanup(begin, ts);
}

Status changefeed_process(const Datastore& ds) {
    return changefeed_process(ds.transaction_begin(), std::chrono::system_clock::now());
}

}  // namespace engine::ds
