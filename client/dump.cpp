#include "client/dump.hpp"

#include <array>
#include <chrono>

#include "engine/sql/dump/dump_sql.hpp"

namespace client {

using engine::dump::MapDump;
using engine::dump::Raw;
using engine::dump::RecordDump;
using engine::dump::SetDump;
using engine::dump::Sink;
using engine::dump::TupleDump;

namespace {

constexpr std::array<std::string_view, 2> kFeatureNames = {"Backup", "LiveQueries"};
// The levels a configuration can ask for, named as the engine's levels are.
constexpr std::array<std::string_view, 2> kAuthNames = {"No", "Root"};

// A duration or interval as a bare time span (2s, 1.5ms), not as a Duration value.
struct Span {
    uint64_t secs;
    uint32_t nanos;
};
bool debug_fmt(Sink& s, Span t) {
    return engine::dump::time_span(s, t.secs, t.nanos);
}
std::optional<Span> span(const std::optional<engine::sql::Duration>& d) {
    if (!d) return std::nullopt;
    return Span{d->secs, d->nanos};
}
std::optional<Span> span(const std::optional<std::chrono::milliseconds>& ms) {
    if (!ms) return std::nullopt;
    const auto count = static_cast<uint64_t>(ms->count());
    return Span{count / 1000, static_cast<uint32_t>(count % 1000 * 1'000'000)};
}

struct PathDump {
    const std::filesystem::path& path;
};
bool debug_fmt(Sink& s, PathDump p) {
    return engine::dump::debug_fmt(s, p.path.string());
}
std::optional<PathDump> path(const std::optional<std::filesystem::path>& p) {
    if (!p) return std::nullopt;
    return PathDump{*p};
}

// The handle's router cell: Set(Router { .. }) once the router is in place, else Unset.
struct RouterCell {
    const ClientShared* shared;
};
bool debug_fmt(Sink& s, RouterCell c) {
    if (!c.shared || !c.shared->router) return s.write_str(kUnsetDump);
    return TupleDump(s, "Set").field(*c.shared->router).finish();
}

// The handle, from the state its clones share (a stream holds only that), under the name the
// client's users know it by.
struct Handle {
    const ClientShared* shared;
};
bool debug_fmt(Sink& s, Handle h) {
    return RecordDump(s, "Nimbral")
        .field("router", RouterCell{h.shared})
        .field("engine", Raw{kEngineDump})
        .finish();
}

struct FeatureSet {
    const std::vector<ExtraFeatures>& features;
};
bool debug_fmt(Sink& s, FeatureSet f) {
    return SetDump(s).entries(f.features).finish();
}

// A response's map from the statement's index to its entry, in index order.
template <typename M>
struct MapOf {
    const M& map;
};
template <typename M>
bool debug_fmt(Sink& s, MapOf<M> m) {
    MapDump out(s);
    for (const auto& [k, v] : m.map) out.entry(k, v);
    return out.finish();
}

}  // namespace

bool debug_fmt(Sink& s, const Config& c) {
    // The members this client carries without reading them show the value it always has: no
    // syntax-tree payloads, no TLS, no WebSocket settings.
    const std::optional<Raw> no_tls;
    return RecordDump(s, "Config")
        .field("strict", c.strict)
        .field("ast_payload", false)
        .field("query_timeout", span(c.query_timeout))
        .field("transaction_timeout", span(c.transaction_timeout))
        .field("tls_config", no_tls)
        .field("auth", Raw{kAuthNames[static_cast<size_t>(c.auth)]})
        .field("username", c.username)
        .withheld("password")
        .field("capabilities", c.capabilities)
        .field("websocket", Raw{kWebsocketDump})
        .field("temporary_directory", path(c.temporary_directory))
        .field("node_membership_refresh_interval", span(c.node_membership_refresh_interval))
        .field("node_membership_check_interval", span(c.node_membership_check_interval))
        .field("node_membership_cleanup_interval", span(c.node_membership_cleanup_interval))
        .field("changefeed_gc_interval", span(c.changefeed_gc_interval))
        .finish();
}

bool debug_fmt(Sink& s, ExtraFeatures f) {
    return engine::dump::unit_name(s, kFeatureNames, f);
}

bool debug_fmt(Sink& s, const Router& r) {
    return RecordDump(s, "Router")
        .field("sender", Raw{kSenderDump})
        .field("config", r.config_)
        .field("last_id", r.last_id_.load(std::memory_order_relaxed))
        .field("features", FeatureSet{r.features_})
        .finish();
}

bool debug_fmt(Sink& s, const Client& c) {
    return debug_fmt(s, Handle{c.shared().get()});
}

bool debug_fmt(Sink& s, const Stats& st) {
    return RecordDump(s, "Stats").field("execution_time", span(st.execution_time)).finish();
}

bool debug_fmt(Sink& s, const Stream& st) {
    const std::optional<Raw> rx = st.rx_ ? std::optional<Raw>(Raw{kReceiverDump}) : std::nullopt;
    return RecordDump(s, "Stream")
        .field("client", Handle{st.client_.get()})
        .field("id", st.id_)
        .field("rx", rx)
        .field("response_type", Raw{kResponseTypeDump})
        .finish();
}

bool debug_fmt(Sink& s, const std::shared_ptr<Stream>& st) {
    if (!st) return s.write_str("None");
    return debug_fmt(s, *st);
}

bool debug_fmt(Sink& s, const Response& r) {
    return RecordDump(s, "Response")
        .field("results", MapOf<decltype(r.results)>{r.results})
        .field("live_queries", MapOf<decltype(r.live_queries)>{r.live_queries})
        .finish();
}

}  // namespace client
