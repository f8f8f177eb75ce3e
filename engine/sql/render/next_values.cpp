// The next storage version's syntax for values, expressions and function calls.

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_detail.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Overloaded;

// The enumerator's numeric value indexes the table without a bounds check, so the names must stand
// in the order of the IssueSeverity enumerators. A new enumerator needs a new name and a larger
// array size.
std::string_view issue_severity_name(IssueSeverity s) noexcept {
    static constexpr std::array<std::string_view, 4> kNames = {"unlikely_break", "can_break",
                                                               "will_break", "resolution"};
    return kNames[static_cast<size_t>(s)];
}

// Same scheme as issue_severity_name: position is the only link between a kind and its text. Too
// many names for the declared size would not compile, but too few would leave empty views at the
// end, so adjust the size and the list together.
std::string_view issue_kind_name(IssueKind k) noexcept {
    static constexpr std::array<std::string_view, 13> kNames = {
        "incompatible future",  "stored closure",       "all idiom",
        "field idiom followed", "function logical_and", "function logical_or",
        "function math::sqrt",  "function math::min",   "function math::max",
        "mock value",           "number key ordering",  "id field",
        "search index"};
    return kNames[static_cast<size_t>(k)];
}

namespace next_version {

using detail::join_values;
using detail::raise;
using detail::SavedFlags;
using detail::walk;

namespace {

using Names = std::unordered_map<std::string, std::string>;

// Builds the map from a built-in's stored name to the name to be written. Only the listed words
// are entered, so a function that shares a prefix but is not listed gets no entry and keeps its
// name.
Names build_renames() {
    Names n;
    // Appends each word to both prefixes and stores the pair: "type::is::" and "type::is_" with
    // the word "array" map type::is::array to type::is_array.
    const auto family = [&n](std::string_view stored, std::string_view written,
                             std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            n.emplace(std::string(stored).append(w), std::string(written).append(w));
    };
    family("type::is::", "type::is_",
           {"array",    "bool",      "bytes",      "collection",   "datetime", "decimal",
            "duration", "float",     "geometry",   "int",          "line",     "none",
            "null",     "multiline", "multipoint", "multipolygon", "number",   "object",
            "point",    "polygon",   "range",      "record",       "string",   "uuid"});
    family(
        "string::is::", "string::is_",
        {"alphanum", "alpha", "ascii", "datetime", "domain", "email", "hexadecimal", "ip", "ipv4",
         "ipv6", "latitude", "longitude", "numeric", "semver", "url", "ulid", "uuid", "record"});
    family("time::is::", "time::is_", {"leap_year"});
    family("geo::is::", "geo::is_", {"valid"});
    family("duration::from::", "duration::from_",
           {"days", "hours", "micros", "millis", "mins", "nanos", "secs", "weeks"});
    family("time::from::", "time::from_",
           {"nanos", "micros", "millis", "secs", "ulid", "unix", "uuid"});
    // The bare function has no "::" suffix, so the family call below would not cover it and it
    // needs its own entry. In the longer names only the first segment takes backticks:
    // rand::uuid::v4 becomes `rand`::uuid::v4.
    n.emplace("rand", "`rand`");
    family("rand::", "`rand`::",
           {"bool", "duration", "enum", "float", "id", "int", "string", "time", "ulid", "uuid",
            "uuid::v4", "uuid::v7"});
    return n;
}

// One built-in to report when it is called. The name is compared with the stored name, before any
// renaming, so entries here must use the stored spelling.
struct ChangedBuiltin {
    std::string_view name;
    std::string_view message;
    IssueSeverity severity;
    IssueKind kind;
};

// The built-ins whose results differ in the next version. array::range has no kind of its own
// in the list of finding kinds; it is reported under the one of its family's neighbour.
constexpr std::array<ChangedBuiltin, 6> kChangedBuiltins = {{
    {"array::logical_and",
     "Found use of function array::logical_and, this function now has different behavior",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionLogicalAnd},
    {"array::logical_or",
     "Found use of function array::logical_or, this function now has different behavior",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionLogicalOr},
    {"array::range", "Found use of function array::range, this function now has different behavior",
     IssueSeverity::CanBreak, IssueKind::FunctionLogicalOr},
    {"math::sqrt",
     "Found use of function math::sqrt, this function now returns `NaN` when called with a "
     "negative number",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathSqrt},
    {"math::min",
     "Found use of function math::min, this function now return `Infinity` when called with an "
     "empty array",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathMin},
    {"math::max",
     "Found use of function math::max, this function now returns `-Infinity` when called with "
     "an empty array",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathMax},
}};

// Shared by value ranges and record id ranges; the caller passes the function that writes one
// bound. A bound's value is dereferenced only when its kind is Included or Excluded, so it must be
// set for those two. From 1 included to 5 excluded gives 1..5, from 1 excluded to 5 included gives
// 1>..=5, and two open ends give just "..".
template <typename T>
void write_range(const Bound<T>& beg, const Bound<T>& end, fmt::Formatter& f,
                 void (*bound)(const T&, fmt::Formatter&)) {
    using K = typename Bound<T>::Kind;
    switch (beg.kind) {
        case K::Unbounded:
            f.write_str("..");
            break;
        case K::Included:
            bound(*beg.value, f);
            f.write_str("..");
            break;
        // The marked case differs between the two ends: at the start exclusion is marked, with
        // ">", while at the end inclusion is marked, with "=".
        case K::Excluded:
            bound(*beg.value, f);
            f.write_str(">..");
            break;
    }
    switch (end.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            f.write_char('=');
            bound(*end.value, f);
            break;
        case K::Excluded:
            bound(*end.value, f);
            break;
    }
}

// Leaves the future_stored and closure_stored flags as they are, so a future or closure held in a
// stored array still counts as stored.
void write_array(const std::vector<Value>& items, fmt::Formatter& f) {
    f.write_char('[');
    join_values(items, ",", f);
    f.write_char(']');
}

// Writes the mock in its ordinary form and reports it unless the walk currently allows one. The
// flag is cleared by write_value on entering any other compound value, so a mock nested in an
// array, for example, is reported.
void write_mock(const Mock& m, fmt::Formatter& f) {
    const size_t from = f.size();
    display(m, f);
    if (!walk(f).mock_allowed)
        raise(f, from, IssueKind::MockValue, IssueSeverity::UnlikelyBreak,
              "Found usage of mock value outside of CREATE or SELECT statement");
}

// A stored future keeps its <future> prefix and is reported as a break; anywhere else just the
// block is written. The flag is copied to a local first because it is cleared before the block is
// walked, yet still decides the report afterwards. Clearing it means that a future nested in the
// block does not count as stored merely because the outer one does.
void write_future(const Future& fu, fmt::Formatter& f) {
    SavedFlags saved(f);
    const bool stored = saved.walk().future_stored;
    const size_t from = f.size();
    if (stored) f.write_str("<future> ");
    saved.walk().future_stored = false;
    write_block(fu.block, f);
    if (stored)
        raise(f, from, IssueKind::IncompatibleFuture, IssueSeverity::WillBreak,
              "Found a future which would be stored in the database", "Incompatible future");
}

void write_call_args(const std::vector<Value>& args, std::string_view sep, fmt::Formatter& f) {
    f.write_char('(');
    join_values(args, sep, f);
    f.write_char(')');
}

// Writes the new name if there is one, then the arguments, then reports the call if its behaviour
// changed. The start offset is taken before the name, so that the finding can refer to the whole
// call. For example, string::is::email with one argument x is written as string::is_email(x) and
// raises nothing, while math::sqrt keeps its name and raises a finding.
void write_builtin(const Function::Normal& n, fmt::Formatter& f) {
    const size_t from = f.size();
    if (auto renamed = renamed_builtin(n.name))
        f.write_str(*renamed);
    else
        f.write_str(n.name);
    write_call_args(n.args, ", ", f);
    // Names in the table are distinct, so the search stops at the first match.
    for (const ChangedBuiltin& c : kChangedBuiltins) {
        if (c.name != n.name) continue;
        raise(f, from, c.kind, c.severity, c.message);
        break;
    }
}

void write_function(const Function& fn, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Function::Normal& n) { write_builtin(n, f); },
                   [&](const Function::Custom& c) {
                       f.write_str("fn::");
                       render_detail::write_function_path(c.name, f);
                       write_call_args(c.args, ", ", f);
                   },
                   [&](const Function::Script& s) {
                       // The script body is copied between the braces unchanged; only its
                       // arguments go through the value writer.
                       f.write_str("function");
                       write_call_args(s.args, ", ", f);
                       f.write('{', s.script.source, '}');
                   },
                   [&](const Function::Anonymous& a) {
                       // The callee is itself a value, so it goes through write_value and is
                       // subject to the same rewriting and reporting as any other value.
                       write_value(a.callee, f);
                       write_call_args(a.args, ",", f);
                   },
               },
               fn.v);
}

