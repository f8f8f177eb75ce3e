// Checks and readings of the values that queries hand back, and the API settings of a stored
// configuration.
//
// Computed data is NONE, NULL, booleans, numbers, strings, durations, datetimes, uuids,
// geometries, bytes and record ids (whose keys are not looked into), and arrays, objects and
// ranges made only of those. Anything else (parameters, idioms, tables, regexes, calls,
// subqueries, ...) is `NonComputed`: sign-in and sign-up take such values from outside, and
// they must stay data rather than be evaluated.

#include <string>
#include <utility>

#include "engine/exe/stack.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

namespace {

Status bound_computed(const Bound<Value>& b) {
    if (b.is_unbounded()) return {};
    return b.value->ensure_computed();
}

}  // namespace

Status Value::ensure_computed() const {
    // Credentials come from outside and may nest deeply.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return ensure_computed(); });
    const ValueKind k = kind();
    if (k <= ValueKind::Uuid || k == ValueKind::Geometry || k == ValueKind::Bytes ||
        k == ValueKind::Thing)
        return {};
    if (const Array* a = array()) {
        for (const Value& v : a->items) QVR_CHECK(v.ensure_computed());
        return {};
    }
    if (const Object* o = object()) return o->ensure_computed();
    if (const auto* r = get_if<Box<Range>>()) {
        QVR_CHECK(bound_computed((*r)->beg));
        return bound_computed((*r)->end);
    }
    return Error(ErrorKind::NonComputed);
}

Status Object::ensure_computed() const {
    for (const auto& [k, v] : entries) QVR_CHECK(v.ensure_computed());
    return {};
}

std::optional<Thing> Value::record_id() && {
    Value* v = this;
    // A one-element array stands for its element, however deeply nested.
    while (Array* a = v->array()) {
        if (a->size() != 1) return std::nullopt;
        v = &a->items.front();
    }
    if (auto* t = v->get_if<Box<Thing>>()) return std::move(**t);
    if (Object* o = v->object()) {
        std::optional<Value> id = o->remove("id");
        if (id)
            if (auto* t = id->get_if<Box<Thing>>()) return std::move(**t);
    }
    return std::nullopt;
}

bool Value::is_empty_result() const {
    if (is_nullish()) return true;
    const Array* a = array();
    if (!a) return false;
    for (const Value& v : a->items)
        if (!v.is_nullish()) return false;
    return true;
}

Result<const ApiConfig*> ConfigInner::expect_api() const {
    if (const auto* api = std::get_if<ApiConfig>(&v)) return api;
    const auto& g = std::get<GraphQLConfig>(v);
    std::string text = __FILE__ ":" + std::to_string(__LINE__) + ": found  GRAPHQL TABLES ";
    text += to_text(g.tables);
    text += " FUNCTIONS ";
    text += to_text(g.functions);
    text += " when a api config was expected";
    return Error::make(ErrorKind::Unreachable, std::move(text));
}

}  // namespace engine::sql
