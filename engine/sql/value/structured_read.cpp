/*
 * Supplies the shared rules for reading structured nodes: optional values, records, unit structs,
 * tuples, strings and lists, plus the form of models, which is built on them. Nodes are passed by
 * value and taken apart by moving, and a failure returns at once through the Result. `read_record`
 * drives a keyed walk and hands each known field to a callback, which takes the pending value
 * through the same access object. The `next_` helpers are meant for such callbacks, as
 * `read_model` shows.
 */
#include "engine/sql/value/structured_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/structured_syntax.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

// Room reserved up front for a list is capped at one mebibyte, whatever the list claims.
template <typename T>
constexpr size_t kReadReserveCap = (size_t{1} << 20) / sizeof(T);

Error read_mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

Error read_custom(std::string message) {
    return StructuredError::custom(std::move(message)).error_to_engine();
}

// Keeps the order of the items and stops at the first one that fails, dropping those already read.
template <typename T, typename F>
Result<std::vector<T>> read_list(SD node, F read) {
    auto* seq = std::get_if<SD::Seq>(&node.v);
    if (!seq) return read_mismatch(node, "a sequence");
    std::vector<T> out;
    // The cap limits only the first allocation, not the length. With a 32-byte element it is 32768
    // entries, and a longer list still reads in full as the vector grows.
    out.reserve(std::min(seq->items.size(), kReadReserveCap<T>));
    for (SD& item : seq->items) out.push_back(QVR_TRY(read(std::move(item))));
    return out;
}

constexpr std::string_view kModelName = "$nimbraldb::private::sql::Model";

}  // namespace

// Removes at most one option layer. An empty option gives nothing, and a node that is not an
// option counts as present and is returned unchanged, so optional fields may be written with or
// without the wrapper.
std::optional<SD> present(SD node) {
    if (auto* o = std::get_if<SD::Opt>(&node.v)) {
        if (!o->inner || !o->inner->get()) return std::nullopt;
        SD inner = std::move(**o->inner);
        return inner;
    }
    return node;
}

// Fields may come in any order. The callback gets the element's position in `elements`, not its
// position in the input, and has to consume the pending value before the walk goes on.
Status read_record(SD node, std::string_view type_name, std::span<const RecordElement> elements,
                   const std::function<Status(size_t, StructuredAccess&)>& element,
                   bool human_readable) {
    StructuredAccess a =
        QVR_TRY(StructuredAccess::of_struct(std::move(node), type_name, human_readable));
    // Records have a handful of elements; a small fixed set of flags keeps this allocation-free.
    std::array<bool, 64> seen{};
    // `seen` is indexed by element position, so a list of more than 64 elements must stop here
    // before any flag is touched.
    if (elements.size() > seen.size()) std::abort();
    while (true) {
        std::optional<std::string> key = QVR_TRY(a.next_key());
        if (!key) break;
        const auto it = std::find_if(elements.begin(), elements.end(),
                                     [&](const RecordElement& e) { return e.name == *key; });
        if (it == elements.end()) {
            // An unknown key is tolerated, but its value has to be passed over so that the next
            // read lands on a key.
            QVR_CHECK(a.skip_value());
            continue;
        }
        const auto i = static_cast<size_t>(it - elements.begin());
        // Checked before the callback runs, so a repeated field cannot overwrite the value read
        // first.
        if (seen[i]) return read_custom(::fmt::format("duplicate field `{}`", it->name));
        seen[i] = true;
        QVR_CHECK(element(i, a));
    }
    // Runs only after the whole input has been walked, so a duplicate is reported ahead of a
    // missing field. With several missing, the first in declared order is named.
    for (size_t i = 0; i < elements.size(); ++i)
        if (!seen[i] && elements[i].required)
            return read_custom(::fmt::format("missing field `{}`", elements[i].name));
    return {};
}

// Takes a bare unit or any unit struct; `type_name` serves only the error message and is not
// compared.
Status read_unit_record(SD node, std::string_view type_name) {
    if (std::holds_alternative<SD::Unit>(node.v)) return {};
    if (const auto* s = std::get_if<SD::Struct>(&node.v);
        s && std::holds_alternative<SD::UnitData>(s->data))
        return {};
    return read_mismatch(node, ::fmt::format("a unit struct named {}", type_name));
}

