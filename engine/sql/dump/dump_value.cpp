/*
 * Writes the debug text of SQL values, and of the syntax nodes they can hold, into a Sink as
 * nested named groups. A debug_fmt overload opens a TupleDump or RecordDump, adds its members in
 * output order and returns what finish gives; the leaf cases write their text directly. Members
 * are formatted by overloads of their own, so dumping a Value descends through the whole tree, as
 * in Number(Int(5)). The wrapper structs exist to select another layout for a type by overload.
 * The name tables and these overloads are tied by position, so an enum or variant and its table
 * must change together.
 */
#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

// Wrapping a name in IdentDump is what puts the Ident layer around it: a Param named x comes out
// as Param(Ident(..)), while a Table passes its name directly and gets no such layer.
bool debug_fmt(Sink& s, IdentDump ident) {
    return TupleDump(s, "Ident").field(ident.name).finish();
}

bool debug_fmt(Sink& s, StrandDump strand) {
    return TupleDump(s, "Strand").field(strand.text).finish();
}

namespace {

// Names are matched to the alternatives of Value's variant by position, so a new alternative needs
// its name in the same place. The declared size catches a surplus name at compile time, but a
// shortage only leaves blank entries at the end.
constexpr std::array<std::string_view, 31> kValueNames = {
    "None",     "Null",     "Bool",       "Number", "Strand", "Duration", "Datetime", "Uuid",
    "Array",    "Object",   "Geometry",   "Bytes",  "Thing",  "Param",    "Idiom",    "Table",
    "Mock",     "Regex",    "Cast",       "Block",  "Range",  "Edges",    "Future",   "Constant",
    "Function", "Subquery", "Expression", "Query",  "Model",  "Closure",  "Refs"};

// Indexed by the numeric value of Constant: 0 gives MathE and 21 gives TimeEpoch. If
// kConstantCount grows without a name here, the last entries are blank and that constant prints as
// nothing.
constexpr std::array<std::string_view, kConstantCount> kConstantNames = {
    "MathE",       "MathFrac1Pi", "MathFrac1Sqrt2", "MathFrac2Pi", "MathFrac2SqrtPi",
    "MathFracPi2", "MathFracPi3", "MathFracPi4",    "MathFracPi6", "MathFracPi8",
    "MathInf",     "MathLn10",    "MathLn2",        "MathLog102",  "MathLog10E",
    "MathLog210",  "MathLog2E",   "MathNegInf",     "MathPi",      "MathSqrt2",
    "MathTau",     "TimeEpoch",   "TimeMin",        "TimeMax",     "DurationMax"};

// Same order as the alternatives of Id::v; a key still to be generated nests the generator's name,
// as in Generate(Rand).
constexpr std::array<std::string_view, 7> kIdNames = {"Number", "String",   "Uuid", "Array",
                                                      "Object", "Generate", "Range"};
constexpr std::array<std::string_view, 3> kGenNames = {"Rand", "Ulid", "Uuid"};
constexpr std::array<std::string_view, 2> kMockNames = {"Count", "Range"};

// The statements of a query: a record of its own around their list.
struct StatementsDump {
    // A reference, so the wrapper must not outlive the query it was built from; here it lasts for
    // one formatting expression.
    const std::vector<Statement>& items;
};
bool debug_fmt(Sink& s, StatementsDump st) {
    return TupleDump(s, "Statements").field(st.items).finish();
}

template <typename T>
bool bound(Sink& s, const Bound<T>& b) {
    // The value is dereferenced only for the two kinds that carry one. Unbounded leaves the switch
    // and is written as a bare word, without touching the value.
    switch (b.kind) {
        case Bound<T>::Kind::Included:
            return TupleDump(s, "Included").field(*b.value).finish();
        case Bound<T>::Kind::Excluded:
            return TupleDump(s, "Excluded").field(*b.value).finish();
        case Bound<T>::Kind::Unbounded:
            break;
    }
    return s.write_str("Unbounded");
}

// A one-member record around a text: Script("...").
struct TupleDumpText {
    std::string_view name;
    // Borrowed from the node being dumped, like the name, so an instance is meant to be used up
    // within the expression that makes it.
    const std::string& text;
};
bool debug_fmt(Sink& s, TupleDumpText t) {
    return TupleDump(s, t.name).field(t.text).finish();
}

}  // namespace

