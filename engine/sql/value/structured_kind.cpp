/*
 * Converts type descriptions (Kind, and the Literal types inside them) to StructuredData and back.
 * Writing visits the variant and produces a unit, newtype or tuple enum node; reading picks the
 * variant index, checks that the payload has the matching form and rebuilds the value from it.
 * Kinds contain kinds, directly or through literals, lists and maps, and each level passes through
 * write_kind or read_kind, which is where the stack is checked. The variant index ties both
 * directions together: the name tables, KindIndex, unit_kind and the alternatives of the C++
 * variants must all keep the same order.
 */
#include "engine/sql/value/structured_kind.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/kind_names.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

constexpr std::string_view kKindName = "Kind";
constexpr std::string_view kLiteralName = "Literal";
// Reported by table_node when a table name contains a NUL.
constexpr std::string_view kKindNulWrite = "to be serialized string contained a null byte";

constexpr const auto& kKindVariants = kKindVariantNames;
constexpr const auto& kLiteralVariants = kLiteralVariantNames;

// Positions in kKindVariants, equal to k.v.index() on the writing side. The values count up from
// 15, so kSet is 19, kArray 20, kRange 22 and kReferences 24. Positions 0 to 14 are the unit kinds
// built by unit_kind; kRange is a unit kind too, though it sits among those with payloads. A kind
// added in the middle shifts all the numbers after it.
enum KindIndex : size_t {
    kRecord = 15,
    kGeometry,
    kOption,
    kEither,
    kSet,
    kArray,
    kFunction,
    kRange,
    kLiteral,
    kReferences
};

Error kind_mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

Error kind_custom(std::string message) {
    return StructuredError::custom(std::move(message)).error_to_engine();
}

SD variant_node(std::string_view enum_name, size_t index, std::string_view name, SD::Data data) {
    return SD{SD::Enum{enum_name, name, static_cast<uint32_t>(index), std::move(data)}};
}

Result<SD> table_node(const std::string& name) {
    // The search covers the full length of the string, so a NUL in the middle is found. The error
    // ends the write of the whole kind that names this table.
    if (name.find('\0') != std::string::npos) return kind_custom(std::string(kKindNulWrite));
    return SD::wrapper(kTableName, SD{name});
}

SD optional_node(std::optional<SD> inner) {
    return inner ? SD::some(std::move(*inner)) : SD::none();
}

// Calls write_kind for each member, so nested lists get the stack check there. The first failure
// abandons the list.
Result<SD> kind_list_node(const std::vector<Kind>& kinds, bool human) {
    SD::Seq seq;
    seq.items.reserve(kinds.size());
    for (const Kind& k : kinds) seq.items.push_back(QVR_TRY(write_kind(k, human)));
    return SD{std::move(seq)};
}

// Entries go out in the order they are stored, which for fields built by read_kind_map is sorted
// by name.
Result<SD> kind_map_node(const KindFields& fields, bool human) {
    SD::Map map;
    map.entries.reserve(fields.size());
    for (const auto& [key, kind] : fields)
        map.entries.emplace_back(SD{key}, QVR_TRY(write_kind(kind, human)));
    return SD{std::move(map)};
}

// Needs no stack check of its own: it is called from write_kind, and whatever nests deeper goes
// back through write_kind by way of the list and map helpers.
Result<SD> write_literal(const Literal& l, bool human) {
    const size_t i = l.v.index();
    const std::string_view name = kLiteralVariants[i];
    const auto newtype = [&](SD payload) {
        return variant_node(kLiteralName, i, name, SD::Newtype(std::move(payload)));
    };
    return std::visit(
        [&](const auto& x) -> Result<SD> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Literal::String>) {
                // The strand and duration helpers are given the enum name and index and return the
                // whole node, so wrapping their result in newtype would nest it twice.
                return write_strand_variant(kLiteralName, static_cast<uint32_t>(i), name, x.value);
            } else if constexpr (std::is_same_v<T, Literal::Number>) {
                return newtype(write_number(x.value));
            } else if constexpr (std::is_same_v<T, Literal::Duration>) {
                return write_duration_variant(kLiteralName, static_cast<uint32_t>(i), x.value);
            } else if constexpr (std::is_same_v<T, Literal::Array>) {
                return newtype(QVR_TRY(kind_list_node(x.kinds, human)));
            } else if constexpr (std::is_same_v<T, Literal::Object>) {
                return newtype(QVR_TRY(kind_map_node(x.fields, human)));
            } else if constexpr (std::is_same_v<T, Literal::DiscriminatedObject>) {
                SD::Seq shapes;
                shapes.items.reserve(x.shapes.size());
                for (const KindFields& f : x.shapes)
                    shapes.items.push_back(QVR_TRY(kind_map_node(f, human)));
                // The one literal with two parts, so it is a tuple: the discriminating key first,
                // then the sequence of shapes, each a map of field kinds.
                return variant_node(
                    kLiteralName, i, name,
                    SD::TupleData{SD::moved_list<SD>(SD{x.key}, SD{std::move(shapes)})});
            } else {
                // What remains is the boolean literal, written as its bare value.
                return newtype(SD{x.value});
            }
        },
        l.v);
}

