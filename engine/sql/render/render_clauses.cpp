// Query text of clauses, table types, operators, distances, levels and permissions.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Overloaded;

namespace {

// Whether the path ends at a field whose name says it holds a secret.
bool secret_field(const Idiom& path) {
    // back() on an empty vector is undefined, so the empty path leaves first. Only the last part
    // is tested, as it names the field that the assignment writes to.
    if (path.parts.empty()) return false;
    const auto* field = std::get_if<Part::Field>(&path.parts.back().v);
    return field && secret_name(field->name);
}

// Under redaction the path and the operator stay and the placeholder takes the place of the whole
// value, whatever its kind: password = 5 is written as password = '<redacted>'.
void write_assignment(const Assignment& a, fmt::Formatter& f) {
    f.write(std::get<0>(a), ' ', std::get<1>(a), ' ');
    if (fmt::redacting() && secret_field(std::get<0>(a)))
        f.write_str(fmt::kRedactedValue);
    else
        f.write(std::get<2>(a));
}

// SET and ON DUPLICATE KEY UPDATE both write their lists through here, so one rule redacts the
// values of both.
void write_assignments(const std::vector<Assignment>& items, fmt::Formatter& f) {
    render_detail::join(items, ", ", f,
                        [](const Assignment& a, fmt::Formatter& f) { write_assignment(a, f); });
}

// The tables of a record kind as a relation side: IN a | b.
void write_relation_side(std::string_view keyword, const std::optional<Kind>& k,
                         fmt::Formatter& f) {
    if (!k) return;
    auto* r = std::get_if<Kind::Record>(&k->v);
    // A kind that is no record, or a record without named tables, writes nothing at all, so the
    // keyword never stands without a table after it. The keyword brings its own leading blank for
    // the same reason.
    if (!r || r->tables.empty()) return;
    f.write_str(keyword);
    render_detail::join(r->tables, " | ", f);
}

bool same_permission(const Permission& a, const Permission& b) {
    // Comparing the alternatives first is what makes the std::get below valid: past this line b
    // holds a Specific whenever a does. NONE and FULL carry no data, so for them the same
    // alternative already means equal.
    if (a.v.index() != b.v.index()) return false;
    auto* x = std::get_if<Permission::Specific>(&a.v);
    return !x || x->cond.eq(std::get<Permission::Specific>(b.v).cond);
}

void write_permissions(const Permissions& p, bool field, fmt::Formatter& f) {
    f.write_str("PERMISSIONS");
    // The short forms cover only four times NONE or four times FULL. Four equal WHERE conditions
    // go on to the grouping below and come out as one FOR group naming every kind.
    if (render_detail::write_uniform_permissions(p, f)) return;
    // The order must match kNames, as one index reads both arrays. The delete permission stands
    // last so that the loop can leave it out for a field by stopping at three.
    const Permission* all[4] = {&p.select, &p.create, &p.update, &p.delete_};
    // Kinds with equal permissions share one FOR group, in order of first appearance.
    static constexpr std::string_view kNames[4] = {"select", "create", "update", "delete"};
    struct Group {
        std::vector<std::string_view> kinds;
        // Points into the Permissions being written, which outlives the groups, so no condition is
        // copied.
        const Permission* permission;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < (field ? 3u : 4u); ++i) {
        // Each permission is compared with the first one of every group so far. With select and
        // update FULL, create and delete NONE, two groups result: FOR select, update FULL, FOR
        // create, delete NONE.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return same_permission(*g.permission, *all[i]);
        });
        if (it != groups.end())
            it->kinds.push_back(kNames[i]);
        else
            groups.push_back(Group{{kNames[i]}, all[i]});
    }
    const bool pretty = fmt::is_pretty();
    // Declared outside the branch so that the deeper level lasts for all groups and ends when the
    // function returns. A guard local to the if would be gone before the first group is written.
    std::optional<fmt::PrettyIndent> indent;
    if (pretty)
        indent.emplace();
    else
        f.write_char(' ');
    bool first = true;
    for (const Group& g : groups) {
        // The separator goes in front of every group but the first, so none is left hanging after
        // the last. When pretty, the sequence item takes the place of the comma and blank.
        if (!first) {
            if (pretty)
                fmt::pretty_sequence_item();
            else
                f.write_str(", ");
        }
        first = false;
        f.write_str("FOR ");
        render_detail::join(g.kinds, ", ", f);
        auto* specific = std::get_if<Permission::Specific>(&g.permission->v);
        // Only a condition gets a deeper level of its own when pretty; NONE and FULL stay behind
        // their kinds. This branch writes WHERE itself, in the same words as the Permission
        // renderer used by the other branch, so a change of that text has to be made in both
        // places.
        if (specific && pretty) {
            auto deeper = fmt::pretty_indent();
            f.write("WHERE ", specific->cond);
        } else {
            f.write(' ', *g.permission);
        }
    }
}

}  // namespace

