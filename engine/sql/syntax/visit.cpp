/*
 * Walks the syntax tree depth first and reports nested values and parameters to a SyntaxVisitor in
 * a fixed order, then uses that walk to find closures and futures stored in a value. The visit
 * functions each build a Walker and enter it at one kind of node; from there value offers a node
 * to on_value and walk descends into it. The visitor ends the walk by setting seen_enough, which
 * value tests before each offer. The search functions first try plainly_without_code, which
 * settles plain data without a visitor, and only then run a StoredCodeFinder through visit.
 */
#include "engine/sql/syntax/visit.hpp"

#include <algorithm>
#include <cctype>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

// Joins several lambdas into one visitor. A lambda for the exact type is preferred to a `const
// auto&` one, so the generic lambda catches only the alternatives not named beside it; where there
// is none, a new alternative fails to compile.
template <typename... F>
struct Overload : F... {
    using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

// The orders below are those the slow-query log shows parameters in.
class Walker {
  public:
    // Asks the visitor once, up front, whether to enter permissions; a change of its answer during
    // the walk has no effect.
    explicit Walker(SyntaxVisitor& v) : vis_(v), perms_(v.enter_permissions()) {}

    // A nested value: offered to the visitor, then walked.
    void value(const Value& v) {
        // Once set, seen_enough turns each further call into a quick return; the enclosing loops
        // still run to their end, and on_param, called outside this test, may still fire.
        if (vis_.seen_enough) return;
        vis_.on_value(v);
        walk(v);
    }

    // Descends into `v` without offering it. The stack is checked here, once for each nested
    // value, so walk_value must be entered only through this method.
    void walk(const Value& v) {
        // Walking cannot fail: deep trees go on on a fresh stack segment.
        if (!exe::stack_has_room()) [[unlikely]]
            return exe::grow([&] { walk_value(v); });
        walk_value(v);
    }

    // The idiom itself is not reported when it is reached as a clause or a path; only the values
    // inside its parts are.
    void idiom(const Idiom& i) {
        for (const Part& p : i.parts) part(p);
    }

    // Kinds are never reported themselves. They are walked because a References kind may carry a
    // path, and the parts of a path may hold values: an array of references with such a path is
    // reached through Array, then References, then idiom.
    void kind(const Kind& k) {
        std::visit(Overload{
                       [&](const Kind::Option& o) { kind(*o.kind); },
                       [&](const Kind::Set& s) { kind(*s.kind); },
                       [&](const Kind::Array& a) { kind(*a.kind); },
                       [&](const Kind::Either& e) {
                           for (const Kind& m : e.kinds) kind(m);
                       },
                       [&](const Kind::Function& f) {
                           if (f.args)
                               for (const Kind& a : *f.args) kind(a);
                           if (f.returns) kind(**f.returns);
                       },
                       [&](const Literal& l) { literal(l); },
                       [&](const Kind::References& r) {
                           if (r.path) idiom(*r.path);
                       },
                       [](const auto&) {},
                   },
                   k.v);
    }

    void part(const Part& p) {
        std::visit(Overload{
                       [&](const Part::Where& w) { value(w.cond); },
                       [&](const Part::Value& w) { value(w.value); },
                       [&](const Part::Start& w) { value(w.value); },
                       [&](const Box<Graph>& g) { graph(*g); },
                       [&](const Part::Method& m) { values(m.args); },
                       [&](const Part::Destructure& d) { destructure(d.parts); },
                       [&](const Part::Recurse& r) {
                           if (r.path) idiom(*r.path);
                           if (r.instruction)
                               if (const auto* s =
                                       std::get_if<RecurseInstruction::Shortest>(&r.instruction->v))
                                   value(s->expects);
                       },
                       [](const auto&) {},
                   },
                   p.v);
    }

    // The type of the alternative picks the stmt overload. One without an overload of its own
    // lands in the empty template and is skipped, with no compile error.
    void statement(const Statement& s) {
        std::visit([&](const auto& x) { stmt(x); }, s.v);
    }
    void entry(const Entry& e) {
        std::visit([&](const auto& x) { stmt(x); }, e.v);
    }
    void define(const DefineStatement& d) {
        std::visit([&](const auto& x) { def(x); }, d.v);
    }