// The kind read from the front of a tuple's elements, or the invalid-length message.
struct TupleCursor {
    // Elements are moved out of the caller's vector through this reference, so the vector must
    // outlive the cursor and its elements are spent after the reads.
    std::vector<SD>& items;
    // Just a view: the text must be kept alive by the caller for as long as the cursor is used.
    std::string_view description;
    // Counts the elements taken so far, which is also the length reported when the tuple runs out.
    size_t next = 0;

    Result<SD> take() {
        // With one element in a Set tuple, the first take succeeds and the second gives "invalid
        // length 1, expected tuple variant Kind::Set with 2 elements".
        if (next == items.size())
            return kind_custom(::fmt::format("invalid length {}, expected {}", next, description));
        return std::move(items[next++]);
    }
};

std::string tuple_description(std::string_view enum_name, std::string_view variant) {
    return ::fmt::format("tuple variant {}::{} with 2 elements", enum_name, variant);
}

// Set and Array have the same two elements, the inner kind and an optional size, so one reader
// serves both and index decides which is built. The index must be kSet or kArray, since anything
// but kSet becomes an array.
Result<Kind> read_sized(std::vector<SD> items, size_t index) {
    // Held in a named local because the cursor stores a view of it; a temporary string would be
    // gone before the first take.
    const std::string d = tuple_description(kKindName, kKindVariants[index]);
    TupleCursor t{items, d};
    Kind inner = QVR_TRY(read_kind(QVR_TRY(t.take())));
    std::optional<uint64_t> size = QVR_TRY(read_optional_u64(QVR_TRY(t.take())));
    if (index == kSet) return Kind(Kind::Set{Box<Kind>(std::move(inner)), size});
    return Kind(Kind::Array{Box<Kind>(std::move(inner)), size});
}

Result<Kind> read_function(std::vector<SD> items) {
    const std::string d = tuple_description(kKindName, "Function");
    TupleCursor t{items, d};
    Kind::Function f;
    // A none leaves f.args unset, while an empty sequence gives a list with no arguments. The two
    // are different kinds, and the writer keeps them apart in the same way.
    if (std::optional<SD> args = present(QVR_TRY(t.take()))) {
        if (!std::holds_alternative<SD::Seq>(args->v)) return kind_mismatch(*args, "a sequence");
        f.args = QVR_TRY(read_kind_list(std::move(*args)));
    }
    if (std::optional<SD> returns = present(QVR_TRY(t.take())))
        f.returns = Box<Kind>(QVR_TRY(read_kind(std::move(*returns))));
    return Kind(std::move(f));
}

Result<Kind> read_references(std::vector<SD> items) {
    const std::string d = tuple_description(kKindName, "References");
    TupleCursor t{items, d};
    Kind::References r;
    // Table and path are independent: either may be none, but both positions must be there,
    // because each take needs an element.
    if (std::optional<SD> table = present(QVR_TRY(t.take())))
        r.table = Table{QVR_TRY(read_string(std::move(*table)))};
    if (std::optional<SD> path = present(QVR_TRY(t.take())))
        r.path = QVR_TRY(read_as<Idiom>(std::move(*path)));
    return Kind(std::move(r));
}

