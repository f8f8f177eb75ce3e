#pragma once
// The stored forms of Value and of its data members, and of the patch operations that change
// feeds keep, as descriptions (form.hpp).
//
// Members that are expressions of the query language (idioms, casts, blocks, graph edges,
// futures, functions, subqueries, operator expressions, closures, references) are described in
// syntax_forms.hpp, included at the end so that every file that instantiates the form of a
// Value sees them; queries and their statements in statement_forms.hpp, which it includes.
//
// Heavy: include from source files only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/revision/form.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::revision {

struct StrandName {
    static constexpr std::string_view name = "Strand";
};
struct IdentName {
    static constexpr std::string_view name = "Ident";
};
// Texts stored as a revisioned type of their own.
using AsStrand = Wrapped<StrandName>;
using AsIdent = Wrapped<IdentName>;

// A range of record ids as revision 1 of Value stored it; it reads as a record id.
struct OldRange {
    std::string tb;
    sql::Bound<sql::Id> beg;
    sql::Bound<sql::Id> end;

    // The record id of table `tb` whose key is the range from `beg` to `end`.
    sql::Value into_value() &&;
};

template <>
struct Stored<sql::Value> {
    static constexpr std::string_view name = "Value";
    static constexpr uint16_t revision = 2;
    template <typename S>
    static auto& variant(S& v) {
        return v.variant();
    }
    using alternatives = Alternatives<Auto,      // None
                                      Auto,      // Null
                                      Auto,      // Bool
                                      Auto,      // Number
                                      AsStrand,  // Strand
                                      Auto,      // Duration
                                      Auto,      // Datetime
                                      Auto,      // Uuid
                                      Auto,      // Array
                                      Auto,      // Object
                                      Auto,      // Geometry
                                      Auto,      // Bytes
                                      Auto,      // Thing
                                      Auto,      // Param
                                      Auto,      // Idiom
                                      Auto,      // Table
                                      Auto,      // Mock
                                      Auto,      // Regex
                                      Auto,      // Cast
                                      Auto,      // Block
                                      Auto,      // Range
                                      Auto,      // Edges
                                      Auto,      // Future
                                      Auto,      // Constant
                                      Auto,      // Function
                                      Auto,      // Subquery
                                      Auto,      // Expression
                                      Auto,      // Query
                                      Auto,      // Model
                                      Auto,      // Closure
                                      Auto>;     // Refs
    // Revision 1 kept an OldRange under index 20.
    static std::optional<Status> read_irregular(Reader& r, uint16_t revision, uint32_t index,
                                                sql::Value& out);
    // Out of line (value.cpp): every stored type that holds a value reaches this one, which is
    // instantiated there only.
    static Status write_body(Writer& w, const sql::Value& v);
    static Status read_body(Reader& r, uint16_t revision, sql::Value& v);
};

template <>
struct Stored<sql::Number> {
    static constexpr std::string_view name = "Number";
    static constexpr uint16_t revision = 1;
    static Status write_body(Writer& w, const sql::Number& n);
    static Status read_body(Reader& r, uint16_t revision, sql::Number& n);
};

template <>
struct Stored<sql::Duration> {
    static constexpr std::string_view name = "Duration";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& d) {
        return std::tie(d.secs, d.nanos);
    }
    using fields = Fields<Field<>, Field<>>;
    // Nanoseconds of a second or more are carried into the seconds.
    static Status finish(sql::Duration& d, uint16_t revision);
};

template <>
struct Stored<sql::Datetime> {
    static constexpr std::string_view name = "Datetime";
    static constexpr uint16_t revision = 1;
    static Status write_body(Writer& w, const sql::Datetime& d);
    static Status read_body(Reader& r, uint16_t revision, sql::Datetime& d);
};

