#pragma once
// The one piece of state that the tracker's handlers, socket loops and tasks share. Built once
// at start-up and held by reference count until the process ends. The settings, the database
// client and the broadcast never change; the runner registry and its id counter change, each
// under its own lock, held for one map or counter update only (never across I/O, an engine
// call or a broadcast, and never both at once), so a plain mutex never makes a task wait on
// anything slow.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/client.hpp"
#include "main/app/keyed_gate.hpp"
#include "main/app/prepared_queries.hpp"
#include "main/app/snapshot_gate.hpp"
#include "main/app/snapshot_store.hpp"
#include "main/send_budget.hpp"
#include "main/socket_slots.hpp"

namespace tracker {

class Broadcast;

// What the registry knows of one connected runner.
struct ClientInfo {
    // The host named in the runner's last "execution.start"; "unknown" before that.
    std::string host = "unknown";
    // The name of its running execution; none while it runs none.
    std::optional<std::string> exec_name;
};

// How many sockets of each kind may be open at once, so that the store always finds the
// descriptors for its files, and the token's holders and runners a connection.
struct SocketLimits {
    // Every connection, of whatever kind.
    size_t connections = 4096;
    // Connections that have shown no token yet, to the end of their close: plain requests, and
    // upgrades but a dashboard's, a runner's until its token is accepted (see
    // http::ConnectionShares).
    size_t unproven = 1024;
    // Runner sockets that have not presented the token yet: what such a peer may cost is this
    // many small sockets, whatever it sends.
    size_t awaiting_auth = 256;
    // Dashboard sockets, which stay open as long as their page does.
    size_t dashboards = 512;

    // The share of `descriptors`, the most the process may hold, that each kind may take.
    static SocketLimits for_descriptors(uint64_t descriptors);
};

class AppState {
  public:
    AppState(std::string token, client::Client db, std::shared_ptr<Broadcast> tx, int64_t retention,
             uint64_t refresh, SocketLimits limits = {},
             size_t send_memory = http::kSendMemoryDefault);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The shared token runners authenticate with and "/query" and "/api/stats" callers present.
    const std::string token;
    // The embedded database client, namespace and database selected.
    const client::Client db;
    // The tracker's own queries on `db`, parsed once.
    const PreparedQueries prepared;
    // The snapshot broadcast to every dashboard socket.
    const std::shared_ptr<Broadcast> tx;
    // Days after which executions are purged.
    const int64_t retention;
    // Heartbeat interval, in seconds, told to runners.
    const uint64_t refresh;
    // What answers and pushes not yet taken by clients that have not shown the token may hold
    // (see http::SendBudget); shared with the HTTP server.
    const std::shared_ptr<http::SendBudget> sends;
    // One snapshot built at a time.
    SnapshotGate snapshot_gate;
    // One runner action at a time on each row ("execution:<uid>", "suite:<uid>", ...): the
    // tracker's own writes to one row then never race each other to a refused commit.
    KeyedGate row_turns;
    // The snapshot's rows, kept up to date by the marks of every write.
    const std::unique_ptr<SnapshotStore> snapshots;
    // The places of runner sockets until they have authenticated, and of dashboard sockets.
    SocketSlots awaiting_auth;
    SocketSlots dashboards;

    // The next runner connection's id: 1, 2, ...; never reused.
    uint64_t take_client_id();
    // Inserts `id` with host "unknown" and no execution, replacing any entry.
    void register_runner(uint64_t id);
    // Sets the entry of `id` to the host and execution name, inserting it when missing.
    void note_execution_start(uint64_t id, std::string host, std::string exec_name);
    // Clears the execution name of `id`, when present, keeping its host.
    void note_execution_end(uint64_t id);
    void unregister_runner(uint64_t id);
    // A copy of every entry, in the map's order.
    std::vector<ClientInfo> list_runners() const;

    // Whether `presented` is the token, byte for byte, compared in constant time.
    bool token_matches(std::string_view presented) const;

  private:
    mutable std::mutex clients_mu_;
    std::unordered_map<uint64_t, ClientInfo> clients_;
    std::mutex id_mu_;
    uint64_t next_client_id_ = 1;
};

}  // namespace tracker
