// `Value::fetch`: the walk of one FETCH path over a value, replacing record ids in place.

#include "engine/sql/value/value_fetch.hpp"

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_cast.hpp"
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

Status fetch_at(Value& v, PathEvaluator& ev, PartSpan whole);

// The record, NONE when there is none.
Result<Value> read_record(const Thing& rid, PathEvaluator& ev) {
    Value rows = QVR_TRY(ev.select(select_all_from(Value(rid))));
    Array* a = rows.array();
    if (!a || a->empty()) return Value();
    return std::move(a->items.front());
}

// What the graph step reaches from `from`, read on along `rest` and flattened one level.
Result<Value> read_graph(const Thing& from, const Graph& g, PathEvaluator& ev, PartSpan rest) {
    SelectStatement stm;
    stm.expr = g.expr ? *g.expr : fields_all();
    stm.what.items.push_back(Value(Box<Edges>(Edges{g.dir, from, g.what})));
    stm.cond = g.cond;
    stm.split = g.split;
    stm.group = g.group;
    stm.order = g.order;
    stm.limit = g.limit;
    stm.start = g.start;
    Value rows = QVR_TRY(ev.select(stm));
    if (!rows.array()) rows = Value();
    Value reached = QVR_TRY(rows.get(ev, rest, PathDoc::none()));
    return flatten_one_level(std::move(reached));
}

// Every element fetched with `path`; the first failure ends it, what was replaced stays.
Status fan_out(std::vector<Value>& items, PathEvaluator& ev, PartSpan path) {
    for (Value& e : items) QVR_CHECK(fetch_at(e, ev, path));
    return {};
}

// The position a computed step's value names in an array: a whole number that fits 64 bits
// unsigned (an Int's bits read as unsigned), else `CoerceTo` "u64".
Result<uint64_t> position_of(Value r) {
    if (const Number* n = r.number()) {
        switch (n->kind()) {
            case Number::Kind::Int:
                return static_cast<uint64_t>(n->int_value());
            case Number::Kind::Float:
                if (n->is_integer()) return n->as_usize();
                break;
            case Number::Kind::Decimal: {
                const Decimal& d = n->decimal_value();
                if (d.is_integer() && !d.is_negative()) {
                    const auto t = static_cast<unsigned __int128>(d.trunc_i128());
                    if (t >> 64 == 0) return static_cast<uint64_t>(t);
                }
                break;
            }
        }
    }
    return coerce_to_error(std::move(r), "u64");
}

// A computed step on an array: one position, or the run a range selects. The run's elements
// are fetched with `rest` and written back where they lie.
Status computed_on_array(Value*& pos, std::vector<Value>& items, Value r, PathEvaluator& ev,
                         PartSpan rest, bool& done) {
    if (const auto* range = r.get_if<Box<Range>>()) {
        done = true;
        const auto run = (*range)->slice(items);
        if (!run || run->empty()) return {};
        const size_t first = static_cast<size_t>(run->data() - items.data());
        Value part(Array(std::vector<Value>(run->begin(), run->end())));
        const Status s = fetch_at(part, ev, rest);
        // Written back also after a failure: replacements already made are kept.
        if (Array* a = part.array())
            for (size_t k = 0; k < a->size() && first + k < items.size(); ++k)
                items[first + k] = std::move(a->items[k]);
        return s;
    }
    const uint64_t p = QVR_TRY(position_of(std::move(r)));
    if (p >= items.size()) {
        done = true;
        return {};
    }
    pos = &items[p];
    return {};
}

// The entries of a destructure, each fetched on the object along its own steps and then the
// steps after the destructure.
Status fetch_destructure(Value& object, const Part::Destructure& d, PathEvaluator& ev,
                         PartSpan rest) {
    for (const DestructurePart& e : d.parts) {
        std::vector<Part> path = e.path();
        path.insert(path.end(), rest.begin(), rest.end());
        QVR_CHECK(fetch_at(object, ev, path));
    }
    return {};
}

// Where the walk ends: an array is fetched element by element with the whole path, a record
// id is replaced by its record.
Status final_stage(Value& v, PathEvaluator& ev, PartSpan whole) {
    if (Array* a = v.array()) return fan_out(a->items, ev, whole);
    if (const Thing* t = v.thing()) {
        Value record = QVR_TRY(read_record(*t, ev));
        v = std::move(record);
    }
    return {};
}

