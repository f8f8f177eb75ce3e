// Query text of values: every Value variant and the member types it holds.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/sql/geometry/geometry_shape.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Overloaded;
using render_detail::write_built;

namespace render_detail {

std::string& scratch() {
    thread_local std::string s;
    return s;
}

const Value* last_operand(const Value& v) {
    if (const auto* c = v.get_if<Box<Cast>>()) return &(*c)->value;
    if (const auto* r = v.get_if<Box<Range>>())
        return (*r)->end.is_unbounded() ? nullptr : &*(*r)->end.value;
    const auto* e = v.get_if<Box<Expression>>();
    if (!e) return nullptr;
    if (const auto* u = std::get_if<Expression::Unary>(&(*e)->v)) return &u->v;
    return &std::get<Expression::Binary>((*e)->v).r;
}

const Value* first_operand(const Value& v) {
    if (const auto* i = v.get_if<Idiom>()) {
        const auto* start =
            i->parts.empty() ? nullptr : std::get_if<Part::Start>(&i->parts.front().v);
        return start ? &start->value : nullptr;
    }
    if (const auto* r = v.get_if<Box<Range>>())
        return (*r)->beg.is_unbounded() ? nullptr : &*(*r)->beg.value;
    if (const auto* e = v.get_if<Box<Expression>>()) {
        const auto* b = std::get_if<Expression::Binary>(&(*e)->v);
        return b ? &b->l : nullptr;
    }
    if (const auto* fn = v.get_if<Box<Function>>()) {
        const auto* a = std::get_if<Function::Anonymous>(&(*fn)->v);
        return a ? &a->callee : nullptr;
    }
    return nullptr;
}

}  // namespace render_detail

namespace {

constexpr std::string_view kInfiniteFloat = "1e309f";
constexpr std::string_view kNegativeInfiniteFloat = "-1e309f";

// ---- Operand strength: where an operand needs parentheses to read back as the same tree ----

// The binding strengths of the expression reader; a larger one binds more strongly. `Lowest`
// also stands for closures without a return type, whose body runs to the end of the
// expression, and `Atom` for operands that end where their text ends.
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
    // A closure's body runs to the end of the expression, but a return type makes it a block,
    // which ends at its "}".
    if (const auto* c = v.get_if<Box<Closure>>())
        return (*c)->returns ? Strength::Atom : Strength::Lowest;
    return Strength::Atom;
}

bool is_sign(const Operator& o) {
    return std::holds_alternative<Operator::Neg>(o.v) || std::holds_alternative<Operator::Add>(o.v);
}

bool is_relational_expression(const Value& v) {
    auto* e = v.get_if<Box<Expression>>();
    if (!e) return false;
    auto* b = std::get_if<Expression::Binary>(&(*e)->v);
    return b && is_relational(b->o);
}

// Operands read whole wherever the reader meets them, since their text starts with a prefix
// that takes what follows it: casts, closures, and ranges open at the start ("..b" reads its end
// at the range's strength whatever binds the range itself).
bool starts_with_prefix(const Value& v) {
    if (v.is<Box<Cast>>() || v.is<Box<Closure>>()) return true;
    const auto* r = v.get_if<Box<Range>>();
    return r && (*r)->beg.is_unbounded();
}

// A range open at the end, written before an operator whose text cannot begin its end value,
// ends where its text ends: `a.. ?? b` reads as the nullish operator over the range.
bool ends_before(const Value& lhs, const Operator& o) {
    const auto* r = lhs.get_if<Box<Range>>();
    if (!r || !(*r)->end.is_unbounded()) return false;
    using O = Operator;
    return std::visit(
        [](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            return render_detail::is_any_of<T, O::Tco, O::Nco, O::Mul, O::Pow, O::Rem, O::Equal,
                                            O::Exact, O::NotEqual, O::AllEqual, O::AnyEqual,
                                            O::Like, O::NotLike, O::AllLike, O::AnyLike,
                                            O::MoreThan, O::MoreThanOrEqual, O::LessThanOrEqual>;
        },
        o.v);
}