  private:
    void walk_value(const Value& v) {
        std::visit(Overload{
                       [&](const Array& a) { values(a.items); },
                       [&](const Object& o) {
                           for (const auto& [k, e] : o.entries) value(e);
                       },
                       [&](const Box<Thing>& t) { id(t->id); },
                       [&](const Param& p) { vis_.on_param(p.name); },
                       [&](const Idiom& i) { idiom(i); },
                       [&](const Box<Cast>& c) {
                           kind(c->kind);
                           value(c->value);
                       },
                       [&](const Box<Block>& b) { block(*b); },
                       [&](const Box<Future>& f) { block(f->block); },
                       [&](const Box<Range>& r) {
                           // An unbounded end holds only a placeholder, which must not be reported
                           // as part of the tree.
                           if (!r->beg.is_unbounded()) value(*r->beg.value);
                           if (!r->end.is_unbounded()) value(*r->end.value);
                       },
                       [&](const Box<Edges>& e) {
                           id(e->from.id);
                           subjects(e->what);
                       },
                       [&](const Box<Function>& f) {
                           // An anonymous call has a value for its callee, reported before the
                           // arguments; for the other call forms only the arguments are walked,
                           // not the name.
                           std::visit(Overload{
                                          [&](const Function::Anonymous& a) {
                                              value(a.callee);
                                              values(a.args);
                                          },
                                          [&](const auto& c) { values(c.args); },
                                      },
                                      f->v);
                       },
                       [&](const Box<Subquery>& s) {
                           std::visit(Overload{
                                          [&](const Value& x) { value(x); },
                                          [&](const auto& x) { stmt(x); },
                                      },
                                      s->v);
                       },
                       [&](const Box<Expression>& e) {
                           std::visit(Overload{
                                          [&](const Expression::Unary& u) { value(u.v); },
                                          [&](const Expression::Binary& b) {
                                              value(b.l);
                                              value(b.r);
                                          },
                                      },
                                      e->v);
                       },
                       [&](const Query& q) {
                           for (const Statement& s : q.statements) statement(s);
                       },
                       [&](const Box<Model>& m) { values(m->args); },
                       [&](const Box<Closure>& c) {
                           // Parameter names of a closure are not sent to on_param here; the uses
                           // of a parameter inside the body are, as Param values.
                           for (const auto& [name, k] : c->args) kind(k);
                           if (c->returns) kind(*c->returns);
                           value(c->body);
                       },
                       [&](const Refs& r) {
                           for (const RefsEntry& e : r.entries)
                               if (e.field) idiom(*e.field);
                       },
                       [](const auto&) {},
                   },
                   v.variant());
    }

    void values(const std::vector<Value>& vs) {
        for (const Value& v : vs) value(v);
    }

    // A record key: only array and object keys, and range bounds, hold values.
    void id(const Id& key) {
        std::visit(Overload{
                       [&](const Array& a) { values(a.items); },
                       [&](const Object& o) {
                           for (const auto& [k, e] : o.entries) value(e);
                       },
                       [&](const Box<IdRange>& r) { id_range(*r); },
                       [](const auto&) {},
                   },
                   key.v);
    }
    void id_range(const IdRange& r) {
        // Bounds are keys themselves and may be arrays or objects, so id and id_range call each
        // other; unbounded ends are skipped.
        if (!r.beg.is_unbounded()) id(*r.beg.value);
        if (!r.end.is_unbounded()) id(*r.end.value);
    }
    void subjects(const GraphSubjects& s) {
        for (const GraphSubject& g : s.items)
            if (const auto* r = std::get_if<GraphSubject::Range>(&g.v)) id_range(r->range);
    }

    void literal(const Literal& l) {
        std::visit(Overload{
                       [&](const Literal::Array& a) {
                           for (const Kind& k : a.kinds) kind(k);
                       },
                       [&](const Literal::Object& o) { kind_fields(o.fields); },
                       [&](const Literal::DiscriminatedObject& d) {
                           for (const KindFields& f : d.shapes) kind_fields(f);
                       },
                       [](const auto&) {},
                   },
                   l.v);
    }
    void kind_fields(const KindFields& fields) {
        for (const auto& [name, k] : fields) kind(k);
    }