Status fetch_at(Value& v, PathEvaluator& ev, PartSpan whole) {
    // Nested arrays and objects are walked recursively: a value deeper than the stack allows
    // fails rather than overflows.
    if (whole.size() > ev.max_path_length() || !exe::stack_has_room())
        return Error(ErrorKind::ComputationDepthExceeded);
    Value* pos = &v;
    for (size_t i = 0; i < whole.size(); ++i) {
        const Part& step = whole[i];
        const PartSpan rest = whole.subspan(i + 1);
        const PartSpan here = whole.subspan(i);
        Array* arr = pos->array();
        Object* obj = pos->object();
        const Thing* rid = pos->thing();
        bool leave = false;
        switch (step_of(step)) {
            case Step::All:
                if (arr && !rest.empty()) return fan_out(arr->items, ev, rest);
                if (obj && !rest.empty()) {
                    for (auto& [k, e] : obj->entries) QVR_CHECK(fetch_at(e, ev, rest));
                    return {};
                }
                leave = true;
                break;
            case Step::First:
            case Step::Last:
                if (!arr || arr->empty()) return {};
                pos = step_of(step) == Step::First ? &arr->items.front() : &arr->items.back();
                break;
            case Step::Field:
                if (arr) return fan_out(arr->items, ev, here);
                if (obj) {
                    Value* e = obj->get(std::get<Part::Field>(step.v).name);
                    if (!e) return {};
                    pos = e;
                    break;
                }
                leave = true;
                break;
            case Step::Index: {
                const Number& n = std::get<Part::Index>(step.v).index;
                if (arr) {
                    const uint64_t p = n.as_usize();
                    if (p >= arr->size()) return {};
                    pos = &arr->items[p];
                    break;
                }
                if (obj) {
                    Value* e = obj->get(index_key(n));
                    if (!e) return {};
                    pos = e;
                    break;
                }
                leave = true;
                break;
            }
            case Step::Where: {
                if (!arr) return {};
                const Value& cond = std::get<Part::Where>(step.v).cond;
                for (Value& e : arr->items) {
                    const Value keep = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(e)));
                    if (keep.is_truthy()) QVR_CHECK(fetch_at(e, ev, rest));
                }
                // The walk goes on over the whole array, passing elements or not.
                break;
            }
            case Step::Graph: {
                if (arr) return fan_out(arr->items, ev, here);
                const Graph& g = *std::get<Box<Graph>>(step.v);
                if (rid) {
                    Value reached = QVR_TRY(read_graph(*rid, g, ev, rest));
                    *pos = std::move(reached);
                    return {};
                }
                if (obj) {
                    // The step applies to the object's record id, but what it reaches does not
                    // take the object's place: a FETCH adds records to a result and never drops
                    // the fields of the row holding them. Only a failure of the walk shows.
                    const Value* id = obj->get("id");
                    if (!id || !id->thing()) return {};
                    Value from = *id;
                    QVR_CHECK(fetch_at(from, ev, here));
                }
                return {};
            }
            case Step::Value: {
                Value r =
                    QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, PathDoc::none()));
                if (arr) {
                    bool done = false;
                    QVR_CHECK(computed_on_array(pos, arr->items, std::move(r), ev, rest, done));
                    if (done) return {};
                    break;
                }
                if (obj) {
                    const Strand key = QVR_TRY(coerce_to_string(std::move(r)));
                    Value* e = obj->get(key);
                    if (!e) return {};
                    pos = e;
                    break;
                }
                return {};
            }
            case Step::Destructure:
                if (arr) return fan_out(arr->items, ev, here);
                if (obj)
                    return fetch_destructure(*pos, std::get<Part::Destructure>(step.v), ev, rest);
                return {};
            default:
                // Flatten, Start, Method, Optional, the recursion steps and Doc: the walk ends.
                leave = true;
                break;
        }
        if (leave) break;
    }
    return final_stage(*pos, ev, whole);
}

}  // namespace

Status fetch(Value& v, PathEvaluator& ev, std::span<const Part> path) {
    return fetch_at(v, ev, path);
}

}  // namespace engine::sql
