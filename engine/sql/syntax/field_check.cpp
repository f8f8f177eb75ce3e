/*
 * Decides whether a value fits a field definition's type and words the refusal when it does not.
 * In coerce_field_type, a field without a type passes its value through, `id` is judged by the
 * record key that key_value takes out, and other fields have the value itself coerced. Coercion
 * errors go through reword to field_check, which builds the FieldCheck error. Separate helpers
 * recognise reserved fields, literal types and values that name a given record key.
 */
#include "engine/sql/syntax/field_check.hpp"

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::sql {

namespace {

Idiom make_field(const char* name) {
    std::vector<Part> parts;
    parts.push_back(Part{Part::Field{name}});
    return Idiom(std::move(parts));
}

// The key part of a stored record id as a value; generated and range keys have none.
std::optional<Value> key_value(const Id& id) {
    // std::get throws on a mismatch, so the cases rely on kind() agreeing with the alternative
    // held in id.v.
    switch (id.kind()) {
        case Id::Kind::Number:
            return Value(std::get<int64_t>(id.v));
        case Id::Kind::String:
            return Value(std::get<std::string>(id.v));
        case Id::Kind::Uuid:
            return Value(std::get<Uuid>(id.v));
        case Id::Kind::Array:
            return Value(std::get<Array>(id.v));
        case Id::Kind::Object:
            return Value(std::get<Object>(id.v));
        default:
            return std::nullopt;
    }
}

// A coercion refusal worded as the field's error; other errors unchanged.
Error reword(Error e, const DefineFieldStatement& def, const Thing& rid) {
    if (!e.is(ErrorKind::CoerceTo)) return e;
    // An error that carries no value still becomes a FieldCheck, with an empty value text.
    const Value* from = error_value(e);
    return field_check(def, rid, from ? message_text(*from) : std::string());
}

}  // namespace

Error field_check(const DefineFieldStatement& def, const Thing& rid, std::string value_text) {
    // Dereferences def.kind, so the definition must have a type; coerce_field_type returns early
    // when it has none.
    return Error::make(ErrorKind::FieldCheck, message_text(rid), std::move(value_text),
                       idiom_detail(def.name), to_text(*def.kind));
}

const Idiom& reserved_field_id() {
    // A function-local static is initialised once, even under concurrent first calls.
    static const Idiom i = make_field("id");
    return i;
}
const Idiom& reserved_field_in() {
    static const Idiom i = make_field("in");
    return i;
}
const Idiom& reserved_field_out() {
    static const Idiom i = make_field("out");
    return i;
}
const Idiom& reserved_field_meta() {
    static const Idiom i = make_field("__");
    return i;
}

bool is_reserved_field(const Idiom& idiom) {
    // A longer path such as `id.x` is not reserved. The test also guarantees that front() exists.
    if (idiom.parts.size() != 1) return false;
    const auto* f = std::get_if<Part::Field>(&idiom.parts.front().v);
    if (!f) return false;
    return f->name == "id" || f->name == "in" || f->name == "out" || f->name == "__";
}

bool has_literal(const Kind& kind) {
    // Options are peeled in a loop, then each alternative is tried recursively and peels its own
    // options.
    const Kind* k = &kind;
    while (const auto* o = std::get_if<Kind::Option>(&k->v)) k = o->kind.get();
    if (std::holds_alternative<Literal>(k->v)) return true;
    if (const auto* e = std::get_if<Kind::Either>(&k->v)) {
        for (const Kind& m : e->kinds)
            if (has_literal(m)) return true;
    }
    return false;
}

bool id_matches_value(const Id& id, const Value& v) {
    switch (id.kind()) {
        case Id::Kind::Number:
            // A value of the matching type is decided inside its case; another type breaks out and
            // is tried as a record id below.
            if (const Number* n = v.number())
                return n->is_int() && n->int_value() == std::get<int64_t>(id.v);
            break;
        case Id::Kind::String:
            if (const Strand* s = v.strand()) return *s == std::get<std::string>(id.v);
            break;
        case Id::Kind::Uuid:
            if (const Uuid* u = v.get_if<Uuid>()) return *u == std::get<Uuid>(id.v);
            break;
        case Id::Kind::Array:
            if (const Array* a = v.array()) {
                const Array& k = std::get<Array>(id.v);
                // Equal sizes keep k.items[i] in range, and [1, 2] does not match the key [1, 2,
                // 3].
                if (a->size() != k.size()) return false;
                for (size_t i = 0; i < a->size(); ++i)
                    if (!a->items[i].eq(k.items[i])) return false;
                return true;
            }
            break;
        case Id::Kind::Object:
            if (const Object* o = v.object()) {
                const Object& k = std::get<Object>(id.v);
                // Entries are compared by position, so both objects must hold their keys in the
                // same order.
                if (o->size() != k.size()) return false;
                for (size_t i = 0; i < o->size(); ++i)
                    if (o->entries[i].first != k.entries[i].first ||
                        !o->entries[i].second.eq(k.entries[i].second))
                        return false;
                return true;
            }
            break;
        default:
            break;
    }
    // Generated and range keys come straight here, as no plain value stands for them.
    if (const Thing* t = v.thing()) return id == t->id;
    return false;
}

std::string table_type_to_string(const TableType& t) {
    return to_text(t);
}

Result<Value> coerce_field_type(const DefineFieldStatement& def, const Thing& rid, Value v,
                                Watch* watch) {
    if (!def.kind) return v;
    const Kind& kind = *def.kind;
    // is_reserved_field has established a single Part::Field, so std::get cannot throw here.
    if (is_reserved_field(def.name) && def.name.parts.size() == 1 &&
        std::get<Part::Field>(def.name.parts.front().v).name == "id") {
        const Thing* t = v.thing();
        if (!t) return field_check(def, rid, v.to_string());
        if (std::holds_alternative<Kind::Record>(kind.v)) return v;
        std::optional<Value> key = key_value(t->id);
        // A stored record's key is never generated or a range; such a key is refused as found.
        if (!key) return field_check(def, rid, v.to_string());
        // Only the success of this coercion counts. The coerced key is dropped and the whole
        // record id is returned, so person:5 under type int stays person:5 and does not become 5.
        Result<Value> coerced = std::move(*key).coerce_to(kind, watch);
        if (!coerced) return reword(std::move(coerced).error(), def, rid);
        return v;
    }
    // `v` is moved away here, so the refusal takes its value text from the error, not from `v`.
    Result<Value> coerced = std::move(v).coerce_to(kind, watch);
    if (!coerced) return reword(std::move(coerced).error(), def, rid);
    return coerced;
}

}  // namespace engine::sql
