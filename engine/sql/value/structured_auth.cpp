/*
 * Converts identity records to StructuredData nodes and back. Variant alternatives and enumerators
 * are tied to their written names by position in the constexpr tables below, which the writers
 * index and the readers search, so both directions depend on one order. Reading runs from
 * read_auth through read_actor to the resource and the roles, and the first error met ends the
 * whole read. Nodes are moved down this path, so a reader uses up the node it is given.
 */
#include "engine/sql/value/structured_auth.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_value.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

// Position is meaning here: write_resource_kind looks names up with the variant's index, and
// read_resource_kind emplaces the alternative at the position found. A new kind needs its name at
// the same place as its alternative in ResourceKind::Variant.
constexpr std::array<std::string_view, 18> kResourceKinds = {
    "Any",    "Namespace", "Database", "Record",    "Table", "Document",
    "Option", "Function",  "Analyzer", "Parameter", "Model", "Event",
    "Field",  "Index",     "Access",   "Config",    "Api",   "Actor"};
// The position of "Config" in kResourceKinds, counted from 0; it has to move if a name is inserted
// before it.
constexpr size_t kConfig = 15;
constexpr std::array<std::string_view, 2> kConfigKinds = {"GraphQL", "Api"};
// The order is shared with the alternatives of Level and with the case numbers in read_level.
constexpr std::array<std::string_view, 5> kLevels = {"No", "Root", "Namespace", "Database",
                                                     "Record"};
// Role values are cast to positions in this table and back, so its order is that of the
// enumerators.
constexpr std::array<std::string_view, 3> kRoles = {"Viewer", "Editor", "Owner"};

SD unit_variant(std::string_view name, size_t index, std::string_view variant) {
    return SD{SD::Enum{name, variant, static_cast<uint32_t>(index), SD::UnitData{}}};
}

Error auth_mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

// Config is the one kind with a payload: "Config" at index 15 wraps a second enum node,
// "ConfigKind", whose own index is the value of c->kind. The other kinds are written as bare unit
// variants.
SD write_resource_kind(const ResourceKind& k) {
    const size_t i = k.v.index();
    if (const auto* c = std::get_if<ResourceKind::Config>(&k.v)) {
        const auto ci = static_cast<size_t>(c->kind);
        return SD{SD::Enum{"ResourceKind", kResourceKinds[i], static_cast<uint32_t>(i),
                           SD::Newtype(unit_variant("ConfigKind", ci, kConfigKinds[ci]))}};
    }
    return unit_variant("ResourceKind", i, kResourceKinds[i]);
}

// A unit-only enum's index.
Result<size_t> read_unit_enum(SD node, std::string_view name,
                              std::span<const std::string_view> variants) {
    // The names in variants decide the returned index, which callers cast straight to their
    // enumeration.
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), name, variants));
    QVR_CHECK(unit_payload(p, name));
    return p.index;
}

Result<ResourceKind> read_resource_kind(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "ResourceKind", kResourceKinds));
    ResourceKind out;
    if (p.index == kConfig) {
        // newtype_payload takes p by move, so p.index has to be tested before this call and not
        // after it.
        SD payload = QVR_TRY(newtype_payload(std::move(p), "ResourceKind"));
        const size_t c = QVR_TRY(read_unit_enum(std::move(payload), "ConfigKind", kConfigKinds));
        out.v = ResourceKind::Config{static_cast<ConfigKind>(c)};
        return out;
    }
    // A payload on any kind but Config is refused. The index is known only at run time while
    // emplace needs a constant, so the fold below compares every position: for p.index 4 only
    // emplace<4>() runs, giving the "Table" alternative.
    QVR_CHECK(unit_payload(p, "ResourceKind"));
    // Every other variant is empty: build the one at this index.
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((I == p.index ? (out.v.emplace<I>(), 0) : 0), ...);
    }
    (std::make_index_sequence<std::variant_size_v<ResourceKind::Variant>>());
    return out;
}

// Shared by the Database and Record levels, which differ only in how many texts they hold. On
// success the result has exactly count entries, which lets read_level index it without a check.
Result<std::vector<std::string>> level_texts(PickedVariant p, size_t count,
                                             std::string_view variant) {
    // A bare name of a tuple variant is no newtype either.
    if (p.shape == PickedVariant::Shape::Bare)
        return auth_mismatch(SD{SD::Unit{}}, "a newtype enum variant of Level");
    std::vector<SD> items = QVR_TRY(tuple_payload(std::move(p), "Level"));
    // One item for Database gives "invalid length 1, expected tuple variant Level::Database with 2
    // elements". Items past count are not read by the loop below.
    if (items.size() < count)
        return StructuredError::custom(
                   ::fmt::format(
                       "invalid length {}, expected tuple variant Level::{} with {} elements",
                       items.size(), variant, count))
            .error_to_engine();
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(QVR_TRY(read_plain_string(std::move(items[i]))));
    return out;
}

