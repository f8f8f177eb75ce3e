/*
 * Turns query values into a tree of generic nodes and back, and gives those nodes their copying,
 * comparison, destruction and error texts. Writing consumes a Value and switches on its kind;
 * reading visits the node's alternative, offers nodes with a tagged name to their type's reader,
 * and rebuilds the rest from their plain content. Both directions recurse and check the stack on
 * entry, whereas copying, comparing and destroying nodes loop over a work list in a vector. Copies
 * and comparisons settle a node's shell first and pair its children only afterwards, because the
 * pairing relies on equal shapes. Mismatches found here are worded by StructuredError and leave as
 * engine errors.
 */
#include "engine/sql/value/structured.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <span>
#include <type_traits>

#include "engine/exe/alloc_account.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/box_impl.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/structured_id.hpp"
#include "engine/sql/value/structured_members.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "engine/sql/value/value.hpp"

QVR_INSTANTIATE_BOX(engine::sql::StructuredData);

namespace engine::sql {

using SD = StructuredData;

namespace {

// Shared by the writer and the reader of record ids, so a written id carries the name that leads
// back to read_thing.
constexpr std::string_view kThingName = "$nimbraldb::private::sql::Thing";
constexpr std::string_view kNulByte = "to be serialized string contained a null byte";

// ---- Writers of the engine types ----

SD duration_form(const Duration& d) {
    // The name has no tag prefix, so from_structured treats such a node as an ordinary struct and
    // gives an object with the keys secs and nanos.
    return SD::record("Duration", {{"secs", {d.secs}}, {"nanos", {d.nanos}}});
}

// The id is written first because that step can fail. Both fields are then moved into the record
// through record_of, so an id holding a large nested tree is not copied on the way.
Result<SD> thing_form(const Thing& t, bool human_readable) {
    SD id = QVR_TRY(structured::write_id(t.id, human_readable));
    return SD::record_of(kThingName, SD::Field{"tb", SD{t.tb}}, SD::Field{"id", std::move(id)});
}

// ---- Reading back ----

Error mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

Error custom(std::string message) {
    return StructuredError::custom(std::move(message)).error_to_engine();
}

// Integers become Int. One that does not fit 64 signed bits is refused rather than wrapped
// or cut to its low bits, which would hand the query another number than the one bound.
template <typename T>
Result<Value> int_value(T n) {
    // is_signed_v can be false for __int128, depending on whether the library treats it as a
    // standard integer, so the type is named here. Otherwise it would take the unsigned branch,
    // where a negative number passes the upper check alone.
    if constexpr (std::is_signed_v<T> || std::is_same_v<T, __int128>) {
        if (n >= std::numeric_limits<int64_t>::min() && n <= std::numeric_limits<int64_t>::max())
            return Value(static_cast<int64_t>(n));
    } else {
        // Only the upper bound matters for unsigned types, and the limit is cast to T so both
        // sides have one type. For uint64_t the limit is 9223372036854775807, so
        // 9223372036854775808 is refused. For uint8_t the cast leaves 255, which lets its whole
        // range through.
        if (n <= static_cast<T>(std::numeric_limits<int64_t>::max()))
            return Value(static_cast<int64_t>(n));
    }
    return custom("integer out of the range of a 64-bit signed integer");
}

// A record id from its struct (or map) with the fields `tb` (plain text) and `id`.
Result<Thing> read_thing(SD node, bool human_readable) {
    // The order matters: the callback below receives the position in this list, so 0 has to stay
    // the table name and 1 the id.
    static constexpr std::array<structured::RecordElement, 2> kElements{{{"tb"}, {"id"}}};
    Thing t;
    QVR_CHECK(structured::read_record(
        std::move(node), kThingName, kElements,
        [&](size_t i, structured::StructuredAccess& a) -> Status {
            if (i == 0) {
                t.tb = QVR_TRY(structured::next_plain_string(a));
            } else {
                t.id = QVR_TRY(structured::read_id(QVR_TRY(a.take()), human_readable));
            }
            return {};
        },
        human_readable));
    return t;
}

Result<Value> read_data(SD::Data data, std::string_view variant);

// Reads the nodes in order, moving each one out of the list. The first failure ends the loop and
// is returned, and the values read so far are dropped.
Result<Value> read_items(std::vector<SD> items) {
    std::vector<Value> out;
    out.reserve(items.size());
    for (SD& i : items) out.push_back(QVR_TRY(Value::from_structured(std::move(i))));
    return Value(Array(std::move(out)));
}

// Builds a value from the content of a struct or enum that no tagged reader took. An empty
// `variant` marks a struct, whose content is returned bare; a name marks an enum, whose content is
// wrapped under that name. With newtype data 5, a struct gives 5 and a variant A gives the object
// { A: 5 }.
Result<Value> read_data(SD::Data data, std::string_view variant) {
    Value content;
    if (auto* n = std::get_if<SD::Newtype>(&data)) {
        content = QVR_TRY(Value::from_structured(std::move(**n)));
    } else if (auto* t = std::get_if<SD::TupleData>(&data)) {
        content = QVR_TRY(read_items(std::move(t->items)));
    } else if (auto* r = std::get_if<SD::RecordData>(&data)) {
        Object o;
        for (auto& [k, v] : r->fields)
            o.insert(std::string(k), QVR_TRY(Value::from_structured(std::move(v))));
        content = Value(std::move(o));
    } else if (!variant.empty()) {
        // A unit variant has no content to wrap, so it becomes its name as a string. A unit struct
        // skips this branch and returns the default Value made above.
        return Value(Strand(variant));
    }
    if (variant.empty()) return content;
    Object o;
    o.insert(std::string(variant), std::move(content));
    return Value(std::move(o));
}

// Pairs a type name, as it stands after the tag prefix, with the kind that tells
// structured::read_member which reader to use.
struct SyntaxMember {
    std::string_view type;
    ValueKind kind;
};
// Structs and enums have separate tables because each caller searches only its own: a struct node
// named Mock or an enum node named Block finds no reader here and falls back to its plain content.
constexpr std::array<SyntaxMember, 6> kSyntaxStructs{{{"Block", ValueKind::Block},
                                                      {"Closure", ValueKind::Closure},
                                                      {"Edges", ValueKind::Edges},
                                                      {"Future", ValueKind::Future},
                                                      {"Idiom", ValueKind::Idiom},
                                                      {"Query", ValueKind::Query}}};
constexpr std::array<SyntaxMember, 6> kSyntaxEnums{{{"Mock", ValueKind::Mock},
                                                    {"Geometry", ValueKind::Geometry},
                                                    {"Constant", ValueKind::Constant},
                                                    {"Function", ValueKind::Function},
                                                    {"Subquery", ValueKind::Subquery},
                                                    {"Expression", ValueKind::Expression}}};

// The syntax-tree member whose tagged type is `type`, read from the whole node; none when the
// name is not one of `members`.
std::optional<Result<Value>> read_syntax_member(std::string_view type, SD& node,
                                                std::span<const SyntaxMember> members) {
    // The node is moved from only after a name has matched. On nullopt the caller still holds it
    // whole and goes on to read its data, so nothing may be taken from it earlier.
    for (const SyntaxMember& m : members)
        if (m.type == type) return structured::read_member(m.kind, std::move(node), false);
    return std::nullopt;
}

// The tagged struct names the bridge hands to their member's reader; none for other names.
std::optional<Result<Value>> read_tagged_struct(std::string_view name, SD& node) {
    // The caller must have checked that the name starts with the prefix, since nothing here tests
    // it and substr throws when the name is shorter. The view stays usable after the node is moved
    // because type names are static texts.
    const std::string_view type = name.substr(structured::kPrefix.size());
    // Passes an error on unchanged or builds a Value from the result. The types spelled out below
    // need one more step first: Table and Param wrap the text that was read, while Model, Cast and
    // Range go into a Box.
    auto value = [](auto r) -> Result<Value> {
        if (!r) return std::move(r).error();
        return Value(std::move(*r));
    };
    if (type == "Strand") return value(structured::read_string(std::move(node)));
    if (type == "Table") {
        auto r = structured::read_string(std::move(node));
        if (!r) return std::move(r).error();
        return Value(Table{std::move(*r)});
    }
    if (type == "Param") {
        auto r = structured::read_param(std::move(node));
        if (!r) return std::move(r).error();
        return Value(Param{std::move(*r)});
    }
    // The human-readable flag is false here and for the readers below, matching into_structured,
    // which writes with the flag cleared. Changing one side alone would make the two disagree
    // about the form of ids.
    if (type == "Thing") return value(read_thing(std::move(node), false));
    if (type == "Duration") return value(structured::read_duration(std::move(node)));
    if (type == "Datetime") return value(structured::read_datetime(std::move(node)));
    if (type == "Uuid") return value(structured::read_uuid(std::move(node), false));
    if (type == "Array") return value(structured::read_array(std::move(node), false));
    if (type == "Object") return value(structured::read_object(std::move(node), false));
    if (type == "Regex") return value(structured::read_regex(std::move(node)));
    if (type == "Model") {
        auto r = structured::read_model(std::move(node));
        if (!r) return std::move(r).error();
        return Value(Box<Model>(std::move(*r)));
    }
    if (type == "Cast") {
        auto r = structured::read_cast(std::move(node));
        if (!r) return std::move(r).error();
        return Value(Box<Cast>(std::move(*r)));
    }
    if (type == "Range") {
        auto r = structured::read_range(std::move(node));
        if (!r) return std::move(r).error();
        return Value(Box<Range>(std::move(*r)));
    }
    // Names not handled above are looked up last. If that fails too, the nullopt tells
    // from_structured to read the node as an untagged struct.
    return read_syntax_member(type, node, kSyntaxStructs);
}

std::optional<Result<Value>> read_tagged_enum(std::string_view name, SD& node) {
    const std::string_view type = name.substr(structured::kPrefix.size());
    // A node tagged as a whole Value has a reader of its own that picks the member from the
    // variant, so it does not pass through the table.
    if (type == "Value") return Value::read_structured(std::move(node));
    if (type == "Number") {
        auto r = structured::read_number(std::move(node));
        if (!r) return std::move(r).error();
        return Value(*r);
    }
    return read_syntax_member(type, node, kSyntaxEnums);
}

}  // namespace

// ---- StructuredData ----

namespace {

// Moves the nodes out and then clears the list, so the parent ends up childless. The hollow nodes
// destroyed by the clear have no children left, which keeps their own destructors from going
// deeper.
void take_items(std::vector<SD>& items, std::vector<SD>& out) {
    for (SD& i : items) out.push_back(std::move(i));
    items.clear();
}

void take_data(SD::Data& data, std::vector<SD>& out) {
    if (auto* n = std::get_if<SD::Newtype>(&data)) {
        // The box can be null, for instance once its owner has been moved from. After the move it
        // still holds a hollow node, which is destroyed later without descending further.
        if (n->get()) out.push_back(std::move(**n));
    } else if (auto* t = std::get_if<SD::TupleData>(&data)) {
        take_items(t->items, out);
    } else if (auto* r = std::get_if<SD::RecordData>(&data)) {
        for (auto& [k, f] : r->fields) out.push_back(std::move(f));
        r->fields.clear();
    }
}

// Moves the children of `n` into `out`; false when it has none.
bool take_children(SD& n, std::vector<SD>& out) {
    // The list may already hold nodes from elsewhere in the tree, so only growth, not its being
    // non-empty, shows that this node had children.
    const size_t before = out.size();
    if (auto* s = std::get_if<SD::Seq>(&n.v)) {
        take_items(s->items, out);
    } else if (auto* t = std::get_if<SD::Tuple>(&n.v)) {
        take_items(t->items, out);
    } else if (auto* m = std::get_if<SD::Map>(&n.v)) {
        // Keys are full nodes and may be trees themselves, so they are flattened along with their
        // values.
        for (auto& [k, e] : m->entries) {
            out.push_back(std::move(k));
            out.push_back(std::move(e));
        }
        m->entries.clear();
    } else if (auto* o = std::get_if<SD::Opt>(&n.v)) {
        // Two tests are needed: the option may be empty, and a moved-from option still counts as
        // engaged while its box may be null.
        if (o->inner && o->inner->get()) out.push_back(std::move(**o->inner));
    } else if (auto* st = std::get_if<SD::Struct>(&n.v)) {
        take_data(st->data, out);
    } else if (auto* e = std::get_if<SD::Enum>(&n.v)) {
        take_data(e->data, out);
    }
    return out.size() != before;
}

}  // namespace

// Flattens the tree instead of letting member destructors recurse, so a chain nested a million
// deep uses no more stack than a shallow one. Each node is emptied of its children before it dies,
// so the destructor call it triggers returns at the first check. Leaves also leave there, before
// anything is put on the list.
SD::~StructuredData() {
    // A destructor: its work list cannot be refused.
    const exe::NoRefusal never_refused;
    std::vector<SD> work;
    if (!take_children(*this, work)) return;
    while (!work.empty()) {
        // The node is moved out before take_children runs, because that call appends to `work` and
        // may reallocate it, which would leave a reference to the last element dangling.
        SD n = std::move(work.back());
        work.pop_back();
        take_children(n, work);
    }
}

SD SD::some(SD inner) {
    return {Opt{Box<SD>(std::move(inner))}};
}

// Only a view of the name is kept, so its text must outlive the node and the copies made of it;
// string literals and other static texts do.
SD SD::wrapper(std::string_view name, SD inner) {
    return {Struct{name, Newtype(std::move(inner))}};
}

SD SD::record(std::string_view name, std::vector<std::pair<std::string_view, SD>> fields) {
    return {Struct{name, RecordData{std::move(fields)}}};
}

namespace {

// Calls `f` on each pair of corresponding children of `a` and `b`, which have the same shape
// (the same alternative, names and numbers of children).
template <typename A, typename B, typename F>
void pair_data(A& a, B& b, F&& f) {
    // The caller has to establish the equal shape first. A different alternative in `b` makes
    // std::get throw, and the loops below take their length from `a` alone, so a shorter `b` would
    // be read past its end.
    if (auto* n = std::get_if<SD::Newtype>(&a)) {
        auto& m = std::get<SD::Newtype>(b);
        if (n->get() && m.get()) f(**n, *m);
    } else if (auto* t = std::get_if<SD::TupleData>(&a)) {
        auto& u = std::get<SD::TupleData>(b);
        for (size_t i = 0; i < t->items.size(); ++i) f(t->items[i], u.items[i]);
    } else if (auto* r = std::get_if<SD::RecordData>(&a)) {
        auto& q = std::get<SD::RecordData>(b);
        for (size_t i = 0; i < r->fields.size(); ++i) f(r->fields[i].second, q.fields[i].second);
    }
}

template <typename A, typename B, typename F>
void pair_children(A& a, B& b, F&& f) {
    // Only direct children are visited. Callers pass an `f` that puts the pair on a work list,
    // which is what replaces recursion. Alternatives without children match no branch, so `f` is
    // not called for them.
    if (auto* s = std::get_if<SD::Seq>(&a.v)) {
        auto& t = std::get<SD::Seq>(b.v);
        for (size_t i = 0; i < s->items.size(); ++i) f(s->items[i], t.items[i]);
    } else if (auto* s = std::get_if<SD::Tuple>(&a.v)) {
        auto& t = std::get<SD::Tuple>(b.v);
        for (size_t i = 0; i < s->items.size(); ++i) f(s->items[i], t.items[i]);
    } else if (auto* m = std::get_if<SD::Map>(&a.v)) {
        auto& n = std::get<SD::Map>(b.v);
        for (size_t i = 0; i < m->entries.size(); ++i) {
            // Entries are paired by position and not by key, so two maps with the same entries in
            // another order compare as different.
            f(m->entries[i].first, n.entries[i].first);
            f(m->entries[i].second, n.entries[i].second);
        }
    } else if (auto* o = std::get_if<SD::Opt>(&a.v)) {
        auto& p = std::get<SD::Opt>(b.v);
        if (o->inner && p.inner && o->inner->get() && p.inner->get()) f(**o->inner, **p.inner);
    } else if (auto* st = std::get_if<SD::Struct>(&a.v)) {
        pair_data(st->data, std::get<SD::Struct>(b.v).data, f);
    } else if (auto* e = std::get_if<SD::Enum>(&a.v)) {
        pair_data(e->data, std::get<SD::Enum>(b.v).data, f);
    }
}

// The node without its children: the same alternative, names and numbers of children, each
// child a unit for now.
SD::Data shell_data(const SD::Data& d) {
    // The list gets its full length at once and is not resized during the copy, because the work
    // list holds pointers to its elements while they wait to be filled.
    if (const auto* t = std::get_if<SD::TupleData>(&d))
        return SD::TupleData{std::vector<SD>(t->items.size())};
    if (const auto* r = std::get_if<SD::RecordData>(&d)) {
        SD::RecordData out;
        out.fields.reserve(r->fields.size());
        for (const auto& f : r->fields) out.fields.emplace_back(f.first, SD());
        return out;
    }
    // pair_data skips a pair when either box is null, so copying the child relies on this default
    // box already holding a node to fill.
    if (std::holds_alternative<SD::Newtype>(d)) return SD::Newtype();
    return SD::UnitData{};
}

// Makes the first half of a node's copy: names, indexes and child counts, but not the children.
// The copy constructor fills those in afterwards, one node at a time.
SD::Variant shell(const SD::Variant& v) {
    return std::visit(
        [](const auto& x) -> SD::Variant {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, SD::Seq>) {
                return SD::Seq{std::vector<SD>(x.items.size())};
            } else if constexpr (std::is_same_v<T, SD::Tuple>) {
                return SD::Tuple{std::vector<SD>(x.items.size())};
            } else if constexpr (std::is_same_v<T, SD::Map>) {
                SD::Map m;
                m.entries.resize(x.entries.size());
                return m;
            } else if constexpr (std::is_same_v<T, SD::Opt>) {
                // An empty option has to stay empty here. Giving it a box would turn it into an
                // option holding a unit, which same_shell tells apart.
                if (!x.inner) return SD::Opt{};
                return SD::Opt{Box<SD>()};
            } else if constexpr (std::is_same_v<T, SD::Struct>) {
                return SD::Struct{x.name, shell_data(x.data)};
            } else if constexpr (std::is_same_v<T, SD::Enum>) {
                return SD::Enum{x.name, x.variant, x.index, shell_data(x.data)};
            } else {
                // The remaining alternatives have no child nodes, so numbers, strings and byte
                // strings are copied whole and are finished at this point.
                return x;
            }
        },
        v);
}

// Checks what pair_data relies on: the same alternative and the same number of children. Record
// field names must also agree in order, so fields a, b differ from b, a.
bool same_data_shape(const SD::Data& a, const SD::Data& b) {
    if (a.index() != b.index()) return false;
    if (const auto* t = std::get_if<SD::TupleData>(&a))
        return t->items.size() == std::get<SD::TupleData>(b).items.size();
    if (const auto* r = std::get_if<SD::RecordData>(&a)) {
        const auto& q = std::get<SD::RecordData>(b).fields;
        if (r->fields.size() != q.size()) return false;
        for (size_t i = 0; i < q.size(); ++i)
            if (r->fields[i].first != q[i].first) return false;
    }
    // A null box equals only another null box. pair_data would skip such a pair silently, so the
    // difference has to be caught here.
    if (const auto* n = std::get_if<SD::Newtype>(&a))
        return (n->get() != nullptr) == (std::get<SD::Newtype>(b).get() != nullptr);
    return true;
}

// Whether the two nodes are equal apart from their children.
bool same_shell(const SD& a, const SD& b) {
    // This has to come first, since std::get below throws on another alternative. It also makes
    // the number's width part of equality: an int32_t 5 and an int64_t 5 are different nodes.
    if (a.v.index() != b.v.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v);
            if constexpr (std::is_same_v<T, SD::ByteString>) {
                return x.data == y.data;
            } else if constexpr (std::is_same_v<T, SD::Seq> || std::is_same_v<T, SD::Tuple>) {
                return x.items.size() == y.items.size();
            } else if constexpr (std::is_same_v<T, SD::Map>) {
                return x.entries.size() == y.entries.size();
            } else if constexpr (std::is_same_v<T, SD::Opt>) {
                return x.inner.has_value() == y.inner.has_value();
            } else if constexpr (std::is_same_v<T, SD::Struct>) {
                return x.name == y.name && same_data_shape(x.data, y.data);
            } else if constexpr (std::is_same_v<T, SD::Enum>) {
                return x.name == y.name && x.variant == y.variant && x.index == y.index &&
                       same_data_shape(x.data, y.data);
            } else {
                // Floats follow the language's own comparison: 0.0 equals -0.0, while NaN equals
                // nothing, so a tree holding a NaN is not even equal to itself.
                return x == y;
            }
        },
        a.v);
}

}  // namespace