// The fuzzy-match operators have no token in the next version: they become similarity calls.
bool write_fuzzy(const Expression::Binary& b, fmt::Formatter& f) {
    // Builds the form for the operators that compare whole arrays. With fn set to array::any and
    // operands L and R the text is (array::any(array::transpose([L,R]),|a,b|
    // string::similarity::smithwaterman(a,b) > 0 )). The last two brackets close the call to fn
    // and the outer group.
    const auto pair_call = [&](std::string_view fn) {
        f.write('(', fn, "(array::transpose([");
        write_value(b.l, f);
        f.write_char(',');
        write_value(b.r, f);
        f.write_str("]),|a,b| string::similarity::smithwaterman(a,b) > 0 ))");
    };
    // Builds the form for a single pair: Like gives (string::similarity::smithwaterman(L,R) > 0),
    // and NotLike gives the same call followed by == 0.
    const auto compare = [&](std::string_view tail) {
        f.write_str("(string::similarity::smithwaterman(");
        write_value(b.l, f);
        f.write_char(',');
        write_value(b.r, f);
        f.write(')', tail, ')');
    };
    // True means that the whole expression has been written; false means that nothing has, and the
    // caller must write the ordinary infix form. The comma expressions are there because
    // std::visit requires the same return type from each handler.
    return std::visit(Overloaded{
                          [&](const Operator::Like&) { return compare(" > 0"), true; },
                          [&](const Operator::NotLike&) { return compare(" == 0"), true; },
                          [&](const Operator::AllLike&) { return pair_call("array::all"), true; },
                          [&](const Operator::AnyLike&) { return pair_call("array::any"), true; },
                          [](const auto&) { return false; },
                      },
                      b.o.v);
}

