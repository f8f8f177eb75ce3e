// Query text of idioms, their parts, graph steps and edges.

#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

constinit thread_local bool render_detail::short_doc_step = false;

using render_detail::Overloaded;

namespace {

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// `.{ a, b: c }`, also the nested list of a destructure entry.
void write_destructure(const std::vector<DestructurePart>& parts, fmt::Formatter& f) {
    if (f.next_version()) {
        // The next version's syntax has no blanks inside.
        f.write_str(".{");
        render_detail::join(parts, ",", f);
        f.write_char('}');
        return;
    }
    f.write_str(fmt::is_pretty() ? ".{" : ".{ ");
    if (!parts.empty()) {
        auto indent = fmt::pretty_indent();
        fmt::pretty_comma_separated(parts, f);
    }
    f.write_str(fmt::is_pretty() ? "}" : " }");
}

void write_subjects_or_any(const GraphSubjects& s, fmt::Formatter& f) {
    if (s.items.empty())
        f.write_char('?');
    else
        display(s, f);
}

// Whether the text of a step after the first begins with "." or "[".
bool opens_with_dot_or_bracket(const Part& p) {
    return !std::holds_alternative<Box<Graph>>(p.v) &&
           !std::holds_alternative<Part::Optional>(p.v) &&
           !std::holds_alternative<Part::Flatten>(p.v);
}

// Whether the "@" just written follows a range's "..".
bool after_range_dots(const fmt::Formatter& f) {
    return f.size() >= 2 && f.char_at(f.size() - 2) == '.';
}

// `name(args)`, the method step after its ".". The name is quoted when not a plain word, or it
// would not read back as one name.
void write_method_call(const Part::Method& m, fmt::Formatter& f) {
    fmt::escape_plain_ident(m.name, f);
    f.write_char('(');
    fmt::comma_separated(m.args, f);
    f.write_char(')');
}

// The number a value's text ends with, through the last operand of operators, casts, ranges
// and closure bodies; none when it ends with anything else.
const Number* trailing_number(const Value& v) {
    for (const Value* x = &v; x;) {
        if (const Number* n = x->number()) return n;
        if (const auto* c = x->get_if<Box<Closure>>())
            x = (*c)->returns ? nullptr : &(*c)->body;
        else
            x = render_detail::last_operand(*x);
    }
    return nullptr;
}

// A closure at the start of a path: its body stopped before the path only because it ends with
// a signed number (`|| -0.a`, `|| +5.a`), which takes no path; a number written without its sign
// would. The sign goes back where the number's text begins.
void display_closure_start(const Value& v, fmt::Formatter& f) {
    v.display(f);
    const Number* n = trailing_number(v);
    if (!n) return;
    const std::string text = to_text(Value(*n));
    if (text.empty() || text.front() < '0' || text.front() > '9' || f.size() < text.size()) return;
    const size_t at = f.size() - text.size();
    for (size_t i = 0; i < text.size(); ++i)
        if (f.char_at(at + i) != text[i]) return;
    // A zero that keeps its "-" already (`@< -0`, after a bare "@") is signed.
    if (at > 0 && f.char_at(at - 1) == '-') return;
    f.insert_char(at, '+');
}

}  // namespace

void display(const Idiom& i, fmt::Formatter& f) {
    if (f.next_version()) return next_version::write_idiom(i, f);
    const Part* prev = nullptr;
    for (const Part& p : i.parts) {
        // A leading field is the bare name.
        const auto* field = prev ? nullptr : std::get_if<Part::Field>(&p.v);
        // In a range's start the step after a leading "@" goes without its "." (ShortDocSteps).
        if (render_detail::short_doc_step && prev == i.parts.data() &&
            std::holds_alternative<Part::Doc>(prev->v)) {
            if (!field) field = std::get_if<Part::Field>(&p.v);
            if (std::holds_alternative<Part::All>(p.v)) {
                f.write_char('*');
                prev = &p;
                continue;
            }
            if (std::holds_alternative<Part::RepeatRecurse>(p.v) && !after_range_dots(f)) {
                f.write_char('@');
                prev = &p;
                continue;
            }
            if (const auto* m = std::get_if<Part::Method>(&p.v)) {
                write_method_call(*m, f);
                prev = &p;
                continue;
            }
        }
        if (field) {
            fmt::escape_ident(field->name, f);
        } else if (prev) {
            // An optional step after a "?" (another optional step, `->?`) makes "??", the
            // nullish operator; a flatten step straight after a number or duration reads as the
            // literal's suffix; any step after a start ending in ".." (`t:1..`), and one written
            // with "." or "[" after a graph step ending so (`->t:1..`), would be read as the end
            // of its key range (`t:1..[1]`) or make it "...".
            const bool optional = std::holds_alternative<Part::Optional>(p.v);
            const bool after_start = std::holds_alternative<Part::Start>(prev->v);
            const char last = f.size() > 0 ? f.char_at(f.size() - 1) : '\0';
            if ((optional && last == '?') ||
                (after_start && std::holds_alternative<Part::Flatten>(p.v) && is_word_char(last)) ||
                (last == '.' && (after_start || opens_with_dot_or_bracket(p))))
                f.write_char(' ');
            display(p, f);
        } else {
            display(p, f);
        }
        prev = &p;
    }
}

