// The next storage version's syntax for idioms, blocks and their entries, the statements that
// stand in blocks, subqueries and query values, and the clauses those statements share.

#include <string_view>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_detail.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql::next_version {

using detail::join;
using detail::join_values;
using detail::raise;
using detail::SavedFlags;
using detail::walk;
using render_detail::Overloaded;

namespace {

// Writes statements by visiting the variant they are held in: write_entry, write_statement and
// write_subquery pass through write_flagged, which sets position flags by statement kind and then
// calls the matching write_stmt overload. The overloads build their text from small clause helpers
// that bring their own leading blank and write nothing for an absent clause. Values, blocks and
// subqueries nest in one another, so the flags are shared state on the formatter, changed inside
// SavedFlags scopes and restored when these end. Findings are raised right after the text they
// concern, because they mark a span that ends at the current output position.
void write_idioms(const std::vector<Idiom>& items, std::string_view sep, fmt::Formatter& f) {
    join(items, sep, f, [](const Idiom& i, fmt::Formatter& f) { write_idiom(i, f); });
}

// A range is wrapped in an Id so that write_id can write it the way it writes record keys, giving
// the table name, a colon and the range.
void write_subject(const GraphSubject& s, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const GraphSubject::Table& t) { fmt::escape_ident(t.table.name, f); },
                   [&](const GraphSubject::Range& r) {
                       fmt::escape_ident(r.table.name, f);
                       f.write_char(':');
                       detail::write_id(Id{Box<IdRange>(r.range)}, f);
                   },
               },
               s.v);
}

// No subjects means a step to whatever table is there, written as "?"; an empty text would leave
// the arrow without a target.
void write_subjects(const GraphSubjects& s, fmt::Formatter& f) {
    if (s.items.empty())
        f.write_char('?');
    else
        join(s.items, ",", f, write_subject);
}

void write_order(const Order& o, fmt::Formatter& f) {
    write_idiom(o.value, f);
    if (o.collate) f.write_str(" COLLATE");
    if (o.numeric) f.write_str(" NUMERIC");
    // A true direction is ascending and is left unwritten, since that is the default order. The
    // other one has to be spelled out.
    if (!o.direction) f.write_str(" DESC");
}

// The selection clauses of graph steps and SELECT, each after its blank when present.
void write_split(const std::optional<Splits>& s, fmt::Formatter& f) {
    if (!s) return;
    f.write_str(" SPLIT ON ");
    join(s->items, ",", f, [](const Split& x, fmt::Formatter& f) { write_idiom(x.idiom, f); });
}

// Absent and empty differ here: no clause at all writes nothing, while a clause without items
// becomes GROUP ALL.
void write_group(const std::optional<Groups>& g, fmt::Formatter& f) {
    if (!g) return;
    if (g->items.empty()) {
        f.write_str(" GROUP ALL");
        return;
    }
    f.write_str(" GROUP BY ");
    join(g->items, ",", f, [](const Group& x, fmt::Formatter& f) { write_idiom(x.idiom, f); });
}

void write_ordering(const std::optional<Ordering>& o, fmt::Formatter& f) {
    if (!o) return;
    std::visit(Overloaded{
                   [&](const Ordering::Random&) { f.write_str(" ORDER BY RAND()"); },
                   [&](const OrderList& l) {
                       f.write_str(" ORDER BY ");
                       join(l.items, ",", f, write_order);
                   },
               },
               o->v);
}

void write_cond(const std::optional<Cond>& c, fmt::Formatter& f) {
    if (!c) return;
    f.write_str(" WHERE ");
    write_value(c->value, f);
}

// The two are independent, so a START without a LIMIT is written by itself; when both are present
// LIMIT comes first.
void write_limit_start(const std::optional<Limit>& l, const std::optional<Start>& s,
                       fmt::Formatter& f) {
    if (l) {
        f.write_str(" LIMIT ");
        write_value(l->value, f);
    }
    if (s) {
        f.write_str(" START ");
        write_value(s->value, f);
    }
}