// Answers whether it wrote the whole clause body. On false nothing has been written, so the caller
// can go on with its own form straight after the keyword. The texts start with a blank because the
// caller writes PERMISSIONS without one behind it.
bool render_detail::write_uniform_permissions(const Permissions& p, fmt::Formatter& f) {
    const Permission* all[4] = {&p.select, &p.create, &p.update, &p.delete_};
    // Looks at the alternative alone, not at what it holds. That is enough for NONE and FULL, and
    // it is why conditions are never tested here: two of them may differ.
    const auto every = [&](size_t variant) {
        for (const Permission* x : all)
            if (x->v.index() != variant) return false;
        return true;
    };
    // The numbers are positions in the variant of Permission, 0 for None and 1 for Full.
    // Reordering its alternatives would change the permissions written here without any compile
    // error.
    if (every(0)) {
        f.write_str(" NONE");
        return true;
    }
    if (every(1)) {
        f.write_str(" FULL");
        return true;
    }
    return false;
}

void display(const Field& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Field::All&) { f.write_char('*'); },
                   [&](const Field::Single& s) {
                       s.expr.display(f);
                       if (s.alias) f.write(" AS ", *s.alias);
                   },
               },
               x.v);
}

void display(const Fields& x, fmt::Formatter& f) {
    // The handover has to come before any text is written, as the other writer produces the
    // complete field list.
    if (f.next_version()) return next_version::write_fields(x, f);
    // The size is tested before items[0] is read, so an empty list is never indexed. The VALUE
    // form is for exactly one expression; a star or a longer list is written as a plain list.
    if (x.value && x.items.size() == 1 && !std::holds_alternative<Field::All>(x.items[0].v)) {
        f.write("VALUE ", x.items[0]);
        return;
    }
    render_detail::join(x.items, ", ", f);
}

void display(const Data& x, fmt::Formatter& f) {
    if (f.next_version()) return next_version::write_data(x, f);
    std::visit(
        Overloaded{
            [&](const Data::EmptyExpression&) {},
            [&](const Data::SetExpression& s) {
                f.write_str("SET ");
                write_assignments(s.assignments, f);
            },
            [&](const Data::UnsetExpression& u) {
                f.write_str("UNSET ");
                render_detail::join(u.idioms, ", ", f);
            },
            [&](const Data::PatchExpression& v) { f.write("PATCH ", v.value); },
            [&](const Data::MergeExpression& v) { f.write("MERGE ", v.value); },
            [&](const Data::ReplaceExpression& v) { f.write("REPLACE ", v.value); },
            [&](const Data::ContentExpression& v) { f.write("CONTENT ", v.value); },
            [&](const Data::SingleExpression& v) { v.value.display(f); },
            [&](const Data::ValuesExpression& v) {
                // The column list comes from the first row. Without rows there is nothing to
                // insert, which the empty array says in a form that reads back.
                if (v.rows.empty()) {
                    f.write_str("[]");
                    return;
                }
                // Each cell is a pair of column and value. Rows (a, 1), (b, 2) and (a, 3), (b, 4)
                // give (a, b) VALUES (1, 2), (3, 4). Only the first row's columns are written, so
                // the cells of later rows have to follow the same column order to read back
                // unchanged.
                f.write_char('(');
                render_detail::join(v.rows.front(), ", ", f,
                                    [](const auto& c, fmt::Formatter& f) { f.write(c.first); });
                f.write_str(") VALUES ");
                render_detail::join(v.rows, ", ", f, [](const auto& row, fmt::Formatter& f) {
                    f.write_char('(');
                    render_detail::join(
                        row, ", ", f, [](const auto& c, fmt::Formatter& f) { f.write(c.second); });
                    f.write_char(')');
                });
            },
            [&](const Data::UpdateExpression& u) {
                f.write_str("ON DUPLICATE KEY UPDATE ");
                write_assignments(u.assignments, f);
            },
        },
        x.v);
}