// Copies and comparisons walk the tree with a work list of their own: a node built from a
// client's value may nest deeper than recursion would allow.
SD::StructuredData(const SD& o) : v(shell(o.v)) {
    // The root's shell is already in place, and each round fills one waiting node and queues its
    // children. For a sequence [1, [2]] the root starts as [unit, unit]; the inner list is popped
    // first and becomes [unit], then its 2 is filled in, and the 1 comes last.
    std::vector<std::pair<const SD*, SD*>> work;
    auto push = [&](const SD& from, SD& to) { work.emplace_back(&from, &to); };
    pair_children(o, *this, push);
    while (!work.empty()) {
        const auto [from, to] = work.back();
        work.pop_back();
        // Replaces only the content of `to`, so its address stays valid. The shell must be
        // assigned before pairing, because the pointers queued next refer to the children it
        // creates.
        to->v = shell(from->v);
        pair_children(*from, *to, push);
    }
}

SD& SD::operator=(const SD& o) {
    // The copy is complete before the old content is released, so assigning a node from somewhere
    // inside its own tree works. The temporary then goes to the move assignment, not back into
    // this operator.
    if (this != &o) *this = SD(o);
    return *this;
}

bool operator==(const SD& a, const SD& b) {
    // Pairs still to be compared wait here. The order of visits does not affect the answer, as the
    // first unequal pair settles it and an emptied list means equality.
    std::vector<std::pair<const SD*, const SD*>> work{{&a, &b}};
    auto push = [&](const SD& x, const SD& y) { work.emplace_back(&x, &y); };
    while (!work.empty()) {
        const auto [x, y] = work.back();
        work.pop_back();
        // Also guards the next line: pair_children may be called only on nodes whose shells match.
        if (!same_shell(*x, *y)) return false;
        pair_children(*x, *y, push);
    }
    return true;
}