void write_graph(const Graph& g, fmt::Formatter& f) {
    display(g.dir, f);
    if (g.what.items.size() < 2 && !g.cond && !g.alias) {
        write_subjects(g.what, f);
        return;
    }
    f.write_char('(');
    write_subjects(g.what, f);
    write_cond(g.cond, f);
    write_split(g.split, f);
    write_group(g.group, f);
    write_ordering(g.order, f);
    write_limit_start(g.limit, g.start, f);
    if (g.alias) {
        f.write_str(" AS ");
        write_idiom(*g.alias, f);
    }
    f.write_char(')');
}

void write_part(const Part& p, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Part::All&) {
                       // The offset is read before the text goes out, so that the finding spans
                       // just these two characters. It is raised for each such part, as the type
                       // of the value it is applied to is not looked at here.
                       const size_t from = f.size();
                       f.write_str(".*");
                       raise(f, from, IssueKind::AllIdiom, IssueSeverity::CanBreak,
                             "Found usage of all idiom `.*` behavior of which has changed when "
                             "used on an array or object");
                   },
                   [&](const Part::Where& x) {
                       f.write_str("[? ");
                       write_value(x.cond, f);
                       f.write_char(']');
                   },
                   [&](const Part::Value& x) {
                       f.write_char('[');
                       write_value(x.value, f);
                       f.write_char(']');
                   },
                   [&](const Part::Start& x) { write_value(x.value, f); },
                   [&](const Part::Method& m) {
                       f.write_char('.');
                       fmt::escape_plain_ident(m.name, f);
                       f.write_char('(');
                       join_values(m.args, ",", f);
                       f.write_char(')');
                   },
                   [&](const Part::Recurse& r) {
                       // The parts go out as range, instruction and closing brace, then the
                       // repeated path in parentheses. A shortest-path search that includes its
                       // ends reads ".{", the range, "+shortest=", the target, "+inclusive" and
                       // "}".
                       f.write(".{", r.recurse);
                       if (r.instruction) {
                           f.write_char('+');
                           // This instruction is taken apart because it carries a value, which has
                           // to go through write_value to come out in the new syntax. The others
                           // are displayed whole.
                           if (const auto* s =
                                   std::get_if<RecurseInstruction::Shortest>(&r.instruction->v)) {
                               f.write_str("shortest=");
                               write_value(s->expects, f);
                               if (s->inclusive) f.write_str("+inclusive");
                           } else {
                               display(*r.instruction, f);
                           }
                       }
                       f.write_char('}');
                       if (r.path) {
                           f.write_char('(');
                           write_idiom(*r.path, f);
                           f.write_char(')');
                       }
                   },
                   [&](const Box<Graph>& g) { write_graph(*g, f); },
                   [&](const auto&) { display(p, f); },
               },
               p.v);
}

bool is_id_field(const Part& p) {
    const auto* field = std::get_if<Part::Field>(&p.v);
    return field && field->name == "id";
}

// Call this straight after the part is written: the span runs from the given offset to the current
// end, and later text would be drawn into it.
void raise_id_field(fmt::Formatter& f, size_t from) {
    raise(f, from, IssueKind::IdField, IssueSeverity::CanBreak,
          "Found usage of an `.id` idiom, this field had special behavior for record-ids in 2.0 "
          "which has been removed in 3.0");
}

// ---- Statements ----

void write_targets(const Values& what, std::string_view sep, bool mocks, fmt::Formatter& f) {
    // The flags are saved per target, so a change made for one does not reach the next. When mocks
    // is false the flag keeps the value it came with rather than being cleared.
    join(what.items, sep, f, [mocks](const Value& v, fmt::Formatter& f) {
        SavedFlags saved(f);
        if (mocks) saved.walk().mock_allowed = true;
        write_value(v, f);
    });
}

void write_with(const std::optional<With>& w, fmt::Formatter& f) {
    if (!w) return;
    std::visit(Overloaded{
                   [&](const With::NoIndex&) { f.write_str(" WITH NOINDEX"); },
                   [&](const With::Index& i) {
                       f.write_str(" WITH INDEX ");
                       join(i.names, ",", f, [](const std::string& n, fmt::Formatter& f) {
                           fmt::escape_ident(n, f);
                       });
                   },
               },
               w->v);
}

