// `Value::get`: the read along an idiom path. The value read is never changed; every result is
// a copy of what was found or a value built on the way. A missing field, a position past the
// end, a record that does not exist and a step that does not apply give NONE, not an error.

#include <utility>

#include "engine/exe/join.hpp"
#include "engine/sql/geometry/geometry_value.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_path.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

using path_detail::fields_all;
using path_detail::flatten_one_level;
using path_detail::index_key;
using path_detail::select_all_from;
using path_detail::Step;
using path_detail::step_of;

namespace {

using PartSpan = std::span<const Part>;

// A value built by the read, read on along `path`: handed back as it is when nothing remains.
Result<Value> get_owned(Value v, PathEvaluator& ev, PartSpan path, PathDoc doc) {
    if (path.empty()) return v;
    return v.get(ev, path, doc);
}

// NONE read along `path`: NONE, unless a method further on is called on it.
Result<Value> none_along(PathEvaluator& ev, PartSpan path, PathDoc doc) {
    return get_owned(Value(), ev, path, doc);
}

// The rows of a SELECT result; NONE for anything but an array.
Value rows_of(Value r) {
    return r.array() ? std::move(r) : Value();
}

// The first row of a SELECT result; NONE when there is none.
Value first_row(Value r) {
    Array* a = r.array();
    if (!a || a->empty()) return Value();
    return std::move(a->items.front());
}

// VALUE id: the ids of the records a lone graph step reaches.
Fields fields_value_id() {
    Fields f;
    f.items.push_back(Field{Field::Single{Value(Idiom({Part{Part::Field{"id"}}})), std::nullopt}});
    f.value = true;
    return f;
}

Result<std::vector<Value>> evaluate_args(PathEvaluator& ev, const std::vector<Value>& args,
                                         PathDoc doc) {
    std::vector<Value> out;
    out.reserve(args.size());
    for (const Value& a : args) out.push_back(QVR_TRY(ev.evaluate(a, doc)));
    return out;
}

Result<Value> method_step(const Value& v, PathEvaluator& ev, const Part::Method& m, PartSpan rest,
                          PathDoc doc) {
    std::vector<Value> args = QVR_TRY(evaluate_args(ev, m.args, doc));
    Value r = QVR_TRY(ev.call_method(v, m.name, std::move(args), doc));
    return get_owned(std::move(r), ev, rest, doc);
}

// Reads every element along `path` through the engine's join: results in element order, the
// first failure (in element order) ends the read.
Result<Value> get_each(std::span<const Value> items, PathEvaluator& ev, PartSpan path,
                       PathDoc doc) {
    std::vector<Value> out =
        QVR_TRY(exe::try_join_all_buffered(items.size(), [&](size_t i) -> Result<Value> {
            QVR_CHECK(ev.step());
            return ev.get_element(items[i], path, doc);
        }));
    return Value(Array(std::move(out)));
}

bool is_graph_or_where(const Part& p) {
    return step_of(p) == Step::Graph || step_of(p) == Step::Where;
}

Result<Value> get_scalar(const Value& v, PathEvaluator& ev, PartSpan path, PathDoc doc) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    switch (step_of(step)) {
        case Step::Flatten:
            return v.get(ev, rest, PathDoc::none());
        case Step::Method:
            return method_step(v, ev, std::get<Part::Method>(step.v), rest, doc);
        case Step::Optional:
            if (v.is_none()) return Value();
            return v.get(ev, rest, doc);
        default:
            return none_along(ev, idiom_from_first_method(rest), doc);
    }
}