bool debug_fmt(Sink& s, const Value& v) {
    // A Strand alternative is wrapped in StrandDump, which adds a second layer:
    // Strand(Strand(..)). The other alternatives go to their own overloads unchanged.
    return dump::variant_tuple(s, v.variant(), kValueNames, [](TupleDump& t, const auto& alt) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, Strand>)
            t.field(StrandDump{alt});
        else
            t.field(alt);
    });
}

bool debug_fmt(Sink& s, const Number& n) {
    // Float is what remains after the integer and decimal tests, so float_value is read only when
    // both have failed.
    if (n.is_int()) return TupleDump(s, "Int").field(n.int_value()).finish();
    if (n.is_decimal()) {
        const std::string text = n.decimal_value().to_string();
        // Passed as Raw and not as a string, so the digits are treated as ready-made output and
        // not as a text member.
        return TupleDump(s, "Decimal").field(dump::Raw{text}).finish();
    }
    return TupleDump(s, "Float").field(n.float_value()).finish();
}

bool debug_fmt(Sink& s, const Duration& d) {
    std::string text;
    // The span is first rendered into a local string, then placed inside the Duration group as one
    // Raw member. The result of that inner write is dropped; the caller gets the result of writing
    // to its own sink.
    dump::StringSink out(text);
    (void)dump::time_span(out, d.secs, d.nanos);
    return TupleDump(s, "Duration").field(dump::Raw{text}).finish();
}

bool debug_fmt(Sink& s, const Datetime& d) {
    std::string text;
    dump::StringSink out(text);
    // The calendar date is worked out once for year, month and day; the time of day is read from
    // the datetime itself.
    const CivilDate date = d.date();
    (void)dump::time_stamp(out, date.year, date.month, date.day, d.hour(), d.minute(), d.second(),
                           d.nanos());
    return TupleDump(s, "Datetime").field(dump::Raw{text}).finish();
}

// Writes the digits alone, for places where the Uuid(..) group of the next overload is not wanted.
bool debug_fmt(Sink& s, BareUuid u) {
    return dump::uuid(s, u.u.bytes);
}

bool debug_fmt(Sink& s, const Uuid& u) {
    std::string text;
    dump::StringSink out(text);
    (void)dump::uuid(out, u.bytes);
    return TupleDump(s, "Uuid").field(dump::Raw{text}).finish();
}

namespace {
// Gives the byte vector a type of its own, so that it is written by dump::bytes and not as an
// ordinary list of numbers.
struct ByteList {
    const std::vector<uint8_t>& data;
};
bool debug_fmt(Sink& s, ByteList b) {
    return dump::bytes(s, b.data);
}
}  // namespace

bool debug_fmt(Sink& s, const Bytes& b) {
    return TupleDump(s, "Bytes").field(ByteList{b.data}).finish();
}

bool debug_fmt(Sink& s, const Array& a) {
    return TupleDump(s, "Array").field(a.items).finish();
}

bool debug_fmt(Sink& s, const Object& o) {
    return TupleDump(s, "Object").field(EntriesDump<Value>{o.entries}).finish();
}

bool debug_fmt(Sink& s, Constant c) {
    // The index is not checked, so the constant's numeric value must be below kConstantCount.
    return s.write_str(kConstantNames[static_cast<size_t>(c)]);
}

bool debug_fmt(Sink& s, const Thing& t) {
    return RecordDump(s, "Thing").field("tb", t.tb).field("id", t.id).finish();
}

bool debug_fmt(Sink& s, const Id& id) {
    return dump::variant_tuple(s, id.v, kIdNames,
                               [](TupleDump& t, const auto& alt) { t.field(alt); });
}

bool debug_fmt(Sink& s, Gen g) {
    return s.write_str(kGenNames[static_cast<size_t>(g)]);
}

bool debug_fmt(Sink& s, const IdRange& r) {
    return RecordDump(s, "IdRange").field("beg", r.beg).field("end", r.end).finish();
}

// This and the next overload give the shared template the debug_fmt name, for the bounds of
// IdRange and Range.
bool debug_fmt(Sink& s, const Bound<Id>& b) {
    return bound(s, b);
}

bool debug_fmt(Sink& s, const Bound<Value>& b) {
    return bound(s, b);
}

bool debug_fmt(Sink& s, const Table& t) {
    return TupleDump(s, "Table").field(t.name).finish();
}