// An operand is consumed by its operator and is not itself the value being stored, so both stored
// flags are cleared before the operands are walked. A future used as an operand is therefore
// written as its bare block, without a finding.
void write_expression(const Expression& e, fmt::Formatter& f) {
    SavedFlags saved(f);
    saved.walk().future_stored = false;
    saved.walk().closure_stored = false;
    std::visit(Overloaded{
                   [&](const Expression::Unary& u) {
                       // The brackets keep the operator apart from an operand that begins with a
                       // sign: negating -1 gives -(-1), not --1.
                       f.write(u.o, '(');
                       write_value(u.v, f);
                       f.write_char(')');
                   },
                   [&](const Expression::Binary& b) {
                       if (write_fuzzy(b, f)) return;
                       // Each binary expression brings its own brackets, so the tree's grouping
                       // survives whatever the precedence rules are: a + b * c, parsed in the
                       // usual way, comes out as (a + (b * c)).
                       f.write_char('(');
                       write_value(b.l, f);
                       f.write(' ', b.o, ' ');
                       write_value(b.r, f);
                       f.write_char(')');
                   },
               },
               e.v);
}

// Writes |$name:kind,...|, an optional return kind and then the body, and reports the closure if
// it stood in a stored position. As in write_future, the flag is read before it is cleared,
// because the report comes last.
void write_closure(const Closure& c, fmt::Formatter& f) {
    SavedFlags saved(f);
    const bool stored = saved.walk().closure_stored;
    const size_t from = f.size();
    f.write_char('|');
    detail::join(c.args, ",", f, [](const auto& arg, fmt::Formatter& f) {
        f.write_char('$');
        fmt::escape_ident(arg.first, f);
        f.write_char(':');
        // The parameter list is itself delimited by "|", so an Either kind is put in angle
        // brackets to keep its alternatives apart from the closing bar.
        if (std::holds_alternative<Kind::Either>(arg.second.v))
            f.write('<', arg.second, '>');
        else
            f.write(arg.second);
    });
    f.write_char('|');
    if (c.returns) f.write(" -> ", *c.returns);
    // The body is run when the closure is called, so futures and closures inside it are not
    // treated as stored values in their own right.
    saved.walk().future_stored = false;
    saved.walk().closure_stored = false;
    write_value(c.body, f);
    if (stored)
        raise(f, from, IssueKind::StoredClosure, IssueSeverity::WillBreak,
              "Found future which can be stored in the datastore");
}