Result<std::vector<SD>> read_tuple_elements(std::vector<SD> items, size_t count,
                                            std::string_view description) {
    if (items.size() < count)
        return read_custom(
            ::fmt::format("invalid length {}, expected {}", items.size(), description));
    // Extra elements are dropped: three items with a count of 2 keep the first two.
    items.resize(count);
    return items;
}

// Gets the element list from whichever way the variant was written, without checking its length;
// `read_tuple_elements` does that. `bare_shape` only words the error for a variant that came
// without a payload.
Result<std::vector<SD>> tuple_payload(PickedVariant p, std::string_view enum_name,
                                      std::string_view bare_shape) {
    const auto refuse = [&](const SD& found) {
        return read_mismatch(found, ::fmt::format("a tuple enum variant of {}", enum_name));
    };
    switch (p.shape) {
        case PickedVariant::Shape::Bare:
            return read_mismatch(SD{SD::Unit{}},
                                 ::fmt::format("{} enum variant of {}", bare_shape, enum_name));
        case PickedVariant::Shape::Entry:
            if (auto* seq = std::get_if<SD::Seq>(&p.node.v)) return std::move(seq->items);
            return refuse(p.node);
        case PickedVariant::Shape::EnumNode:
            break;
    }
    // Relies on the `EnumNode` shape meaning that the node holds an enum; `std::get` throws
    // otherwise.
    auto& e = std::get<SD::Enum>(p.node.v);
    if (auto* t = std::get_if<SD::TupleData>(&e.data)) return std::move(t->items);
    return refuse(p.node);
}

Result<std::string> read_plain_string(SD node) {
    if (auto* s = std::get_if<std::string>(&node.v)) return std::move(*s);
    return read_mismatch(node, "a string");
}

Result<std::vector<std::string>> read_plain_string_list(SD node) {
    return read_list<std::string>(std::move(node), read_plain_string);
}

Result<std::vector<std::string>> read_string_list(SD node) {
    return read_list<std::string>(std::move(node), read_string);
}

// Only the unsigned 64-bit alternative is accepted, with no conversion from other number types. A
// plain 5 and an option holding 5 both give 5.
Result<std::optional<uint64_t>> read_optional_u64(SD node) {
    std::optional<SD> inner = present(std::move(node));
    if (!inner) return std::optional<uint64_t>();
    if (const auto* n = std::get_if<uint64_t>(&inner->v)) return std::optional<uint64_t>(*n);
    return read_mismatch(*inner, "a 64-bit unsigned integer");
}

Result<std::string> next_plain_string(StructuredAccess& a) {
    return read_plain_string(QVR_TRY(a.take()));
}

Result<std::string> next_string(StructuredAccess& a) {
    return read_string(QVR_TRY(a.take()));
}

Result<std::optional<std::string>> next_optional_name(StructuredAccess& a) {
    std::optional<SD> inner = present(QVR_TRY(a.take()));
    if (!inner) return std::optional<std::string>();
    return std::optional<std::string>(QVR_TRY(read_string(std::move(*inner))));
}

Result<SD> write_model(const Model& m, bool human_readable) {
    // Arguments are written first, so a failure among them returns before the record is built.
    SD args = QVR_TRY(write_array_elements(m.args, human_readable));
    return SD::record_of(kModelName, SD::Field{"name", SD{m.name}},
                         SD::Field{"version", SD{m.version}}, SD::Field{"args", std::move(args)});
}

Result<Model> read_model(SD node) {
    // The switch below depends on this order, with `args` falling to the default case.
    static constexpr std::array<RecordElement, 3> kElements{{{"name"}, {"version"}, {"args"}}};
    Model m;
    QVR_CHECK(read_record(
        std::move(node), kModelName, kElements, [&](size_t i, StructuredAccess& a) -> Status {
            switch (i) {
                case 0:
                    m.name = QVR_TRY(next_plain_string(a));
                    break;
                case 1:
                    m.version = QVR_TRY(next_plain_string(a));
                    break;
                default: {
                    SD args = QVR_TRY(a.take());
                    auto* seq = std::get_if<SD::Seq>(&args.v);
                    if (!seq) return read_mismatch(args, "a sequence");
                    // The arguments are read with the flag kept by the access object, as this
                    // function takes none itself.
                    m.args = QVR_TRY(read_value_list(std::move(seq->items), a.human_readable()));
                }
            }
            return {};
        }));
    return m;
}

}  // namespace engine::sql::structured