void write_fetch(const std::optional<Fetchs>& x, fmt::Formatter& f) {
    if (!x) return;
    f.write_str(" FETCH ");
    join(x->items, ", ", f, [](const Fetch& i, fmt::Formatter& f) { write_value(i.value, f); });
}

// The ordinary clause: its field list is written in this syntax by write_fields.
void write_output_clause(const std::optional<Output>& o, fmt::Formatter& f) {
    if (o) f.write(' ', *o);
}

// Adds the blank that write_data leaves out, which is why an optional clause goes through here
// while INSERT, whose main data is always there, writes its own blank.
void write_data_clause(const std::optional<Data>& d, fmt::Formatter& f) {
    if (!d) return;
    f.write_char(' ');
    write_data(*d, f);
}

void write_version(const std::optional<Version>& v, fmt::Formatter& f) {
    if (!v) return;
    f.write_str(" VERSION ");
    write_value(v->value, f);
}

void write_tail(const std::optional<Timeout>& t, bool parallel, fmt::Formatter& f) {
    if (t) f.write(' ', *t);
    if (parallel) f.write_str(" PARALLEL");
}

void write_explain(const std::optional<Explain>& e, fmt::Formatter& f) {
    if (e) f.write(' ', *e);
}

void write_stmt(const SelectStatement& s, fmt::Formatter& f) {
    f.write_str("SELECT ");
    write_fields(s.expr, f);
    // OMIT belongs between the field list and FROM; its idioms are joined with bare commas.
    if (s.omit) {
        f.write_str(" OMIT ");
        write_idioms(s.omit->items, ",", f);
    }
    f.write_str(" FROM ");
    if (s.only) f.write_str("ONLY ");
    // SELECT and CREATE pass true so that their targets may be mocks. The update-like statements
    // and DELETE pass false.
    write_targets(s.what, ", ", true, f);
    write_with(s.with, f);
    write_cond(s.cond, f);
    write_split(s.split, f);
    write_group(s.group, f);
    write_ordering(s.order, f);
    write_limit_start(s.limit, s.start, f);
    write_fetch(s.fetch, f);
    write_version(s.version, f);
    write_tail(s.timeout, s.parallel, f);
    write_explain(s.explain, f);
}

void write_stmt(const CreateStatement& s, fmt::Formatter& f) {
    f.write_str("CREATE ");
    if (s.only) f.write_str(" ONLY ");
    write_targets(s.what, ",", true, f);
    {
        // Closures count as stored in the data clause alone, so this scope closes before the
        // output clause. The flag for futures was already set for the whole statement by
        // write_flagged.
        SavedFlags saved(f);
        saved.walk().closure_stored = true;
        write_data_clause(s.data, f);
    }
    write_output_clause(s.output, f);
    write_version(s.version, f);
    write_tail(s.timeout, s.parallel, f);
}

// Shared by UPDATE and UPSERT, whose structs have the same members. The keyword must end in a
// blank, because ONLY or the first target follows it at once.
template <typename S>
void write_update_like(std::string_view keyword, const S& s, fmt::Formatter& f) {
    f.write_str(keyword);
    if (s.only) f.write_str("ONLY ");
    write_targets(s.what, ",", false, f);
    write_with(s.with, f);
    write_data_clause(s.data, f);
    {
        // The condition is evaluated and not stored, yet write_flagged has turned future_stored on
        // for both statements and closure_stored on for UPSERT. Both are cleared for the condition
        // and come back for the output clause.
        SavedFlags saved(f);
        saved.walk().future_stored = false;
        saved.walk().closure_stored = false;
        write_cond(s.cond, f);
    }
    write_output_clause(s.output, f);
    // Kept, so that the statement still stops, runs in parallel and explains as written.
    write_tail(s.timeout, s.parallel, f);
    write_explain(s.explain, f);
}

void write_stmt(const UpdateStatement& s, fmt::Formatter& f) {
    write_update_like("UPDATE ", s, f);
}

void write_stmt(const UpsertStatement& s, fmt::Formatter& f) {
    write_update_like("UPSERT ", s, f);
}

void write_stmt(const DeleteStatement& s, fmt::Formatter& f) {
    f.write_str("DELETE ");
    if (s.only) f.write_str("ONLY ");
    write_targets(s.what, ",", false, f);
    write_with(s.with, f);
    write_cond(s.cond, f);
    write_output_clause(s.output, f);
    write_tail(s.timeout, s.parallel, f);
    write_explain(s.explain, f);
}