// ---- Errors ----

StructuredError StructuredError::custom(std::string message) {
    // Leaving `found` unset is what makes text() return the message as it is.
    return StructuredError{std::move(message), std::nullopt, {}};
}

StructuredError StructuredError::mismatch(const SD& found, std::string expected) {
    // The found node is turned into text at once, so the caller may move or drop it afterwards.
    // The message stays empty because text() ignores it when `found` is set.
    return StructuredError{{}, describe(found), std::move(expected)};
}

std::string StructuredError::text() const {
    // The presence of `found`, not an empty message, decides between the two forms. An integer 5
    // met where a string was due reads: failed to deserialize; expected a string, found integer
    // `5`.
    if (!found) return message;
    return ::fmt::format("failed to deserialize; expected {}, found {}", expected, *found);
}

Error StructuredError::error_to_engine() const {
    return Error::make(ErrorKind::Serialization, text());
}

// Describes the top node only and never its children, so the cost does not grow with nesting.
// Scalars mostly show their value; 128-bit integers, characters, byte strings and containers give
// just their kind.
std::string describe(const SD& node) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The order of the tests matters: bool and char32_t are integral types, and the
            // 128-bit integers may count as such, so they must come before the general integer
            // branch to keep their own wording.
            if constexpr (std::is_same_v<T, SD::Unit>) {
                return "unit value";
            } else if constexpr (std::is_same_v<T, bool>) {
                return ::fmt::format("boolean `{}`", x);
            } else if constexpr (std::is_same_v<T, __int128>) {
                return "integer";
            } else if constexpr (std::is_same_v<T, unsigned __int128>) {
                return "integer";
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                return ::fmt::format("floating point `{}`", x);
            } else if constexpr (std::is_same_v<T, char32_t>) {
                return "character";
            } else if constexpr (std::is_integral_v<T>) {
                // The unary plus promotes 8- and 16-bit integers to int, so they are formatted as
                // numbers.
                return ::fmt::format("integer `{}`", +x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return ::fmt::format("string \"{}\"", x);
            } else if constexpr (std::is_same_v<T, SD::ByteString>) {
                return "byte array";
            } else if constexpr (std::is_same_v<T, SD::Seq>) {
                return "sequence";
            } else if constexpr (std::is_same_v<T, SD::Map>) {
                return "map";
            } else if constexpr (std::is_same_v<T, SD::Opt>) {
                return "Option value";
            } else if constexpr (std::is_same_v<T, SD::Struct>) {
                if (std::holds_alternative<SD::UnitData>(x.data)) return "unit struct";
                if (std::holds_alternative<SD::Newtype>(x.data)) return "newtype struct";
                if (std::holds_alternative<SD::TupleData>(x.data)) return "tuple struct";
                return "struct";
            } else if constexpr (std::is_same_v<T, SD::Enum>) {
                if (std::holds_alternative<SD::UnitData>(x.data)) return "unit variant";
                if (std::holds_alternative<SD::Newtype>(x.data)) return "newtype variant";
                if (std::holds_alternative<SD::TupleData>(x.data)) return "tuple variant";
                return "struct variant";
            } else {
                return "tuple";
            }
        },
        node.v);
}