Result<Value> get_array(const Value& v, const Array& a, PathEvaluator& ev, PartSpan path,
                        PathDoc doc) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    const std::vector<Value>& items = a.items;
    switch (step_of(step)) {
        case Step::All:
        case Step::Flatten:
            return get_each(items, ev, rest, doc);
        case Step::First:
            if (items.empty()) return none_along(ev, rest, doc);
            return items.front().get(ev, rest, doc);
        case Step::Last:
            if (items.empty()) return none_along(ev, rest, doc);
            return items.back().get(ev, rest, doc);
        case Step::Index: {
            const uint64_t p = std::get<Part::Index>(step.v).index.as_usize();
            if (p >= items.size()) return none_along(ev, rest, doc);
            return items[p].get(ev, rest, doc);
        }
        case Step::Where: {
            const Value& cond = std::get<Part::Where>(step.v).cond;
            std::vector<Value> kept;
            // Each element is tested as the current document, strictly in order.
            for (const Value& e : items) {
                QVR_CHECK(ev.step());
                const Value r = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(e)));
                if (r.is_truthy()) kept.push_back(e);
            }
            return get_owned(Value(Array(std::move(kept))), ev, rest, doc);
        }
        case Step::Value: {
            const Value r = QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, doc));
            if (const Number* n = r.number()) {
                const uint64_t p = n->as_usize();
                // Past the end the rest is not read, unlike a literal index.
                if (p >= items.size()) return Value();
                return items[p].get(ev, rest, doc);
            }
            if (const auto* range = r.get_if<Box<Range>>()) {
                const auto run = (*range)->slice(items);
                if (!run) return none_along(ev, rest, doc);
                return get_owned(Value(Array(std::vector<Value>(run->begin(), run->end()))), ev,
                                 rest, doc);
            }
            return none_along(ev, rest, doc);
        }
        case Step::Method:
            return method_step(v, ev, std::get<Part::Method>(step.v), rest, doc);
        case Step::Optional:
            return v.get(ev, rest, doc);
        default: {
            // Field, Graph, Start, Destructure: each element takes the step (and a following
            // All); what comes after applies to the array of results.
            const size_t k = path.size() >= 2 && step_of(path[1]) == Step::All ? 2 : 1;
            Value mapped = QVR_TRY(get_each(items, ev, path.first(k), doc));
            if (path.size() >= 2 && step_of(step) == Step::Graph && is_graph_or_where(path[1]))
                mapped = flatten_one_level(std::move(mapped));
            return get_owned(std::move(mapped), ev, path.subspan(k), doc);
        }
    }
}

const Ident& entry_name(const DestructurePart& e) {
    return std::visit([](const auto& x) -> const Ident& { return x.field; }, e.v);
}

// A new object of what each entry reads from the object, itself the entries' document.
Result<Value> destructure(const Value& v, PathEvaluator& ev, const Part::Destructure& d,
                          PartSpan rest, PathDoc doc) {
    Object out;
    for (const DestructurePart& e : d.parts) {
        const std::vector<Part> p = e.path();
        Value r = QVR_TRY(ev.compute_idiom(p, PathDoc::made_from(v)));
        out.insert(entry_name(e), std::move(r));
    }
    return get_owned(Value(std::move(out)), ev, rest, doc);
}

// A method the object's type lacks may be one of its own entries, called as a function.
Result<Value> object_method(const Object& o, const Value& v, PathEvaluator& ev,
                            const Part::Method& m, PartSpan rest, PathDoc doc) {
    std::vector<Value> args = QVR_TRY(evaluate_args(ev, m.args, doc));
    Result<Value> r = ev.call_method(v, m.name, args, doc);
    if (r) return get_owned(std::move(r).value(), ev, rest, doc);
    if (!r.error().is(ErrorKind::InvalidFunction)) return std::move(r).error();
    const Value* entry = o.get(m.name);
    if (!entry) return std::move(r).error();
    const Value call(Box<Function>(Function{Function::Anonymous{*entry, std::move(args), true}}));
    Result<Value> c = ev.compute(call, doc);
    if (c) return get_owned(std::move(c).value(), ev, rest, doc);
    // The built-in's refusal explains better than the entry's.
    if (c.error().is(ErrorKind::InvalidFunction)) return std::move(r).error();
    return std::move(c).error();
}

// Whether `path` begins, past any `?`, with a step that walks from a record id: the graph and
// recursion steps. Read from a record's key they would find nothing.
bool walks_from_record(PartSpan path) {
    for (const Part& p : path) {
        switch (step_of(p)) {
            case Step::Optional:
                continue;
            case Step::Graph:
            case Step::Recurse:
                return true;
            default:
                return false;
        }
    }
    return false;
}

