/*
 * Dumps idioms, their parts, graph steps, operators and the clauses that go with them, such as
 * fields, conditions, splits, groups and orderings. Each overload writes its own layer and hands
 * its members to field(), so a dump descends through the tree from one overload to the next.
 * Unions go mostly through dump::variant_tuple with a table of names and a callback that adds the
 * members of the alternative held; plain structs use a tuple or a record with named fields. The
 * bool from finish() or write_str() is passed back to the caller.
 */
#include <array>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

// The name tables in this namespace are tied to their variants or enums by position alone, so a
// new alternative needs its name at the same place. Two swapped names still compile and mislabel
// the dump, and a std::array given too few initialisers compiles too, with empty names at its end.
constexpr std::array<std::string_view, 16> kPartNames = {
    "All",   "Flatten", "Last",   "First",       "Field",    "Index",   "Where", "Graph",
    "Value", "Start",   "Method", "Destructure", "Optional", "Recurse", "Doc",   "RepeatRecurse"};
constexpr std::array<std::string_view, 4> kDestructureNames = {"All", "Field", "Aliased",
                                                               "Destructure"};
constexpr std::array<std::string_view, 2> kRecurseNames = {"Fixed", "Range"};
// Indexed by the numeric value of Dir, so the value 1 writes "Out". operator[] does not check the
// range: a new enumerator needs a name here before it can be dumped.
constexpr std::array<std::string_view, 3> kDirNames = {"In", "Out", "Both"};
constexpr std::array<std::string_view, 2> kIdiomSubjectNames = {"Table", "Range"};
constexpr std::array<std::string_view, 2> kFieldNames = {"All", "Single"};
constexpr std::array<std::string_view, 2> kOrderingNames = {"Random", "Order"};
constexpr std::array<std::string_view, 8> kDistanceNames = {
    "Chebyshev", "Cosine", "Euclidean", "Hamming", "Jaccard", "Manhattan", "Minkowski", "Pearson"};
constexpr std::array<std::string_view, 43> kOperatorNames = {"Neg",         "Not",
                                                             "Or",          "And",
                                                             "Tco",         "Nco",
                                                             "Add",         "Sub",
                                                             "Mul",         "Div",
                                                             "Pow",         "Inc",
                                                             "Dec",         "Ext",
                                                             "Equal",       "Exact",
                                                             "NotEqual",    "AllEqual",
                                                             "AnyEqual",    "Like",
                                                             "NotLike",     "AllLike",
                                                             "AnyLike",     "Matches",
                                                             "LessThan",    "LessThanOrEqual",
                                                             "MoreThan",    "MoreThanOrEqual",
                                                             "Contain",     "NotContain",
                                                             "ContainAll",  "ContainAny",
                                                             "ContainNone", "Inside",
                                                             "NotInside",   "AllInside",
                                                             "AnyInside",   "NoneInside",
                                                             "Outside",     "Intersects",
                                                             "Knn",         "Ann",
                                                             "Rem"};

// decltype of a `const auto&` parameter is a const reference type, which is never the same type as
// the bare alternative. Without the stripping every test below would be false and the callbacks
// would fall through to their last branch.
template <typename A, typename B>
inline constexpr bool is = std::is_same_v<std::remove_cvref_t<A>, B>;

}  // namespace

bool debug_fmt(Sink& s, const Idiom& i) {
    return TupleDump(s, "Idiom").field(i.parts).finish();
}

bool debug_fmt(Sink& s, const Part& p) {
    return dump::variant_tuple(s, p.v, kPartNames, [](TupleDump& t, const auto& alt) {
        using A = decltype(alt);
        // The branches are chosen at compile time, so each alternative only has to have the
        // members its own branch reads. A new alternative with members needs a branch of its own,
        // or it lands in the final else and is written whole.
        if constexpr (is<A, Part::Field>)
            t.field(IdentDump{alt.name});
        else if constexpr (is<A, Part::Index>)
            t.field(alt.index);
        else if constexpr (is<A, Part::Where>)
            t.field(alt.cond);
        else if constexpr (is<A, Part::Value> || is<A, Part::Start>)
            t.field(alt.value);
        else if constexpr (is<A, Part::Method>)
            t.field(alt.name).field(alt.args);
        else if constexpr (is<A, Part::Destructure>)
            t.field(alt.parts);
        else if constexpr (is<A, Part::Recurse>)
            t.field(alt.recurse).field(alt.path).field(alt.instruction);
        else
            t.field(alt);  // the boxed graph step
    });
}

bool debug_fmt(Sink& s, const DestructurePart& p) {
    return dump::variant_tuple(s, p.v, kDestructureNames, [](TupleDump& t, const auto& alt) {
        using A = decltype(alt);
        // Read before any test, so every alternative this callback is instantiated for must have a
        // member called field. Aliased and Destructure then add their second member after the
        // identifier.
        t.field(IdentDump{alt.field});
        if constexpr (is<A, DestructurePart::Aliased>)
            t.field(alt.path);
        else if constexpr (is<A, DestructurePart::Destructure>)
            t.field(alt.parts);
    });
}

bool debug_fmt(Sink& s, const Recurse& r) {
    return dump::variant_tuple(s, r.v, kRecurseNames, [](TupleDump& t, const auto& alt) {
        // Fixed gives one positional field and the other alternative two, min before max. The
        // fields carry no names, so their order is what tells the bounds apart.
        if constexpr (is<decltype(alt), Recurse::Fixed>)
            t.field(alt.depth);
        else
            t.field(alt.min).field(alt.max);
    });
}

