// The dump of the capabilities in force: four switches and twelve allow and deny sets. The
// engine runs no scripts and no network functions and does not restrict RPC methods, HTTP
// routes or arbitrary queries; those members show the fixed values that describe it.
#include <array>
#include <string_view>
#include <utility>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/dump/dump_sql.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

// The experimental features by the names their dump gives them; one the table does not know
// shows its text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExperimentalNames = {{
    {kExperimentalRecordReferences, "RecordReferences"},
    {"graphql", "GraphQL"},
    {"bearer_access", "BearerAccess"},
    {"define_api", "DefineApi"},
}};

struct Experimental {
    const std::string& name;
};
bool debug_fmt(Sink& s, Experimental e) {
    for (const auto& [text, name] : kExperimentalNames)
        if (e.name == text) return s.write_str(name);
    return debug_fmt(s, e.name);
}

// The targets of an allow or deny set, each dumped through `proj`, in set form.
template <typename Range, typename Proj>
struct SetOf {
    const Range& items;
    Proj proj;
};
template <typename Range, typename Proj>
bool debug_fmt(Sink& s, const SetOf<Range, Proj>& x) {
    dump::SetDump set(s);
    for (const auto& item : x.items) set.entry(x.proj(item));
    return set.finish();
}

// An allow or deny set: None, Some around its targets, or All.
template <typename Range, typename Proj>
bool targets(Sink& s, bool all, bool none, const Range& items, Proj proj) {
    if (all) return s.write_str("All");
    if (none) return s.write_str("None");
    return TupleDump(s, "Some").field(SetOf<Range, Proj>{items, proj}).finish();
}

struct FuncSet {
    const FuncTargets& t;
};
bool debug_fmt(Sink& s, FuncSet f) {
    using Mode = FuncTargets::Mode;
    return targets(s, f.t.mode == Mode::All, f.t.mode == Mode::None, f.t.targets,
                   [](const FuncTarget& t) -> const FuncTarget& { return t; });
}

struct ExperimentalSet {
    const Targets& t;
};
bool debug_fmt(Sink& s, ExperimentalSet e) {
    return targets(s, e.t.all, e.t.list.empty(), e.t.list,
                   [](const std::string& name) { return Experimental{name}; });
}

}  // namespace

bool debug_fmt(Sink& s, const FuncTarget& t) {
    return TupleDump(s, "FuncTarget").field(t.family).field(t.name).finish();
}

bool debug_fmt(Sink& s, const Capabilities& c) {
    const dump::Raw none{"None"};
    const dump::Raw all{"All"};
    return RecordDump(s, "Capabilities")
        .field("scripting", false)
        .field("guest_access", c.guest_access_)
        .field("live_query_notifications", c.live_query_notifications_)
        .field("insecure_storable_closures", c.insecure_storable_closures_)
        .field("allow_funcs", FuncSet{c.allow_funcs_})
        .field("deny_funcs", FuncSet{c.deny_funcs_})
        .field("allow_net", none)
        .field("deny_net", none)
        .field("allow_rpc", all)
        .field("deny_rpc", none)
        .field("allow_http", all)
        .field("deny_http", none)
        .field("allow_experimental", ExperimentalSet{c.allow_experimental_})
        .field("deny_experimental", ExperimentalSet{c.deny_experimental_})
        .field("allow_arbitrary_query", all)
        .field("deny_arbitrary_query", none)
        .finish();
}

}  // namespace engine::sql
