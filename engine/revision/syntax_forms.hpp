#pragma once
// The stored forms of the expression members of values: idioms and their parts (graph steps,
// destructuring, recursion), kinds and literals, operators, casts, function calls, operator
// expressions, subqueries, blocks, graph edges, futures, closures and reference lists.
//
// Each type is described once here. The types that reach far into the tree (Idiom, Part,
// Graph, Kind, Literal, Operator and the members of Value) have their bodies defined out of
// line (syntax_*.cpp): their descriptions are instantiated in one source file only, and a file
// that writes or reads one of them sees only the declaration. The small types are instantiated
// wherever they are used; everything they reach is described here or in value_forms.hpp.
//
// The statements that subqueries and block entries hold are described in statement_forms.hpp,
// included at the end. Still without a stored form: DEFINE and ALTER statements; writing or
// reading one fails with a message that names it. The clauses of graph steps and statements
// have their forms in catalogue_forms.hpp.
//
// Heavy: include from source files only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/revision/form.hpp"
#include "engine/revision/value_forms.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::revision {

// A pair whose members have forms of their own, as the (`Ident`, `Kind`) arguments of closures
// and function definitions.
template <typename A, typename B>
struct PairOf {
    template <typename X, typename Y>
    static Status write(Writer& w, const std::pair<X, Y>& p) {
        QVR_CHECK(A::write(w, p.first));
        return B::write(w, p.second);
    }
    template <typename X, typename Y>
    static Status read(Reader& r, std::pair<X, Y>& p) {
        QVR_CHECK(A::read(r, p.first));
        return B::read(r, p.second);
    }
};
// An argument name and its kind.
using IdentKind = PairOf<AsIdent, Auto>;

namespace names {
#define QVR_REVISION_NAME(T)                         \
    struct T {                                       \
        static constexpr std::string_view name = #T; \
    }
QVR_REVISION_NAME(Statements);
QVR_REVISION_NAME(DefineStatement);
QVR_REVISION_NAME(RemoveStatement);
QVR_REVISION_NAME(RebuildStatement);
QVR_REVISION_NAME(AlterStatement);
QVR_REVISION_NAME(AccessStatement);
#undef QVR_REVISION_NAME
}  // namespace names

// ---- Idioms ---------------------------------------------------------------------------------

template <>
struct Stored<sql::Idiom> {
    static constexpr std::string_view name = "Idiom";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    static Status write_body(Writer& w, const sql::Idiom& i);
    static Status read_body(Reader& r, uint16_t revision, sql::Idiom& i);
};

template <>
struct Stored<sql::Part> {
    static constexpr std::string_view name = "Part";
    static constexpr uint16_t revision = 4;
    using alternatives = Alternatives<Auto,   // All
                                      Auto,   // Flatten
                                      Auto,   // Last
                                      Auto,   // First
                                      Auto,   // Field
                                      Auto,   // Index
                                      Auto,   // Where
                                      Auto,   // Graph
                                      Auto,   // Value
                                      Auto,   // Start
                                      Auto,   // Method
                                      Auto,   // Destructure
                                      Auto,   // Optional
                                      Auto,   // Recurse
                                      Auto,   // Doc
                                      Auto>;  // RepeatRecurse
    // Revision 1 had neither Destructure nor the recursion steps, revision 2 no recursion.
    static constexpr uint32_t known(uint16_t revision) {
        return revision == 1 ? 12 : revision == 2 ? 13 : 16;
    }
    // In revision 1 Optional stood at 11, where Destructure was inserted.
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return revision == 1 && index == 11 ? 12 : index;
    }
    // Revision 3 stored a recursion without its instruction.
    static std::optional<Status> read_irregular(Reader& r, uint16_t revision, uint32_t index,
                                                sql::Part& out);
    static Status write_body(Writer& w, const sql::Part& p);
    static Status read_body(Reader& r, uint16_t revision, sql::Part& p);
};

template <>
struct Stored<sql::Part::Field> {
    using fields = Fields<Field<AsIdent>>;
};

template <>
struct Stored<sql::Graph> {
    static constexpr std::string_view name = "Graph";
    static constexpr uint16_t revision = 4;
    // Revisions 1 and 2 stored the projection without an option and revision 1 the old order
    // clause; revisions 1 to 3 stored edge tables where subjects are now. Read by hand.
    static Status write_body(Writer& w, const sql::Graph& g);
    static Status read_body(Reader& r, uint16_t revision, sql::Graph& g);
};

template <>
struct Stored<sql::Dir> {
    static constexpr std::string_view name = "Dir";
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 3;
};

