#include "engine/kvs/rocksdb/log_sync_marks.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "engine/kvs/rocksdb/store_file_system.hpp"

namespace engine::kvs::rocksdb {
namespace {

constexpr std::string_view kSynced = "SYNCED-";
constexpr std::string_view kUnsynced = "UNSYNCED-";

std::optional<uint64_t> number_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::string mark_name(uint64_t from, bool synced) {
    std::string n = std::to_string(from);
    return std::string(synced ? kSynced : kUnsynced) +
           std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n;
}

// The setting the marks give the log numbered `log`.
bool synced_at(const std::map<uint64_t, bool>& from, uint64_t log) {
    auto it = from.upper_bound(log);
    return it != from.begin() && std::prev(it)->second;
}

}  // namespace

bool LogSyncMarks::note(std::string_view name) {
    std::optional<uint64_t> n = number_after(name, kSynced);
    const bool synced = n.has_value();
    if (!n) n = number_after(name, kUnsynced);
    if (!n) return false;
    // Both, which no start leaves: taken for the defaults, which refuse nothing they would serve.
    auto [it, fresh] = from.emplace(*n, synced);
    if (!fresh) it->second = it->second && synced;
    names.emplace(*n, name);
    return true;
}

bool LogSyncMarks::synced(uint64_t log) const {
    return synced_at(from, log);
}

::rocksdb::Status mark_start(::rocksdb::Env& env, const std::string& dir, const LogSyncMarks& marks,
                             const std::map<uint64_t, std::string>& logs, bool synced) {
    const uint64_t next = logs.empty() ? 1 : logs.rbegin()->first + 1;
    // Whether every log numbered `next` or above reads so already.
    bool holds = synced_at(marks.from, next) == synced;
    for (auto it = marks.from.upper_bound(next); it != marks.from.end(); ++it)
        holds = holds && it->second == synced;
    if (holds) return {};

    // The marks that cover no log there: past every log, or with none up to the next mark. Gone
    // in any part, they leave every log there read as before.
    std::map<uint64_t, bool> kept;
    std::vector<uint64_t> dropped;
    for (auto it = marks.from.begin(); it != marks.from.end(); ++it) {
        const auto following = std::next(it);
        const uint64_t end =
            following == marks.from.end() || following->first > next ? next : following->first;
        const auto log = logs.lower_bound(it->first);
        if (it->first >= next || log == logs.end() || log->first >= end)
            dropped.push_back(it->first);
        else
            kept.emplace(*it);
    }
    ::rocksdb::Status st;
    for (const auto& [n, name] : marks.names)
        if (std::find(dropped.begin(), dropped.end(), n) != dropped.end())
            if (st = env.DeleteFile(dir + "/" + name); !st.ok()) return st;
    if (!dropped.empty())
        if (st = sync_directory(env, dir); !st.ok()) return st;
    if (synced_at(kept, next) == synced) return {};
    std::unique_ptr<::rocksdb::WritableFile> file;
    st = env.NewWritableFile(dir + "/" + mark_name(next, synced), &file, ::rocksdb::EnvOptions());
    if (st.ok()) st = file->Close();
    if (st.ok()) st = sync_directory(env, dir);
    return st;
}

}  // namespace engine::kvs::rocksdb