void display(const Output& x, fmt::Formatter& f) {
    f.write_str("RETURN ");
    // A field list goes through the renderer of Fields, so it takes the VALUE form and the
    // handover to the next version from there.
    std::visit(Overloaded{
                   [&](const Output::None&) { f.write_str("NONE"); },
                   [&](const Output::Null&) { f.write_str("NULL"); },
                   [&](const Output::Diff&) { f.write_str("DIFF"); },
                   [&](const Output::After&) { f.write_str("AFTER"); },
                   [&](const Output::Before&) { f.write_str("BEFORE"); },
                   [&](const Fields& fields) { display(fields, f); },
               },
               x.v);
}

void display(const Cond& x, fmt::Formatter& f) {
    f.write("WHERE ", x.value);
}

void display(const Split& x, fmt::Formatter& f) {
    display(x.idiom, f);
}

void display(const Splits& x, fmt::Formatter& f) {
    f.write_str("SPLIT ON ");
    render_detail::join(x.items, ", ", f);
}

void display(const Group& x, fmt::Formatter& f) {
    display(x.idiom, f);
}

void display(const Groups& x, fmt::Formatter& f) {
    // An empty list is not a missing clause: it stands for one group over all rows. A statement
    // without grouping must therefore not call this renderer.
    if (x.items.empty()) {
        f.write_str("GROUP ALL");
        return;
    }
    f.write_str("GROUP BY ");
    render_detail::join(x.items, ", ", f);
}

void display(const Order& x, fmt::Formatter& f) {
    display(x.value, f);
    render_detail::flag(x.collate, " COLLATE", f);
    render_detail::flag(x.numeric, " NUMERIC", f);
    // A true direction is ascending, the default order, and stays unwritten. A descending order
    // with collation reads name COLLATE DESC.
    render_detail::flag(!x.direction, " DESC", f);
}

void display(const Ordering& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Ordering::Random&) { f.write_str("ORDER BY RAND()"); },
                   [&](const OrderList& l) {
                       f.write_str("ORDER BY ");
                       render_detail::join(l.items, ", ", f);
                   },
               },
               x.v);
}

void display(const Limit& x, fmt::Formatter& f) {
    f.write("LIMIT ", x.value);
}

void display(const Start& x, fmt::Formatter& f) {
    f.write("START ", x.value);
}

void display(const Fetch& x, fmt::Formatter& f) {
    x.value.display(f);
}

void display(const Fetchs& x, fmt::Formatter& f) {
    f.write_str("FETCH ");
    render_detail::join(x.items, ", ", f);
}

void display(const Version& x, fmt::Formatter& f) {
    f.write("VERSION ", x.value);
}

void display(const Timeout& x, fmt::Formatter& f) {
    f.write("TIMEOUT ", x.duration);
}

void display(const Explain& x, fmt::Formatter& f) {
    f.write_str("EXPLAIN");
    render_detail::flag(x.full, " FULL", f);
}

void display(const With& x, fmt::Formatter& f) {
    f.write_str("WITH");
    std::visit(Overloaded{
                   [&](const With::NoIndex&) { f.write_str(" NOINDEX"); },
                   [&](const With::Index& i) {
                       f.write_str(" INDEX ");
                       // Index names are separated by a bare comma, unlike the other lists here.
                       // They are arbitrary identifiers, so each is escaped to read back as one
                       // name.
                       render_detail::join(i.names, ",", f, [](const auto& n, fmt::Formatter& f) {
                           fmt::escape_ident(n, f);
                       });
                   },
               },
               x.v);
}

void display(const Idioms& x, fmt::Formatter& f) {
    render_detail::join(x.items, ", ", f);
}

void display(const TableType& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const TableType::Any&) { f.write_str("ANY"); },
                   [&](const TableType::Normal&) { f.write_str("NORMAL"); },
                   [&](const Relation& r) {
                       // The parts come in a fixed order and each brings its own leading blank, so
                       // any of them may be absent. From a or b to c, enforced, gives RELATION IN
                       // a | b OUT c ENFORCED.
                       f.write_str("RELATION");
                       write_relation_side(" IN ", r.from, f);
                       write_relation_side(" OUT ", r.to, f);
                       render_detail::flag(r.enforced, " ENFORCED", f);
                   },
               },
               x.v);
}