template <>
struct Stored<sql::GraphSubjects> {
    static constexpr std::string_view name = "GraphSubjects";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::GraphSubject> {
    static constexpr std::string_view name = "GraphSubject";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

template <>
struct Stored<sql::DestructurePart> {
    static constexpr std::string_view name = "DestructurePart";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
};

template <>
struct Stored<sql::DestructurePart::All> {
    using fields = Fields<Field<AsIdent>>;
};
template <>
struct Stored<sql::DestructurePart::Field> {
    using fields = Fields<Field<AsIdent>>;
};
template <>
struct Stored<sql::DestructurePart::Aliased> {
    using fields = Fields<Field<AsIdent>, Field<>>;
};
template <>
struct Stored<sql::DestructurePart::Destructure> {
    using fields = Fields<Field<AsIdent>, Field<>>;
};

template <>
struct Stored<sql::Recurse> {
    static constexpr std::string_view name = "Recurse";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

template <>
struct Stored<sql::RecurseInstruction> {
    static constexpr std::string_view name = "RecurseInstruction";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto>;
};

// ---- Kinds ----------------------------------------------------------------------------------

template <>
struct Stored<sql::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr uint16_t revision = 2;
    using alternatives = Alternatives<Auto,   // Any
                                      Auto,   // Null
                                      Auto,   // Bool
                                      Auto,   // Bytes
                                      Auto,   // Datetime
                                      Auto,   // Decimal
                                      Auto,   // Duration
                                      Auto,   // Float
                                      Auto,   // Int
                                      Auto,   // Number
                                      Auto,   // Object
                                      Auto,   // Point
                                      Auto,   // String
                                      Auto,   // Uuid
                                      Auto,   // Regex
                                      Auto,   // Record
                                      Auto,   // Geometry
                                      Auto,   // Option
                                      Auto,   // Either
                                      Auto,   // Set
                                      Auto,   // Array
                                      Auto,   // Function
                                      Auto,   // Range
                                      Auto,   // Literal
                                      Auto>;  // References
    // Revision 1 had no Regex: Record and every later kind stood one index lower.
    static constexpr uint32_t known(uint16_t revision) { return revision == 1 ? 24 : 25; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return revision == 1 && index >= 14 ? index + 1 : index;
    }
    static Status write_body(Writer& w, const sql::Kind& k);
    static Status read_body(Reader& r, uint16_t revision, sql::Kind& k);
};

template <>
struct Stored<sql::Literal> {
    static constexpr std::string_view name = "Literal";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    static Status write_body(Writer& w, const sql::Literal& l);
    static Status read_body(Reader& r, uint16_t revision, sql::Literal& l);
};

template <>
struct Stored<sql::Literal::String> {
    using fields = Fields<Field<AsStrand>>;
};
template <>
struct Stored<sql::Literal::Object> {
    using fields = Fields<Field<MapOf<>>>;
};
template <>
struct Stored<sql::Literal::DiscriminatedObject> {
    using fields = Fields<Field<>, Field<ListOf<MapOf<>>>>;
};

// ---- Operators ------------------------------------------------------------------------------

template <>
struct Stored<sql::Operator> {
    static constexpr std::string_view name = "Operator";
    static constexpr uint16_t revision = 2;
    using alternatives =
        Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto,
                     Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto,
                     Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto,
                     Auto, Auto, Auto, Auto>;
    // Revision 1 had no Ann: Rem stood at 41, where Ann was inserted.
    static constexpr uint32_t known(uint16_t revision) { return revision == 1 ? 42 : 43; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return revision == 1 && index == 41 ? 42 : index;
    }
    static Status write_body(Writer& w, const sql::Operator& o);
    static Status read_body(Reader& r, uint16_t revision, sql::Operator& o);
};

template <>
struct Stored<sql::Distance> {
    static constexpr std::string_view name = "Distance";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
};

// ---- Expression members of values -----------------------------------------------------------

template <>
struct Stored<sql::Cast> {
    static constexpr std::string_view name = "Cast";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    static Status write_body(Writer& w, const sql::Cast& c);
    static Status read_body(Reader& r, uint16_t revision, sql::Cast& c);
};

template <>
struct Stored<sql::Edges> {
    static constexpr std::string_view name = "Edges";
    static constexpr uint16_t revision = 2;
    // Revision 1 stored edge tables where subjects are now. Read by hand.
    static Status write_body(Writer& w, const sql::Edges& e);
    static Status read_body(Reader& r, uint16_t revision, sql::Edges& e);
};

template <>
struct Stored<sql::Future> {
    static constexpr std::string_view name = "Future";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    static Status write_body(Writer& w, const sql::Future& f);
    static Status read_body(Reader& r, uint16_t revision, sql::Future& f);
};

template <>
struct Stored<sql::Block> {
    static constexpr std::string_view name = "Block";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    static Status write_body(Writer& w, const sql::Block& b);
    static Status read_body(Reader& r, uint16_t revision, sql::Block& b);
};

template <>
struct Stored<sql::Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr uint16_t revision = 4;
    using alternatives = Alternatives<Auto,   // Value
                                      Auto,   // Set
                                      Auto,   // Ifelse
                                      Auto,   // Select
                                      Auto,   // Create
                                      Auto,   // Update
                                      Auto,   // Delete
                                      Auto,   // Relate
                                      Auto,   // Insert
                                      Auto,   // Output
                                      Auto,   // Define
                                      Auto,   // Remove
                                      Auto,   // Throw
                                      Auto,   // Break
                                      Auto,   // Continue
                                      Auto,   // Foreach
                                      Auto,   // Rebuild
                                      Auto,   // Upsert
                                      Auto>;  // Alter
    // Revision 1 ended with Foreach, 2 with Rebuild, 3 with Upsert.
    static constexpr uint32_t known(uint16_t revision) { return 16 + revision - 1; }
    static Status write_body(Writer& w, const sql::Entry& e);
    static Status read_body(Reader& r, uint16_t revision, sql::Entry& e);
};

template <>
struct Stored<sql::ThrowStatement> {
    static constexpr std::string_view name = "ThrowStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::BreakStatement> {
    static constexpr std::string_view name = "BreakStatement";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S&) {
        return std::tuple<>{};
    }
    using fields = Fields<>;
    static Status write_body(Writer& w, const sql::BreakStatement& s);
    static Status read_body(Reader& r, uint16_t revision, sql::BreakStatement& s);
};