bool debug_fmt(Sink& s, const RecurseInstruction& r) {
    // Visited directly instead of through variant_tuple because these alternatives are written as
    // records with named fields. std::visit needs the same return type from each alternative,
    // which holds as each branch returns the result of finish(). The last branch takes whatever is
    // neither Path nor Collect.
    return std::visit(
        [&](const auto& alt) {
            using A = decltype(alt);
            if constexpr (is<A, RecurseInstruction::Path>)
                return RecordDump(s, "Path").field("inclusive", alt.inclusive).finish();
            else if constexpr (is<A, RecurseInstruction::Collect>)
                return RecordDump(s, "Collect").field("inclusive", alt.inclusive).finish();
            else
                return RecordDump(s, "Shortest")
                    .field("expects", alt.expects)
                    .field("inclusive", alt.inclusive)
                    .finish();
        },
        r.v);
}

bool debug_fmt(Sink& s, const Graph& g) {
    // All ten members are written on every call, with no test for clauses that are not set, so two
    // graph steps can be compared field by field.
    return RecordDump(s, "Graph")
        .field("dir", g.dir)
        .field("expr", g.expr)
        .field("what", g.what)
        .field("cond", g.cond)
        .field("split", g.split)
        .field("group", g.group)
        .field("order", g.order)
        .field("limit", g.limit)
        .field("start", g.start)
        .field("alias", g.alias)
        .finish();
}

bool debug_fmt(Sink& s, Dir d) {
    return s.write_str(kDirNames[static_cast<size_t>(d)]);
}

bool debug_fmt(Sink& s, const GraphSubject& g) {
    return dump::variant_tuple(s, g.v, kIdiomSubjectNames, [](TupleDump& t, const auto& alt) {
        // The table comes first for both alternatives; only Range adds a second field after it.
        t.field(alt.table);
        if constexpr (is<decltype(alt), GraphSubject::Range>) t.field(alt.range);
    });
}

bool debug_fmt(Sink& s, const GraphSubjects& g) {
    return TupleDump(s, "GraphSubjects").field(g.items).finish();
}

bool debug_fmt(Sink& s, const Operator& o) {
    return dump::variant_tuple(s, o.v, kOperatorNames, [](TupleDump& t, const auto& alt) {
        using A = decltype(alt);
        // Only these three operators have operands to write. For the others no branch applies and
        // the callback adds nothing, so the name stands for the whole operator.
        if constexpr (is<A, Operator::Matches>)
            t.field(alt.reference);
        else if constexpr (is<A, Operator::Knn>)
            t.field(alt.k).field(alt.distance);
        else if constexpr (is<A, Operator::Ann>)
            t.field(alt.k).field(alt.ef);
    });
}

bool debug_fmt(Sink& s, const Distance& d) {
    return dump::variant_tuple(
        s, d.v, kDistanceNames,
        [](TupleDump& t, const Distance::Minkowski& m) { t.field(m.order); });
}

bool debug_fmt(Sink& s, const Field& f) {
    // Takes the names by fixed position, 1 for Single and 0 for All, so reordering kFieldNames
    // would swap the labels. Single is a record with named fields, and anything else is written as
    // the bare word All.
    if (const auto* single = std::get_if<Field::Single>(&f.v))
        return RecordDump(s, kFieldNames[1])
            .field("expr", single->expr)
            .field("alias", single->alias)
            .finish();
    return s.write_str(kFieldNames[0]);
}

bool debug_fmt(Sink& s, const Fields& f) {
    // Two unnamed fields, the list first and then value.
    return TupleDump(s, "Fields").field(f.items).field(f.value).finish();
}

bool debug_fmt(Sink& s, const Cond& c) {
    return TupleDump(s, "Cond").field(c.value).finish();
}

bool debug_fmt(Sink& s, const Split& x) {
    return TupleDump(s, "Split").field(x.idiom).finish();
}

bool debug_fmt(Sink& s, const Splits& x) {
    return TupleDump(s, "Splits").field(x.items).finish();
}

bool debug_fmt(Sink& s, const Group& x) {
    return TupleDump(s, "Group").field(x.idiom).finish();
}

bool debug_fmt(Sink& s, const Groups& x) {
    return TupleDump(s, "Groups").field(x.items).finish();
}

// Here "Order" labels the alternative that holds an OrderList, and the list writes its own name
// inside it, giving Order(OrderList([...])). The Order records further down are the entries of
// that list.
bool debug_fmt(Sink& s, const Ordering& o) {
    return dump::variant_tuple(s, o.v, kOrderingNames,
                               [](TupleDump& t, const OrderList& list) { t.field(list); });
}

bool debug_fmt(Sink& s, const OrderList& o) {
    return TupleDump(s, "OrderList").field(o.items).finish();
}

bool debug_fmt(Sink& s, const Order& o) {
    return RecordDump(s, "Order")
        .field("value", o.value)
        .field("collate", o.collate)
        .field("numeric", o.numeric)
        .field("direction", o.direction)
        .finish();
}

bool debug_fmt(Sink& s, const Limit& l) {
    return TupleDump(s, "Limit").field(l.value).finish();
}

bool debug_fmt(Sink& s, const Start& st) {
    return TupleDump(s, "Start").field(st.value).finish();
}

}  // namespace engine::sql