// Whether the text of `v` may end with a record id. A blank too many is harmless; one too few
// reads the next ">" or ".." as a range of the id's keys.
bool ends_with_thing(const Value& v) {
    return render_detail::ends_with(v, [](const Value& x) { return x.is<Box<Thing>>(); });
}

// Whether the text of `v` ends with a bare "@", a path of the current document alone.
bool ends_with_doc(const Value& v) {
    return render_detail::ends_with(v, [](const Value& x) {
        const auto* i = x.get_if<Idiom>();
        return i && i->parts.size() == 1 && std::holds_alternative<Part::Doc>(i->parts.front().v);
    });
}

// Whether the text of `v` begins with the integer zero.
bool leads_with_zero(const Value& v) {
    return render_detail::begins_with(v, [](const Value& x) {
        const Number* n = x.number();
        return n && n->is_int() && n->int_value() == 0;
    });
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
        // Once a watched or cut-short text takes no more, the rest is not worked out.
        if (n == 0 && !f.keep_going(0)) return;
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
        case ValueKind::Future:
        case ValueKind::Subquery:
        // These end at a closing mark too; parentheses would read back as a subquery.
        case ValueKind::Mock:
        case ValueKind::Regex:
        case ValueKind::Constant:
        case ValueKind::Function:
        case ValueKind::Model:
        // A path reads up to the "..", as the parser took it; so do graph edges.
        case ValueKind::Idiom:
        case ValueKind::Edges:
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
    if (f.next_version()) return next_version::write_value(*this, f);
    if (fmt::on_fresh_stack([&] { display(f); })) return;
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
    // No literal names an infinite float; one that overflows reads back as it.
    if (n.is_float() && std::isinf(n.float_value())) {
        f.write_str(n.float_value() > 0 ? kInfiniteFloat : kNegativeInfiniteFloat);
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
    fmt::quote_own_text(s, f);
}

namespace {

void write_uuid(const Uuid& u, fmt::Formatter& f) {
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

// A uuid or a regex may carry a secret as well as a string literal does; redacted, each keeps
// its kind in a cast of the placeholder, which reads back.
bool write_redacted_as(std::string_view kind, fmt::Formatter& f) {
    if (!fmt::redacting()) return false;
    f.write_char('<');
    f.write_str(kind);
    f.write_str("> ");
    f.write_str(fmt::kRedactedValue);
    return true;
}

}  // namespace

void display(const Uuid& u, fmt::Formatter& f) {
    if (!write_redacted_as("uuid", f)) write_uuid(u, f);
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

namespace {

using ObjectEntry = std::pair<std::string, Value>;

bool is_geometry_key(std::string_view k) {
    return k == "type" || k == "coordinates" || k == "geometries";
}

// Whether the text of `v` starts with a quoted string that more text follows (`'a' + b`,
// `'a'[0]`, `'a'..b`).
bool strand_then_more(const Value& v) {
    const Value* first = render_detail::first_operand(v);
    return first &&
           render_detail::begins_with(*first, [](const Value& x) { return x.is<Strand>(); });
}

// An object read with a geometry key first takes a string literal in "type" as the entry's
// whole value, so `{ type: 'a' + b, x: 1 }` would not read back. Such an object is written
// with a key of its own first: the reader puts the keys back in order.
const ObjectEntry* lead_entry(const Object& o) {
    if (o.entries.empty() || !is_geometry_key(o.entries.front().first)) return nullptr;
    const Value* type = o.get("type");
    if (!type || !strand_then_more(*type)) return nullptr;
    for (const auto& e : o.entries)
        if (!is_geometry_key(e.first)) return &e;
    return nullptr;
}

}  // namespace

void render_detail::write_object(const Object& o, bool as_object, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    f.write_str(fmt::is_pretty() ? "{" : "{ ");
    if (!o.entries.empty()) {
        auto indent = fmt::pretty_indent();
        // A "type" cast to a string is no string literal, so the object reads back as one.
        const bool shaped = as_object && has_geometry_shape(o);
        const auto entry = [shaped](const ObjectEntry& e, fmt::Formatter& f) {
            fmt::escape_object_key(e.first, f);
            f.write_str(": ");
            if (fmt::redacting() && secret_name(e.first))
                f.write_str(fmt::kRedactedValue);
            else if (shaped && e.first == "type")
                f.write("<string> ", e.second);
            else
                f.write(e.second);
        };
        if (const ObjectEntry* lead = lead_entry(o)) {
            std::vector<const ObjectEntry*> order{lead};
            for (const auto& e : o.entries)
                if (&e != lead) order.push_back(&e);
            fmt::pretty_comma_separated(
                order, f, [&](const ObjectEntry* e, fmt::Formatter& f) { entry(*e, f); });
        } else {
            fmt::pretty_comma_separated(o.entries, f, entry);
        }
    }
    f.write_str(fmt::is_pretty() ? "}" : " }");
}

void display(const Object& o, fmt::Formatter& f) {
    render_detail::write_object(o, true, f);
}

void display(const Bytes& b, fmt::Formatter& f) {
    f.write_str("encoding::base64::decode(");
    if (fmt::redacting()) {
        f.write_str(fmt::kRedactedValue);
    } else {
        f.write_char('"');
        write_base64(b.data, f);
        f.write_char('"');
    }
    f.write_char(')');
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
                   // The object of a record key is read as an object whatever its shape.
                   [&](const Object& o) { render_detail::write_object(o, false, f); },
                   // A record's key is written as it is, a string key too.
                   [&](const Uuid& u) { write_uuid(u, f); },
                   [&](const auto& x) { display(x, f); },
               },
               id.v);
}

void display(const IdRange& r, fmt::Formatter& f) {
    write_range(r.beg, r.end, f, [](const Id& id, fmt::Formatter& f) { display(id, f); });
}

void display(const Param& p, fmt::Formatter& f) {
    // In backticks when the name is not a plain word: `$a b` would read as `$a` and `b`.
    f.write_char('$');
    fmt::escape_plain_ident(p.name, f);
}

void display(const Table& t, fmt::Formatter& f) {
    if (f.record_data()) {
        // A bare name in data reads back as a field path.
        f.write_str("type::table(");
        fmt::quote_text(t.name, f);
        f.write_char(')');
        return;
    }
    fmt::escape_ident(t.name, f);
}

void display(const Regex& r, fmt::Formatter& f) {
    if (write_redacted_as("regex", f)) return;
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
                       // The next version writes the inclusive end it means.
                       f.write(':', r.first, f.next_version() ? "..=" : "..", r.last, '|');
                   },
               },
               m.v);
}