    void block(const Block& b) {
        for (const Entry& e : b.entries) entry(e);
    }

    void destructure(const std::vector<DestructurePart>& parts) {
        for (const DestructurePart& d : parts) {
            if (const auto* a = std::get_if<DestructurePart::Aliased>(&d.v))
                idiom(a->path);
            else if (const auto* n = std::get_if<DestructurePart::Destructure>(&d.v))
                destructure(n->parts);
        }
    }

    // Clauses of a graph step go in the same relative order as those of SELECT, with the subjects
    // in the place of its targets and the alias last.
    void graph(const Graph& g) {
        if (g.expr) fields(*g.expr);
        subjects(g.what);
        if (g.cond) value(g.cond->value);
        if (g.split)
            for (const Split& s : g.split->items) idiom(s.idiom);
        if (g.group) groups(*g.group);
        if (g.order) ordering(*g.order);
        if (g.limit) value(g.limit->value);
        if (g.start) value(g.start->value);
        if (g.alias) idiom(*g.alias);
    }

    // ---- clauses ----

    void fields(const Fields& f) {
        for (const Field& item : f.items)
            if (const auto* s = std::get_if<Field::Single>(&item.v)) {
                value(s->expr);
                if (s->alias) idiom(*s->alias);
            }
    }
    void groups(const Groups& g) {
        for (const Group& x : g.items) idiom(x.idiom);
    }
    void ordering(const Ordering& o) {
        if (const auto* l = std::get_if<OrderList>(&o.v))
            for (const Order& x : l->items) idiom(x.value);
    }
    void fetchs(const std::optional<Fetchs>& f) {
        if (f)
            for (const Fetch& x : f->items) value(x.value);
    }
    void cond(const std::optional<Cond>& c) {
        if (c) value(c->value);
    }
    void output(const std::optional<Output>& o) {
        if (o)
            if (const auto* f = std::get_if<Fields>(&o->v)) fields(*f);
    }
    void version(const std::optional<Version>& v) {
        if (v) value(v->value);
    }
    void assignments(const std::vector<Assignment>& as) {
        // The binding takes an assignment apart into exactly three members, so a field added to
        // Assignment stops this from compiling. The operator is not reported.
        for (const auto& [target, op, v] : as) {
            idiom(target);
            value(v);
        }
    }
    void data(const Data& d) {
        // EmptyExpression needs its own empty lambda because the generic one reads a `value`
        // member. That generic lambda serves the alternatives with a single value; a new
        // alternative of another shape fails to compile rather than being missed.
        std::visit(Overload{
                       [&](const Data::EmptyExpression&) {},
                       [&](const Data::SetExpression& s) { assignments(s.assignments); },
                       [&](const Data::UpdateExpression& s) { assignments(s.assignments); },
                       [&](const Data::UnsetExpression& u) {
                           for (const Idiom& i : u.idioms) idiom(i);
                       },
                       [&](const Data::ValuesExpression& v) {
                           for (const auto& row : v.rows)
                               for (const auto& [i, x] : row) {
                                   idiom(i);
                                   value(x);
                               }
                       },
                       [&](const auto& single) { value(single.value); },
                   },
                   d.v);
    }
    void data(const std::optional<Data>& d) {
        if (d) data(*d);
    }
    void permission(const Permission& p) {
        // A gate for all permission clauses: each path to a condition of a permission runs through
        // here, so a visitor that declined permissions sees none of their values.
        if (!perms_) return;
        if (const auto* s = std::get_if<Permission::Specific>(&p.v)) value(s->cond);
    }
    void permissions(const Permissions& p) {
        permission(p.select);
        permission(p.create);
        permission(p.update);
        permission(p.delete_);
    }
    void api_config(const std::optional<ApiConfig>& c) {
        if (!c) return;
        if (c->middleware)
            for (const auto& [name, args] : c->middleware->items) values(args);
        if (c->permissions) permission(*c->permissions);
    }

    // ---- statements ----

