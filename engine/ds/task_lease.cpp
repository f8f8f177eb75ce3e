/*
 * Lets one node at a time own a numbered task through a lease record in the shared storage,
 * holding an owner and an expiry. A caller builds a keeper with make and asks holds_lease, which
 * repeats try_take_lease through errors; that in turn judges the stored record with
 * read_lease_state and writes a new one only if the lease is free, expired or due for renewal.
 * Nodes coordinate through that record alone, compared by its encoded bytes, so their clocks need
 * to agree reasonably well.
 */
#include "engine/ds/task_lease.hpp"

#include <random>
#include <thread>

#include "engine/key/root/tl.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/ordalex/form.hpp"

namespace engine::ds {

namespace {

using Kind = TaskLeaseState::Kind;

// What two instants of a lease are computed with; a lease past the calendar's range is a
// stored-form fault, not a crash.
Result<sql::Datetime> add(const sql::Datetime& at, const sql::Duration& d) {
    return at.try_add(d);
}

// The second lost by halving odd seconds comes back as half a second: 3 s gives 1 s and
// 500,000,000 ns. With nanos below one second the sum stays at or below 999,999,999, so no carry
// is needed.
sql::Duration half(const sql::Duration& d) {
    const uint32_t odd = (d.secs % 2 == 1) ? 500'000'000u : 0u;
    return sql::Duration{d.secs / 2, d.nanos / 2 + odd};
}

// The other node's valid lease stops this node; anything else lets it take the lease.
bool held_by_other(const TaskLeaseState& s, const sql::Uuid& node) {
    // The kind is tested first because a state without a record has no lease to look into.
    return (s.kind == Kind::Held || s.kind == Kind::Renewable) && s.lease->owner != node;
}

}  // namespace

// try_take_lease encodes a decoded lease again to name the value it expects in storage, so
// decoding and encoding must give back the same bytes; otherwise an existing lease could not be
// replaced.
Result<std::string> encode_lease(const TaskLease& lease) {
    const std::vector<uint8_t> owner(lease.owner.bytes.begin(), lease.owner.bytes.end());
    const std::string expiry = lease.expiration.to_rfc3339();
    auto bytes = QVR_TRY(ordalex::to_bytes(
        std::pair<std::vector<uint8_t>, std::string_view>(owner, std::string_view(expiry))));
    return std::string(bytes.begin(), bytes.end());
}

Result<TaskLease> decode_lease(std::string_view bytes) {
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
    auto [owner, expiry] =
        QVR_TRY((ordalex::from_bytes<std::pair<std::vector<uint8_t>, std::string_view>>(raw)));
    // The length is checked before the copy below, which would otherwise run past the 16-byte id
    // or leave part of it unset.
    if (owner.size() != 16)
        return Error::make(ErrorKind::Decode,
                           "invalid length " + std::to_string(owner.size()) + ", expected 16");
    const auto at = sql::Datetime::from_text(expiry);
    if (!at) return Error::make(ErrorKind::Decode, "invalid datetime: " + std::string(expiry));
    TaskLease lease;
    std::copy(owner.begin(), owner.end(), lease.owner.bytes.begin());
    lease.expiration = *at;
    return lease;
}

sql::Datetime lease_clock_now() {
    using namespace std::chrono;
    const int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // Drops what is finer than 100 ns: 1,234 ns becomes 1,200 ns.
    return *sql::Datetime::from_nanos(ns / 100 * 100);
}

void lease_sleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

Result<TaskLeaseKeeper> TaskLeaseKeeper::make(const sql::Uuid& node, TransactionBegin begin,
                                              uint16_t task, const sql::Duration& interval,
                                              LeaseClock clock, LeaseSleep sleep) {
    // Twice the interval must fit a signed 64-bit count of milliseconds.
    const __int128 millis =
        (static_cast<__int128>(interval.secs) * 1'000'000'000 + interval.nanos) * 2 / 1'000'000;
    // The lease lasts two intervals, so an interval of 10 s gives a 20 s lease. The range test
    // uses the 128-bit figure, so a doubling too large for 64 bits is refused too.
    const auto doubled = sql::Duration::carried(interval.secs * 2, uint64_t{interval.nanos} * 2);
    if (millis > INT64_MAX || !doubled)
        return Error::make(ErrorKind::Internal,
                           "Source duration value is out of range for the target type");
    TaskLeaseKeeper k;
    k.node_ = node;
    k.begin_ = std::move(begin);
    k.task_ = task;
    k.duration_ = *doubled;
    k.clock_ = std::move(clock);
    k.sleep_ = std::move(sleep);
    return k;
}

Result<TaskLeaseState> TaskLeaseKeeper::read_lease_state(kvs::Transaction& tx,
                                                         const sql::Datetime& now) const {
    auto raw = QVR_TRY(tx.get(key::root::Tl(task_)));
    if (!raw) return TaskLeaseState{};
    TaskLease lease = QVR_TRY(decode_lease(*raw));
    // Both limits are inclusive. With a 20 s lease taken at second 100, it is held through 110,
    // renewable after that through 120, and expired only later.
    if (now > lease.expiration) return TaskLeaseState{Kind::Expired, lease};
    const sql::Datetime renew_from = QVR_TRY(lease.expiration.try_sub(half(duration_)));
    if (now > renew_from) return TaskLeaseState{Kind::Renewable, lease};
    return TaskLeaseState{Kind::Held, lease};
}

Result<bool> TaskLeaseKeeper::try_take_lease() const {
    const sql::Datetime now = clock_();
    {
        // A read-only look comes first, so a node whose lease is not yet due for renewal, or that
        // finds another owner, returns without writing.
        auto tx = QVR_TRY(begin_(false));
        Result<TaskLeaseState> seen = read_lease_state(*tx, now);
        (void)tx->cancel();
        if (!seen) return std::move(seen).error();
        if (held_by_other(*seen, node_)) return false;
        if (seen->kind == Kind::Held) return true;
    }
    auto tx = QVR_TRY(begin_(true));
    auto fail = [&](Error e) -> Result<bool> {
        (void)tx->cancel();
        return e;
    };
    // The record is read again because it may have changed since the first transaction; the
    // decision to write must rest on what this one sees.
    Result<TaskLeaseState> state = read_lease_state(*tx, now);
    if (!state) return fail(std::move(state).error());
    if (held_by_other(*state, node_)) {
        (void)tx->cancel();
        return false;
    }
    std::optional<std::string> expected;
    if (state->lease) {
        auto again = encode_lease(*state->lease);
        if (!again) return fail(std::move(again).error());
        expected = std::move(*again);
    }
    auto until = add(now, duration_);
    if (!until) return fail(std::move(until).error());
    auto next = encode_lease(TaskLease{node_, *until});
    if (!next) return fail(std::move(next).error());
    // No expected value stands for no record. The view points into expected, which must therefore
    // outlive the conditional put.
    const std::optional<std::string_view> chk =
        expected ? std::optional<std::string_view>(*expected) : std::nullopt;
    if (Status put = tx->putc(key::root::Tl(task_), *next, chk); !put) {
        // Another node changed the lease in between: it is theirs now.
        if (put.error().is(ErrorKind::TxConditionNotMet)) {
            (void)tx->cancel();
            return false;
        }
        return fail(std::move(put).error());
    }
    QVR_CHECK(tx->commit());
    return true;
}

Result<bool> TaskLeaseKeeper::holds_lease() const {
    thread_local std::minstd_rand random(std::random_device{}());
    // The limit doubles from 4 to 16,384, which makes 13 tries with random waits of at most 32,764
    // ms altogether. The last failure is also followed by a wait, and its error is replaced by
    // QueryTimedout.
    for (uint32_t limit = 4; limit < 32'768; limit *= 2) {
        Result<bool> r = try_take_lease();
        // This tests whether the call succeeded, not its answer: false, meaning another node has
        // the lease, is returned at once, and only errors are retried.
        if (r) return r;
        std::uniform_int_distribution<uint32_t> wait(1, limit);
        sleep_(std::chrono::milliseconds(wait(random)));
    }
    return Error(ErrorKind::QueryTimedout);
}

}  // namespace engine::ds