void display(const Cast& c, fmt::Formatter& f) {
    f.write('<', c.kind, "> ");
    // The cast reads its operand at its own strength: only ranges and nullish operators
    // bind more strongly; another cast is a prefix as well.
    // A closure's body runs to the end of the expression either way.
    operand(c.value, strength_of(c.value) <= Strength::Cast && !starts_with_prefix(c.value), f);
}

void display(const Range& r, fmt::Formatter& f) {
    using K = Bound<Value>::Kind;
    // Operators that bind more strongly than the range (nullish, prefix) end before "..". A
    // range as the start of a range open at the end is how the reader takes `a..b..`: it reads
    // back bare, and parentheses would make it a subquery.
    const bool end_open = r.end.is_unbounded();
    const auto start_bare = [end_open](const Value& v) {
        return is_bare_range_bound(v) || (end_open && v.is<Box<Range>>()) || v.is<Box<Thing>>() ||
               (v.is<Box<Expression>>() && strength_of(v) > Strength::Range) ||
               (v.is<Box<Closure>>() && strength_of(v) == Strength::Atom);
    };
    // A record id straight before ">" or ".." would read them as a range of its keys,
    // "...." as a flatten step, and "|>" (a mock's end) as one token: a blank keeps them apart.
    const auto blank_after_start = [&f](const Value& v, bool excluded) {
        const char last = f.size() > 0 ? f.char_at(f.size() - 1) : '\0';
        if (ends_with_thing(v) || last == '.' || (excluded && last == '|')) f.write_char(' ');
    };
    {
        // A path from "@" at the end of the start must take the form that reads up to "..".
        const render_detail::ShortDocSteps short_doc;
        switch (r.beg.kind) {
            case K::Unbounded:
                break;
            case K::Included:
                operand(*r.beg.value, !start_bare(*r.beg.value), f);
                blank_after_start(*r.beg.value, false);
                break;
            case K::Excluded:
                operand(*r.beg.value, !start_bare(*r.beg.value), f);
                blank_after_start(*r.beg.value, true);
                f.write_char('>');
                break;
        }
    }
    f.write_str("..");
    // The end is read as an operand of the range's strength, so only what binds more
    // loosely needs parentheses; parentheses would read back as a subquery.
    const auto end = [&f](const Value& v, bool inclusive) {
        // After "..=" a range open at the start reads as the end; after ".." it cannot be
        // written ("...." is a flatten step).
        const bool prefixed =
            inclusive ? starts_with_prefix(v) : v.is<Box<Closure>>() || v.is<Box<Cast>>();
        operand(v, strength_of(v) <= Strength::Range && !prefixed, f);
    };
    switch (r.end.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            f.write_char('=');
            end(*r.end.value, true);
            break;
        case K::Excluded:
            end(*r.end.value, false);
            break;
    }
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
                       f.write_str("fn::");
                       render_detail::write_function_path(c.name, f);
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
                       // The operand is read as a prefix operand: one that starts with a
                       // prefix takes what follows it, so only binary operators and ranges
                       // with a start need parentheses.
                       if (strength_of(u.v) < Strength::Prefix && !starts_with_prefix(u.v)) {
                           operand(u.v, true, f);
                           return;
                       }
                       // A sign straight before a digit reads as a signed number literal, and
                       // "-" before "-" as a comment or an arrow: a blank keeps them apart.
                       const size_t at = f.size();
                       u.v.display(f);
                       if (is_sign(u.o) && at < f.size()) {
                           const char c = f.char_at(at);
                           if ((c >= '0' && c <= '9') || c == '-' || c == '+')
                               f.insert_char(at, ' ');
                       }
                   },
                   [&](const Expression::Binary& b) {
                       // The reader is left-associative: an operand of equal strength on the
                       // right came from parentheses.
                       Strength s = strength_of(b.o);
                       bool wrap_l = (strength_of(b.l) < s && !ends_before(b.l, b.o)) ||
                                     (is_relational(b.o) && is_relational_expression(b.l));
                       operand(b.l, wrap_l, f);
                       f.write(' ', b.o, ' ');
                       // A right operand that starts with a prefix is read as one whatever
                       // the operator's strength.
                       const size_t at = f.size();
                       operand(b.r, strength_of(b.r) <= s && !starts_with_prefix(b.r), f);
                       // A bare "@" is only read before "<" and a "-" (`@< -0`, `@< ->e`): the
                       // zero that "-0" read as keeps its sign.
                       if (std::holds_alternative<Operator::LessThan>(b.o.v) &&
                           ends_with_doc(b.l) && leads_with_zero(b.r) && at < f.size() &&
                           f.char_at(at) == '0')
                           f.insert_char(at, '-');
                   },
               },
               e.v);
}

void display(const Query& q, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    fmt::query_list(q.statements, f);
}

void display(const Model& m, fmt::Formatter& f) {
    render_detail::write_model_ref(m.name, m.version, f);
    f.write_char('(');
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