Result<Kind> read_newtype_kind(size_t index, SD payload) {
    switch (index) {
        case kRecord: {
            // Table names were written inside a kTableName wrapper by table_node, whereas the
            // geometry names below were written as bare strings; hence the two different list
            // readers.
            std::vector<std::string> names = QVR_TRY(read_string_list(std::move(payload)));
            Kind::Record r;
            r.tables.reserve(names.size());
            for (std::string& n : names) r.tables.push_back(Table{std::move(n)});
            return Kind(std::move(r));
        }
        case kGeometry:
            return Kind(Kind::Geometry{QVR_TRY(read_plain_string_list(std::move(payload)))});
        case kOption:
            return Kind(Kind::Option{Box<Kind>(QVR_TRY(read_kind(std::move(payload))))});
        case kEither:
            return Kind(Kind::Either{QVR_TRY(read_kind_list(std::move(payload)))});
        // Stands for kLiteral, the one other index that read_kind sends here.
        default:
            return Kind(QVR_TRY(read_literal(std::move(payload))));
    }
}

// The unit variants, by their index in the variant order.
Kind unit_kind(size_t index) {
    using K = Kind;
    // The position in this table is the variant index, so 0 makes Any, 8 makes Int and 14 makes
    // Regex. It holds functions, not ready values, so each call builds a fresh variant.
    static constexpr std::array<K::Variant (*)(), 15> kMake = {
        [] { return K::Variant(K::Any{}); },      [] { return K::Variant(K::Null{}); },
        [] { return K::Variant(K::Bool{}); },     [] { return K::Variant(K::Bytes{}); },
        [] { return K::Variant(K::Datetime{}); }, [] { return K::Variant(K::Decimal{}); },
        [] { return K::Variant(K::Duration{}); }, [] { return K::Variant(K::Float{}); },
        [] { return K::Variant(K::Int{}); },      [] { return K::Variant(K::Number{}); },
        [] { return K::Variant(K::Object{}); },   [] { return K::Variant(K::Point{}); },
        [] { return K::Variant(K::String{}); },   [] { return K::Variant(K::Uuid{}); },
        [] { return K::Variant(K::Regex{}); }};
    // Must come before the table lookup: kRange is 22 and the table has 15 entries. Other values
    // passed in must be below 15, which read_kind ensures by handling the kinds with payloads
    // first.
    if (index == kRange) return Kind(K::Range{});
    Kind k;
    k.v = kMake[index]();
    return k;
}

}  // namespace