void display(const Part& p, fmt::Formatter& f) {
    if (fmt::on_fresh_stack([&] { display(p, f); })) return;
    std::visit(Overloaded{
                   [&](const Part::All&) { f.write_str("[*]"); },
                   [&](const Part::Flatten&) { f.write_str("\u2026"); },
                   [&](const Part::Last&) { f.write_str("[$]"); },
                   [&](const Part::First&) { f.write_str("[0]"); },
                   [&](const Part::Field& x) {
                       f.write_char('.');
                       fmt::escape_ident(x.name, f);
                   },
                   [&](const Part::Index& x) { f.write('[', x.index, ']'); },
                   [&](const Part::Where& x) { f.write("[WHERE ", x.cond, ']'); },
                   [&](const Box<Graph>& g) { display(*g, f); },
                   [&](const Part::Value& x) { f.write('[', x.value, ']'); },
                   [&](const Part::Start& x) {
                       if (x.value.is<Box<Closure>>())
                           display_closure_start(x.value, f);
                       else
                           x.value.display(f);
                   },
                   [&](const Part::Method& m) {
                       f.write_char('.');
                       write_method_call(m, f);
                   },
                   [&](const Part::Destructure& d) { write_destructure(d.parts, f); },
                   [&](const Part::Optional&) { f.write_char('?'); },
                   [&](const Part::Recurse& r) {
                       f.write(".{", r.recurse);
                       if (r.instruction) f.write('+', *r.instruction);
                       f.write_char('}');
                       // The path inside is read as parts, a leading field with its dot.
                       if (r.path) {
                           f.write_char('(');
                           for (const Part& q : r.path->parts) display(q, f);
                           f.write_char(')');
                       }
                   },
                   [&](const Part::Doc&) { f.write_char('@'); },
                   [&](const Part::RepeatRecurse&) { f.write_str(".@"); },
               },
               p.v);
}

void display(const DestructurePart& p, fmt::Formatter& f) {
    if (fmt::on_fresh_stack([&] { display(p, f); })) return;
    std::visit(Overloaded{
                   [&](const DestructurePart::All& x) {
                       fmt::escape_ident(x.field, f);
                       f.write_str(".*");
                   },
                   [&](const DestructurePart::Field& x) { fmt::escape_ident(x.field, f); },
                   [&](const DestructurePart::Aliased& x) {
                       fmt::escape_ident(x.field, f);
                       f.write(f.next_version() ? ":" : ": ", x.path);
                   },
                   [&](const DestructurePart::Destructure& x) {
                       fmt::escape_ident(x.field, f);
                       write_destructure(x.parts, f);
                   },
               },
               p.v);
}

void display(const Recurse& r, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Recurse::Fixed& x) { f.write_int(x.depth); },
                   [&](const Recurse::Range& x) {
                       if (x.min) f.write_int(*x.min);
                       f.write_str("..");
                       if (x.max) f.write_int(*x.max);
                   },
               },
               r.v);
}

void display(const RecurseInstruction& r, fmt::Formatter& f) {
    bool inclusive = std::visit(Overloaded{
                                    [&](const RecurseInstruction::Path& x) {
                                        f.write_str("path");
                                        return x.inclusive;
                                    },
                                    [&](const RecurseInstruction::Collect& x) {
                                        f.write_str("collect");
                                        return x.inclusive;
                                    },
                                    [&](const RecurseInstruction::Shortest& x) {
                                        f.write("shortest=", x.expects);
                                        return x.inclusive;
                                    },
                                },
                                r.v);
    if (inclusive) f.write_str("+inclusive");
}

void display(const Graph& g, fmt::Formatter& f) {
    f.write(g.dir);
    // The short form only when it says all: a projection or any selection clause needs the
    // long form, or the step would not read back as itself.
    const bool plain =
        !g.expr && !g.cond && !g.split && !g.group && !g.order && !g.limit && !g.start && !g.alias;
    if (plain && g.what.items.size() <= 1) {
        write_subjects_or_any(g.what, f);
        return;
    }
    f.write_char('(');
    if (g.expr) f.write("SELECT ", *g.expr, " FROM ");
    write_subjects_or_any(g.what, f);
    render_detail::clause(g.cond, f);
    render_detail::clause(g.split, f);
    render_detail::clause(g.group, f);
    render_detail::clause(g.order, f);
    render_detail::clause(g.limit, f);
    render_detail::clause(g.start, f);
    if (g.alias) f.write(" AS ", *g.alias);
    f.write_char(')');
}

void display(Dir d, fmt::Formatter& f) {
    switch (d) {
        case Dir::In:
            f.write_str("<-");
            return;
        case Dir::Out:
            f.write_str("->");
            return;
        case Dir::Both:
            f.write_str("<->");
            return;
    }
}

void display(const GraphSubject& s, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const GraphSubject::Table& t) { display(t.table, f); },
                   [&](const GraphSubject::Range& r) { f.write(r.table, ':', r.range); },
               },
               s.v);
}

void display(const GraphSubjects& s, fmt::Formatter& f) {
    render_detail::join(s.items, ", ", f);
}

void display(const Edges& e, fmt::Formatter& f) {
    f.write(e.from, e.dir);
    switch (e.what.items.size()) {
        case 0:
            f.write_char('?');
            return;
        case 1:
            f.write(e.what.items.front());
            return;
        default:
            f.write('(', e.what, ')');
    }
}

}  // namespace engine::sql