    void stmt(const Value& v) { value(v); }
    void stmt(const CreateStatement& s) {
        values(s.what.items);
        data(s.data);
        output(s.output);
        version(s.version);
    }
    // The constraint makes this template more specialised than the empty one, so overload
    // resolution prefers it for the two statements that have the same members.
    template <typename S>
    requires std::is_same_v<S, UpdateStatement> || std::is_same_v<S, UpsertStatement>
    void stmt(const S& s) {
        values(s.what.items);
        data(s.data);
        // The output goes before the condition here but after it in DELETE: with $a in the
        // condition and $b in the output, UPDATE reports $b then $a, DELETE $a then $b.
        output(s.output);
        cond(s.cond);
    }
    void stmt(const DeleteStatement& s) {
        values(s.what.items);
        cond(s.cond);
        output(s.output);
    }
    void stmt(const RelateStatement& s) {
        value(s.kind);
        value(s.from);
        value(s.with);
        data(s.data);
        output(s.output);
    }
    void stmt(const InsertStatement& s) {
        if (s.into) value(*s.into);
        data(s.data);
        data(s.update);
        output(s.output);
        version(s.version);
    }
    void stmt(const SelectStatement& s) {
        fields(s.expr);
        if (s.omit)
            for (const Idiom& i : s.omit->items) idiom(i);
        values(s.what.items);
        cond(s.cond);
        if (s.split)
            for (const Split& x : s.split->items) idiom(x.idiom);
        if (s.group) groups(*s.group);
        if (s.order) ordering(*s.order);
        if (s.limit) value(s.limit->value);
        if (s.start) value(s.start->value);
        fetchs(s.fetch);
        version(s.version);
    }
    void stmt(const LiveStatement& s) {
        fields(s.expr);
        value(s.what);
        cond(s.cond);
        fetchs(s.fetch);
        if (s.session) value(*s.session);
    }
    void stmt(const SetStatement& s) {
        if (s.kind) kind(*s.kind);
        value(s.what);
    }
    void stmt(const ForeachStatement& s) {
        // The loop parameter is reported by name before the range and the body, although here it
        // is being bound, not read.
        vis_.on_param(s.param.name);
        value(s.range);
        block(s.block);
    }
    void stmt(const IfelseStatement& s) {
        for (const auto& [c, body] : s.exprs) {
            value(c);
            value(body);
        }
        if (s.close) value(*s.close);
    }
    void stmt(const OutputStatement& s) {
        value(s.what);
        fetchs(s.fetch);
    }
    void stmt(const ThrowStatement& s) { value(s.error); }
    void stmt(const KillStatement& s) { value(s.id); }
    void stmt(const DefineStatement& s) { define(s); }
    void stmt(const RemoveStatement& s) {
        // Removing a field names it by an idiom, whose parts may hold values; other removals are
        // skipped.
        if (const auto* f = std::get_if<RemoveFieldStatement>(&s.v)) idiom(f->name);
    }
    void stmt(const AlterStatement& s) {
        // std::get throws std::bad_variant_access on any other alternative, so if ALTER gains one,
        // this line has to branch first.
        const auto& t = std::get<AlterTableStatement>(s.v);
        if (t.permissions) permissions(*t.permissions);
    }
    void stmt(const AccessStatement& s) {
        std::visit(Overload{
                       [&](const AccessStatementGrant& g) {
                           if (const auto* r = std::get_if<Subject::Record>(&g.subject.v))
                               id(r->id.id);
                       },
                       [&](const AccessStatementShow& x) { cond(x.cond); },
                       [&](const AccessStatementRevoke& x) { cond(x.cond); },
                       [](const AccessStatementPurge&) {},
                   },
                   s.v);
    }
    // ANALYZE, BEGIN, BREAK, CONTINUE, CANCEL, COMMIT, INFO, OPTION, SHOW, SLEEP, USE, REBUILD
    template <typename S>
    void stmt(const S&) {}

    // ---- definitions ----

