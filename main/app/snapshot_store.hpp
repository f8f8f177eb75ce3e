#pragma once
// The dashboard snapshot, kept in memory instead of read in full for every push.
//
// Every write of the tracker tells the store which records it touched (the rows a CREATE,
// UPDATE or DELETE ... RETURN BEFORE gives back carry their ids), once its response is back and
// so once it has committed. The next build re-reads just those records by id, in one query.
// Concurrent writes can return out of commit order; that never matters, since each read comes
// after the commits it was marked for and every later commit marks again: the kept rows
// converge on the stored ones. A write the store cannot account for ("/query", a request whose
// outcome is unknown) marks all three tables, which the next build reads in full, as the first
// build does. A record re-read that no longer exists is dropped; a row that does not convert
// is left out with a line on standard error.
//
// A write that ran alone needs no read: no other write began, ran or was marked while it was
// under way, so the rows its CREATE or UPDATE gave back are the records as stored, and the
// next build takes them as they are. Every write of the tracker's tables says when it begins
// (`begin_write`), so that one running beside it is known to have had company.
//
// The rows keep the snapshot's orders: executions by `started` descending, suites by `started`
// ascending, tests by record id, ties by record id, all compared with the engine's own value
// ordering of the stored values. Each row keeps its JSON text and each group of tests that
// changed since the last full read the text of its array, so a build writes again only what
// changed and then joins the pieces.
//
// Marks come from any thread. Builds (`refresh`, `to_json`) run one at a time, under the
// state's snapshot gate; `latest` takes the gate itself when it has to build.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/error.hpp"
#include "client/response.hpp"
#include "engine/sql/value/value.hpp"
#include "main/json.hpp"

namespace tracker {

namespace http {
class SendBudget;
}
class AppState;
struct ClientInfo;

class SnapshotStore {
  public:
    // One built snapshot, shared by whoever sends or answers it: the "status.update" push text,
    // which holds the snapshot and, inside that, the executions array.
    struct Built {
        std::shared_ptr<const std::string> push;
        size_t snapshot_at = 0, snapshot_size = 0;
        size_t executions_at = 0, executions_size = 0;

        std::string_view snapshot() const { return {push->data() + snapshot_at, snapshot_size}; }
        std::string_view executions() const {
            return {push->data() + executions_at, executions_size};
        }
    };
    struct Refreshed {
        std::shared_ptr<const Built> built;
        // False when the client could not run the read, or a table's read failed: `built` then
        // shows the rows kept from before, and the marks wait for the next build.
        bool complete = true;
        // The message of a table's read that failed (a damaged or failing store): no snapshot
        // stands for the store then, since one without the rows it could not read would pass
        // off damage as missing data.
        std::optional<std::string> failure;
    };

    // The snapshot kept is told to `sends`, when given, as the body it counts for none of its
    // holders.
    explicit SnapshotStore(std::shared_ptr<http::SendBudget> sends = nullptr);
    ~SnapshotStore();
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    // A write under way, from `begin_write` until its response is noted (or it is dropped).
    class Write {
      public:
        Write(Write&& o) noexcept : store_(std::exchange(o.store_, nullptr)), began_(o.began_) {}
        Write& operator=(Write&&) = delete;
        ~Write();

      private:
        friend class SnapshotStore;
        Write(SnapshotStore* store, uint64_t began) : store_(store), began_(began) {}
        SnapshotStore* store_;
        // The writes begun and tables marked before this one, itself included; 0 when another
        // was under way as it began.
        uint64_t began_;
    };
    // What the rows of a write's statements are: the records as stored after it (CREATE and
    // UPDATE give them back so), or only the ids of what it touched.
    enum class Rows { AsStored, IdsOnly };

    // Called before a write of the three tables is sent.
    Write begin_write();
    // Marks what a write touched, from its response: the records of the three tables that its
    // statements gave back. A statement that failed wrote nothing; a response that did not come
    // back, or rows that name no record, mark everything. Rows AsStored of a write that ran
    // alone are taken as they are.
    void note_write(const client::ClientResult<client::Response>& response, Write write,
                    Rows rows = Rows::IdsOnly);
    // Everything is read again at the next build.
    void mark_all();

    // Under the gate: brings the rows up to date with the marks and gives the snapshot with the
    // runners of `state`. Nothing is read or written when nothing was marked since the last
    // build and the runners are the same: the kept snapshot is current.
    boost::asio::awaitable<Refreshed> refresh(const AppState& state);
    // Under the gate: brings the rows up to date with the marks, as `refresh` does, and writes
    // no snapshot: for the start-up, whose cancel works from the rows before the first snapshot
    // is asked for. False when the client could not run the read or a table's read failed,
    // whose message `failure` then holds.
    boost::asio::awaitable<bool> prime(const AppState& state,
                                       std::optional<std::string>* failure = nullptr);

    // The record ids of the kept tests whose status is "running", by their suite_uid, each list
    // in record id order.
    using RunningTests = std::unordered_map<std::string, std::vector<engine::sql::Value>>;
    // Under the gate: the running tests of the kept rows, when these are the stored ones as far
    // as the store knows: the tests were read in full with none left out, and no mark or write
    // is under way since. Nothing otherwise.
    std::optional<RunningTests> running_tests() const;

    // Under the gate, after `refresh`: the snapshot of the kept rows as a JSON value.
    Json to_json(const std::vector<ClientInfo>& runners) const;

    // The current snapshot for a reader: the kept one when nothing changed since it was built;
    // otherwise built under the gate, where readers that come meanwhile wait and then share it.
    boost::asio::awaitable<Refreshed> latest(AppState& state);

    // How many builds read the database: one per refresh that had marks to read.
    uint64_t reads() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const std::shared_ptr<http::SendBudget> sends_;
};

}  // namespace tracker