template <>
struct Stored<sql::ContinueStatement> {
    static constexpr std::string_view name = "ContinueStatement";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S&) {
        return std::tuple<>{};
    }
    using fields = Fields<>;
    static Status write_body(Writer& w, const sql::ContinueStatement& s);
    static Status read_body(Reader& r, uint16_t revision, sql::ContinueStatement& s);
};

template <>
struct Stored<sql::Script> {
    static constexpr std::string_view name = "Script";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Function> {
    static constexpr std::string_view name = "Function";
    static constexpr uint16_t revision = 2;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
    // Revision 1 stored an anonymous call without its flag.
    static std::optional<Status> read_irregular(Reader& r, uint16_t revision, uint32_t index,
                                                sql::Function& out);
    static Status write_body(Writer& w, const sql::Function& f);
    static Status read_body(Reader& r, uint16_t revision, sql::Function& f);
};

template <>
struct Stored<sql::Subquery> {
    static constexpr std::string_view name = "Subquery";
    static constexpr uint16_t revision = 4;
    using alternatives = Alternatives<Auto,   // Value
                                      Auto,   // Ifelse
                                      Auto,   // Output
                                      Auto,   // Select
                                      Auto,   // Create
                                      Auto,   // Update
                                      Auto,   // Delete
                                      Auto,   // Relate
                                      Auto,   // Insert
                                      Auto,   // Define
                                      Auto,   // Remove
                                      Auto,   // Rebuild
                                      Auto,   // Upsert
                                      Auto>;  // Alter
    // Each revision appended one statement: 1 ended with Remove.
    static constexpr uint32_t known(uint16_t revision) { return 11 + revision - 1; }
    static Status write_body(Writer& w, const sql::Subquery& s);
    static Status read_body(Reader& r, uint16_t revision, sql::Subquery& s);
};

template <>
struct Stored<sql::Expression> {
    static constexpr std::string_view name = "Expression";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    static Status write_body(Writer& w, const sql::Expression& e);
    static Status read_body(Reader& r, uint16_t revision, sql::Expression& e);
};

template <>
struct Stored<sql::Closure> {
    static constexpr std::string_view name = "Closure";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<ListOf<IdentKind>>, Field<>, Field<>>;
    static Status write_body(Writer& w, const sql::Closure& c);
    static Status read_body(Reader& r, uint16_t revision, sql::Closure& c);
};

template <>
struct Stored<sql::Refs> {
    static constexpr std::string_view name = "Refs";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    static Status write_body(Writer& w, const sql::Refs& r);
    static Status read_body(Reader& r, uint16_t revision, sql::Refs& refs);
};

// An entry of a reference list: two options, with no revision of its own.
template <>
struct Stored<sql::RefsEntry> {
    using fields = Fields<Field<>, Field<>>;
};

}  // namespace engine::revision

// The statements of entries, subqueries and queries.
#include "engine/revision/statement_forms.hpp"  // IWYU pragma: export