template <>
struct Stored<sql::Uuid> {
    static constexpr std::string_view name = "Uuid";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& u) {
        return std::tie(u.bytes);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Array> {
    static constexpr std::string_view name = "Array";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Object> {
    static constexpr std::string_view name = "Object";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<MapOf<>>>;
};

template <>
struct Stored<sql::Bytes> {
    static constexpr std::string_view name = "Bytes";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Thing> {
    static constexpr std::string_view name = "Thing";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::Id> {
    static constexpr std::string_view name = "Id";
    static constexpr uint16_t revision = 2;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    // Revision 1 had no Uuid key: Array, Object, Generate and Range stood one index lower.
    static constexpr uint32_t known(uint16_t revision) { return revision == 1 ? 6 : 7; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return revision == 1 && index >= 2 ? index + 1 : index;
    }
    static Status write_body(Writer& w, const sql::Id& id);
    static Status read_body(Reader& r, uint16_t revision, sql::Id& id);
};

template <>
struct Stored<sql::Gen> {
    static constexpr std::string_view name = "Gen";
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 3;
};

template <>
struct Stored<sql::IdRange> {
    static constexpr std::string_view name = "IdRange";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::Range> {
    static constexpr std::string_view name = "Range";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

// The diagnostic form of a failure, as a bound reports one from inside it. Each bound of a
// range nested in a range quotes the text again, doubling its escapes, so the text is cut
// after kBoundTextLimit bytes: a corrupt record of deeply nested ranges cannot blow it up.
inline constexpr size_t kBoundTextLimit = 1024;
std::string diagnostic_of(const engine::Error& e);

// No revision of its own: 0 unbounded, 1 included, 2 excluded, the bounded value after 1 and
// 2. A failure inside the bounded value comes back as Deserialize holding its diagnostic form.
template <typename T>
struct Stored<sql::Bound<T>> {
    using B = sql::Bound<T>;
    static Status write_body(Writer& w, const B& b) {
        write_varint(w, static_cast<uint64_t>(b.kind));
        return b.is_unbounded() ? Status{} : encode(w, *b.value);
    }
    static Status read_body(Reader& r, uint16_t, B& b) {
        uint32_t index = QVR_TRY(read_u32(r));
        if (index > 2) return to_engine(Error::deserialize("Unknown variant index"));
        b.kind = static_cast<typename B::Kind>(index);
        if (index == 0) return {};
        Status st = decode(r, *b.value);
        if (!st.has_value()) return to_engine(Error::deserialize(diagnostic_of(st.error())));
        return {};
    }
};

template <>
struct Stored<sql::Param> {
    static constexpr std::string_view name = "Param";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>>;
};

template <>
struct Stored<sql::Table> {
    static constexpr std::string_view name = "Table";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Mock> {
    static constexpr std::string_view name = "Mock";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

template <>
struct Stored<sql::Regex> {
    static constexpr std::string_view name = "Regex";
    static constexpr uint16_t revision = 1;
    // Only the source text is stored; reading compiles it again.
    static Status write_body(Writer& w, const sql::Regex& re);
    static Status read_body(Reader& r, uint16_t revision, sql::Regex& re);
};

template <>
struct Stored<sql::Constant> {
    static constexpr std::string_view name = "Constant";
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = sql::kConstantCount;
};

template <>
struct Stored<sql::Model> {
    static constexpr std::string_view name = "Model";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

// A patch operation of a change-feed entry. Its variants are bare records, path first; a
// Remove has nothing after its path.
template <>
struct Stored<sql::Operation> {
    static constexpr std::string_view name = "Operation";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto,   // Add
                                      Auto,   // Remove
                                      Auto,   // Replace
                                      Auto,   // Change
                                      Auto,   // Copy
                                      Auto,   // Move
                                      Auto>;  // Test
};

template <>
struct Stored<OldRange> {
    static constexpr std::string_view name = "OldRange";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& o) {
        return std::tie(o.tb, o.beg, o.end);
    }
    using fields = Fields<Field<>, Field<>, Field<>>;
};

// Geometries: only the Geometry carries a revision and an index; its points, lines and
// polygons are bare.
template <>
struct Stored<sql::Geometry> {
    static constexpr std::string_view name = "Geometry";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    static Status write_body(Writer& w, const sql::Geometry& g);
    static Status read_body(Reader& r, uint16_t revision, sql::Geometry& g);
};

template <>
struct Stored<sql::Coord> {
    template <typename S>
    static auto refs(S& c) {
        return std::tie(c.x, c.y);
    }
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::Line> {
    template <typename S>
    static auto refs(S& l) {
        return std::tie(l.coords);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Polygon> {
    template <typename S>
    static auto refs(S& p) {
        return std::tie(p.exterior, p.interiors);
    }
    using fields = Fields<Field<>, Field<>>;
    // Rings are closed as every polygon the engine builds.
    static Status finish(sql::Polygon& p, uint16_t revision);
};

template <>
struct Stored<sql::MultiPoint> {
    template <typename S>
    static auto refs(S& m) {
        return std::tie(m.points);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::MultiLine> {
    template <typename S>
    static auto refs(S& m) {
        return std::tie(m.lines);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::MultiPolygon> {
    template <typename S>
    static auto refs(S& m) {
        return std::tie(m.polygons);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Collection> {
    template <typename S>
    static auto refs(S& c) {
        return std::tie(c.geometries);
    }
    using fields = Fields<Field<>>;
};

}  // namespace engine::revision

// The expression members of Value.
#include "engine/revision/syntax_forms.hpp"  // IWYU pragma: export