// The three values are written with both stored flags on, as write_flagged sets them for the whole
// statement; nothing here narrows them to the data clause.
void write_stmt(const RelateStatement& s, fmt::Formatter& f) {
    f.write_str("RELATE ");
    if (s.only) f.write_str(" ONLY ");
    write_value(s.from, f);
    f.write_str(" -> ");
    write_value(s.kind, f);
    f.write_str(" -> ");
    write_value(s.with, f);
    if (s.uniq) f.write_str(" UNIQUE");
    write_data_clause(s.data, f);
    write_output_clause(s.output, f);
    write_tail(s.timeout, s.parallel, f);
}

void write_stmt(const InsertStatement& s, fmt::Formatter& f) {
    f.write_str("INSERT");
    if (s.relation) f.write_str(" RELATION");
    if (s.ignore) f.write_str(" IGNORE");
    if (s.into) {
        f.write_str(" INTO ");
        write_value(*s.into, f);
    }
    f.write_char(' ');
    // The main data and the update part use the same writer. The second holds the ON DUPLICATE KEY
    // UPDATE form and, being optional, goes through the helper that adds the blank.
    write_data(s.data, f);
    write_data_clause(s.update, f);
    write_output_clause(s.output, f);
    write_version(s.version, f);
    write_tail(s.timeout, s.parallel, f);
}

void write_stmt(const OutputStatement& s, fmt::Formatter& f) {
    f.write_str("RETURN ");
    write_value(s.what, f);
    write_fetch(s.fetch, f);
}

void write_stmt(const LiveStatement& s, fmt::Formatter& f) {
    f.write_str("LIVE SELECT ");
    // An empty field list is how a live query for differences is held, so it becomes the keyword
    // DIFF instead of an empty selection.
    if (s.expr.items.empty())
        f.write_str("DIFF");
    else
        write_fields(s.expr, f);
    f.write_str(" FROM ");
    write_value(s.what, f);
    write_cond(s.cond, f);
    write_fetch(s.fetch, f);
}

// With a kind the result reads "LET $x:" followed by the kind, "=" and the value; without one the
// equals sign follows the name directly.
void write_stmt(const SetStatement& s, fmt::Formatter& f) {
    f.write_str("LET $");
    fmt::escape_ident(s.name, f);
    if (s.kind) f.write(':', *s.kind);
    f.write_char('=');
    write_value(s.what, f);
}

void write_stmt(const ForeachStatement& s, fmt::Formatter& f) {
    f.write("FOR ", s.param, " IN ");
    write_value(s.range, f);
    write_block(s.block, f);
}

void write_stmt(const IfelseStatement& s, fmt::Formatter& f) {
    // Decides on one form for the whole chain before anything is written. Braces alone suffice if
    // each branch, and the ELSE if there is one, is a block; a single plain value switches the
    // chain to THEN and END. So a block followed by an ELSE IF with the value 1 gets THEN in both
    // branches and one END at the close.
    bool blocks = !s.close || s.close->is<Box<Block>>();
    for (const auto& e : s.exprs) blocks = blocks && e.second.is<Box<Block>>();
    bool first = true;
    for (const auto& [cond, then] : s.exprs) {
        if (!first) f.write_str(" ELSE ");
        first = false;
        f.write_str("IF ");
        write_value(cond, f);
        f.write_str(blocks ? " " : " THEN ");
        write_value(then, f);
    }
    if (s.close) {
        f.write_str(" ELSE ");
        write_value(*s.close, f);
    }
    if (!blocks) f.write_str(" END ");
}

void write_stmt(const InfoStatement& s, fmt::Formatter& f) {
    // The database and table forms are written here because their VERSION holds a value that must
    // pass through write_value. The rest display the whole statement.
    std::visit(Overloaded{
                   [&](const InfoStatement::Db& x) {
                       f.write_str("INFO FOR DATABASE");
                       write_version(x.version, f);
                       if (x.structured) f.write_str(" STRUCTURE");
                   },
                   [&](const InfoStatement::Tb& x) {
                       f.write_str("INFO FOR TABLE ");
                       fmt::escape_ident(x.table, f);
                       write_version(x.version, f);
                       if (x.structured) f.write_str(" STRUCTURE");
                   },
                   [&](const auto&) { display(s, f); },
               },
               s.v);
}

