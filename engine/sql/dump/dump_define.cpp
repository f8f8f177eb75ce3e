#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

constexpr std::array<std::string_view, 14> kDefineNames = {
    "Namespace", "Database", "Function", "Analyzer", "Param",  "Table",  "Event",
    "Field",     "Index",    "User",     "Model",    "Access", "Config", "Api"};
constexpr std::array<std::string_view, 12> kRemoveNames = {
    "Namespace", "Database", "Function", "Analyzer", "Access", "Param",
    "Table",     "Event",    "Field",    "Index",    "User",   "Model"};
constexpr std::array<std::string_view, 4> kBaseNames = {"Root", "Ns", "Db", "Sc"};

struct Idents {
    const std::vector<Ident>& names;
};
bool debug_fmt(Sink& s, Idents i) {
    dump::ListDump list(s);
    for (const Ident& n : i.names) list.entry(IdentDump{n});
    return list.finish();
}

struct OptionalStrand {
    const std::optional<Strand>& text;
};
bool debug_fmt(Sink& s, OptionalStrand o) {
    if (!o.text) return s.write_str("None");
    return TupleDump(s, "Some").field(StrandDump{*o.text}).finish();
}

// A definition whose members have no dump yet: its record name and the left-out marker.
template <typename T>
struct Definition {
    const T& d;
};
template <typename T>
bool debug_fmt(Sink& s, Definition<T> d) {
    if constexpr (std::is_same_v<T, DefineUserStatement>) {
        return debug_fmt(s, d.d);
    } else {
        static constexpr size_t kIndex = [] {
            constexpr bool hits[] = {std::is_same_v<T, DefineNamespaceStatement>,
                                     std::is_same_v<T, DefineDatabaseStatement>,
                                     std::is_same_v<T, DefineFunctionStatement>,
                                     std::is_same_v<T, DefineAnalyzerStatement>,
                                     std::is_same_v<T, DefineParamStatement>,
                                     std::is_same_v<T, DefineTableStatement>,
                                     std::is_same_v<T, DefineEventStatement>,
                                     std::is_same_v<T, DefineFieldStatement>,
                                     std::is_same_v<T, DefineIndexStatement>,
                                     std::is_same_v<T, DefineUserStatement>,
                                     std::is_same_v<T, DefineModelStatement>,
                                     std::is_same_v<T, DefineAccessStatement>,
                                     std::is_same_v<T, DefineConfigStatement>,
                                     std::is_same_v<T, DefineApiStatement>};
            for (size_t i = 0; i < std::size(hits); ++i)
                if (hits[i]) return i;
            return std::size(hits);
        }();
        const std::string name = "Define" + std::string(kDefineNames[kIndex]) + "Statement";
        return RecordDump(s, name).finish_non_exhaustive();
    }
}

// Every REMOVE record: the name, then whichever of the level, the table and the version the
// kind has, then IF EXISTS and, for what can be expunged, EXPUNGE.
template <typename R>
bool remove_record(Sink& s, std::string_view kind, const R& r) {
    const std::string name = "Remove" + std::string(kind) + "Statement";
    RecordDump d(s, name);
    if constexpr (std::is_same_v<R, RemoveFieldStatement>)
        d.field("name", r.name);
    else
        d.field("name", IdentDump{r.name});
    if constexpr (requires { r.base; }) d.field("base", r.base);
    if constexpr (requires { r.what; }) d.field("what", IdentDump{r.what});
    if constexpr (requires { r.version; }) d.field("version", r.version);
    d.field("if_exists", r.if_exists);
    if constexpr (requires { r.expunge; }) d.field("expunge", r.expunge);
    return d.finish();
}

template <typename R>
struct RemoveRecord {
    std::string_view kind;
    const R& r;
};
template <typename R>
bool debug_fmt(Sink& s, RemoveRecord<R> r) {
    return remove_record(s, r.kind, r.r);
}

}  // namespace

bool debug_fmt(Sink& s, const RemoveStatement& r) {
    return std::visit(
        [&](const auto& alt) {
            const std::string_view kind = kRemoveNames[r.v.index()];
            return TupleDump(s, kind)
                .field(RemoveRecord<std::remove_cvref_t<decltype(alt)>>{kind, alt})
                .finish();
        },
        r.v);
}

bool debug_fmt(Sink& s, const Base& b) {
    return dump::variant_tuple(
        s, b.v, kBaseNames, [](TupleDump& t, const Base::Sc& sc) { t.field(IdentDump{sc.name}); });
}

bool debug_fmt(Sink& s, const UserDuration& d) {
    return RecordDump(s, "UserDuration")
        .field("token", d.token)
        .field("session", d.session)
        .finish();
}

bool debug_fmt(Sink& s, const DefineStatement& d) {
    return std::visit(
        [&](const auto& alt) {
            return TupleDump(s, kDefineNames[d.v.index()])
                .field(Definition<std::remove_cvref_t<decltype(alt)>>{alt})
                .finish();
        },
        d.v);
}

// The password hash, the generated key and any password text not hashed yet stay out.
bool debug_fmt(Sink& s, const DefineUserStatement& d) {
    return RecordDump(s, "DefineUserStatement")
        .field("name", IdentDump{d.name})
        .field("base", d.base)
        .field("roles", Idents{d.roles})
        .field("duration", d.duration)
        .field("comment", OptionalStrand{d.comment})
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish_non_exhaustive();
}

}  // namespace engine::sql
