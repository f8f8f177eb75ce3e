#include "engine/sql/value/value.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/exe/alloc_account.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/box_impl.hpp"
#include "engine/sql/value/key_order.hpp"

// Every boxed member of the syntax tree, instantiated once here where all are complete.
QVR_INSTANTIATE_BOX(engine::sql::Value);
QVR_INSTANTIATE_BOX(engine::sql::Id);
QVR_INSTANTIATE_BOX(engine::sql::IdRange);
QVR_INSTANTIATE_BOX(engine::sql::Thing);
QVR_INSTANTIATE_BOX(engine::sql::Geometry);
QVR_INSTANTIATE_BOX(engine::sql::Range);
QVR_INSTANTIATE_BOX(engine::sql::Mock);
QVR_INSTANTIATE_BOX(engine::sql::Cast);
QVR_INSTANTIATE_BOX(engine::sql::Block);
QVR_INSTANTIATE_BOX(engine::sql::Edges);
QVR_INSTANTIATE_BOX(engine::sql::Future);
QVR_INSTANTIATE_BOX(engine::sql::Function);
QVR_INSTANTIATE_BOX(engine::sql::Subquery);
QVR_INSTANTIATE_BOX(engine::sql::Expression);
QVR_INSTANTIATE_BOX(engine::sql::Model);
QVR_INSTANTIATE_BOX(engine::sql::Closure);
QVR_INSTANTIATE_BOX(engine::sql::Graph);
QVR_INSTANTIATE_BOX(engine::sql::Kind);