void write_stmt(const AlterStatement& s, fmt::Formatter& f) {
    // Expects the table form: std::get throws std::bad_variant_access when the variant holds
    // another alternative, so a new ALTER kind has to be told apart before this line.
    const AlterTableStatement& a = std::get<AlterTableStatement>(s.v);
    f.write_str("ALTER TABLE ");
    if (a.if_exists) f.write_str("IF EXISTS ");
    f.write_char(' ');
    fmt::escape_ident(a.name, f);
    // Kept, so that the statement still changes what it was written to change.
    if (a.drop) f.write_str(*a.drop ? " DROP" : "");
    if (a.kind) f.write(" TYPE ", *a.kind);
    // Three states: unset leaves the schema mode out of the statement, so it is not changed, while
    // true and false each name a mode.
    if (a.full) f.write_str(*a.full ? " SCHEMAFULL" : " SCHEMALESS");
    if (a.comment) {
        f.write_str(" COMMENT ");
        fmt::quote_text(*a.comment ? std::string_view(**a.comment) : "NONE", f);
    }
    // The outer optional says whether the changefeed is changed at all, the inner one whether
    // there is to be one. An empty inner value has to be written as NONE, since leaving the clause
    // out would mean no change.
    if (a.changefeed) {
        f.write_str(" CHANGEFEED ");
        if (!*a.changefeed) {
            f.write_str("NONE");
        } else {
            display((*a.changefeed)->expiry, f);
            if ((*a.changefeed)->store_diff) f.write_str(" INCLUDE ORIGINAL");
        }
    }
    if (a.permissions) {
        // Adds the same origin word as a table definition does, in a scope that ends with this
        // block.
        detail::OriginWords words(f);
        words.add(Value("permissions"));
        detail::write_permissions(*a.permissions, f);
    }
}

void write_stmt(const AccessStatement& s, fmt::Formatter& f) {
    // SHOW and REVOKE differ just in the verb, which brings its own leading blank. A grant is
    // looked at first, then a condition, and with neither the statement applies to ALL; if both
    // were set, the condition would not be written.
    const auto show_like = [&](std::string_view verb, const auto& x) {
        f.write_str("ACCESS ");
        fmt::escape_ident(x.ac, f);
        if (x.base) f.write(" ON ", *x.base);
        f.write_str(verb);
        if (x.gr) {
            f.write_str(" GRANT ");
            fmt::escape_plain_ident(*x.gr, f);
        } else if (x.cond) {
            write_cond(x.cond, f);
        } else {
            f.write_str(" ALL");
        }
    };
    std::visit(Overloaded{
                   [&](const AccessStatementShow& x) { show_like(" SHOW", x); },
                   [&](const AccessStatementRevoke& x) { show_like(" REVOKE", x); },
                   [&](const auto&) { display(s, f); },
               },
               s.v);
}

void write_stmt(const DefineStatement& s, fmt::Formatter& f) {
    write_define(s, f);
}

void write_stmt(const RemoveStatement& s, fmt::Formatter& f) {
    f.write(' ', s);
}

void write_stmt(const OptionStatement& s, fmt::Formatter& f) {
    f.write(' ', s);
}

void write_stmt(const ThrowStatement& s, fmt::Formatter& f) {
    f.write_str("THROW ");
    write_value(s.error, f);
}

void write_stmt(const KillStatement& s, fmt::Formatter& f) {
    f.write_str("KILL ");
    write_value(s.id, f);
}

// Blocks, statements and subqueries can hold a bare value in place of a statement, and this
// overload lets them go through the same visit.
void write_stmt(const Value& v, fmt::Formatter& f) {
    write_value(v, f);
}

// ANALYZE, SHOW, SLEEP, USE, REBUILD, BEGIN, COMMIT, CANCEL, BREAK and CONTINUE read the same in
// both versions.
template <typename S>
void write_stmt(const S& s, fmt::Formatter& f) {
    // Overload resolution comes here when no overload above takes the type exactly. A new
    // statement kind thus compiles without further work but is written in the ordinary syntax,
    // nested values included.
    display(s, f);
}

