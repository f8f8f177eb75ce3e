// Query text of values: every Value variant and the member types it holds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/sql/escape.hpp"
#include "engine/sql/fmt.hpp"
#include "engine/sql/render.hpp"
#include "engine/sql/render_detail.hpp"
#include "engine/sql/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Overloaded;
using render_detail::write_built;

namespace render_detail {

std::string& scratch() {
    thread_local std::string s;
    return s;
}

}  // namespace render_detail

namespace {

// ---- Operand strength: where an operand needs parentheses to read back as the same tree ----

// The binding strengths of the expression reader; a larger one binds more strongly. `Lowest`
// also stands for closures, whose body runs to the end of the expression, and `Atom` for
// operands that end where their text ends.
enum class Strength : uint8_t {
    Lowest,
    Or,
    And,
    Equality,
    Relation,
    Additive,
    Multiplicative,
    Power,
    Cast,
    Range,
    Nullish,
    Prefix,
    Atom,
};

Strength strength_of(const Operator& o) {
    using O = Operator;
    return std::visit(
        [](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            using render_detail::is_any_of;
            if constexpr (std::is_same_v<T, O::Or>) {
                return Strength::Or;
            } else if constexpr (std::is_same_v<T, O::And>) {
                return Strength::And;
            } else if constexpr (is_any_of<T, O::Equal, O::Exact, O::NotEqual, O::AllEqual,
                                           O::AnyEqual, O::Like, O::NotLike, O::AllLike, O::AnyLike,
                                           O::Matches>) {
                return Strength::Equality;
            } else if constexpr (is_any_of<T, O::LessThan, O::LessThanOrEqual, O::MoreThan,
                                           O::MoreThanOrEqual, O::Contain, O::NotContain,
                                           O::ContainAll, O::ContainAny, O::ContainNone, O::Inside,
                                           O::NotInside, O::AllInside, O::AnyInside, O::NoneInside,
                                           O::Outside, O::Intersects, O::Knn, O::Ann>) {
                return Strength::Relation;
            } else if constexpr (is_any_of<T, O::Add, O::Sub>) {
                return Strength::Additive;
            } else if constexpr (is_any_of<T, O::Mul, O::Div, O::Rem>) {
                return Strength::Multiplicative;
            } else if constexpr (std::is_same_v<T, O::Pow>) {
                return Strength::Power;
            } else if constexpr (is_any_of<T, O::Tco, O::Nco>) {
                return Strength::Nullish;
            } else if constexpr (is_any_of<T, O::Neg, O::Not>) {
                return Strength::Prefix;
            } else {
                // The assignment operators only appear in SET clauses.
                return Strength::Lowest;
            }
        },
        o.v);
}

// The reader refuses `a = b = c`: a relational operator whose left operand is itself one.
bool is_relational(const Operator& o) {
    using O = Operator;
    return std::visit(
        [](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            return render_detail::is_any_of<T, O::Equal, O::NotEqual, O::AllEqual, O::AnyEqual,
                                            O::Like, O::NotLike, O::AllLike, O::AnyLike, O::Contain,
                                            O::NotContain, O::ContainAll, O::ContainNone, O::Inside,
                                            O::NotInside, O::AllInside, O::AnyInside, O::NoneInside,
                                            O::Outside, O::Intersects, O::Knn>;
        },
        o.v);
}

Strength strength_of(const Value& v) {
    if (auto* e = v.get_if<Box<Expression>>()) {
        if (auto* b = std::get_if<Expression::Binary>(&(*e)->v)) return strength_of(b->o);
        return Strength::Prefix;
    }
    if (v.is<Box<Cast>>()) return Strength::Cast;
    if (v.is<Box<Range>>()) return Strength::Range;
    if (v.is<Box<Closure>>()) return Strength::Lowest;
    return Strength::Atom;
}

bool is_relational_expression(const Value& v) {
    auto* e = v.get_if<Box<Expression>>();
    if (!e) return false;
    auto* b = std::get_if<Expression::Binary>(&(*e)->v);
    return b && is_relational(b->o);
}

void operand(const Value& v, bool wrap, fmt::Formatter& f) {
    if (wrap)
        f.write('(', v, ')');
    else
        v.display(f);
}

// ---- Leaves ----

void write_bool(bool b, fmt::Formatter& f) {
    f.write_str(b ? "true" : "false");
}

// Standard alphabet, no padding.
void write_base64(const std::vector<uint8_t>& data, fmt::Formatter& f) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char buf[256];
    size_t n = 0;
    auto put = [&](char c) {
        buf[n++] = c;
        if (n == sizeof buf) {
            f.write_str(std::string_view(buf, n));
            n = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t w = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        put(kAlphabet[(w >> 18) & 63]);
        put(kAlphabet[(w >> 12) & 63]);
        put(kAlphabet[(w >> 6) & 63]);
        put(kAlphabet[w & 63]);
    }
    if (size_t rest = data.size() - i; rest > 0) {
        uint32_t w = uint32_t{data[i]} << 16;
        if (rest == 2) w |= uint32_t{data[i + 1]} << 8;
        put(kAlphabet[(w >> 18) & 63]);
        put(kAlphabet[(w >> 12) & 63]);
        if (rest == 2) put(kAlphabet[(w >> 6) & 63]);
    }
    f.write_str(std::string_view(buf, n));
}

// The start and end marks of a range around its bounds: `a>..=b`.
template <typename T, typename WriteBound>
void write_range(const Bound<T>& beg, const Bound<T>& end, fmt::Formatter& f,
                 WriteBound write_bound) {
    using K = typename Bound<T>::Kind;
    switch (beg.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            write_bound(*beg.value, f);
            break;
        case K::Excluded:
            write_bound(*beg.value, f);
            f.write_char('>');
            break;
    }
    f.write_str("..");
    switch (end.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            f.write_char('=');
            write_bound(*end.value, f);
            break;
        case K::Excluded:
            write_bound(*end.value, f);
            break;
    }
}

// Range bounds that end where their text ends are written bare; any other in parentheses, so
// that it cannot run into the "..".
bool is_bare_range_bound(const Value& v) {
    switch (v.kind()) {
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Number:
        case ValueKind::Strand:
        case ValueKind::Duration:
        case ValueKind::Datetime:
        case ValueKind::Uuid:
        case ValueKind::Array:
        case ValueKind::Object:
        case ValueKind::Geometry:
        case ValueKind::Param:
        case ValueKind::Table:
        case ValueKind::Block:
        case ValueKind::Subquery:
            return true;
        default:
            return false;
    }
}

void write_args(const std::vector<Value>& args, fmt::Formatter& f) {
    f.write_char('(');
    fmt::comma_separated(args, f);
    f.write_char(')');
}

// An either-kind inside a closure's parameter list would end the list at its first "|".
bool is_either(const Kind& k) {
    return std::holds_alternative<Kind::Either>(k.v);
}

}  // namespace