// ---- Value to structured form ----

Result<SD> Value::into_structured() && {
    // Nested arrays and objects call back into this function once per level. When room runs short
    // the call is started again through exe::grow, before anything has been moved out of the
    // value, so nothing is lost or done twice.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return std::move(*this).into_structured(); });
    // Some kinds are written without a type name and so read back as another kind: decimals and
    // datetimes return as strings and uuids as bytes. Record ids and regexes keep a tagged name
    // that leads to their own reader.
    switch (kind()) {
        case ValueKind::None:
        case ValueKind::Null:
            return SD::none();
        case ValueKind::Bool:
            return SD{std::get<bool>(v_)};
        case ValueKind::Number: {
            const Number& n = std::get<Number>(v_);
            if (n.is_int()) return SD{n.int_value()};
            if (n.is_float()) return SD{n.float_value()};
            return SD{n.decimal_value().to_string()};
        }
        case ValueKind::Strand:
            return SD{std::move(std::get<Strand>(v_))};
        case ValueKind::Duration:
            return duration_form(std::get<Duration>(v_));
        case ValueKind::Datetime:
            return SD{std::get<Datetime>(v_).to_rfc3339()};
        case ValueKind::Uuid: {
            const auto& b = std::get<Uuid>(v_).bytes;
            return SD{SD::ByteString{{b.begin(), b.end()}}};
        }
        case ValueKind::Array: {
            std::vector<Value>& items = std::get<Array>(v_).items;
            SD::Seq out;
            out.items.reserve(items.size());
            // Elements are moved out one by one, so a failure midway leaves the array partly
            // emptied. The value counts as consumed from the moment of the call, whatever the
            // result.
            for (Value& i : items) out.items.push_back(QVR_TRY(std::move(i).into_structured()));
            return SD{std::move(out)};
        }
        case ValueKind::Object: {
            auto& entries = std::get<Object>(v_).entries;
            SD::Map out;
            out.entries.reserve(entries.size());
            for (auto& [k, e] : entries) {
                SD value = QVR_TRY(std::move(e).into_structured());
                // The entry is built in place from moved nodes, which avoids copying the value's
                // subtree at each level of nesting. The order of the object's entries carries
                // over.
                out.entries.emplace_back(SD{std::move(k)}, std::move(value));
            }
            return SD{std::move(out)};
        }
        case ValueKind::Geometry:
            return structured::geometry_payload(*std::get<Box<Geometry>>(v_));
        case ValueKind::Bytes:
            return SD{SD::ByteString{std::move(std::get<Bytes>(v_).data)}};
        case ValueKind::Thing:
            return thing_form(*std::get<Box<Thing>>(v_), false);
        case ValueKind::Param: {
            const Ident& name = std::get<Param>(v_).name;
            // The name is checked before it is moved. A zero byte anywhere in it refuses the whole
            // value, including an array or object that contains the parameter.
            if (name.find('\0') != std::string::npos)
                return StructuredError::custom(std::string(kNulByte)).error_to_engine();
            // This wrapper has no tag prefix, so reading it back gives the bare name as a string
            // and not a parameter.
            return SD::wrapper("Ident", SD{std::move(std::get<Param>(v_).name)});
        }
        case ValueKind::Table:
            return SD{std::get<Table>(v_).name};
        case ValueKind::Regex:
            return SD::wrapper("$nimbraldb::private::sql::Regex",
                               SD{std::string(std::get<Regex>(v_).source())});
        case ValueKind::Refs:
            return SD{SD::Seq{}};
        case ValueKind::Model:
            return structured::write_model(*std::get<Box<Model>>(v_), false);
        case ValueKind::Cast:
            return structured::write_cast(*std::get<Box<Cast>>(v_), false);
        case ValueKind::Range:
            return structured::write_range(*std::get<Box<Range>>(v_), false);
        // Kinds without a case of their own land here, so a newly added kind reaches write_member
        // without any notice and must be handled there or given a case above.
        default:
            return structured::write_member(*this, false);
    }
}