namespace engine::sql {

// ---- Array and Object ----

Array::Array(std::vector<Value> v) : items(std::move(v)) {}

size_t Object::lower_bound(std::string_view key) const {
    auto it =
        std::lower_bound(entries.begin(), entries.end(), key,
                         [](const auto& e, std::string_view k) { return key_less(e.first, k); });
    return static_cast<size_t>(it - entries.begin());
}

const Value* Object::get(std::string_view key) const {
    size_t i = lower_bound(key);
    return i < entries.size() && key_equal(entries[i].first, key) ? &entries[i].second : nullptr;
}

Value* Object::get(std::string_view key) {
    size_t i = lower_bound(key);
    return i < entries.size() && key_equal(entries[i].first, key) ? &entries[i].second : nullptr;
}

Value& Object::insert(std::string key, Value v) {
    size_t i = lower_bound(key);
    if (i < entries.size() && key_equal(entries[i].first, key)) {
        entries[i].second = std::move(v);
        return entries[i].second;
    }
    auto it =
        entries.emplace(entries.begin() + static_cast<ptrdiff_t>(i), std::move(key), std::move(v));
    return it->second;
}

std::optional<Value> Object::remove(std::string_view key) {
    size_t i = lower_bound(key);
    if (i >= entries.size() || !key_equal(entries[i].first, key)) return std::nullopt;
    Value v = std::move(entries[i].second);
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    return v;
}

// ---- Value: copy and destruction ----

namespace {

namespace tree_shape {
template <typename T>
inline constexpr bool is_box = false;
template <typename T>
inline constexpr bool is_box<Box<T>> = true;
}  // namespace tree_shape

// Variants from here on may nest values.
constexpr size_t kFirstNested = static_cast<size_t>(ValueKind::Array);

// A copy of any depth: past what the stack holds, the copy goes on on a fresh segment.
Value::Variant copy_variant(const Value::Variant& v) {
    if (v.index() < kFirstNested || exe::stack_has_room()) [[likely]]
        return v;
    return exe::grow([&v] { return Value::Variant(v); });
}

}  // namespace

Value::Value(const Value& o) : v_(copy_variant(o.v_)) {}

Value& Value::operator=(const Value& o) {
    if (this != &o) {
        Variant copy(copy_variant(o.v_));
        v_ = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        // Keep the old contents alive until the move is done: `o` may live inside them.
        Variant old(std::move(v_));
        v_ = std::move(o.v_);
    }
    return *this;
}

namespace {

// The members of a record id's array or object key, when it has any.
std::vector<Value>* id_items(Id& id) {
    if (auto* a = std::get_if<Array>(&id.v)) return a->items.empty() ? nullptr : &a->items;
    return nullptr;
}
Object* id_object(Id& id) {
    if (auto* o = std::get_if<Object>(&id.v)) return o->entries.empty() ? nullptr : o;
    return nullptr;
}

bool holds_values(const Value& v) {
    if (auto* a = v.array()) return !a->items.empty();
    if (auto* o = v.object()) return !o->entries.empty();
    // Record ids whose keys hold values nest as deeply as arrays do. A moved-from box holds
    // nothing.
    if (auto* t = std::get_if<Box<Thing>>(&v.variant()); t && t->get()) {
        const Id& id = (*t)->id;
        if (auto* a = std::get_if<Array>(&id.v)) return !a->items.empty();
        if (auto* o = std::get_if<Object>(&id.v)) return !o->entries.empty();
    }
    return false;
}

// Whether `v` is an array, object or record id with values in it. Plain data, most of what
// containers hold, is told apart inline.
bool is_container(const Value& v) {
    return v.index() >= kFirstNested && holds_values(v);
}

// Whether destroying a node may recurse: moved-from boxes and empty lists hold nothing.
bool holds_anything(const Value::Variant& v) {
    return std::visit(
        []<typename X>(const X& x) {
            if constexpr (tree_shape::is_box<X>) {
                return x.get() != nullptr;
            } else if constexpr (std::is_same_v<X, Array>) {
                return !x.items.empty();
            } else if constexpr (std::is_same_v<X, Object>) {
                return !x.entries.empty();
            } else if constexpr (std::is_same_v<X, Idiom>) {
                return !x.parts.empty();
            } else if constexpr (std::is_same_v<X, Query>) {
                return !x.statements.empty();
            } else if constexpr (std::is_same_v<X, Refs>) {
                return !x.entries.empty();
            } else {
                return false;
            }
        },
        v);
}

// Runs `f` on each child of a container `v`: array items, object values, the members of a
// record id's key.
template <typename F>
void each_child(Value& v, F&& f) {
    std::vector<Value>* items = nullptr;
    Object* entries = v.object();
    if (auto* a = v.array()) {
        items = &a->items;
    } else if (entries == nullptr) {
        if (auto* t = std::get_if<Box<Thing>>(&v.variant()); t && t->get()) {
            items = id_items((*t)->id);
            entries = id_object((*t)->id);
        }
    }
    if (items != nullptr)
        for (Value& item : *items) f(item);
    else if (entries != nullptr)
        for (auto& e : entries->entries) f(e.second);
}

// Whether no child of `v` is itself a container: destroying it then recurses one level.
bool holds_no_container(Value& v) {
    bool flat = true;
    each_child(v, [&](const Value& c) { flat = flat && !is_container(c); });
    return flat;
}

// Moves the nested children of `v` onto `out`, so that destroying `v` afterwards recurses no
// further than two levels: a child whose own children are flat (the rows of a result, mostly)
// is destroyed where it is instead.
void take_nested(Value& v, std::vector<Value>& out) {
    each_child(v, [&](Value& c) {
        if (!is_container(c)) return;
        if (holds_no_container(c))
            c = Value();
        else
            out.push_back(std::move(c));
    });
}

// Whether a child of a container holds containers itself: destroying the container then
// recurses past its grandchildren, which is left to the level-by-level teardown below. The
// children passed before such a one whose own children are flat (a result's rows, a record's
// fields) are emptied in this one look at them, so that destroying each later looks at nothing
// again.
template <typename Children, typename Child>
bool any_nests_deeper(Children& children, Child child) {
    for (auto& c : children) {
        Value& v = child(c);
        // Objects first, in one look at their members: a result's rows, a record's fields.
        if (Object* o = v.object()) {
            for (const auto& e : o->entries)
                if (is_container(e.second)) return true;
            o->entries.clear();
            continue;
        }
        if (!is_container(v)) continue;
        if (!holds_no_container(v)) return true;
        if (Array* a = v.array()) a->items.clear();
    }
    return false;
}

}  // namespace

namespace {

// The destruction of a value that may nest: arrays, objects, record ids and the other nodes.
// Kept out of line, so that the destructor of plain data is a check and a return.
[[gnu::noinline]] void take_apart(Value& self) {
    Value::Variant& v = self.variant();
    // A record id with a plain key, and arrays and objects no deeper than two levels (a
    // result's rows, a record of plain fields) are destroyed by their members' destructors,
    // whose recursion that bounds.
    switch (self.kind()) {
        case ValueKind::Array:
            if (!any_nests_deeper(std::get_if<Array>(&v)->items,
                                  [](Value& c) -> Value& { return c; }))
                return;
            break;
        case ValueKind::Object:
            if (!any_nests_deeper(std::get_if<Object>(&v)->entries,
                                  [](auto& e) -> Value& { return e.second; }))
                return;
            break;
        case ValueKind::Thing: {
            const Box<Thing>& t = *std::get_if<Box<Thing>>(&v);
            if (!t.get()) return;
            switch (t->id.kind()) {
                case Id::Kind::Number:
                case Id::Kind::String:
                case Id::Kind::Uuid:
                case Id::Kind::Generate:
                    return;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
    // Deeply nested arrays, objects and record-id keys (from stored data or generated values)
    // are taken apart level by level, which needs no stack at all.
    if (is_container(self)) {
        // A destructor: its work list cannot be refused.
        const exe::NoRefusal never_refused;
        std::vector<Value> pending;
        take_nested(self, pending);
        while (!pending.empty()) {
            Value next = std::move(pending.back());
            pending.pop_back();
            take_nested(next, pending);
        }
        return;
    }
    // Other nodes (casts, expressions, calls, ...) are taken apart by recursion, which goes on
    // on a fresh stack segment where the stack runs short.
    if (holds_anything(v) && !exe::stack_has_room()) [[unlikely]]
        exe::grow([&v] { Value::Variant dead(std::move(v)); });
}

}  // namespace

namespace {

// A record id with no key that holds values: a number or a text, or none (moved from).
[[gnu::always_inline]] inline bool plain_thing(const Value::Variant& v) {
    const Thing* t = std::get_if<Box<Thing>>(&v)->get();
    return t == nullptr || t->id.kind() == Id::Kind::Number || t->id.kind() == Id::Kind::String;
}

// A value whose destruction goes no deeper than its own members: plain data and such ids.
[[gnu::always_inline]] inline bool is_flat(const Value& v) {
    const size_t i = v.index();
    return i < kFirstNested ||
           (i == static_cast<size_t>(ValueKind::Thing) && plain_thing(v.variant()));
}

// Whether take_apart has anything to do for a value of a nested kind: not for the arrays and
// objects of flat members (the rows of results, records of plain fields, and the empty and
// moved-from ones that statements let go of by the dozen), nor for the record ids with plain
// keys, which their members' destructors end without a call.
[[gnu::always_inline]] inline bool may_nest(const Value::Variant& v) {
    switch (static_cast<ValueKind>(v.index())) {
        case ValueKind::Array:
            for (const Value& item : std::get_if<Array>(&v)->items)
                if (!is_flat(item)) return true;
            return false;
        case ValueKind::Object:
            for (const auto& e : std::get_if<Object>(&v)->entries)
                if (!is_flat(e.second)) return true;
            return false;
        case ValueKind::Thing:
            return !plain_thing(v);
        default:
            return true;
    }
}

}  // namespace

Value::~Value() {
    // Plain data, most of what records hold, cannot recurse.
    if (v_.index() >= kFirstNested) [[unlikely]]
        if (may_nest(v_)) take_apart(*this);
}

Value::Value(sql::Thing t) : v_(Box<sql::Thing>(std::move(t))) {}
Value::Value(sql::Geometry g) : v_(Box<sql::Geometry>(std::move(g))) {}

const Thing* Value::thing() const {
    if (auto* b = std::get_if<Box<sql::Thing>>(&v_)) return b->get();
    return nullptr;
}

std::string_view Value::kind_name() const {
    switch (kind()) {
        case ValueKind::None:
            return "none";
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            return "bool";
        case ValueKind::Number:
            return std::get<Number>(v_).kind_name();
        case ValueKind::Strand:
            return "string";
        case ValueKind::Duration:
            return "duration";
        case ValueKind::Datetime:
            return "datetime";
        case ValueKind::Uuid:
            return "uuid";
        case ValueKind::Array:
            return "array";
        case ValueKind::Object:
            return "object";
        case ValueKind::Geometry:
            return std::get<Box<Geometry>>(v_)->kind_name();
        case ValueKind::Bytes:
            return "bytes";
        case ValueKind::Range:
            return "range";
        case ValueKind::Closure:
            return "function";
        default:
            return "incorrect type";
    }
}

// ---- Constants ----

namespace {

struct ConstantInfo {
    std::string_view name;
    uint64_t bits;  // for the float constants
};

constexpr ConstantInfo kConstants[kConstantCount] = {
    {"math::E", 0x4005bf0a8b145769},
    {"math::FRAC_1_PI", 0x3fd45f306dc9c883},
    {"math::FRAC_1_SQRT_2", 0x3fe6a09e667f3bcd},
    {"math::FRAC_2_PI", 0x3fe45f306dc9c883},
    {"math::FRAC_2_SQRT_PI", 0x3ff20dd750429b6d},
    {"math::FRAC_PI_2", 0x3ff921fb54442d18},
    {"math::FRAC_PI_3", 0x3ff0c152382d7366},
    {"math::FRAC_PI_4", 0x3fe921fb54442d18},
    {"math::FRAC_PI_6", 0x3fe0c152382d7366},
    {"math::FRAC_PI_8", 0x3fd921fb54442d18},
    {"math::INF", 0x7ff0000000000000},
    {"math::LN_10", 0x40026bb1bbb55516},
    {"math::LN_2", 0x3fe62e42fefa39ef},
    {"math::LOG10_2", 0x3fd34413509f79ff},
    {"math::LOG10_E", 0x3fdbcb7b1526e50e},
    {"math::LOG2_10", 0x400a934f0979a371},
    {"math::LOG2_E", 0x3ff71547652b82fe},
    {"math::NEG_INF", 0xfff0000000000000},
    {"math::PI", 0x400921fb54442d18},
    {"math::SQRT_2", 0x3ff6a09e667f3bcd},
    {"math::TAU", 0x401921fb54442d18},
    {"time::EPOCH", 0},
    {"time::MINIMUM", 0},
    {"time::MAXIMUM", 0},
    {"duration::MAX", 0},
};

}  // namespace

std::string_view constant_name(Constant c) {
    return kConstants[static_cast<size_t>(c)].name;
}

Value constant_value(Constant c) {
    switch (c) {
        case Constant::TimeEpoch:
            return Value(Datetime::epoch());
        case Constant::TimeMin:
            return Value(Datetime::min());
        case Constant::TimeMax:
            return Value(Datetime::max());
        case Constant::DurationMax:
            return Value(Duration::max());
        default:
            return Value(std::bit_cast<double>(kConstants[static_cast<size_t>(c)].bits));
    }
}

// ---- Range ----

std::optional<std::span<const Value>> Range::slice(std::span<const Value> items) const {
    const size_t n = items.size();
    auto position = [](const Bound<Value>& b) -> std::optional<uint64_t> {
        const Number* num = b.value->number();
        if (!num) return std::nullopt;
        return num->as_usize();
    };
    uint64_t end = n;
    switch (this->end.kind) {
        case Bound<Value>::Kind::Unbounded:
            break;
        case Bound<Value>::Kind::Included: {
            auto i = position(this->end);
            if (!i || *i >= n) return std::nullopt;
            end = *i + 1;
            break;
        }
        case Bound<Value>::Kind::Excluded: {
            auto i = position(this->end);
            if (!i || *i > n) return std::nullopt;
            end = *i;
            break;
        }
    }
    uint64_t start = 0;
    switch (beg.kind) {
        case Bound<Value>::Kind::Unbounded:
            break;
        case Bound<Value>::Kind::Included: {
            auto i = position(beg);
            if (!i) return std::nullopt;
            start = *i;
            break;
        }
        case Bound<Value>::Kind::Excluded: {
            auto i = position(beg);
            if (!i) return std::nullopt;
            start = *i == UINT64_MAX ? *i : *i + 1;
            break;
        }
    }
    if (start > end) return std::nullopt;
    return items.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace engine::sql