void display(const Operator& x, fmt::Formatter& f) {
    using O = Operator;
    // Writes the symbol alone; blanks around it are up to the caller, as in write_assignment.
    // There is no catch-all among the handlers, so an operator added without a text here fails to
    // compile. Neg and Sub share the minus sign, and only its position tells them apart when read.
    std::visit(Overloaded{
                   [&](const O::Neg&) { f.write_char('-'); },
                   [&](const O::Not&) { f.write_char('!'); },
                   [&](const O::Or&) { f.write_str("OR"); },
                   [&](const O::And&) { f.write_str("AND"); },
                   [&](const O::Tco&) { f.write_str("?:"); },
                   [&](const O::Nco&) { f.write_str("??"); },
                   [&](const O::Add&) { f.write_char('+'); },
                   [&](const O::Sub&) { f.write_char('-'); },
                   [&](const O::Mul&) { f.write_char('*'); },
                   [&](const O::Div&) { f.write_char('/'); },
                   [&](const O::Pow&) { f.write_str("**"); },
                   [&](const O::Inc&) { f.write_str("+="); },
                   [&](const O::Dec&) { f.write_str("-="); },
                   [&](const O::Ext&) { f.write_str("+?="); },
                   [&](const O::Equal&) { f.write_char('='); },
                   [&](const O::Exact&) { f.write_str("=="); },
                   [&](const O::NotEqual&) { f.write_str("!="); },
                   [&](const O::AllEqual&) { f.write_str("*="); },
                   [&](const O::AnyEqual&) { f.write_str("?="); },
                   [&](const O::Like&) { f.write_char('~'); },
                   [&](const O::NotLike&) { f.write_str("!~"); },
                   [&](const O::AllLike&) { f.write_str("*~"); },
                   [&](const O::AnyLike&) { f.write_str("?~"); },
                   [&](const O::Matches& m) {
                       // Tests whether a reference is present, not its value, so reference 0 is
                       // still written, as @0@, and stays distinct from the bare @@.
                       if (m.reference)
                           f.write('@', *m.reference, '@');
                       else
                           f.write_str("@@");
                   },
                   [&](const O::LessThan&) { f.write_char('<'); },
                   [&](const O::LessThanOrEqual&) { f.write_str("<="); },
                   [&](const O::MoreThan&) { f.write_char('>'); },
                   [&](const O::MoreThanOrEqual&) { f.write_str(">="); },
                   [&](const O::Contain&) { f.write_str("CONTAINS"); },
                   [&](const O::NotContain&) { f.write_str("CONTAINSNOT"); },
                   [&](const O::ContainAll&) { f.write_str("CONTAINSALL"); },
                   [&](const O::ContainAny&) { f.write_str("CONTAINSANY"); },
                   [&](const O::ContainNone&) { f.write_str("CONTAINSNONE"); },
                   [&](const O::Inside&) { f.write_str("INSIDE"); },
                   [&](const O::NotInside&) { f.write_str("NOTINSIDE"); },
                   [&](const O::AllInside&) { f.write_str("ALLINSIDE"); },
                   [&](const O::AnyInside&) { f.write_str("ANYINSIDE"); },
                   [&](const O::NoneInside&) { f.write_str("NONEINSIDE"); },
                   [&](const O::Outside&) { f.write_str("OUTSIDE"); },
                   [&](const O::Intersects&) { f.write_str("INTERSECTS"); },
                   [&](const O::Knn& k) {
                       // Without a distance k = 10 gives <|10|>, with one <|10,EUCLIDEAN|>. Ann
                       // shares the brackets but has a number in second place, as in <|10,40|>, so
                       // what follows the comma tells the two apart.
                       f.write("<|", k.k);
                       if (k.distance) f.write(',', *k.distance);
                       f.write_str("|>");
                   },
                   [&](const O::Ann& a) { f.write("<|", a.k, ',', a.ef, "|>"); },
                   [&](const O::Rem&) { f.write_char('%'); },
               },
               x.v);
}