Result<Value> get_object(const Value& v, const Object& o, PathEvaluator& ev, PartSpan path,
                         PathDoc doc) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    switch (step_of(step)) {
        case Step::All: {
            std::vector<Value> values;
            values.reserve(o.size());
            for (const auto& [k, e] : o) values.push_back(e);
            return get_owned(Value(Array(std::move(values))), ev, rest, doc);
        }
        case Step::Field: {
            const Ident& name = std::get<Part::Field>(step.v).name;
            const Value* e = o.get(name);
            if (!e) return none_along(ev, rest, doc);
            // A record id whose key is an array or object is read through its key, without
            // reading the record; a walk from it (a graph or recursion step) starts at the
            // record id itself, as from the id written out.
            if (name == "id" && !rest.empty() && !walks_from_record(rest)) {
                if (const Thing* t = e->thing()) {
                    if (const auto* ka = std::get_if<Array>(&t->id.v))
                        return get_owned(Value(*ka), ev, rest, doc);
                    if (const auto* ko = std::get_if<Object>(&t->id.v))
                        return get_owned(Value(*ko), ev, rest, doc);
                }
            }
            return e->get(ev, rest, doc);
        }
        case Step::Index: {
            const Value* e = o.get(index_key(std::get<Part::Index>(step.v).index));
            if (!e) return none_along(ev, rest, doc);
            return e->get(ev, rest, doc);
        }
        case Step::Graph: {
            // The graph step applies to the object's record id.
            const Value* id = o.get("id");
            if (id && id->thing()) return id->get(ev, path, doc);
            return none_along(ev, rest, doc);
        }
        case Step::Value: {
            const Value r = QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, doc));
            std::string key;
            if (const Strand* s = r.strand()) {
                key = *s;
            } else if (const Thing* t = r.thing()) {
                key = to_text(*t);
            } else {
                return none_along(ev, rest, doc);
            }
            const Value* e = o.get(key);
            if (!e) return Value();
            return e->get(ev, rest, doc);
        }
        case Step::Method:
            return object_method(o, v, ev, std::get<Part::Method>(step.v), rest, doc);
        case Step::Destructure:
            return destructure(v, ev, std::get<Part::Destructure>(step.v), rest, doc);
        case Step::Optional:
            return v.get(ev, rest, doc);
        default:
            return Value();
    }
}

Result<Value> get_geometry(const Value& v, const Geometry& g, PathEvaluator& ev, PartSpan path,
                           PathDoc doc) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    const bool collection = g.kind() == Geometry::Kind::Collection;
    switch (step_of(step)) {
        case Step::Field: {
            const Ident& name = std::get<Part::Field>(step.v).name;
            if (name == "type") return get_owned(Value(Strand(g.type_name())), ev, rest, doc);
            if ((name == "coordinates" && !collection) || (name == "geometries" && collection))
                return get_owned(geometry_as_coordinates(g), ev, rest, doc);
            return Value();
        }
        case Step::Method:
            return method_step(v, ev, std::get<Part::Method>(step.v), rest, doc);
        case Step::Destructure:
            return get_owned(Value(geometry_as_object(g)), ev, path, doc);
        case Step::Optional:
            return v.get(ev, rest, doc);
        default:
            return Value();
    }
}

