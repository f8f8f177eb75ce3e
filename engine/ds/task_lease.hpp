#pragma once
// The task lease: a record in storage naming the node that may run a maintenance task and the
// instant its right ends, so that of several nodes on one storage only one does the task. A
// node takes an absent or expired lease with a conditional write, renews its own once half of
// the lease has run out, and leaves a valid lease of another node alone.
//
// Stored under "/!tl" + task (u16) in key form: the owner as a byte string (u64 length 16, then
// its bytes), then the expiry as RFC 3339 UTC text ended by 0x00.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::ds {

using TransactionBegin = std::function<Result<std::shared_ptr<kvs::Transaction>>(bool write)>;

struct TaskLease {
    sql::Uuid owner;
    sql::Datetime expiration;

    bool operator==(const TaskLease&) const = default;
};

// The stored form, and its reader (`Decode` for a malformed value).
Result<std::string> encode_lease(const TaskLease& lease);
Result<TaskLease> decode_lease(std::string_view bytes);

struct TaskLeaseState {
    enum class Kind : uint8_t { Absent, Expired, Renewable, Held };
    Kind kind = Kind::Absent;
    // The lease read; none when Absent.
    std::optional<TaskLease> lease;
};

// The current UTC instant at 100 ns resolution; the waits between retries.
using LeaseClock = std::function<sql::Datetime()>;
using LeaseSleep = std::function<void(std::chrono::milliseconds)>;
sql::Datetime lease_clock_now();
void lease_sleep(std::chrono::milliseconds d);

class TaskLeaseKeeper {
  public:
    // The lease lasts twice `interval`; `Internal` ("Source duration value is out of range for
    // the target type") when that passes 2^63 − 1 milliseconds.
    static Result<TaskLeaseKeeper> make(const sql::Uuid& node, TransactionBegin begin,
                                        uint16_t task, const sql::Duration& interval,
                                        LeaseClock clock = lease_clock_now,
                                        LeaseSleep sleep = lease_sleep);

    // Whether this node holds the lease, having taken or renewed it when due. Failures are
    // retried after random waits of up to 4, 8, … 16384 ms; after the 13th failed attempt the
    // answer is `QueryTimedout`.
    Result<bool> holds_lease() const;
    // One attempt of the same, without retries.
    Result<bool> try_take_lease() const;
    // The lease in `tx`, classified against `now`.
    Result<TaskLeaseState> read_lease_state(kvs::Transaction& tx, const sql::Datetime& now) const;

    const sql::Duration& duration() const { return duration_; }

  private:
    TaskLeaseKeeper() = default;

    sql::Uuid node_;
    TransactionBegin begin_;
    uint16_t task_ = 0;
    sql::Duration duration_;
    LeaseClock clock_;
    LeaseSleep sleep_;
};

}  // namespace engine::ds