// A statement with the position flags that its kind gives the values it writes.
template <typename S>
void write_flagged(const S& s, fmt::Formatter& f) {
    // The scope covers the whole statement, so a CREATE inside a block does not leave its flags
    // set for the entry after it. Kinds not listed below keep the flags of the place they stand
    // in, which is how a nested block inherits them.
    SavedFlags saved(f);
    using render_detail::is_any_of;
    if constexpr (is_any_of<S, CreateStatement, UpdateStatement, DeleteStatement,
                            InsertStatement>) {
        saved.walk().future_stored = true;
    } else if constexpr (is_any_of<S, RelateStatement, UpsertStatement>) {
        saved.walk().future_stored = true;
        saved.walk().closure_stored = true;
    } else if constexpr (std::is_same_v<S, OutputStatement>) {
        // A returned value is handed back rather than stored, so the flag is switched off even
        // inside a statement that had set it. The closure flag stays as it was.
        saved.walk().future_stored = false;
    }
    write_stmt(s, f);
}

}  // namespace

void write_idiom(const Idiom& i, fmt::Formatter& f) {
    // Idioms hold values, and values hold idioms, so nesting can run deep. If the helper has
    // carried out the call on another stack it returns true, and going on here would write the
    // text twice.
    if (fmt::on_fresh_stack([&] { write_idiom(i, f); })) return;
    if (i.parts.empty()) return;
    auto it = i.parts.begin();
    bool prev_field = false;
    // Start of the latest field written, kept because a finding about a field and its follower
    // must begin at the field, whose text is already out by the time the follower is seen.
    size_t field_from = f.size();
    if (const auto* field = std::get_if<Part::Field>(&it->v)) {
        fmt::escape_ident(field->name, f);
        // An id at the head counts when something follows it; a path that is just "id" names an
        // ordinary field and raises nothing.
        if (field->name == "id" && i.parts.size() > 1) raise_id_field(f, field_from);
        prev_field = true;
        ++it;
    } else if (const auto* start = std::get_if<Part::Start>(&it->v)) {
        // The parentheses keep a start value apart from the parts after it, as in (1 + 2) followed
        // by a method call.
        f.write_char('(');
        write_value(start->value, f);
        f.write_char(')');
        ++it;
    }
    for (; it != i.parts.end(); ++it) {
        const size_t from = f.size();
        write_part(*it, f);
        const bool last = it + 1 == i.parts.end();
        // An id in last place is not reported, one further in is: in a.id.b the finding covers
        // ".id", in a.id there is none.
        if (is_id_field(*it) && !last) raise_id_field(f, from);
        const bool field = std::holds_alternative<Part::Field>(it->v);
        // Fires where a field is followed by something other than a field. In a.b.len() the field
        // ".b" starts at offset 1, so once the call is written the finding covers offsets 1 to 9,
        // ".b.len()"; the step from a to b raises nothing.
        if (prev_field && !field)
            raise(f, field_from, IssueKind::FieldIdiomFollowed, IssueSeverity::CanBreak,
                  "Found usage of an idiom with a field followed by another idiom part");
        prev_field = field;
        field_from = from;
    }
}

// The semicolon follows each entry, the last one too, so no separator logic is needed and an empty
// block comes out as "{}".
void write_block(const Block& b, fmt::Formatter& f) {
    f.write_char('{');
    for (const Entry& e : b.entries) {
        write_entry(e, f);
        f.write_char(';');
    }
    f.write_char('}');
}

void write_entry(const Entry& e, fmt::Formatter& f) {
    // Entries hold blocks and blocks hold entries, so this is a point where the recursion can be
    // moved to a new stack; true means the entry has been written.
    if (fmt::on_fresh_stack([&] { write_entry(e, f); })) return;
    std::visit([&](const auto& x) { write_flagged(x, f); }, e.v);
}

void write_statement(const Statement& s, fmt::Formatter& f) {
    if (fmt::on_fresh_stack([&] { write_statement(s, f); })) return;
    std::visit([&](const auto& x) { write_flagged(x, f); }, s.v);
}

