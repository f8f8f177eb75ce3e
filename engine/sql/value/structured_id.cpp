/*
 * Turns record ids and id ranges into StructuredData trees and reads them back. The writer chooses
 * a payload by the kind of id and puts it in an "Id" enum node; the reader picks the variant,
 * takes the payload out and passes it to the reader for that kind. Ids and ranges are mutually
 * recursive, since an id may be a range and the bounds of a range hold ids, so write_id and
 * read_id check the stack on entry. Both directions share the name tables, whose order fixes the
 * variant numbers. The human flag is handed down through arrays, objects, ranges and bounds to the
 * uuids.
 */
#include "engine/sql/value/structured_id.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "engine/exe/stack.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"
#include "engine/sql/value/structured_value.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

constexpr std::string_view kIdName = "Id";
// Must stay in the order of Id::Kind and of the alternatives in id.v: write_id looks names up by
// id.v.index(), and read_id casts the picked position to Id::Kind.
constexpr std::array<std::string_view, 7> kIdVariants = {"Number", "String",   "Uuid", "Array",
                                                         "Object", "Generate", "Range"};
// The position is the numeric value of Gen in both directions, so the order must match that enum.
constexpr std::array<std::string_view, 3> kGenVariants = {"Rand", "Ulid", "Uuid"};
constexpr std::array<std::string_view, 3> kIdBoundVariants = {"Unbounded", "Included", "Excluded"};

SD enum_node(std::string_view name, size_t index, std::string_view variant, SD::Data data) {
    return SD{SD::Enum{name, variant, static_cast<uint32_t>(index), std::move(data)}};
}

Result<SD> write_id_bound(const Bound<Id>& b, bool human) {
    const auto i = static_cast<size_t>(b.kind);
    // Unbounded is handled first because it has no id to write. The other two kinds dereference
    // b.value, so a bound of those kinds must have it set.
    if (b.kind == Bound<Id>::Kind::Unbounded)
        return enum_node("Bound", i, kIdBoundVariants[i], SD::UnitData{});
    return enum_node("Bound", i, kIdBoundVariants[i],
                     SD::Newtype(QVR_TRY(write_id(*b.value, human))));
}

Result<Gen> read_gen(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "Gen", kGenVariants));
    // Run before the cast so that a generator that carries data is refused instead of having its
    // data dropped.
    QVR_CHECK(unit_payload(p, "Gen"));
    return static_cast<Gen>(p.index);
}

Result<Bound<Id>> read_id_bound(SD node, bool human) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "Bound", kIdBoundVariants));
    const size_t index = p.index;
    // Positions follow kIdBoundVariants: 0 is Unbounded and takes no payload, 1 is Included, and
    // what is left is Excluded.
    if (index == 0) {
        QVR_CHECK(unit_payload(p, "Bound"));
        return Bound<Id>::unbounded();
    }
    Id id = QVR_TRY(read_id(QVR_TRY(newtype_payload(std::move(p), "Bound")), human));
    return index == 1 ? Bound<Id>::included(std::move(id)) : Bound<Id>::excluded(std::move(id));
}

}  // namespace

