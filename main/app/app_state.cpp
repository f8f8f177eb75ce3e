#include "main/app/app_state.hpp"

#include <algorithm>

#include "main/app/broadcast.hpp"
#include "main/secret.hpp"

namespace tracker {

SocketLimits SocketLimits::for_descriptors(uint64_t descriptors) {
    // Half for connections, the other half for the store's files (a table file each, up to
    // NIMBRAL_ROCKSDB_MAX_OPEN_FILES, the logs) and the process's own. Of the connections, a
    // quarter for those without a token, to the end of their close (the runners yet to
    // authenticate among them, an eighth at most of the connections), and a quarter for
    // dashboards: at least half stays for the runners and the token's holders, whatever the
    // others do.
    SocketLimits limits;
    limits.connections = static_cast<size_t>(descriptors / 2);
    limits.unproven = limits.connections / 4;
    limits.dashboards = limits.connections / 4;
    limits.awaiting_auth = std::min(limits.awaiting_auth, limits.connections / 8);
    return limits;
}

AppState::AppState(std::string token_, client::Client db_, std::shared_ptr<Broadcast> tx_,
                   int64_t retention_, uint64_t refresh_, SocketLimits limits, size_t send_memory)
    : token(std::move(token_)),
      db(std::move(db_)),
      prepared(db),
      tx(std::move(tx_)),
      retention(retention_),
      refresh(refresh_),
      sends(std::make_shared<http::SendBudget>(send_memory)),
      snapshots(std::make_unique<SnapshotStore>(sends)),
      awaiting_auth(limits.awaiting_auth),
      dashboards(limits.dashboards) {}

uint64_t AppState::take_client_id() {
    std::lock_guard lock(id_mu_);
    return next_client_id_++;
}

void AppState::register_runner(uint64_t id) {
    std::lock_guard lock(clients_mu_);
    clients_.insert_or_assign(id, ClientInfo{});
}

void AppState::note_execution_start(uint64_t id, std::string host, std::string exec_name) {
    std::lock_guard lock(clients_mu_);
    clients_.insert_or_assign(id, ClientInfo{std::move(host), std::move(exec_name)});
}

void AppState::note_execution_end(uint64_t id) {
    std::lock_guard lock(clients_mu_);
    if (auto it = clients_.find(id); it != clients_.end()) it->second.exec_name.reset();
}

void AppState::unregister_runner(uint64_t id) {
    std::lock_guard lock(clients_mu_);
    clients_.erase(id);
}

std::vector<ClientInfo> AppState::list_runners() const {
    std::lock_guard lock(clients_mu_);
    std::vector<ClientInfo> out;
    out.reserve(clients_.size());
    for (const auto& [id, info] : clients_) out.push_back(info);
    return out;
}

bool AppState::token_matches(std::string_view presented) const {
    return secret_equals(presented, token);
}

}  // namespace tracker
