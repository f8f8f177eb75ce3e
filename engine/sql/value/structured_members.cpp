/*
 * Converts casts and value ranges to structured nodes and back. The writers build their children
 * first and hand back the first failure, so a partly built node never leaves them. The readers
 * take the node by value and move its children out. The human-readable flag travels down to the
 * nested values in both directions, though kinds are read without it.
 */
#include "engine/sql/value/structured_members.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/structured_kind.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"
#include "engine/sql/value/structured_value.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

// Written by the numeric value of Bound's kind and read back by position, so this order must match
// that enum: an included bound is written as index 1, "Included".
constexpr std::array<std::string_view, 3> kBoundVariants = {"Unbounded", "Included", "Excluded"};

Result<SD> write_bound(const Bound<Value>& b, bool human) {
    const auto i = static_cast<uint32_t>(b.kind);
    // Returns before `b.value` is dereferenced below, since an unbounded end has no value to
    // write.
    if (b.kind == Bound<Value>::Kind::Unbounded)
        return SD{SD::Enum{"Bound", kBoundVariants[i], i, SD::UnitData{}}};
    return SD{SD::Enum{"Bound", kBoundVariants[i], i,
                       SD::Newtype(QVR_TRY(b.value->write_structured(human)))}};
}

Result<Bound<Value>> read_bound(SD node, bool human) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "Bound", kBoundVariants));
    const size_t index = p.index;
    if (index == 0) {
        QVR_CHECK(unit_payload(p, "Bound"));
        return Bound<Value>::unbounded();
    }
    Value v =
        QVR_TRY(Value::read_structured(QVR_TRY(newtype_payload(std::move(p), "Bound")), human));
    return index == 1 ? Bound<Value>::included(std::move(v)) : Bound<Value>::excluded(std::move(v));
}

}  // namespace

Result<SD> write_cast(const Cast& c, bool human) {
    SD kind = QVR_TRY(write_kind(c.kind, human));
    SD value = QVR_TRY(c.value.write_structured(human));
    return SD{SD::Struct{kCastName,
                         SD::TupleData{SD::moved_list<SD>(std::move(kind), std::move(value))}}};
}

// Accepts a bare sequence or a tuple struct; the struct's name is not compared. `items` points
// into `node`, so `node` must stay intact until both elements are moved out.
Result<Cast> read_cast(SD node, bool human) {
    std::vector<SD>* items = nullptr;
    if (auto* s = std::get_if<SD::Seq>(&node.v)) items = &s->items;
    if (auto* st = std::get_if<SD::Struct>(&node.v))
        if (auto* t = std::get_if<SD::TupleData>(&st->data)) items = &t->items;
    if (!items)
        return StructuredError::mismatch(node, ::fmt::format("a tuple struct named {}", kCastName))
            .error_to_engine();
    const auto shortage = [](size_t n) {
        return StructuredError::custom(
                   ::fmt::format("invalid length {}, expected tuple struct Cast with 2 elements",
                                 n))
            .error_to_engine();
    };
    // Length is checked between the reads: a lone element with a bad kind reports the kind's
    // error, while a lone good kind reports length 1. Elements past the second are ignored.
    if (items->empty()) return shortage(0);
    Kind kind = QVR_TRY(read_kind(std::move((*items)[0])));
    if (items->size() < 2) return shortage(1);
    Value value = QVR_TRY(Value::read_structured(std::move((*items)[1]), human));
    return Cast{std::move(kind), std::move(value)};
}

Result<SD> write_range(const Range& r, bool human) {
    SD beg = QVR_TRY(write_bound(r.beg, human));
    SD end = QVR_TRY(write_bound(r.end, human));
    return SD::record_of(kRangeName, SD::Field{"beg", std::move(beg)},
                         SD::Field{"end", std::move(end)});
}

Result<Range> read_range(SD node, bool human) {
    // The callback below picks the end by position here, 0 for `beg` and 1 for `end`, so
    // reordering this list means changing the callback too.
    static constexpr std::array<RecordElement, 2> kElements{{{"beg"}, {"end"}}};
    Range r;
    QVR_CHECK(read_record(
        std::move(node), kRangeName, kElements,
        [&](size_t i, StructuredAccess& a) -> Status {
            (i == 0 ? r.beg : r.end) = QVR_TRY(read_bound(QVR_TRY(a.take()), human));
            return {};
        },
        human));
    return r;
}

}  // namespace engine::sql::structured