void detail::write_subquery(const Subquery& s, fmt::Formatter& f) {
    f.write_char('(');
    std::visit([&](const auto& x) { write_flagged(x, f); }, s.v);
    f.write_char(')');
}

void write_fields(const Fields& x, fmt::Formatter& f) {
    // Selected expressions are results, not stored data, so both stored flags are cleared for the
    // list even when it stands inside a CREATE or another storing statement.
    SavedFlags saved(f);
    saved.walk().future_stored = false;
    saved.walk().closure_stored = false;
    const auto field = [](const Field& fl, fmt::Formatter& f) {
        std::visit(Overloaded{
                       [&](const Field::All&) { f.write_char('*'); },
                       [&](const Field::Single& s) {
                           // A FROM target may permit mocks for what is nested in it; that
                           // permission must not reach the expressions selected there. The inner
                           // scope restores it after each field.
                           SavedFlags inner(f);
                           inner.walk().mock_allowed = false;
                           write_value(s.expr, f);
                           if (s.alias) {
                               f.write_str(" AS ");
                               write_idiom(*s.alias, f);
                           }
                       },
                   },
                   fl.v);
    };
    // VALUE is written for a single expression. A lone "*" goes without the keyword, and a list of
    // several items is written as an ordinary list even if the flag is set.
    if (x.value && x.items.size() == 1) {
        if (!std::holds_alternative<Field::All>(x.items.front().v)) f.write_str("VALUE ");
        field(x.items.front(), f);
        return;
    }
    join(x.items, ",", f, field);
}

// Writes the clause without a leading blank, leaving that to the caller. The empty form and a
// VALUES form without rows write nothing.
void write_data(const Data& x, fmt::Formatter& f) {
    const auto assignments = [&f](const std::vector<Assignment>& items, std::string_view sep) {
        join(items, sep, f, [](const Assignment& a, fmt::Formatter& f) {
            write_idiom(std::get<0>(a), f);
            f.write(' ', std::get<1>(a), ' ');
            write_value(std::get<2>(a), f);
        });
    };
    const auto keyword_value = [&f](std::string_view keyword, const Value& v) {
        f.write_str(keyword);
        write_value(v, f);
    };
    std::visit(Overloaded{
                   [&](const Data::EmptyExpression&) {},
                   [&](const Data::SetExpression& s) {
                       f.write_str("SET ");
                       assignments(s.assignments, ", ");
                   },
                   [&](const Data::UnsetExpression& u) {
                       f.write_str("UNSET ");
                       write_idioms(u.idioms, ", ", f);
                   },
                   [&](const Data::PatchExpression& p) { keyword_value("PATCH ", p.value); },
                   [&](const Data::MergeExpression& m) { keyword_value("MERGE ", m.value); },
                   [&](const Data::ReplaceExpression& r) { keyword_value("REPLACE ", r.value); },
                   [&](const Data::ContentExpression& c) { keyword_value("CONTENT ", c.value); },
                   [&](const Data::SingleExpression& s) { write_value(s.value, f); },
                   [&](const Data::ValuesExpression& v) {
                       // Must come before the call to front(), which is undefined on an empty
                       // vector.
                       if (v.rows.empty()) return;
                       f.write_char('(');
                       // The column names are taken from the first row alone, and the rows below
                       // give just their values. Every row must therefore list the same columns in
                       // the same order: rows a=1, b=2 and a=3, b=4 become (a,b) VALUES
                       // (1,2),(3,4).
                       join(v.rows.front(), ",", f,
                            [](const auto& c, fmt::Formatter& f) { write_idiom(c.first, f); });
                       f.write_str(") VALUES ");
                       join(v.rows, ",", f, [](const auto& row, fmt::Formatter& f) {
                           f.write_char('(');
                           // Qualified: a dependent call that ADL would also find elsewhere.
                           detail::join(row, ",", f, [](const auto& c, fmt::Formatter& f) {
                               write_value(c.second, f);
                           });
                           f.write_char(')');
                       });
                   },
                   [&](const Data::UpdateExpression& u) {
                       f.write_str("ON DUPLICATE KEY UPDATE ");
                       assignments(u.assignments, ",");
                   },
               },
               x.v);
}

}  // namespace engine::sql::next_version