bool debug_fmt(Sink& s, const Param& p) {
    return TupleDump(s, "Param").field(IdentDump{p.name}).finish();
}

bool debug_fmt(Sink& s, const Range& r) {
    return RecordDump(s, "Range").field("beg", r.beg).field("end", r.end).finish();
}

// A regular-expression literal, every "/" of the pattern escaped; the same in both forms.
bool debug_fmt(Sink& s, const Regex& r) {
    std::string text = "/";
    for (const char c : r.source()) {
        // Only the slash gets a backslash; other characters are copied as they are. The pattern
        // a/b becomes /a\/b/.
        if (c == '/') text += '\\';
        text += c;
    }
    text += '/';
    return s.write_str(text);
}

bool debug_fmt(Sink& s, const Query& q) {
    return TupleDump(s, "Query").field(StatementsDump{q.statements}).finish();
}

bool debug_fmt(Sink& s, const Refs& r) {
    return TupleDump(s, "Refs").field(r.entries).finish();
}

bool debug_fmt(Sink& s, const RefsEntry& r) {
    return TupleDump(s, "").field(r.table).field(r.field).finish();
}

bool debug_fmt(Sink& s, const Mock& m) {
    return dump::variant_tuple(s, m.v, kMockNames, [](TupleDump& t, const auto& alt) {
        // Count holds a table and a number; any other alternative is read as a table with first
        // and last, so one lacking those members would not compile.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, Mock::Count>)
            t.field(alt.table).field(alt.count);
        else
            t.field(alt.table).field(alt.first).field(alt.last);
    });
}

bool debug_fmt(Sink& s, const Edges& e) {
    return RecordDump(s, "Edges")
        .field("dir", e.dir)
        .field("from", e.from)
        .field("what", e.what)
        .finish();
}

bool debug_fmt(Sink& s, const Cast& c) {
    return TupleDump(s, "Cast").field(c.kind).field(c.value).finish();
}

bool debug_fmt(Sink& s, const Future& f) {
    return TupleDump(s, "Future").field(f.block).finish();
}

namespace {
constexpr std::array<std::string_view, 2> kExpressionNames = {"Unary", "Binary"};
constexpr std::array<std::string_view, 4> kFunctionNames = {"Normal", "Custom", "Script",
                                                            "Anonymous"};

}  // namespace

bool debug_fmt(Sink& s, const std::vector<std::pair<Ident, Kind>>& args) {
    dump::ListDump list(s);
    // The pair is rebuilt to show the name as an Ident, and holds the kind by reference so that it
    // is not copied.
    for (const auto& [name, kind] : args)
        list.entry(std::pair<IdentDump, const Kind&>{IdentDump{name}, kind});
    return list.finish();
}

bool debug_fmt(Sink& s, const Expression& e) {
    if (const auto* u = std::get_if<Expression::Unary>(&e.v))
        return RecordDump(s, kExpressionNames[0]).field("o", u->o).field("v", u->v).finish();
    // With Unary ruled out, std::get expects Binary and throws on any other alternative. The names
    // are picked by fixed index here, so reordering kExpressionNames would swap the labels.
    const auto& b = std::get<Expression::Binary>(e.v);
    return RecordDump(s, kExpressionNames[1])
        .field("l", b.l)
        .field("o", b.o)
        .field("r", b.r)
        .finish();
}

bool debug_fmt(Sink& s, const Function& f) {
    return dump::variant_tuple(s, f.v, kFunctionNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Script nests its source in a group of the same name, giving Script(Script(..), args).
        // Anonymous has a callee in place of a name and also shows args_computed. Normal and
        // Custom share the last branch, which needs both name and args.
        if constexpr (std::is_same_v<A, Function::Script>)
            t.field(TupleDumpText{"Script", alt.script.source}).field(alt.args);
        else if constexpr (std::is_same_v<A, Function::Anonymous>)
            t.field(alt.callee).field(alt.args).field(alt.args_computed);
        else
            t.field(alt.name).field(alt.args);
    });
}

bool debug_fmt(Sink& s, const Model& m) {
    return RecordDump(s, "Model")
        .field("name", m.name)
        .field("version", m.version)
        .field("args", m.args)
        .finish();
}

bool debug_fmt(Sink& s, const Closure& c) {
    return RecordDump(s, "Closure")
        .field("args", c.args)
        .field("returns", c.returns)
        .field("body", c.body)
        .finish();
}

}  // namespace engine::sql