// ---- Structured form to Value ----

Result<Value> Value::from_structured(SD node) {
    // Reading recurses for each level of nesting, so the stack is checked on entry, while the node
    // is still whole and can be passed on by move.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return from_structured(std::move(node)); });
    // The visitor takes each alternative by mutable reference, so texts and lists are moved out of
    // `node`, which belongs to this call and is discarded afterwards.
    return std::visit(
        [&](auto& x) -> Result<Value> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, SD::Unit>) {
                return Value();
            } else if constexpr (std::is_same_v<T, bool>) {
                return Value(x);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // Widening is exact but shows the float's own rounding: the 32-bit value nearest
                // 0.1 arrives as about 0.100000001490116.
                return Value(static_cast<double>(x));
            } else if constexpr (std::is_same_v<T, char32_t>) {
                std::string s;
                const auto c = static_cast<uint32_t>(x);
                // Encodes the character as UTF-8, with the number of bytes chosen by the size of
                // the code point. U+0041 stays a single byte, and U+00E9 becomes C3 A9.
                if (c < 0x80) {
                    s += static_cast<char>(c);
                } else if (c < 0x800) {
                    s += static_cast<char>(0xC0 | c >> 6);
                    s += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    // Shifts bind tighter than the bitwise operators, so the top bits are taken
                    // first and then joined to the marker. U+20AC gives 2, 2 and 0x2C, hence the
                    // bytes E2 82 AC.
                    s += static_cast<char>(0xE0 | c >> 12);
                    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    s += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    // Code points from 0x10000 up take four bytes: U+1F600 becomes F0 9F 98 80.
                    s += static_cast<char>(0xF0 | c >> 18);
                    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    s += static_cast<char>(0x80 | (c & 0x3F));
                }
                return Value(std::move(s));
            } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, __int128> ||
                                 std::is_same_v<T, unsigned __int128>) {
                // Bool and char32_t are integral too and were taken by earlier branches; moved
                // below this one, they would turn into numbers.
                return int_value(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return Value(std::move(x));
            } else if constexpr (std::is_same_v<T, SD::ByteString>) {
                return Value(Bytes{std::move(x.data)});
            } else if constexpr (std::is_same_v<T, SD::Seq> || std::is_same_v<T, SD::Tuple>) {
                return read_items(std::move(x.items));
            } else if constexpr (std::is_same_v<T, SD::Map>) {
                Object o;
                for (auto& [k, v] : x.entries) {
                    auto* key = std::get_if<std::string>(&k.v);
                    // The key is checked before its value is read, so a map with, say, an integer
                    // key fails without converting that entry's value. The error describes the
                    // key, not the map.
                    if (!key) return mismatch(k, "a string");
                    Value value = QVR_TRY(Value::from_structured(std::move(v)));
                    o.insert(std::move(*key), std::move(value));
                }
                return Value(std::move(o));
            } else if constexpr (std::is_same_v<T, SD::Opt>) {
                // Options leave no trace of their own in the result: an option around an option
                // around 5 reads as 5, and an option holding an empty option reads the same as the
                // empty one.
                if (!x.inner) return Value();
                return Value::from_structured(std::move(**x.inner));
            } else if constexpr (std::is_same_v<T, SD::Struct>) {
                // `x` lives inside `node`, which the tagged reader may consume. Falling through to
                // read_data is sound only because a lookup that finds no reader leaves the node
                // untouched.
                if (x.name.starts_with(structured::kPrefix))
                    if (auto tagged = read_tagged_struct(x.name, node)) return std::move(*tagged);
                // The empty variant tells read_data that this is a struct, so the content is not
                // wrapped under a name.
                return read_data(std::move(x.data), {});
            } else {
                // Enum is the one alternative left here. The lookup follows the same rule as for
                // structs, and the fallback passes the variant name so that it survives in the
                // result.
                if (x.name.starts_with(structured::kPrefix))
                    if (auto tagged = read_tagged_enum(x.name, node)) return std::move(*tagged);
                return read_data(std::move(x.data), x.variant);
            }
        },
        node.v);
}

namespace structured {

// Lets other code reach the file-local writer and choose the human-readable flag, which the
// conversions above fix at false.
Result<SD> write_thing(const Thing& t, bool human_readable) {
    return thing_form(t, human_readable);
}

Result<Thing> read_thing(SD node, bool human_readable) {
    // The qualification is needed: an unqualified call would find this function first and recurse
    // into itself without end, instead of reaching the file-local reader.
    return sql::read_thing(std::move(node), human_readable);
}

}  // namespace structured

}  // namespace engine::sql
