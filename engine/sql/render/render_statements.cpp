// Query text of the statement dispatch, the data-manipulation and control statements, blocks,
// block entries and subqueries.

#include <cctype>
#include <optional>
#include <variant>

#include "engine/sql/geometry/geometry_value.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::clause;
using render_detail::flag;
using render_detail::Overloaded;

namespace {

// Lists the targets bare, with no brackets around them, for SELECT, CREATE, DELETE and the update
// pair; the caller has already written the blank in front.
void write_targets(const Values& what, fmt::Formatter& f) {
    render_detail::join(what.items, ", ", f);
}

// The one blank in front of a data clause is written even when the clause renders nothing.
void write_data(const std::optional<Data>& d, fmt::Formatter& f) {
    clause(d, f);
}

// UPDATE and UPSERT share their layout.
template <typename S>
void write_update_like(std::string_view keyword, const S& s, fmt::Formatter& f) {
    // The template reads its fields by name, so a statement type passed here needs all of them.
    // The calls run in clause order, with ONLY before the targets and the data before the
    // condition.
    f.write_str(keyword);
    flag(s.only, " ONLY", f);
    f.write_char(' ');
    write_targets(s.what, f);
    clause(s.with, f);
    write_data(s.data, f);
    clause(s.cond, f);
    clause(s.output, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
    clause(s.explain, f);
}

// True only when the value itself is a block; a block inside a subquery or a larger expression
// does not count. The IF layout depends on this.
bool is_block(const Value& v) {
    return v.is<Box<Block>>();
}

// INSERT's content as it must read back. A point renders as "(x, y)", which the parser takes for
// a selector, so it goes in its object form. Without INTO, a content that starts with the bare
// word INTO, IGNORE or RELATION would read as that keyword, so the word goes in backticks.
void write_insert_content(const InsertStatement& s, fmt::Formatter& f) {
    // Null when the data has any form other than a single expression; both the point case and the
    // keyword check are then skipped.
    const auto* single = std::get_if<Data::SingleExpression>(&s.data.v);
    const auto* g = single ? single->value.get_if<Box<Geometry>>() : nullptr;
    if (g && std::holds_alternative<Point>((*g)->v)) {
        // Passing false keeps write_object from putting a string cast before "type", so the object
        // still reads back as a geometry and not as a plain object.
        render_detail::write_object(geometry_as_object(**g), false, f);
        return;
    }
    // The content is written first and its text checked afterwards, so the check catches any
    // expression that begins with one of the words, however deep the name sits. This offset marks
    // where that text begins.
    size_t at = f.size();
    f.write(s.data);
    if (s.into || !single) return;
    const size_t end = f.size();
    // Pretty text may open with line breaks or indentation, which must not hide the word.
    while (at < end && (f.char_at(at) == ' ' || f.char_at(at) == '\n' || f.char_at(at) == '\t'))
        ++at;
    for (const std::string_view word : {"INTO", "IGNORE", "RELATION"}) {
        const size_t after = at + word.size();
        if (after > end) continue;
        bool same = true;
        // Clearing bit 0x20 turns a lower-case letter into upper case ('i' 0x69 becomes 'I' 0x49),
        // so the match ignores case.
        for (size_t i = 0; same && i < word.size(); ++i)
            same = (f.char_at(at + i) & ~0x20) == word[i];
        // The word must end here to count: `into.a` is changed, while `into_a` and `intox` are
        // longer names and stay as they are. Text that stops right after the word is treated as if
        // a blank followed.
        const char next = after < end ? f.char_at(after) : ' ';
        const bool word_char = std::isalnum(static_cast<unsigned char>(next)) || next == '_';
        if (!same || word_char) continue;
        // The closing backtick goes in first, because inserting at the front would shift the later
        // offset by one. With the word at 12 and its end at 16, the inserts happen at 16 and then
        // at 12, and `into.a` gets its backticks around `into` alone.
        f.insert_char(after, '`');
        f.insert_char(at, '`');
        return;
    }
}

// Whether the text of `v` starts with a record id.
bool starts_with_thing(const Value& v) {
    return render_detail::begins_with(
        v, [](const Value& x) { return x.is<Box<Thing>>() || x.is<Box<Edges>>(); });
}

}  // namespace

// The hand-over to the next version's writer comes first. When on_fresh_stack returns true, the
// nested call has already written the whole statement, so going on would write it twice. The
// Pretty guard has to live until the visit is done.
void display(const Statement& s, fmt::Formatter& f) {
    if (f.next_version()) return next_version::write_statement(s, f);
    if (fmt::on_fresh_stack([&] { display(s, f); })) return;
    fmt::Pretty pretty(f);
    std::visit([&](const auto& x) { display(x, f); }, s.v);
}

void display(const SelectStatement& s, fmt::Formatter& f) {
    f.write("SELECT ", s.expr);
    // OMIT belongs to the projection, so it goes before FROM.
    if (s.omit) f.write(" OMIT ", *s.omit);
    // No blank after FROM here: ONLY brings its own in front, and the single blank before the
    // targets follows in both cases, giving `FROM t` or `FROM ONLY t`.
    f.write_str(" FROM");
    flag(s.only, " ONLY", f);
    f.write_char(' ');
    write_targets(s.what, f);
    clause(s.with, f);
    clause(s.cond, f);
    clause(s.split, f);
    clause(s.group, f);
    clause(s.order, f);
    clause(s.limit, f);
    clause(s.start, f);
    clause(s.fetch, f);
    clause(s.version, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
    // Written, in the reader's order, so that the text keeps the statement's choice.
    flag(s.tempfiles, " TEMPFILES", f);
    clause(s.explain, f);
}

void display(const CreateStatement& s, fmt::Formatter& f) {
    f.write_str("CREATE");
    flag(s.only, " ONLY", f);
    f.write_char(' ');
    write_targets(s.what, f);
    write_data(s.data, f);
    clause(s.output, f);
    clause(s.version, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
}

void display(const UpdateStatement& s, fmt::Formatter& f) {
    write_update_like("UPDATE", s, f);
}

void display(const UpsertStatement& s, fmt::Formatter& f) {
    write_update_like("UPSERT", s, f);
}

void display(const DeleteStatement& s, fmt::Formatter& f) {
    f.write_str("DELETE");
    flag(s.only, " ONLY", f);
    f.write_char(' ');
    write_targets(s.what, f);
    clause(s.with, f);
    clause(s.cond, f);
    clause(s.output, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
    clause(s.explain, f);
}

void display(const RelateStatement& s, fmt::Formatter& f) {
    f.write_str("RELATE");
    flag(s.only, " ONLY", f);
    // Here `with` is the far end of the relation, not the clause that field holds in SELECT or
    // UPDATE. The arrows point right, from `from` through `kind` to `with`.
    f.write(' ', s.from, " -> ", s.kind, " -> ", s.with);
    flag(s.uniq, " UNIQUE", f);
    write_data(s.data, f);
    clause(s.output, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
}

void display(const InsertStatement& s, fmt::Formatter& f) {
    f.write_str("INSERT");
    // The keywords go in the order RELATION, IGNORE, INTO. Whether INTO is present also decides if
    // write_insert_content must protect a leading keyword.
    flag(s.relation, " RELATION", f);
    flag(s.ignore, " IGNORE", f);
    if (s.into) f.write(" INTO ", *s.into);
    f.write_char(' ');
    write_insert_content(s, f);
    clause(s.update, f);
    clause(s.output, f);
    clause(s.version, f);
    clause(s.timeout, f);
    flag(s.parallel, " PARALLEL", f);
}

void display(const LiveStatement& s, fmt::Formatter& f) {
    f.write_str("LIVE SELECT ");
    // DIFF is held as the empty projection.
    if (s.expr.items.empty())
        f.write_str("DIFF");
    else
        display(s.expr, f);
    f.write(" FROM ", s.what);
    clause(s.cond, f);
    clause(s.fetch, f);
}

void display(const ShowStatement& s, fmt::Formatter& f) {
    f.write_str("SHOW CHANGES FOR");
    // A missing table stands for the changes of the whole database.
    if (s.table)
        f.write(" TABLE ", *s.table);
    else
        f.write_str(" DATABASE");
    f.write_str(" SINCE ");
    std::visit(Overloaded{
                   [&](const ShowSince::Timestamp& t) { display(t.at, f); },
                   [&](const ShowSince::Versionstamp& v) { f.write_int(v.stamp); },
               },
               s.since.v);
    if (s.limit) f.write(" LIMIT ", *s.limit);
}

void display(const SetStatement& s, fmt::Formatter& f) {
    // The name is quoted like a parameter's when it is not a plain word.
    f.write_str("LET $");
    fmt::escape_plain_ident(s.name, f);
    if (s.kind) f.write(": ", *s.kind);
    f.write_str(" = ");
    // Redaction goes by the variable's name and replaces the whole value, whatever its type; the
    // name and the declared kind stay readable. Under any other name the value is left to its own
    // display.
    if (fmt::redacting() && secret_name(s.name))
        f.write_str(fmt::kRedactedValue);
    else
        f.write(s.what);
}

void display(const IfelseStatement& s, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    const bool p = fmt::is_pretty();
    // One branch that is not a block, the closing ELSE included, puts the whole statement in the
    // THEN … END form: `IF a { 1 } ELSE 2` is written `IF a THEN { 1 } ELSE 2 END`. With blocks
    // throughout, the braces delimit the branches and neither word is written.
    bool blocks = !s.close || is_block(*s.close);
    for (const auto& e : s.exprs) blocks = blocks && is_block(e.second);
    bool first = true;
    for (const auto& [cond, then] : s.exprs) {
        if (!first) f.write_str(p ? "ELSE " : " ELSE ");
        first = false;
        f.write("IF ", cond);
        if (!p) {
            f.write(blocks ? " " : " THEN ", then);
            continue;
        }
        if (!blocks) f.write_str(" THEN");
        // The guard covers this branch alone and ends with the loop pass, so the next ELSE is back
        // at the outer level.
        auto indent = fmt::pretty_indent();
        then.display(f);
    }
    if (s.close) {
        if (!p) {
            f.write(" ELSE ", *s.close);
        } else {
            f.write_str("ELSE");
            auto indent = fmt::pretty_indent();
            s.close->display(f);
        }
    }
    // Must follow the same test as THEN above, since END closes only that form.
    if (!blocks) f.write_str(p ? "END" : " END");
}

void display(const ForeachStatement& s, fmt::Formatter& f) {
    f.write("FOR ", s.param, " IN ", s.range, ' ', s.block);
}

void display(const OutputStatement& s, fmt::Formatter& f) {
    f.write("RETURN ", s.what);
    clause(s.fetch, f);
}

void display(const ThrowStatement& s, fmt::Formatter& f) {
    f.write("THROW ", s.error);
}

void display(const BreakStatement&, fmt::Formatter& f) {
    f.write_str("BREAK");
}

void display(const ContinueStatement&, fmt::Formatter& f) {
    f.write_str("CONTINUE");
}

void display(const KillStatement& s, fmt::Formatter& f) {
    f.write("KILL ", s.id);
}

void display(const OptionStatement& s, fmt::Formatter& f) {
    f.write_str("OPTION ");
    fmt::escape_ident(s.name, f);
    // True is expressed by leaving the value out, so `OPTION x` means true and only false is
    // spelled out.
    if (!s.what) f.write_str(" = FALSE");
}

void display(const SleepStatement& s, fmt::Formatter& f) {
    f.write("SLEEP ", s.duration);
}

void display(const UseStatement& s, fmt::Formatter& f) {
    // Namespace and database are independent; either may be missing, and the namespace goes first
    // when both are set.
    f.write_str("USE");
    if (s.ns) f.write(" NS ", render_detail::Escaped{*s.ns});
    if (s.db) f.write(" DB ", render_detail::Escaped{*s.db});
}

void display(const AnalyzeStatement& s, fmt::Formatter& f) {
    // The visitor handles the index form alone, so a new alternative in the variant will not
    // compile until it is handled here.
    std::visit(
        [&](const AnalyzeStatement::Idx& i) {
            f.write("ANALYZE INDEX ", render_detail::Escaped{i.index}, " ON ",
                    render_detail::Escaped{i.table});
        },
        s.v);
}

void display(const BeginStatement&, fmt::Formatter& f) {
    f.write_str("BEGIN TRANSACTION");
}

void display(const CommitStatement&, fmt::Formatter& f) {
    f.write_str("COMMIT TRANSACTION");
}

void display(const CancelStatement&, fmt::Formatter& f) {
    f.write_str("CANCEL TRANSACTION");
}

void display(const Block& b, fmt::Formatter& f) {
    if (f.next_version()) return next_version::write_block(b, f);
    if (fmt::on_fresh_stack([&] { display(b, f); })) return;
    fmt::Pretty pretty(f);
    const auto& entries = b.entries;
    if (entries.empty()) {
        // "{}" reads back as an empty object.
        f.write_str("{;}");
        return;
    }
    // A first value that starts with a record id (`{ t:1 }`) reads as an object's first key;
    // the reader skips a ";" before it.
    const auto* first = std::get_if<Value>(&entries.front().v);
    // The extra ";" is needed in the single-value form and in the longer one below, so both start
    // from this mark: `{; t:1 }`.
    const char* open = first && starts_with_thing(*first) ? "{;" : "{";
    // A lone value is the one case without a ";" after the entry, as in `{ 1 }`. A lone statement
    // takes the general path and gives `{ RETURN 1; }`.
    if (entries.size() == 1 && first) {
        f.write(open, ' ', *first, " }");
        return;
    }
    const bool p = fmt::is_pretty();
    const bool several = entries.size() > 1;
    // The line feeds of a block are text, not due breaks: with several entries they leave an
    // empty line after "{", between the entries and before "}".
    f.write_str(open);
    // In plain text two entries come out on lines of their own, as `{`, `LET $a = 1;`, `RETURN
    // $a;` and `}`. A single entry stays on one line between blanks, and in pretty form the indent
    // takes the place of those blanks.
    if (several)
        f.write_char('\n');
    else if (!p)
        f.write_char(' ');
    {
        // The inner scope ends the indent before the closing brace is written, which puts "}" back
        // at the outer level.
        auto indent = fmt::pretty_indent();
        // Hides the pointer of the same name above; in the loop it only tells whether a separator
        // is due.
        bool first = true;
        for (const Entry& e : entries) {
            if (!first) {
                f.write_char('\n');
                if (p) fmt::pretty_sequence_item();
            }
            first = false;
            f.write(e, ';');
        }
    }
    if (several)
        f.write_char('\n');
    else if (!p)
        f.write_char(' ');
    f.write_char('}');
}

void display(const Entry& e, fmt::Formatter& f) {
    if (f.next_version()) return next_version::write_entry(e, f);
    // Picks the overload for the statement or value held; the ";" after it is the block's to
    // write.
    std::visit([&](const auto& x) { display(x, f); }, e.v);
}

void display(const Subquery& s, fmt::Formatter& f) {
    // An IF goes without parentheses, as its own text already has a clear start and end. The
    // generic arm wraps every other alternative, as in `(SELECT a FROM t)`.
    std::visit(Overloaded{
                   [&](const IfelseStatement& x) { display(x, f); },
                   [&](const auto& x) { f.write('(', x, ')'); },
               },
               s.v);
}

}  // namespace engine::sql
