/*
 * Dumps whole statements and the unions that hold them. Statement, Entry and Subquery go through
 * statement_variant, which writes the alternative's name around the record it holds, and field()
 * then picks that record's own overload. Most records list their members by name in a fixed order,
 * while those without members write just their type name. Show and Info also have unions of their
 * own, dumped with positional fields.
 */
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

// These three tables overlap but cannot be shared, since each follows the order of its own
// variant: "Set" is at index 21 here, at index 1 in kEntryNames and not in kSubqueryNames at all.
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
constexpr std::array<std::string_view, 2> kShowSinceNames = {"Timestamp", "Versionstamp"};
constexpr std::array<std::string_view, 6> kInfoNames = {"Root", "Ns", "Db", "Tb", "User", "Index"};

// Every variant holds one record, also the records without fields: Begin(BeginStatement).
template <typename Variant, size_t N>
bool statement_variant(Sink& s, const Variant& v, const std::array<std::string_view, N>& names) {
    // Stops the build when an alternative is added without resizing the table. It compares sizes
    // only, so names in the wrong order still compile and label the wrong statement.
    static_assert(std::variant_size_v<Variant> == N);
    // The visitor sees the alternative but not its position, so the name is looked up with the
    // index of the variant itself. With index 2 in kStatementNames the result is
    // Begin(BeginStatement).
    return std::visit(
        [&](const auto& alt) { return TupleDump(s, names[v.index()]).field(alt).finish(); }, v);
}

}  // namespace

// Entries are dumped through the Entry overload below, and records such as ForeachStatement hold a
// block again, so nested blocks recurse through here.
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

// No members to show, so the type name is written as a bare word without parentheses or braces.
// The parameter is unnamed because nothing is read from it; its type alone selects the overload.
bool debug_fmt(Sink& s, const BeginStatement&) {
    return s.write_str("BeginStatement");
}

bool debug_fmt(Sink& s, const CancelStatement&) {
    return s.write_str("CancelStatement");
}

bool debug_fmt(Sink& s, const CommitStatement&) {
    return s.write_str("CommitStatement");
}

bool debug_fmt(Sink& s, const BreakStatement&) {
    return s.write_str("BreakStatement");
}

bool debug_fmt(Sink& s, const ContinueStatement&) {
    return s.write_str("ContinueStatement");
}

bool debug_fmt(Sink& s, const IfelseStatement& r) {
    return RecordDump(s, "IfelseStatement")
        .field("exprs", r.exprs)
        .field("close", r.close)
        .finish();
}

bool debug_fmt(Sink& s, const ForeachStatement& r) {
    return RecordDump(s, "ForeachStatement")
        .field("param", r.param)
        .field("range", r.range)
        .field("block", r.block)
        .finish();
}

bool debug_fmt(Sink& s, const SleepStatement& r) {
    return RecordDump(s, "SleepStatement").field("duration", r.duration).finish();
}

// LET: the name is plain text, not an identifier.
bool debug_fmt(Sink& s, const SetStatement& r) {
    // The name goes to field() without IdentDump, unlike the name in OptionStatement, so it is not
    // marked as an Ident.
    return RecordDump(s, "SetStatement")
        .field("name", r.name)
        .field("what", r.what)
        .field("kind", r.kind)
        .finish();
}

bool debug_fmt(Sink& s, const OutputStatement& r) {
    return RecordDump(s, "OutputStatement").field("what", r.what).field("fetch", r.fetch).finish();
}

bool debug_fmt(Sink& s, const ThrowStatement& r) {
    return RecordDump(s, "ThrowStatement").field("error", r.error).finish();
}

bool debug_fmt(Sink& s, const UseStatement& r) {
    return RecordDump(s, "UseStatement").field("ns", r.ns).field("db", r.db).finish();
}

bool debug_fmt(Sink& s, const OptionStatement& r) {
    // The name is stored as plain text, and the wrapper is what makes the dump show it as
    // Ident("...").
    return RecordDump(s, "OptionStatement")
        .field("name", IdentDump{r.name})
        .field("what", r.what)
        .finish();
}

bool debug_fmt(Sink& s, const KillStatement& r) {
    return RecordDump(s, "KillStatement").field("id", r.id).finish();
}

bool debug_fmt(Sink& s, const LiveStatement& r) {
    // All eight members are written, whether or not the statement has set them, in a fixed order.
    return RecordDump(s, "LiveStatement")
        .field("id", r.id)
        .field("node", r.node)
        .field("expr", r.expr)
        .field("what", r.what)
        .field("cond", r.cond)
        .field("fetch", r.fetch)
        .field("auth", r.auth)
        .field("session", r.session)
        .finish();
}

bool debug_fmt(Sink& s, const ShowSince& r) {
    return dump::variant_tuple(s, r.v, kShowSinceNames, [](TupleDump& t, const auto& alt) {
        // Each alternative keeps its payload under a different member name, at or stamp, so the
        // choice has to be made at compile time for both to build.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, ShowSince::Timestamp>)
            t.field(alt.at);
        else
            t.field(alt.stamp);
    });
}

bool debug_fmt(Sink& s, const ShowStatement& r) {
    return RecordDump(s, "ShowStatement")
        .field("table", r.table)
        .field("since", r.since)
        .field("limit", r.limit)
        .finish();
}

// Each variant keeps the STRUCTURE flag where it declares it.
bool debug_fmt(Sink& s, const InfoStatement& r) {
    return dump::variant_tuple(s, r.v, kInfoNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // The fields have no names, so their order is the only guide for a reader: Index writes
        // the index before the table, while AnalyzeStatement below writes the table before the
        // index. The last branch serves Root and Ns, which write the flag alone.
        if constexpr (std::is_same_v<A, InfoStatement::Tb>)
            t.field(IdentDump{alt.table}).field(alt.structured).field(alt.version);
        else if constexpr (std::is_same_v<A, InfoStatement::User>)
            t.field(IdentDump{alt.user}).field(alt.base).field(alt.structured);
        else if constexpr (std::is_same_v<A, InfoStatement::Index>)
            t.field(IdentDump{alt.index}).field(IdentDump{alt.table}).field(alt.structured);
        else if constexpr (std::is_same_v<A, InfoStatement::Db>)
            t.field(alt.structured).field(alt.version);
        else
            t.field(alt.structured);
    });
}

bool debug_fmt(Sink& s, const AnalyzeStatement& r) {
    // Expects the Idx alternative; std::get throws std::bad_variant_access for any other, so a
    // second alternative would need a visit here.
    const auto& idx = std::get<AnalyzeStatement::Idx>(r.v);
    // Writes the alternative's name rather than AnalyzeStatement, so inside a Statement the dump
    // reads Analyze(Idx(...)).
    return TupleDump(s, "Idx").field(IdentDump{idx.table}).field(IdentDump{idx.index}).finish();
}

}  // namespace engine::sql