// The records reached from `from` along the graph step at the head of `path`.
Result<Value> graph_read(const Thing& from, const Graph& g, PathEvaluator& ev, PartSpan path,
                         PathDoc doc) {
    const PartSpan rest = path.subspan(1);
    SelectStatement stm;
    stm.expr = g.expr ? *g.expr : path.size() == 1 ? fields_value_id() : fields_all();
    Edges edges{g.dir, from, GraphSubjects{}};
    edges.what.items.reserve(g.what.items.size());
    for (const GraphSubject& s : g.what.items) {
        if (const auto* r = std::get_if<GraphSubject::Range>(&s.v)) {
            IdRange range = QVR_TRY(ev.compute_id_range(r->range, doc));
            edges.what.items.push_back(
                GraphSubject{GraphSubject::Range{r->table, std::move(range)}});
        } else {
            edges.what.items.push_back(s);
        }
    }
    stm.what.items.push_back(Value(Box<Edges>(std::move(edges))));
    stm.cond = g.cond;
    stm.split = g.split;
    stm.group = g.group;
    stm.order = g.order;
    stm.limit = g.limit;
    stm.start = g.start;
    Value list = rows_of(QVR_TRY(ev.select(stm)));
    if (rest.empty()) return list;
    Value x = QVR_TRY(list.get(ev, rest, doc));
    if (is_graph_or_where(rest.front())) x = flatten_one_level(std::move(x));
    return x;
}

Result<Value> get_thing(const Value& v, const Thing& t, PathEvaluator& ev, PartSpan path,
                        PathDoc doc) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    switch (step_of(step)) {
        case Step::Method:
            return method_step(v, ev, std::get<Part::Method>(step.v), rest, doc);
        case Step::Optional:
            return v.get(ev, rest, doc);
        case Step::Graph:
            return graph_read(t, *std::get<Box<Graph>>(step.v), ev, path, doc);
        default: {
            // Any other step reads the record first.
            Value row = first_row(QVR_TRY(ev.select(select_all_from(v))));
            const PartSpan along = step_of(step) == Step::All ? rest : path;
            return get_owned(std::move(row), ev, along, PathDoc::none());
        }
    }
}

}  // namespace

Fields path_detail::fields_all() {
    Fields f;
    f.items.push_back(Field{Field::All{}});
    return f;
}

SelectStatement path_detail::select_all_from(Value what) {
    SelectStatement stm;
    stm.expr = fields_all();
    stm.what.items.push_back(std::move(what));
    return stm;
}

Result<Value> Value::get(PathEvaluator& ev, std::span<const Part> path, PathDoc doc) const {
    if (path.size() > ev.max_path_length()) return Error(ErrorKind::ComputationDepthExceeded);
    if (path.empty()) return *this;
    switch (step_of(path.front())) {
        case Step::Recurse:
            return ev.recurse(*this, path, doc);
        case Step::Doc: {
            std::optional<Thing> id;
            if (doc.kind() == PathDoc::Kind::Caller) id = ev.doc_record_id();
            return get_owned(id ? Value(std::move(*id)) : Value(), ev, path.subspan(1), doc);
        }
        case Step::RepeatRecurse:
            return Error(ErrorKind::UnsupportedRepeatRecurse);
        default:
            break;
    }
    switch (kind()) {
        case ValueKind::Array:
            return get_array(*this, *array(), ev, path, doc);
        case ValueKind::Object:
            return get_object(*this, *object(), ev, path, doc);
        case ValueKind::Geometry:
            return get_geometry(*this, **get_if<Box<Geometry>>(), ev, path, doc);
        case ValueKind::Thing:
            return get_thing(*this, *thing(), ev, path, doc);
        case ValueKind::Edges: {
            Value rows = rows_of(QVR_TRY(ev.select(select_all_from(*this))));
            Value x = QVR_TRY(rows.get(ev, path, PathDoc::none()));
            return flatten_one_level(std::move(x));
        }
        case ValueKind::Future: {
            Value r = QVR_TRY(ev.compute_future(**get_if<Box<Future>>(), doc));
            // A future left unevaluated would be read again and again: it is read as it is.
            if (r.kind() == ValueKind::Future) return get_scalar(*this, ev, path, doc);
            return r.get(ev, path, doc);
        }
        case ValueKind::Refs: {
            Value r = QVR_TRY(ev.compute_refs(*get_if<Refs>(), doc));
            if (r.kind() == ValueKind::Refs) return get_scalar(*this, ev, path, doc);
            return r.get(ev, path, doc);
        }
        default:
            return get_scalar(*this, ev, path, doc);
    }
}

}  // namespace engine::sql