// Handles the alternatives that write_value does not write directly. The last handler accepts
// whatever remains and writes nothing, so an alternative added to Value compiles without a branch
// here but produces no text. Call it through write_value, which sets the mock flag first.
void write_compound(const Value& v, fmt::Formatter& f) {
    std::visit(
        Overloaded{
            [&](const Array& a) { write_array(a.items, f); },
            [&](const Object& o) { detail::write_object(o, f); },
            [&](const Box<Thing>& t) {
                // Written as table:id, with the table name escaped separately from the id, which
                // has its own writer because it can be an array, an object or a range.
                fmt::escape_ident(t->tb, f);
                f.write_char(':');
                detail::write_id(t->id, f);
            },
            [&](const Param& p) { display(p, f); },
            [&](const Idiom& i) { write_idiom(i, f); },
            [&](const Box<Mock>& m) { write_mock(*m, f); },
            [&](const Box<Cast>& c) {
                f.write('<', c->kind, "> ");
                write_value(c->value, f);
            },
            [&](const Box<Block>& b) { write_block(*b, f); },
            [&](const Box<Range>& r) { write_range<Value>(r->beg, r->end, f, &write_value); },
            [&](const Box<Edges>& e) { display(*e, f); },
            [&](const Box<Future>& fu) { write_future(*fu, f); },
            [&](const Box<Function>& fn) { write_function(*fn, f); },
            [&](const Box<Subquery>& s) { detail::write_subquery(*s, f); },
            [&](const Box<Expression>& e) { write_expression(*e, f); },
            [&](const Query& q) {
                // Each statement ends with a semicolon and a newline, the last one included; an
                // empty query writes nothing.
                for (const Statement& s : q.statements) {
                    write_statement(s, f);
                    f.write_str(";\n");
                }
            },
            [&](const Box<Model>& m) {
                render_detail::write_model_ref(m->name, m->version, f);
                write_call_args(m->args, ",", f);
            },
            [&](const Box<Closure>& c) { write_closure(*c, f); },
            [&](const Refs& r) {
                for (const RefsEntry& e : r.entries)
                    if (e.field) write_idiom(*e.field, f);
            },
            [&](const auto&) {},
        },
        v.variant());
}

}  // namespace

// Looks up the exact stored name; an empty result means that the name is written as it stands. The
// returned view points into the static map, which is built on the first call and not changed
// afterwards, so it stays valid after the function returns.
std::optional<std::string_view> renamed_builtin(std::string_view name) {
    static const Names names = build_renames();
    const auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Entry point for any value, and the function through which nested values recurse.
void write_value(const Value& v, fmt::Formatter& f) {
    // Deep nesting could exhaust the stack, so the call may be repeated on a fresh one. A true
    // result means that the lambda has already written the value; going on from there would write
    // it twice.
    if (fmt::on_fresh_stack([&] { write_value(v, f); })) return;
    std::visit(Overloaded{
                   [&](const None&) { f.write_str("NONE"); },
                   [&](const Null&) { f.write_str("NULL"); },
                   [&](bool b) { f.write_str(b ? "true" : "false"); },
                   [&](const Strand& s) { fmt::quote_text(s, f); },
                   [&](const Number& n) { display(n, f); },
                   [&](const Duration& d) { display(d, f); },
                   [&](const Datetime& d) { display(d, f); },
                   [&](const Uuid& u) { display(u, f); },
                   [&](const Box<Geometry>& g) { display(*g, f); },
                   [&](const Bytes& b) { display(b, f); },
                   [&](const Table& t) { display(t, f); },
                   [&](const Regex& r) { display(r, f); },
                   [&](const Constant& c) { display(c, f); },
                   [&](const Box<Mock>&) { write_compound(v, f); },
                   [&](const auto&) {
                       // A mock is accepted only where it is the value itself, not inside another
                       // one, so the flag is cleared before descending. Box<Mock> has its own
                       // handler above for this reason: it must reach write_mock with the caller's
                       // flag intact. With mocks allowed, a mock on its own passes, while the same
                       // mock inside an array is reported.
                       SavedFlags saved(f);
                       saved.walk().mock_allowed = false;
                       write_compound(v, f);
                   },
               },
               v.variant());
}

namespace detail {

// Writes the entries in the order in which the object yields them, without spaces, and gives {}
// for an empty object. Like write_array, it does not touch the stored flags, so a future in a
// field of a stored object is still reported.
void write_object(const Object& o, fmt::Formatter& f) {
    f.write_char('{');
    join(o.entries, ",", f, [](const auto& e, fmt::Formatter& f) {
        fmt::escape_object_key(e.first, f);
        f.write_char(':');
        write_value(e.second, f);
    });
    f.write_char('}');
}

// Arrays and objects are taken apart here so that the values inside them get the new syntax and
// raise their findings; the remaining id forms use the ordinary display. A range passes this same
// function as its bound writer, so each end can be any form of id: table t with ids from 1 to 5,
// both included, gives t:1..=5.
void write_id(const Id& id, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Array& a) {
                       f.write_char('[');
                       join(a.items, ",", f,
                            [](const Value& v, fmt::Formatter& f) { write_value(v, f); });
                       f.write_char(']');
                   },
                   [&](const Object& o) { write_object(o, f); },
                   [&](const Box<IdRange>& r) { write_range<Id>(r->beg, r->end, f, &write_id); },
                   [&](const auto&) { display(id, f); },
               },
               id.v);
}

}  // namespace detail

}  // namespace next_version

}  // namespace engine::sql