Result<SD> write_kind(const Kind& k, bool human) {
    // Recursion depth is set by how deeply the kinds nest, so each level checks for room before it
    // does any work.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return write_kind(k, human); });
    // Taken from the live variant, so the name and the number in the node come from the same
    // source.
    const size_t i = k.v.index();
    const std::string_view name = kKindVariants[i];
    const auto newtype = [&](SD payload) {
        return variant_node(kKindName, i, name, SD::Newtype(std::move(payload)));
    };
    const auto tuple = [&](SD a, SD b) {
        return variant_node(kKindName, i, name,
                            SD::TupleData{SD::moved_list<SD>(std::move(a), std::move(b))});
    };
    return std::visit(
        [&](const auto& x) -> Result<SD> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Kind::Record>) {
                SD::Seq seq;
                seq.items.reserve(x.tables.size());
                // One bad table name fails the whole record kind.
                for (const Table& t : x.tables) seq.items.push_back(QVR_TRY(table_node(t.name)));
                return newtype(SD{std::move(seq)});
            } else if constexpr (std::is_same_v<T, Kind::Geometry>) {
                SD::Seq seq;
                seq.items.reserve(x.kinds.size());
                for (const std::string& g : x.kinds) seq.items.push_back(SD{g});
                return newtype(SD{std::move(seq)});
            } else if constexpr (std::is_same_v<T, Kind::Option>) {
                return newtype(QVR_TRY(write_kind(*x.kind, human)));
            } else if constexpr (std::is_same_v<T, Kind::Either>) {
                return newtype(QVR_TRY(kind_list_node(x.kinds, human)));
            } else if constexpr (std::is_same_v<T, Kind::Set> || std::is_same_v<T, Kind::Array>) {
                // Set and Array share this branch because i and name already tell them apart. An
                // array of int with size 5 becomes variant 20 with a tuple of the unit node Int
                // (index 8) and some(5); with no size the second element is none, so the tuple
                // keeps its length of two.
                SD inner = QVR_TRY(write_kind(*x.kind, human));
                return tuple(std::move(inner),
                             optional_node(x.size ? std::optional<SD>(SD{*x.size}) : std::nullopt));
            } else if constexpr (std::is_same_v<T, Kind::Function>) {
                std::optional<SD> args;
                // Tests whether the list is set, not whether it is empty: a function with an empty
                // argument list writes some of an empty sequence, and one with no list writes
                // none.
                if (x.args) args = QVR_TRY(kind_list_node(*x.args, human));
                std::optional<SD> returns;
                // The first star opens the optional and the second the box inside it.
                if (x.returns) returns = QVR_TRY(write_kind(**x.returns, human));
                return tuple(optional_node(std::move(args)), optional_node(std::move(returns)));
            } else if constexpr (std::is_same_v<T, Literal>) {
                // Gives two enum nodes, one inside the other: the "Kind" variant holds the
                // "Literal" node with its own index.
                return newtype(QVR_TRY(write_literal(x, human)));
            } else if constexpr (std::is_same_v<T, Kind::References>) {
                std::optional<SD> table;
                if (x.table) table = QVR_TRY(table_node(x.table->name));
                std::optional<SD> path;
                if (x.path) path = QVR_TRY(write_form(*x.path, human));
                return tuple(optional_node(std::move(table)), optional_node(std::move(path)));
            } else {
                // The remaining alternatives, Range among them, have no data to write.
                return variant_node(kKindName, i, name, SD::UnitData{});
            }
        },
        k.v);
}

Result<Kind> read_kind(SD node) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return read_kind(std::move(node)); });
    // Kinds nest in kinds without a value between them; what is read must stay cheap to
    // destroy.
    NestingScope scope;
    // The scope stays open until this call returns, so it spans the reads of the inner kinds. The
    // stack check comes first so that a restarted call opens one scope, not two.
    if (!scope.ok()) return scope.error();
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kKindName, kKindVariants));
    // A copy is needed because p is moved from below, in some calls within the same argument list
    // that passes index.
    const size_t index = p.index;
    switch (index) {
        case kSet:
        case kArray:
            return read_sized(QVR_TRY(tuple_payload(std::move(p), kKindName)), index);
        case kFunction:
            return read_function(QVR_TRY(tuple_payload(std::move(p), kKindName)));
        case kReferences:
            return read_references(QVR_TRY(tuple_payload(std::move(p), kKindName)));
        case kRecord:
        case kGeometry:
        case kOption:
        case kEither:
        case kLiteral:
            return read_newtype_kind(index, QVR_TRY(newtype_payload(std::move(p), kKindName)));
        default:
            // A unit kind that arrives with a payload is an error here, not silently accepted.
            QVR_CHECK(unit_payload(p, kKindName));
            return unit_kind(index);
    }
}