Result<SD> write_id(const Id& id, bool human) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return write_id(id, human); });
    // One number serves as the index in the node and as the key into kIdVariants, so name and
    // index cannot disagree.
    const size_t i = id.v.index();
    const auto newtype = [&](SD payload) {
        return enum_node(kIdName, i, kIdVariants[i], SD::Newtype(std::move(payload)));
    };
    switch (id.kind()) {
        case Id::Kind::Number:
            return newtype(SD{std::get<int64_t>(id.v)});
        case Id::Kind::String:
            return newtype(SD{std::get<std::string>(id.v)});
        case Id::Kind::Uuid:
            return newtype(write_uuid(std::get<Uuid>(id.v), human));
        case Id::Kind::Array: {
            SD items = QVR_TRY(write_array_elements(std::get<Array>(id.v).items, human));
            return newtype(SD::wrapper(kArrayName, std::move(items)));
        }
        case Id::Kind::Object:
            // Does not go through newtype: write_object_variant is given the enum name and index
            // and its result is returned as the finished node.
            return write_object_variant(kIdName, static_cast<uint32_t>(i), std::get<Object>(id.v),
                                        human);
        case Id::Kind::Generate: {
            const auto g = static_cast<size_t>(std::get<Gen>(id.v));
            return newtype(enum_node("Gen", g, kGenVariants[g], SD::UnitData{}));
        }
        case Id::Kind::Range: {
            // The bounds of the range come back to write_id, so ranges of ranges recurse through
            // here.
            return newtype(QVR_TRY(write_id_range(*std::get<Box<IdRange>>(id.v), human)));
        }
    }
    return newtype(SD::none());  // unreachable: every kind is handled above
}

// A range from 1 included to 5 excluded gives beg as Bound variant 1 round Number 1, and end as
// Bound variant 2 round Number 5. If either bound fails to write, the whole range fails.
Result<SD> write_id_range(const IdRange& r, bool human) {
    SD beg = QVR_TRY(write_id_bound(r.beg, human));
    SD end = QVR_TRY(write_id_bound(r.end, human));
    return SD::record_of("IdRange", SD::Field{"beg", std::move(beg)},
                         SD::Field{"end", std::move(end)});
}

Result<Id> read_id(SD node, bool human) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return read_id(std::move(node), human); });
    // Ranges of ranges nest without a value between them; what is read must stay cheap to
    // destroy.
    NestingScope scope;
    // The scope is a local that lasts until this read returns, so it stays open while nested ids
    // are read. It is opened after the stack check, so a call restarted through exe::grow does not
    // open two for one level.
    if (!scope.ok()) return scope.error();
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kIdName, kIdVariants));
    const size_t index = p.index;
    SD payload = QVR_TRY(newtype_payload(std::move(p), kIdName));
    switch (static_cast<Id::Kind>(index)) {
        case Id::Kind::Number: {
            // No conversion is tried: a node holding the string "42" or a floating-point number is
            // a mismatch.
            if (const auto* n = std::get_if<int64_t>(&payload.v)) return Id::number(*n);
            return StructuredError::mismatch(payload, "a 64-bit signed integer").error_to_engine();
        }
        case Id::Kind::String: {
            if (auto* s = std::get_if<std::string>(&payload.v)) return Id::string(std::move(*s));
            return StructuredError::mismatch(payload, "a string").error_to_engine();
        }
        case Id::Kind::Uuid:
            return Id{QVR_TRY(read_uuid(std::move(payload), human))};
        case Id::Kind::Array:
            return Id{QVR_TRY(read_array(std::move(payload), human))};
        case Id::Kind::Object:
            return Id{QVR_TRY(read_object(std::move(payload), human))};
        case Id::Kind::Generate:
            return Id{QVR_TRY(read_gen(std::move(payload)))};
        case Id::Kind::Range:
            // The range is boxed because it holds ids itself, and a type cannot contain itself by
            // value.
            return Id{Box<IdRange>(QVR_TRY(read_id_range(std::move(payload), human)))};
    }
    return Id::number(0);  // unreachable: pick_variant gives one of the seven
}

Result<IdRange> read_id_range(SD node, bool human) {
    static constexpr std::array<RecordElement, 2> kElements{{{"beg"}, {"end"}}};
    IdRange r;
    QVR_CHECK(read_record(
        std::move(node), "IdRange", kElements,
        [&](size_t i, StructuredAccess& a) -> Status {
            Bound<Id> b = QVR_TRY(read_id_bound(QVR_TRY(a.take()), human));
            (i == 0 ? r.beg : r.end) = std::move(b);
            return {};
        },
        human));
    return r;
}

}  // namespace engine::sql::structured
