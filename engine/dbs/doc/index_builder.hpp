#pragma once
// The datastore's registry of index builds running in the background, as the index stage
// sees it: while a build of an index is registered, a record change is queued for the build
// (an `Appending` under the index's "!ia" key at the queue's tail, and the record's first
// queue position under its "!ip" key) instead of touching the index, unless the build is
// ready with nothing left in its queue and the index is not DEFERred.
//
// Locks, always in this order: the registry (shared), a build's queue (exclusive), its status
// (shared, released at once). The status is read under the queue lock, so the choice between
// queuing a change and applying it is made there.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::doc {

using IndexValues = std::optional<std::vector<sql::Value>>;

enum class BuildingStatus : uint8_t { Started, Cleaning, Indexing, Ready, Aborted, Error };

// One queued record change, stored in the versioned form: revision 1, the values before and
// after (each an option of a list of values), the record's id.
struct Appending {
    IndexValues before_values;
    IndexValues after_values;
    sql::Id record_id;

    Result<std::vector<uint8_t>> to_bytes() const;
    static Result<Appending> from_bytes(std::span<const uint8_t> bytes);
};

// The queue position of a record's first queued change: revision 1, the position (varint).
struct PrimaryAppending {
    uint32_t position = 0;

    Result<std::vector<uint8_t>> to_bytes() const;
    static Result<PrimaryAppending> from_bytes(std::span<const uint8_t> bytes);
};

// The change went to the build's queue: leave the index alone.
struct Queued {};
// No build takes the change: apply these values, handed back unchanged.
struct Declined {
    IndexValues before;
    IndexValues after;
};
using OfferOutcome = std::variant<Queued, Declined>;

// The queue counters of one build: `head` where the builder has got to, `tail` the position
// of the next queued change. Empty when they are equal.
struct AppendingQueue {
    uint32_t head = 0;
    uint32_t tail = 0;
    bool empty() const { return head == tail; }
};

// One running build.
class IndexBuilding {
  public:
    IndexBuilding(std::string ns, std::string db, sql::DefineIndexStatement def);

    const sql::DefineIndexStatement& definition() const { return def_; }
    BuildingStatus status() const;
    void set_status(BuildingStatus s);
    AppendingQueue queue() const;
    // The builder has applied the queued changes before `head`.
    void advance_head(uint32_t head);

    // Queues the change in the context's transaction, or declines it when the build is ready,
    // its queue empty and the index not DEFERred. A taken position is not given back when a
    // later step fails.
    Result<OfferOutcome> offer_change(const sql::Context& ctx, IndexValues before,
                                      IndexValues after, const sql::Thing& rid);

  private:
    const std::string ns_;
    const std::string db_;
    const sql::DefineIndexStatement def_;
    mutable std::shared_mutex status_lock_;
    BuildingStatus status_ = BuildingStatus::Started;
    mutable std::shared_mutex queue_lock_;
    AppendingQueue queue_;
};

class IndexBuilder {
  public:
    // Registers the build of `def` on the namespace and database, replacing an earlier one.
    std::shared_ptr<IndexBuilding> start(std::string ns, std::string db,
                                         sql::DefineIndexStatement def);
    // Unregisters the build of the index.
    void remove(const std::string& ns, const std::string& db, const std::string& tb,
                const std::string& ix);
    // The status of the index's registered build; none when no build is registered.
    std::optional<BuildingStatus> status_of(const std::string& ns, const std::string& db,
                                            const std::string& tb, const std::string& ix);

    // Hands the change to the running build of the index, if any.
    Result<OfferOutcome> offer_change(const sql::Context& ctx, const sql::Options& opt,
                                      const sql::DefineIndexStatement& def, IndexValues before,
                                      IndexValues after, const sql::Thing& rid);

  private:
    using BuildKey = std::tuple<std::string, std::string, std::string, std::string>;
    std::shared_mutex lock_;
    std::map<BuildKey, std::shared_ptr<IndexBuilding>, std::less<>> builds_;
};

}  // namespace engine::doc