// Has no stack check or nesting scope of its own; the kinds inside arrays, objects and shapes are
// read by read_kind, which has both.
Result<Literal> read_literal(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kLiteralName, kLiteralVariants));
    const size_t index = p.index;
    // Position 5 is DiscriminatedObject, the one tuple variant. It must be dealt with before
    // newtype_payload below, which takes p over and expects a single payload.
    if (index == 5) {
        std::vector<SD> items = QVR_TRY(tuple_payload(std::move(p), kLiteralName));
        const std::string d = tuple_description(kLiteralName, "DiscriminatedObject");
        TupleCursor t{items, d};
        Literal::DiscriminatedObject o;
        o.key = QVR_TRY(read_plain_string(QVR_TRY(t.take())));
        SD shapes = QVR_TRY(t.take());
        auto* seq = std::get_if<SD::Seq>(&shapes.v);
        // The shapes must be a sequence, but it may be empty, which gives a discriminated object
        // with no shapes.
        if (!seq) return kind_mismatch(shapes, "a sequence");
        o.shapes.reserve(seq->items.size());
        for (SD& shape : seq->items) o.shapes.push_back(QVR_TRY(read_kind_map(std::move(shape))));
        return Literal{std::move(o)};
    }
    SD payload = QVR_TRY(newtype_payload(std::move(p), kLiteralName));
    switch (index) {
        case 0:
            return Literal{Literal::String{QVR_TRY(read_string(std::move(payload)))}};
        case 1:
            return Literal{Literal::Number{QVR_TRY(read_number(std::move(payload)))}};
        case 2:
            return Literal{Literal::Duration{QVR_TRY(read_duration(std::move(payload)))}};
        case 3:
            if (!std::holds_alternative<SD::Seq>(payload.v))
                return kind_mismatch(payload, "a sequence");
            return Literal{Literal::Array{QVR_TRY(read_kind_list(std::move(payload)))}};
        case 4:
            return Literal{Literal::Object{QVR_TRY(read_kind_map(std::move(payload)))}};
        // Position 6, the boolean. The node must hold a bool itself; a number such as 1 is a
        // mismatch.
        default:
            if (const auto* b = std::get_if<bool>(&payload.v)) return Literal{Literal::Bool{*b}};
            return kind_mismatch(payload, "a boolean");
    }
}

Result<std::vector<Kind>> read_kind_list(SD node) {
    auto* seq = std::get_if<SD::Seq>(&node.v);
    if (!seq) return kind_mismatch(node, "a sequence");
    std::vector<Kind> out;
    // Reserves at most 1 MiB (1 << 20 bytes) of kinds at once. If a Kind took 64 bytes, that would
    // be 16,384 entries; longer lists still load, with the vector growing on the way.
    out.reserve(std::min(seq->items.size(), (size_t{1} << 20) / sizeof(Kind)));
    for (SD& item : seq->items) out.push_back(QVR_TRY(read_kind(std::move(item))));
    return out;
}

// Builds the fields sorted by name whatever order the map has, and a repeated name keeps its last
// kind. Entries b: int, a: string, b: bool give first [b: int], then [a: string, b: int], and
// finally [a: string, b: bool].
Result<KindFields> read_kind_map(SD node) {
    auto* map = std::get_if<SD::Map>(&node.v);
    if (!map) return kind_mismatch(node, "a map");
    KindFields out;
    for (auto& [key, value] : map->entries) {
        auto* name = std::get_if<std::string>(&key.v);
        // The key is checked before its value is read, so a bad key is the error reported even if
        // the value is bad too.
        if (!name) return kind_mismatch(key, "a string");
        Kind kind = QVR_TRY(read_kind(std::move(value)));
        const auto at =
            std::lower_bound(out.begin(), out.end(), *name,
                             [](const auto& e, const std::string& k) { return e.first < k; });
        // The search gives the first entry not below the name, so if the name is present it is
        // exactly there, and if not, this is the place where inserting keeps the order. Both the
        // search for later entries and the detection of repeats depend on that order.
        if (at != out.end() && at->first == *name) {
            at->second = std::move(kind);
        } else {
            // The name is moved only here, after the comparisons that still need it.
            out.emplace(at, std::move(*name), std::move(kind));
        }
    }
    return out;
}

Result<std::pair<Ident, Kind>> read_argument_pair(std::vector<SD> elements) {
    // The description is a string literal, so unlike the formatted ones it needs no local to keep
    // it alive.
    TupleCursor t{elements, "a tuple of size 2"};
    // The name must be taken before the kind, because the cursor hands elements out strictly in
    // order.
    Ident name = QVR_TRY(read_string(QVR_TRY(t.take())));
    Kind kind = QVR_TRY(read_kind(QVR_TRY(t.take())));
    return std::pair<Ident, Kind>(std::move(name), std::move(kind));
}

// Takes one value from the access and keeps two outcomes apart: a none is a success with an empty
// optional, while a value that is not a valid kind is an error.
Result<std::optional<Kind>> next_optional_kind(StructuredAccess& a) {
    std::optional<SD> inner = present(QVR_TRY(a.take()));
    if (!inner) return std::optional<Kind>();
    return std::optional<Kind>(QVR_TRY(read_kind(std::move(*inner))));
}

}  // namespace engine::sql::structured
