#include <array>
#include <string>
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

constexpr std::array<std::string_view, 31> kStatementNames = {
    "Value",  "Analyze", "Begin",   "Break",   "Continue", "Cancel", "Commit", "Create",
    "Define", "Delete",  "Foreach", "Ifelse",  "Info",     "Insert", "Kill",   "Live",
    "Option", "Output",  "Relate",  "Remove",  "Select",   "Set",    "Show",   "Sleep",
    "Update", "Throw",   "Use",     "Rebuild", "Upsert",   "Alter",  "Access"};
constexpr std::array<std::string_view, 19> kEntryNames = {
    "Value",    "Set",     "Ifelse",  "Select", "Create", "Update", "Delete",
    "Relate",   "Insert",  "Output",  "Define", "Remove", "Throw",  "Break",
    "Continue", "Foreach", "Rebuild", "Upsert", "Alter"};
constexpr std::array<std::string_view, 14> kSubqueryNames = {
    "Value",  "Ifelse", "Output", "Select", "Create",  "Update", "Delete",
    "Relate", "Insert", "Define", "Remove", "Rebuild", "Upsert", "Alter"};

// The position of `T` among the statement variants: its record is named after that variant.
template <typename T, typename V>
struct IndexIn;
template <typename T, typename... Ts>
struct IndexIn<T, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        constexpr bool hits[] = {std::is_same_v<T, Ts>...};
        for (size_t i = 0; i < sizeof...(Ts); ++i)
            if (hits[i]) return i;
        return sizeof...(Ts);
    }();
};

template <typename T>
std::string record_name() {
    constexpr size_t i = IndexIn<T, Statement::Variant>::value;
    static_assert(i < kStatementNames.size());
    return std::string(kStatementNames[i]) + "Statement";
}

// A statement's record, dumped through `record` below.
template <typename T>
struct Rec {
    const T& r;
};

struct ValuePairs {
    const std::vector<std::pair<Value, Value>>& pairs;
};
bool debug_fmt(Sink& s, ValuePairs p) {
    return dump::ListDump(s).entries(p.pairs).finish();
}

bool record(Sink& s, const Value& v) {
    return debug_fmt(s, v);
}
bool record(Sink& s, const IfelseStatement& r) {
    return RecordDump(s, "IfelseStatement")
        .field("exprs", ValuePairs{r.exprs})
        .field("close", r.close)
        .finish();
}
bool record(Sink& s, const ForeachStatement& r) {
    return RecordDump(s, "ForeachStatement")
        .field("param", r.param)
        .field("range", r.range)
        .field("block", r.block)
        .finish();
}
bool record(Sink& s, const SelectStatement& r) {
    return debug_fmt(s, r);
}
bool record(Sink& s, const DefineStatement& r) {
    return debug_fmt(s, r);
}
bool record(Sink& s, const RemoveStatement& r) {
    return debug_fmt(s, r);
}
bool record(Sink& s, const SleepStatement& r) {
    return RecordDump(s, "SleepStatement").field("duration", r.duration).finish();
}
template <typename T>
bool record(Sink& s, const T&) {
    const std::string name = record_name<T>();
    if constexpr (std::is_empty_v<T>)
        return s.write_str(name);
    else
        return RecordDump(s, name).finish_non_exhaustive();
}

template <typename T>
bool debug_fmt(Sink& s, Rec<T> r) {
    return record(s, r.r);
}

template <typename Variant, size_t N>
bool statement_variant(Sink& s, const Variant& v, const std::array<std::string_view, N>& names) {
    static_assert(std::variant_size_v<Variant> == N);
    return std::visit(
        [&](const auto& alt) {
            return TupleDump(s, names[v.index()])
                .field(Rec<std::remove_cvref_t<decltype(alt)>>{alt})
                .finish();
        },
        v);
}

}  // namespace

bool debug_fmt(Sink& s, const Block& b) {
    return TupleDump(s, "Block").field(b.entries).finish();
}

bool debug_fmt(Sink& s, const Entry& e) {
    return statement_variant(s, e.v, kEntryNames);
}

bool debug_fmt(Sink& s, const Subquery& q) {
    return statement_variant(s, q.v, kSubqueryNames);
}

bool debug_fmt(Sink& s, const Statement& st) {
    return statement_variant(s, st.v, kStatementNames);
}

}  // namespace engine::sql
