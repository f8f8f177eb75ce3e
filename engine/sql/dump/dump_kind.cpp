/*
 * Dumps type kinds and literal kinds. Both overloads pass their variant to dump::variant_tuple
 * with a name table, and the callback adds the members of the alternative held. They call each
 * other through field(), since a kind can hold a literal and a literal can hold further kinds, so
 * nested types are written to any depth.
 */
#include <array>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/kind_names.hpp"

namespace engine::sql {

using dump::Sink;
using dump::TupleDump;

namespace {

// An alias for a table defined elsewhere, whose order has to match the alternatives of Kind; the
// same goes for kLiteralNames and Literal.
constexpr const auto& kKindNames = kKindVariantNames;

constexpr const auto& kLiteralNames = kLiteralVariantNames;

// The shapes of a discriminated object: a list of maps.
struct ShapesDump {
    // Only a reference, so the wrapper must not outlive the vector. It is built inside the field()
    // call that uses it.
    const std::vector<KindFields>& shapes;
};
bool debug_fmt(Sink& s, ShapesDump d) {
    dump::ListDump list(s);
    // EntriesDump makes each shape a map from field name to kind.
    for (const KindFields& f : d.shapes) list.entry(EntriesDump<Kind>{f});
    return list.finish();
}

}  // namespace

bool debug_fmt(Sink& s, const Kind& k) {
    return dump::variant_tuple(s, k.v, kKindNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Kind::Record>)
            t.field(alt.tables);
        else if constexpr (std::is_same_v<A, Kind::Geometry>)
            t.field(alt.kinds);
        else if constexpr (std::is_same_v<A, Kind::Option>)
            t.field(alt.kind);
        else if constexpr (std::is_same_v<A, Kind::Either>)
            t.field(alt.kinds);
        else if constexpr (std::is_same_v<A, Kind::Set> || std::is_same_v<A, Kind::Array>)
            t.field(alt.kind).field(alt.size);
        else if constexpr (std::is_same_v<A, Kind::Function>)
            t.field(alt.args).field(alt.returns);
        else if constexpr (std::is_same_v<A, Kind::References>)
            t.field(alt.table).field(alt.path);
        else
            t.field(alt);  // Literal
    });
}

bool debug_fmt(Sink& s, const Literal& l) {
    return dump::variant_tuple(s, l.v, kLiteralNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Strings need the wrapper to be dumped as a Strand; the final else writes value as it is.
        if constexpr (std::is_same_v<A, Literal::String>)
            t.field(StrandDump{alt.value});
        else if constexpr (std::is_same_v<A, Literal::Array>)
            t.field(alt.kinds);
        else if constexpr (std::is_same_v<A, Literal::Object>)
            t.field(EntriesDump<Kind>{alt.fields});
        else if constexpr (std::is_same_v<A, Literal::DiscriminatedObject>)
            t.field(alt.key).field(ShapesDump{alt.shapes});
        else
            t.field(alt.value);
    });
}

}  // namespace engine::sql