    void def(const DefineFunctionStatement& d) {
        for (const auto& [name, k] : d.args) kind(k);
        block(d.block);
        permission(d.permissions);
        if (d.returns) kind(*d.returns);
    }
    void def(const DefineParamStatement& d) {
        value(d.value);
        permission(d.permissions);
    }
    void def(const DefineTableStatement& d) {
        if (d.view) {
            fields(d.view->expr);
            cond(d.view->cond);
            if (d.view->group) groups(*d.view->group);
        }
        permissions(d.permissions);
    }
    void def(const DefineEventStatement& d) {
        value(d.when);
        values(d.then.items);
    }
    void def(const DefineFieldStatement& d) {
        idiom(d.name);
        if (d.kind) kind(*d.kind);
        if (d.value) value(*d.value);
        if (d.assert) value(*d.assert);
        if (d.default_) value(*d.default_);
        permissions(d.permissions);
        if (d.reference)
            if (const auto* c =
                    std::get_if<ReferenceDeleteStrategy::Custom>(&d.reference->on_delete.v))
                value(c->value);
    }
    void def(const DefineIndexStatement& d) {
        for (const Idiom& i : d.cols.items) idiom(i);
    }
    void def(const DefineModelStatement& d) { permission(d.permissions); }
    void def(const DefineAccessStatement& d) {
        // Other kinds of access are not entered, but an AUTHENTICATE clause is walked whatever the
        // kind is.
        if (const auto* r = std::get_if<RecordAccess>(&d.kind.v)) {
            if (r->signup) value(*r->signup);
            if (r->signin) value(*r->signin);
        }
        if (d.authenticate) value(*d.authenticate);
    }
    void def(const DefineConfigStatement& d) {
        if (const auto* a = std::get_if<ApiConfig>(&d.inner.v)) api_config(*a);
    }
    void def(const DefineApiStatement& d) {
        value(d.path);
        // Settings of each action follow that action; those of the whole API come last, after the
        // fallback.
        for (const ApiAction& a : d.actions) {
            value(a.action);
            api_config(a.config);
        }
        if (d.fallback) value(*d.fallback);
        api_config(d.config);
    }
    // NAMESPACE, DATABASE, ANALYZER, USER
    template <typename D>
    void def(const D&) {}

    SyntaxVisitor& vis_;
    const bool perms_;
};

}  // namespace

// The root value is walked but not offered to on_value, so a caller that cares about the root has
// to test it first, as contains_closure and find_stored_code do. A root that is a parameter still
// reaches on_param.
void visit(const Value& v, SyntaxVisitor& visitor) {
    Walker(visitor).walk(v);
}
// Where the statement is itself a bare value, it goes through value and is offered, unlike the
// root of the overload for values.
void visit(const Statement& s, SyntaxVisitor& visitor) {
    Walker(visitor).statement(s);
}
void visit(const Entry& e, SyntaxVisitor& visitor) {
    Walker(visitor).entry(e);
}
void visit(const DefineStatement& d, SyntaxVisitor& visitor) {
    Walker(visitor).define(d);
}
void visit(const Part& p, SyntaxVisitor& visitor) {
    Walker(visitor).part(p);
}
void visit(const Kind& k, SyntaxVisitor& visitor) {
    Walker(visitor).kind(k);
}

namespace {

// What of `wanted` the value `v` itself is.
StoredCode code_of(const Value& v, StoredCode wanted) {
    // Masked by `wanted`, so a kind that was not asked for never shows up in a result.
    return {wanted.closures && v.kind() == ValueKind::Closure,
            wanted.futures && v.kind() == ValueKind::Future};
}

}  // namespace

void StoredCodeFinder::on_value(const Value& v) {
    const StoredCode here = code_of(v, wanted_);
    found.closures = found.closures || here.closures;
    found.futures = found.futures || here.futures;
    // Equality with `wanted_` means done, because code_of never reports more than was wanted. With
    // both wanted, a closure alone gives {true, false} against {true, true}, and the walk goes on
    // until a future turns up.
    if (found.closures == wanted_.closures && found.futures == wanted_.futures) seen_enough = true;
    // Each offered value counts as one step of the watch; a refusal ends the walk early, with
    // `found` possibly incomplete, which find_stored_code has to sort out.
    if (watch_ != nullptr && !watch_->keep_going()) seen_enough = true;
}