// ---- Value ----

void Value::display(fmt::Formatter& f) const {
    fmt::Pretty pretty(f);
    std::visit(Overloaded{
                   [&](const None&) { f.write_str("NONE"); },
                   [&](const Null&) { f.write_str("NULL"); },
                   [&](bool b) { write_bool(b, f); },
                   [&](const Strand& s) { fmt::quote_text(s, f); },
                   [&](const Constant& c) { sql::display(c, f); },
                   [&]<typename T>(const Box<T>& b) { sql::display(*b, f); },
                   [&](const auto& x) { sql::display(x, f); },
               },
               v_);
}

std::string Value::to_string() const {
    std::string out;
    fmt::Formatter f(out);
    display(f);
    return out;
}

std::string Value::to_pretty_string() const {
    std::string out;
    fmt::Formatter f(out, true);
    display(f);
    return out;
}

// ---- Members ----

void display(const Number& n, fmt::Formatter& f) {
    if (n.is_int()) {
        f.write_int(n.int_value());
        return;
    }
    write_built(f, [&](std::string& s) { n.display(s); });
}

void display(const Duration& d, fmt::Formatter& f) {
    write_built(f, [&](std::string& s) { d.write_to(s); });
}

void display(const Datetime& d, fmt::Formatter& f) {
    f.write_char('d');
    std::string& s = render_detail::scratch();
    s.clear();
    d.write_rfc3339(s);
    fmt::quote_text(s, f);
}

void display(const Uuid& u, fmt::Formatter& f) {
    static constexpr char kHex[] = "0123456789abcdef";
    // u'…' around 8-4-4-4-12 lower-case hex digits; a UUID text never holds a quote.
    std::array<char, 39> buf{};
    size_t n = 0;
    buf[n++] = 'u';
    buf[n++] = '\'';
    for (size_t i = 0; i < u.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) buf[n++] = '-';
        buf[n++] = kHex[u.bytes[i] >> 4];
        buf[n++] = kHex[u.bytes[i] & 15];
    }
    buf[n++] = '\'';
    f.write_str(std::string_view(buf.data(), n));
}

void display(const Array& a, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    f.write_char('[');
    if (!a.items.empty()) {
        auto indent = fmt::pretty_indent();
        fmt::pretty_comma_separated(a.items, f);
    }
    f.write_char(']');
}

void display(const Object& o, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    f.write_str(fmt::is_pretty() ? "{" : "{ ");
    if (!o.entries.empty()) {
        auto indent = fmt::pretty_indent();
        fmt::pretty_comma_separated(o.entries, f, [](const auto& e, fmt::Formatter& f) {
            fmt::escape_object_key(e.first, f);
            f.write(": ", e.second);
        });
    }
    f.write_str(fmt::is_pretty() ? "}" : " }");
}

void display(const Bytes& b, fmt::Formatter& f) {
    f.write_str("encoding::base64::decode(\"");
    write_base64(b.data, f);
    f.write_str("\")");
}

