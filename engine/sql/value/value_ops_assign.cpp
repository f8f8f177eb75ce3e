// The assignments `+=`, `-=` and `+?=` of a SET clause: what they write at a field, worked out
// from what the field held, and the read-modify-write along the path.
//
// A field that is there already, reached by plain steps, is changed where it stands: a list
// grows in place with the operand's elements moved onto its end, rather than read out as a
// copy, extended and written back. Lists are moved in runs counted on the statement's watch, so
// that a large one stops at the deadline; a statement stopped there fails with the watch's error
// and drops the value it was changing, which is then part moved.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_ops.hpp"
#include "engine/sql/value/value_path.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {
namespace {

// Elements are moved in runs of this many, each run a step for every element in it, as
// `Value::copy_watched` copies them.
constexpr size_t kRun = 1024;

// Moves every element of `from` onto the end of `to`, which has room for them, in runs.
Status move_runs(std::vector<Value>& from, std::vector<Value>& to, Watch& watch) {
    for (size_t i = 0; i < from.size();) {
        const size_t run = std::min(from.size(), i + kRun);
        QVR_CHECK(watch.step(run - i));
        for (; i < run; ++i) to.push_back(std::move(from[i]));
    }
    return {};
}

// Room in `items` for `more` elements past its end. A list that has to move to a larger room
// moves there in runs: a reallocation of a large list is as much work as a copy of it.
Status make_room(std::vector<Value>& items, size_t more, Watch& watch) {
    if (items.capacity() - items.size() >= more) return {};
    // Grown as a push would grow it, so that elements pushed one by one move seldom.
    const size_t room = std::max(items.size() + more, 2 * items.capacity());
    if (items.size() <= kRun) {
        items.reserve(room);
        return {};
    }
    std::vector<Value> moved;
    moved.reserve(room);
    QVR_CHECK(move_runs(items, moved, watch));
    items = std::move(moved);
    return {};
}

// `more`'s elements moved onto the end of `items`.
Status append_all(std::vector<Value>& items, Array more, Watch& watch) {
    // An empty list takes the other's elements with its room, as they are.
    if (items.empty() && more.items.capacity() >= items.capacity()) {
        items = std::move(more.items);
        return {};
    }
    QVR_CHECK(make_room(items, more.size(), watch));
    return move_runs(more.items, items, watch);
}

Status push(std::vector<Value>& items, Value v, Watch& watch) {
    QVR_CHECK(make_room(items, 1, watch));
    items.push_back(std::move(v));
    return {};
}

// Each removal scans and shifts the list: counted on `watch` by the list's length.
Status remove_first(std::vector<Value>& items, const Value& v, Watch& watch) {
    QVR_CHECK(watch.step(1 + items.size()));
    auto it = std::find_if(items.begin(), items.end(), [&v](const Value& e) { return e.eq(v); });
    if (it != items.end()) items.erase(it);
    return {};
}

sql::Array single(Value v) {
    sql::Array a;
    a.items.push_back(std::move(v));
    return a;
}

// The operators in place: `place` holds what the path held (NONE when nothing was there) and is
// given the new value; false, and `place` untouched, when the path is to stay as it is.
using AssignStep = Result<bool> (*)(Value& place, Value operand, Watch& watch);

// Numbers add and subtract as `+` and `-` do: a sum that leaves the range fails with the
// operation's error before `place` is touched, rather than storing a wrapped integer.
Result<bool> increment_in(Value& place, Value operand, Watch& watch) {
    if (const Number* n = place.number()) {
        if (const Number* m = operand.number()) {
            place = Value(QVR_TRY(Number::try_add(*n, *m)));
            return true;
        }
        return false;
    }
    if (place.is_none()) {
        // 0 + operand rather than the operand itself, so that a Float -0 arrives as 0.
        if (const Number* m = operand.number())
            place = Value(QVR_TRY(Number::try_add(Number(0), *m)));
        else if (operand.array())
            place = std::move(operand);
        else
            place = Value(single(std::move(operand)));
        return true;
    }
    if (sql::Array* a = place.array()) {
        if (sql::Array* b = operand.array())
            QVR_CHECK(append_all(a->items, std::move(*b), watch));
        else
            QVR_CHECK(push(a->items, std::move(operand), watch));
        return true;
    }
    return false;
}

Result<bool> decrement_in(Value& place, Value operand, Watch& watch) {
    if (const Number* n = place.number()) {
        if (const Number* m = operand.number()) {
            place = Value(QVR_TRY(Number::try_sub(*n, *m)));
            return true;
        }
        return false;
    }
    if (place.is_none()) {
        if (const Number* m = operand.number()) {
            // 0 minus the smallest integer does not fit either.
            place = Value(QVR_TRY(Number::try_sub(Number(0), *m)));
            return true;
        }
        return false;
    }
    if (sql::Array* a = place.array()) {
        if (const sql::Array* b = operand.array()) {
            for (const Value& v : b->items) QVR_CHECK(remove_first(a->items, v, watch));
        } else {
            QVR_CHECK(remove_first(a->items, operand, watch));
        }
        return true;
    }
    return false;
}

Result<bool> extend_in(Value& place, Value operand, Watch& watch) {
    if (place.is_none()) {
        // Nothing was there to keep apart from: duplicates within the operand stay.
        if (operand.array())
            place = std::move(operand);
        else
            place = Value(single(std::move(operand)));
        return true;
    }
    if (sql::Array* a = place.array()) {
        if (sql::Array* b = operand.array())
            QVR_CHECK(append_all(a->items, std::move(*b), watch));
        else
            QVR_CHECK(push(a->items, std::move(operand), watch));
        QVR_CHECK(a->uniq(watch));
        return true;
    }
    return false;
}

Result<std::optional<Value>> worked_out(AssignStep step, Value found, Value operand, Watch& watch) {
    if (!QVR_TRY(step(found, std::move(operand), watch))) return std::nullopt;
    return found;
}

// The value that both a read and a write of `path` reach in `target`, when every step is a
// field or a position that is there already, in an object or an array: the place itself, which
// is changed where it stands. Null for any other path (a missing member, a step into another
// kind of value, a computed step), which is read, worked out and written back.
Value* existing_place(Value& target, PathEvaluator& ev, std::span<const Part> path) {
    if (path.empty() || path.size() > ev.max_path_length()) return nullptr;
    Value* place = &target;
    for (const Part& step : path) {
        Object* o = place->object();
        if (const auto* f = std::get_if<Part::Field>(&step.v)) {
            place = o ? o->get(f->name) : nullptr;
        } else if (const auto* i = std::get_if<Part::Index>(&step.v)) {
            if (o) {
                place = o->get(path_detail::index_key(i->index));
            } else if (Array* a = place->array()) {
                const uint64_t p = i->index.as_usize();
                place = p < a->size() ? &a->items[p] : nullptr;
            } else {
                place = nullptr;
            }
        } else {
            place = nullptr;
        }
        if (!place) return nullptr;
    }
    return place;
}

// A path's computed keys are evaluated without a current document, as `Value::set` does, so the
// read and the write reach the same place.
Status assign(Value& target, PathEvaluator& ev, std::span<const Part> path, Value operand,
              AssignStep step, Watch& watch) {
    if (Value* place = existing_place(target, ev, path)) {
        (void)QVR_TRY(step(*place, std::move(operand), watch));
        return {};
    }
    Value found = QVR_TRY(target.get(ev, path, PathDoc::none()));
    if (!QVR_TRY(step(found, std::move(operand), watch))) return {};
    return target.set(ev, path, std::move(found));
}

}  // namespace

Result<std::optional<Value>> incremented(Value found, Value operand, Watch& watch) {
    return worked_out(&increment_in, std::move(found), std::move(operand), watch);
}

Result<std::optional<Value>> decremented(Value found, Value operand, Watch& watch) {
    return worked_out(&decrement_in, std::move(found), std::move(operand), watch);
}

Result<std::optional<Value>> extended(Value found, Value operand, Watch& watch) {
    return worked_out(&extend_in, std::move(found), std::move(operand), watch);
}

Status Value::increment(PathEvaluator& ev, std::span<const Part> path, Value operand,
                        Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &increment_in, watch);
}

Status Value::decrement(PathEvaluator& ev, std::span<const Part> path, Value operand,
                        Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &decrement_in, watch);
}

Status Value::extend(PathEvaluator& ev, std::span<const Part> path, Value operand, Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &extend_in, watch);
}

}  // namespace engine::sql