Result<Resource> read_resource(SD node) {
    std::vector<SD>* items = nullptr;
    // A sequence and a struct with tuple data are both accepted. The pointer leads into node, so
    // node must stay alive and unmoved until the last element is read.
    if (auto* s = std::get_if<SD::Seq>(&node.v)) items = &s->items;
    if (auto* st = std::get_if<SD::Struct>(&node.v))
        if (auto* t = std::get_if<SD::TupleData>(&st->data)) items = &t->items;
    if (!items) return auth_mismatch(node, "a tuple struct named Resource");
    const auto shortage = [&](size_t n) {
        return StructuredError::custom(
                   ::fmt::format(
                       "invalid length {}, expected tuple struct Resource with 3 elements", n))
            .error_to_engine();
    };
    Resource r;
    // Length is checked before each element rather than once at the start, so an error inside an
    // earlier element is reported ahead of a missing later one. With one valid element the result
    // is "invalid length 1".
    if (items->size() < 1) return shortage(0);
    r.id = QVR_TRY(read_plain_string(std::move((*items)[0])));
    if (items->size() < 2) return shortage(1);
    r.kind = QVR_TRY(read_resource_kind(std::move((*items)[1])));
    if (items->size() < 3) return shortage(2);
    r.level = QVR_TRY(read_level(std::move((*items)[2])));
    return r;
}

Result<Actor> read_actor(SD node) {
    static constexpr std::array<RecordElement, 2> kElements{{{"res"}, {"roles"}}};
    Actor a;
    // The callback's i is a position in kElements: 0 is res and 1 is roles, so reordering the
    // array means changing the test below.
    QVR_CHECK(read_record(std::move(node), "Actor", kElements,
                          [&](size_t i, StructuredAccess& acc) -> Status {
                              SD v = QVR_TRY(acc.take());
                              if (i == 0) {
                                  a.res = QVR_TRY(read_resource(std::move(v)));
                                  return {};
                              }
                              // Roles keep their order and any duplicates; an empty sequence gives
                              // an actor without roles.
                              auto* seq = std::get_if<SD::Seq>(&v.v);
                              if (!seq) return auth_mismatch(v, "a sequence");
                              for (SD& role : seq->items)
                                  a.roles.push_back(QVR_TRY(read_role(std::move(role))));
                              return {};
                          }));
    return a;
}

}  // namespace

// The payload's shape depends on the number of texts and has to match what read_level asks for:
// none for No and Root, a newtype for Namespace, a tuple for Database and Record.
SD write_level(const Level& l) {
    const size_t i = l.v.index();
    const auto node = [&](SD::Data d) {
        return SD{SD::Enum{"Level", kLevels[i], static_cast<uint32_t>(i), std::move(d)}};
    };
    return std::visit(
        [&](const auto& x) -> SD {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Level::Namespace>) {
                return node(SD::Newtype(SD{x.ns}));
            } else if constexpr (std::is_same_v<T, Level::Database>) {
                return node(SD::TupleData{{SD{x.ns}, SD{x.db}}});
            } else if constexpr (std::is_same_v<T, Level::Record>) {
                return node(SD::TupleData{{SD{x.ns}, SD{x.db}, SD{x.id}}});
            } else {
                // No and Root share this branch; the name and index that node takes from i tell
                // them apart.
                return node(SD::UnitData{});
            }
        },
        l.v);
}

// The value of r indexes kRoles directly, so it must be one of the three roles listed there.
SD write_role(Role r) {
    const auto i = static_cast<size_t>(r);
    return unit_variant("Role", i, kRoles[i]);
}

SD write_auth(const Auth& a) {
    SD::Seq roles;
    for (Role r : a.actor.roles) roles.items.push_back(write_role(r));
    // The tuple has no field names, so id, kind and level must stand in the order in which
    // read_resource takes them.
    SD res{SD::Struct{"Resource",
                      SD::TupleData{{SD{a.actor.res.id}, write_resource_kind(a.actor.res.kind),
                                     write_level(a.actor.res.level)}}}};
    SD actor = SD::record("Actor", {{"res", std::move(res)}, {"roles", SD{std::move(roles)}}});
    return SD::record("Auth", {{"actor", std::move(actor)}});
}

// Auth has a single element, so the callback ignores the index it is given.
Result<Auth> read_auth(SD node) {
    static constexpr std::array<RecordElement, 1> kElements{{{"actor"}}};
    Auth a;
    QVR_CHECK(read_record(std::move(node), "Auth", kElements,
                          [&](size_t, StructuredAccess& acc) -> Status {
                              a.actor = QVR_TRY(read_actor(QVR_TRY(acc.take())));
                              return {};
                          }));
    return a;
}

Result<Level> read_level(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "Level", kLevels));
    // The case numbers are positions in kLevels.
    switch (p.index) {
        case 0:
            QVR_CHECK(unit_payload(p, "Level"));
            return Level{Level::No{}};
        case 1:
            QVR_CHECK(unit_payload(p, "Level"));
            return Level{Level::Root{}};
        case 2:
            return Level{Level::Namespace{
                QVR_TRY(read_plain_string(QVR_TRY(newtype_payload(std::move(p), "Level"))))}};
        case 3: {
            std::vector<std::string> t = QVR_TRY(level_texts(std::move(p), 2, "Database"));
            return Level{Level::Database{std::move(t[0]), std::move(t[1])}};
        }
        // Index 4, Record, is the one left over; as the default branch it also makes every path
        // return.
        default: {
            std::vector<std::string> t = QVR_TRY(level_texts(std::move(p), 3, "Record"));
            return Level{Level::Record{std::move(t[0]), std::move(t[1]), std::move(t[2])}};
        }
    }
}

Result<Role> read_role(SD node) {
    return static_cast<Role>(QVR_TRY(read_unit_enum(std::move(node), "Role", kRoles)));
}

}  // namespace engine::sql::structured
