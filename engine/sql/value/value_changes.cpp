// Change objects, record ids written into id fields, and static values.

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

namespace {

// The changes from `a` to `b`, two objects, into `out`: removed keys as NONE, new keys, and
// changed keys (nested objects by their own changes). Each pair of members is looked at once,
// so deep objects take time in proportion to their size.
void object_changes(const Object& a, const Object& b, Object& out) {
    if (!exe::stack_has_room()) [[unlikely]] {
        exe::grow([&] { object_changes(a, b, out); });
        return;
    }
    // Both sides are sorted by key: one merge pass gives removed, new and changed keys in order.
    auto ia = a.entries.begin();
    auto ib = b.entries.begin();
    while (ia != a.entries.end() || ib != b.entries.end()) {
        if (ib == b.entries.end() || (ia != a.entries.end() && ia->first < ib->first)) {
            out.entries.emplace_back(ia->first, Value());
            ++ia;
        } else if (ia == a.entries.end() || ib->first < ia->first) {
            out.entries.emplace_back(ib->first, ib->second);
            ++ib;
        } else {
            const Object* oa = ia->second.object();
            const Object* ob = ib->second.object();
            if (oa && ob) {
                // Two objects differ exactly when they have changes.
                Object nested;
                object_changes(*oa, *ob, nested);
                if (!nested.entries.empty())
                    out.entries.emplace_back(ib->first, Value(std::move(nested)));
            } else if (!ia->second.eq(ib->second)) {
                out.entries.emplace_back(ib->first, ib->second);
            }
            ++ia;
            ++ib;
        }
    }
}

// Whether `a` is `b` part for part, for the keys that can be told so cheaply (numbers, strings,
// uuids); any other key counts as different.
bool same_record_id(const Thing& a, const Thing& b) {
    if (a.tb != b.tb || a.id.v.index() != b.id.v.index()) return false;
    switch (a.id.kind()) {
        case Id::Kind::Number:
            return std::get<int64_t>(a.id.v) == std::get<int64_t>(b.id.v);
        case Id::Kind::String:
            return std::get<std::string>(a.id.v) == std::get<std::string>(b.id.v);
        case Id::Kind::Uuid:
            return std::get<Uuid>(a.id.v).bytes == std::get<Uuid>(b.id.v).bytes;
        default:
            return false;
    }
}

}  // namespace

Value Value::changes_to(const Value& to) const {
    const Object* a = object();
    const Object* b = to.object();
    if (!a || !b) return to;
    Object r;
    object_changes(*a, *b, r);
    return Value(std::move(r));
}

void Value::def(const Thing& rid) {
    // An object takes the id in its `id` member, as `put` would write it, with one search for
    // the member. The writing stages set the id more than once per record: one already in
    // place, the same in every part, is kept rather than replaced by a copy of itself.
    if (Object* o = object()) {
        bool inserted = false;
        Value& slot = path_detail::object_slot(*o, "id", inserted);
        if (const Thing* t = slot.thing(); !inserted && t && same_record_id(*t, rid)) return;
        slot = Value(rid);
        return;
    }
    // NONE and NULL become the object of the id alone, as `put` would make it, built at once.
    if (is_nullish()) {
        Object o;
        o.entries.emplace_back("id", Value(rid));
        *this = Value(std::move(o));
        return;
    }
    put(reserved_field_id().parts, Value(rid));
}

namespace {

// A key needs no evaluation when it is data all the way down: a generator, a parameter or an
// expression inside it makes another key each time it is computed.
bool id_is_static(const Id& id) {
    switch (id.kind()) {
        case Id::Kind::Number:
        case Id::Kind::String:
        case Id::Kind::Uuid:
            return true;
        case Id::Kind::Array:
            for (const Value& e : std::get<Array>(id.v).items)
                if (!e.is_static()) return false;
            return true;
        case Id::Kind::Object:
            for (const auto& e : std::get<Object>(id.v).entries)
                if (!e.second.is_static()) return false;
            return true;
        case Id::Kind::Generate:
            return false;
        case Id::Kind::Range: {
            const IdRange& r = *std::get<Box<IdRange>>(id.v);
            for (const Bound<Id>* b : {&r.beg, &r.end})
                if (!b->is_unbounded() && !id_is_static(*b->value)) return false;
            return true;
        }
    }
    return false;
}

}  // namespace

bool Value::is_static() const {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return is_static(); });
    switch (kind()) {
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Number:
        case ValueKind::Strand:
        case ValueKind::Duration:
        case ValueKind::Datetime:
        case ValueKind::Uuid:
        case ValueKind::Geometry:
        case ValueKind::Bytes:
        case ValueKind::Constant:
            return true;
        case ValueKind::Thing:
            return id_is_static(thing()->id);
        case ValueKind::Array:
            for (const Value& e : array()->items)
                if (!e.is_static()) return false;
            return true;
        case ValueKind::Object:
            for (const auto& e : object()->entries)
                if (!e.second.is_static()) return false;
            return true;
        case ValueKind::Cast:
            return std::get<Box<Cast>>(variant())->value.is_static();
        case ValueKind::Expression: {
            const Expression& e = *std::get<Box<Expression>>(variant());
            if (const auto* u = std::get_if<Expression::Unary>(&e.v)) return u->v.is_static();
            const auto& b = std::get<Expression::Binary>(e.v);
            return b.l.is_static() && b.r.is_static();
        }
        case ValueKind::Function: {
            const Function& f = *std::get<Box<Function>>(variant());
            const auto* n = std::get_if<Function::Normal>(&f.v);
            if (!n) return false;
            for (const Value& a : n->args)
                if (!a.is_static()) return false;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace engine::sql