void display(const Distance& x, fmt::Formatter& f) {
    using D = Distance;
    // Minkowski is the one distance written with an argument. Its order follows after a blank, not
    // a comma, so inside a Knn operator it reads <|10,MINKOWSKI 3|>.
    std::visit(Overloaded{
                   [&](const D::Chebyshev&) { f.write_str("CHEBYSHEV"); },
                   [&](const D::Cosine&) { f.write_str("COSINE"); },
                   [&](const D::Euclidean&) { f.write_str("EUCLIDEAN"); },
                   [&](const D::Hamming&) { f.write_str("HAMMING"); },
                   [&](const D::Jaccard&) { f.write_str("JACCARD"); },
                   [&](const D::Manhattan&) { f.write_str("MANHATTAN"); },
                   [&](const D::Minkowski& m) { f.write("MINKOWSKI ", m.order); },
                   [&](const D::Pearson&) { f.write_str("PEARSON"); },
               },
               x.v);
}

void display(const Base& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Base::Root&) { f.write_str("ROOT"); },
                   [&](const Base::Ns&) { f.write_str("NAMESPACE"); },
                   [&](const Base::Db&) { f.write_str("DATABASE"); },
                   [&](const Base::Sc& s) {
                       f.write_str("SCOPE ");
                       fmt::escape_ident(s.name, f);
                   },
               },
               x.v);
}

// The keyword WHERE belongs to this text, so the same call fits after a FOR group and after
// PERMISSIONS in an API configuration.
void display(const Permission& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Permission::None&) { f.write_str("NONE"); },
                   [&](const Permission::Full&) { f.write_str("FULL"); },
                   [&](const Permission::Specific& s) { f.write("WHERE ", s.cond); },
               },
               x.v);
}

void display(const Permissions& x, fmt::Formatter& f) {
    write_permissions(x, false, f);
}

// Grouping covers select, create and update only, but the short NONE and FULL forms still look at
// all four permissions. With delete NONE and the others FULL, the text is PERMISSIONS FOR select,
// create, update FULL.
void display_field_permissions(const Permissions& x, fmt::Formatter& f) {
    write_permissions(x, true, f);
}

namespace {

// The name reads back through the identifier rules segment by segment, so each segment after
// the leading `api` is escaped on its own.
void write_middleware_name(std::string_view name, fmt::Formatter& f) {
    constexpr std::string_view kHead = "api::";
    // The head is written as it stands and cut off, so the loop below sees only the segments after
    // it. A name without the head is escaped from its first segment on.
    if (name.starts_with(kHead)) {
        f.write_str(kHead);
        name.remove_prefix(kHead.size());
    }
    while (true) {
        const size_t sep = name.find("::");
        // Without a further separator sep is npos, and substr(0, npos) takes all that remains, so
        // the last segment is written before the loop ends. For api::a::b the rounds write a, then
        // the separator, then b.
        fmt::escape_ident(name.substr(0, sep), f);
        if (sep == std::string_view::npos) return;
        f.write_str("::");
        name.remove_prefix(sep + 2);
    }
}

}  // namespace

void display_api_config_clause(const ApiConfig& x, fmt::Formatter& f, bool leading_blank) {
    // The caller's choice holds only for the first part written. Once MIDDLEWARE is out, blank
    // becomes a real one, so PERMISSIONS is set apart from it even when leading_blank is false.
    const char* blank = leading_blank ? " " : "";
    if (x.middleware) {
        f.write_str(blank);
        blank = " ";
        f.write_str("MIDDLEWARE");
        // A middleware list that is set but empty still writes its keyword, which keeps it
        // distinct from one that is not set; the blank is left out so that the text does not end
        // in one.
        if (!x.middleware->items.empty()) f.write_char(' ');
        fmt::pretty_comma_separated(x.middleware->items, f,
                                    [](const auto& call, fmt::Formatter& f) {
                                        // Each call is composed apart from the pretty writer: its
                                        // arguments never get line breaks, only "," between them
                                        // when pretty.
                                        std::string text;
                                        // The redaction flag belongs to the thread and not to a
                                        // Formatter, so arguments written through this inner one
                                        // are still redacted inside a Redacting scope.
                                        fmt::Formatter inner(text);
                                        write_middleware_name(call.first, inner);
                                        inner.write_char('(');
                                        fmt::pretty_comma_separated(call.second, inner);
                                        inner.write_char(')');
                                        f.write_str(text);
                                    });
    }
    // A configuration holds one permission for the whole, not one per kind, so it is written
    // directly, without FOR groups.
    if (x.permissions) f.write(blank, "PERMISSIONS ", *x.permissions);
}

}  // namespace engine::sql
