/*
 * Writes the clauses of queries and table definitions, and the SELECT statement that gathers many
 * of them, as debug text on a Sink. A clause that wraps one value becomes a tuple, one with
 * several named members becomes a record, and a variant takes its name from a table, with a lambda
 * adding the members of the alternative held. SELECT passes its clauses to field and leaves their
 * form to the overload for each type, so a change to a clause's dump also shows inside the
 * statements holding it. The sink is the only thing passed along, and fields come out in the order
 * of the calls.
 */
#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {
// The tables in this file all name variant alternatives by position, so they have to be reordered
// together with the variants they describe.
constexpr std::array<std::string_view, 2> kWithNames = {"NoIndex", "Index"};
constexpr std::array<std::string_view, 10> kDataNames = {
    "EmptyExpression",  "SetExpression",     "UnsetExpression",   "PatchExpression",
    "MergeExpression",  "ReplaceExpression", "ContentExpression", "SingleExpression",
    "ValuesExpression", "UpdateExpression"};
constexpr std::array<std::string_view, 6> kOutputNames = {"None",  "Null",   "Diff",
                                                          "After", "Before", "Fields"};
constexpr std::array<std::string_view, 3> kPermissionNames = {"None", "Full", "Specific"};
constexpr std::array<std::string_view, 3> kTableTypeNames = {"Any", "Normal", "Relation"};
}  // namespace

bool debug_fmt(Sink& s, const Values& v) {
    return TupleDump(s, "Values").field(v.items).finish();
}

bool debug_fmt(Sink& s, const Idioms& i) {
    return TupleDump(s, "Idioms").field(i.items).finish();
}

bool debug_fmt(Sink& s, const With& w) {
    // Only Index has something to add to its name, the list of index names, so the lambda takes
    // that type alone.
    return dump::variant_tuple(
        s, w.v, kWithNames, [](TupleDump& t, const With::Index& index) { t.field(index.names); });
}

bool debug_fmt(Sink& s, const Fetch& f) {
    return TupleDump(s, "Fetch").field(f.value).finish();
}

bool debug_fmt(Sink& s, const Fetchs& f) {
    return TupleDump(s, "Fetchs").field(f.items).finish();
}

bool debug_fmt(Sink& s, const Version& v) {
    return TupleDump(s, "Version").field(v.value).finish();
}

bool debug_fmt(Sink& s, const Timeout& t) {
    return TupleDump(s, "Timeout").field(t.duration).finish();
}

bool debug_fmt(Sink& s, const Explain& e) {
    // The flag is written whether or not it is set, which keeps a plain EXPLAIN distinct from a
    // statement with no explain clause.
    return TupleDump(s, "Explain").field(e.full).finish();
}

bool debug_fmt(Sink& s, const Tables& t) {
    return TupleDump(s, "Tables").field(t.items).finish();
}

// Every alternative but the empty one holds one member: assignments, idioms, rows or a value.
bool debug_fmt(Sink& s, const Data& d) {
    return dump::variant_tuple(s, d.v, kDataNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Assignments are recognised by member, so whichever alternatives have them share this
        // branch, while idioms and rows are picked by type. Whatever is left must have a value
        // member or the build fails, so a new alternative with another shape needs a branch before
        // the last one.
        if constexpr (requires { alt.assignments; })
            t.field(alt.assignments);
        else if constexpr (std::is_same_v<A, Data::UnsetExpression>)
            t.field(alt.idioms);
        else if constexpr (std::is_same_v<A, Data::ValuesExpression>)
            t.field(alt.rows);
        else
            t.field(alt.value);
    });
}

bool debug_fmt(Sink& s, const Output& o) {
    // Fields, the last of the six names, is the only output choice that carries members.
    return dump::variant_tuple(s, o.v, kOutputNames,
                               [](TupleDump& t, const Fields& f) { t.field(f); });
}

bool debug_fmt(Sink& s, const Permission& p) {
    return dump::variant_tuple(
        s, p.v, kPermissionNames,
        [](TupleDump& t, const Permission::Specific& x) { t.field(x.cond); });
}

bool debug_fmt(Sink& s, const Permissions& p) {
    // The member is called delete_ because delete is a keyword; the dump shows the plain word.
    return RecordDump(s, "Permissions")
        .field("select", p.select)
        .field("create", p.create)
        .field("update", p.update)
        .field("delete", p.delete_)
        .finish();
}

// The expiry is a bare time span, without the "Duration" of a duration value.
bool debug_fmt(Sink& s, const ChangeFeed& c) {
    // The span is written to a string of its own first, because field takes a finished value and
    // not a write in progress. This has to happen before the record is built from it.
    std::string expiry;
    dump::StringSink out(expiry);
    (void)dump::time_span(out, c.expiry.secs, c.expiry.nanos);
    // Raw puts the text in as it stands, where passing the string itself would dump it as a string
    // value.
    return RecordDump(s, "ChangeFeed")
        .field("expiry", dump::Raw{expiry})
        .field("store_diff", c.store_diff)
        .finish();
}

bool debug_fmt(Sink& s, const Relation& r) {
    return RecordDump(s, "Relation")
        .field("from", r.from)
        .field("to", r.to)
        .field("enforced", r.enforced)
        .finish();
}

bool debug_fmt(Sink& s, const TableType& t) {
    return dump::variant_tuple(s, t.v, kTableTypeNames,
                               [](TupleDump& d, const Relation& r) { d.field(r); });
}

bool debug_fmt(Sink& s, const SelectStatement& st) {
    // No clause is tested for presence, so the same seventeen fields appear for any SELECT, in
    // this order, and a clause that was not given still has its entry.
    return RecordDump(s, "SelectStatement")
        .field("expr", st.expr)
        .field("omit", st.omit)
        .field("only", st.only)
        .field("what", st.what)
        .field("with", st.with)
        .field("cond", st.cond)
        .field("split", st.split)
        .field("group", st.group)
        .field("order", st.order)
        .field("limit", st.limit)
        .field("start", st.start)
        .field("fetch", st.fetch)
        .field("version", st.version)
        .field("timeout", st.timeout)
        .field("parallel", st.parallel)
        .field("explain", st.explain)
        .field("tempfiles", st.tempfiles)
        .finish();
}

}  // namespace engine::sql