void display(const Geometry& g, fmt::Formatter& f) {
    write_built(f, [&](std::string& s) { g.display(s); });
}

void display(const Thing& t, fmt::Formatter& f) {
    fmt::escape_ident(t.tb, f);
    f.write(':', t.id);
}

void display(const Id& id, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](int64_t n) { f.write_int(n); },
                   [&](const std::string& s) { fmt::escape_record_key(s, f); },
                   [&](const Gen& g) {
                       switch (g) {
                           case Gen::Rand:
                               f.write_str("rand()");
                               return;
                           case Gen::Ulid:
                               f.write_str("ulid()");
                               return;
                           case Gen::Uuid:
                               f.write_str("uuid()");
                               return;
                       }
                   },
                   [&](const Box<IdRange>& r) { display(*r, f); },
                   [&](const auto& x) { display(x, f); },
               },
               id.v);
}

void display(const IdRange& r, fmt::Formatter& f) {
    write_range(r.beg, r.end, f, [](const Id& id, fmt::Formatter& f) { display(id, f); });
}

void display(const Param& p, fmt::Formatter& f) {
    f.write('$', p.name);
}

void display(const Table& t, fmt::Formatter& f) {
    fmt::escape_ident(t.name, f);
}

void display(const Regex& r, fmt::Formatter& f) {
    f.write_char('/');
    std::string_view src = r.source();
    for (size_t at = src.find('/'); at != std::string_view::npos; at = src.find('/')) {
        f.write_str(src.substr(0, at));
        f.write_str("\\/");
        src.remove_prefix(at + 1);
    }
    f.write_str(src);
    f.write_char('/');
}

void display(const Mock& m, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Mock::Count& c) {
                       f.write_char('|');
                       fmt::escape_ident(c.table, f);
                       f.write(':', c.count, '|');
                   },
                   [&](const Mock::Range& r) {
                       f.write_char('|');
                       fmt::escape_ident(r.table, f);
                       f.write(':', r.first, "..", r.last, '|');
                   },
               },
               m.v);
}

void display(const Cast& c, fmt::Formatter& f) {
    f.write('<', c.kind, "> ");
    // The cast reads its operand at its own strength: only ranges and nullish operators
    // bind more strongly; another cast is a prefix as well.
    Strength s = strength_of(c.value);
    operand(c.value, s <= Strength::Cast && !c.value.is<Box<Cast>>(), f);
}

void display(const Range& r, fmt::Formatter& f) {
    write_range(r.beg, r.end, f,
                [](const Value& v, fmt::Formatter& f) { operand(v, !is_bare_range_bound(v), f); });
}

void display(const Future& fu, fmt::Formatter& f) {
    f.write("<future> ", fu.block);
}

void display(Constant c, fmt::Formatter& f) {
    f.write_str(constant_name(c));
}

void display(const Function& fn, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Function::Normal& n) {
                       f.write_str(n.name);
                       write_args(n.args, f);
                   },
                   [&](const Function::Custom& c) {
                       f.write("fn::", c.name);
                       write_args(c.args, f);
                   },
                   [&](const Function::Script& s) {
                       f.write_str("function");
                       write_args(s.args, f);
                       f.write(" {", s.script.source, '}');
                   },
                   [&](const Function::Anonymous& a) {
                       a.callee.display(f);
                       write_args(a.args, f);
                   },
               },
               fn.v);
}

void display(const Expression& e, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Expression::Unary& u) {
                       f.write(u.o);
                       operand(u.v, strength_of(u.v) < Strength::Prefix, f);
                   },
                   [&](const Expression::Binary& b) {
                       // The reader is left-associative: an operand of equal strength on the
                       // right came from parentheses.
                       Strength s = strength_of(b.o);
                       bool wrap_l = strength_of(b.l) < s ||
                                     (is_relational(b.o) && is_relational_expression(b.l));
                       operand(b.l, wrap_l, f);
                       f.write(' ', b.o, ' ');
                       operand(b.r, strength_of(b.r) <= s, f);
                   },
               },
               e.v);
}

void display(const Query& q, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    fmt::query_list(q.statements, f);
}

void display(const Model& m, fmt::Formatter& f) {
    f.write("ml::", m.name, '<', m.version, ">(");
    render_detail::join(m.args, ",", f);
    f.write_char(')');
}

void display(const Closure& c, fmt::Formatter& f) {
    f.write_char('|');
    render_detail::join(c.args, ", ", f, [](const auto& arg, fmt::Formatter& f) {
        f.write_char('$');
        fmt::escape_ident(arg.first, f);
        f.write_str(": ");
        if (is_either(arg.second))
            f.write('<', arg.second, '>');
        else
            f.write(arg.second);
    });
    f.write_char('|');
    if (c.returns) f.write(" -> ", *c.returns);
    f.write(' ', c.body);
}

void display(const Refs&, fmt::Formatter& f) {
    f.write_str("[]");
}

}  // namespace engine::sql