namespace {

// True where `v` holds no code (closure or future) and nothing nested: plain values and record
// ids with plain keys, most of a record's fields.
bool plain_leaf(const Value& v) {
    switch (v.kind()) {
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Number:
        case ValueKind::Strand:
        case ValueKind::Duration:
        case ValueKind::Datetime:
        case ValueKind::Uuid:
        case ValueKind::Bytes:
            return true;
        // A record id is plain only if its key is: array, object and range keys may hold values
        // that need a walk.
        case ValueKind::Thing: {
            const Id::Kind k = v.thing()->id.kind();
            return k == Id::Kind::Number || k == Id::Kind::String || k == Id::Kind::Uuid;
        }
        default:
            return false;
    }
}

// True where `v` is data that holds no code, seen without the visitor: plain leaves, and
// arrays and objects of those nested at most `depth` deep, as most records are. False only
// means that the visitor has to look, or, with a watch, that its statement must stop
// (`keep_going` counts a step for each element). A leaf element is decided in the loop, without
// a call.
bool plainly_without_code(const Value& v, int depth, Watch* watch) {
    if (plain_leaf(v)) return true;
    switch (v.kind()) {
        case ValueKind::Array:
            // Recursion here has no stack check, so the depth bounds it. Starting from 4,
            // [[[[1]]]] is settled, its arrays being seen at depths 4, 3, 2 and 1; a fifth array
            // inside arrives at 0 and gives false, even when empty.
            if (depth == 0) return false;
            for (const Value& e : v.array()->items) {
                if (watch != nullptr && !watch->keep_going()) return false;
                if (!plain_leaf(e) && !plainly_without_code(e, depth - 1, watch)) return false;
            }
            return true;
        case ValueKind::Object:
            if (depth == 0) return false;
            for (const auto& [k, e] : v.object()->entries) {
                if (watch != nullptr && !watch->keep_going()) return false;
                if (!plain_leaf(e) && !plainly_without_code(e, depth - 1, watch)) return false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

bool contains_closure(const Value& v) {
    if (v.kind() == ValueKind::Closure) return true;
    if (plainly_without_code(v, 4, nullptr)) return false;
    StoredCodeFinder finder({.closures = true});
    visit(v, finder);
    return finder.found.closures;
}

// Asks for closures alone, so a value with only futures gives false; if the watch stops before the
// answer is known, the error is returned instead.
Result<bool> contains_closure(const Value& v, Watch& watch) {
    return QVR_TRY(find_stored_code(v, {.closures = true}, watch)).closures;
}

// The answer is built in three stages: plain data settles it at once, then the root is tested by
// code_of, and only what is still missing is looked for by a walk.
Result<StoredCode> find_stored_code(const Value& v, StoredCode wanted, Watch& watch) {
    // Plain data, as most records are, holds no code of any kind.
    if (!wanted.any() || plainly_without_code(v, 4, &watch)) return StoredCode{};
    StoredCode found = code_of(v, wanted);
    // With both kinds wanted and `v` a closure, `found` is {true, false} and `rest` becomes
    // {false, true}: the walk then looks only for a future and can stop at the first.
    const StoredCode rest{wanted.closures && !found.closures, wanted.futures && !found.futures};
    if (!rest.any()) return found;
    // plainly_without_code also returns false when the watch stopped it, so this test keeps a
    // stopped statement from starting a walk. It stands after the return above because a complete
    // answer counts even then.
    if (watch.stopped()) return watch.check_done().error();
    StoredCodeFinder finder(rest, &watch);
    visit(v, finder);
    found.closures = found.closures || finder.found.closures;
    found.futures = found.futures || finder.found.futures;
    // A walk cut short by its statement answers only where it found all it was to look for.
    const bool complete = found.closures == wanted.closures && found.futures == wanted.futures;
    // An incomplete result would read as proof that a kind is absent; only a walk that ran to its
    // end may say so. A closure found just as the watch stops is still returned when closures were
    // all that was asked.
    if (!complete && watch.stopped()) return watch.check_done().error();
    return found;
}

}  // namespace engine::sql
