#pragma once
// Query-text renderers of the syntax tree: values and their members, kinds, idioms and graph
// steps, clauses, statements and definitions. Each is `display(item, formatter)`, found by
// argument-dependent lookup, so any of them is a piece for `Formatter::write` and for the list
// writers of fmt.hpp. The text reads back as the same tree.
//
// Entries that a caller may invoke with the alternate (pretty) flag open a `fmt::Pretty`
// themselves: Value, Array, Object, Statement, Literal, Block, IfelseStatement and the GraphQL
// configurations. Every other renderer follows the pretty state of the rendering it is part of.

#include <concepts>
#include <cstdint>
#include <string>

#include "engine/sql/render/fmt.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// The rendered types, declared only, so that this header stays light.
struct Geometry;
struct Mock;
struct Cast;
struct Block;
struct Edges;
struct Future;
struct Function;
struct Subquery;
struct Expression;
struct Model;
struct Closure;
struct Entry;

struct Part;
struct DestructurePart;
struct Recurse;
struct RecurseInstruction;
struct Graph;
struct GraphSubject;
struct GraphSubjects;
enum class Dir : uint8_t;
struct Field;
struct Fields;
struct Data;
struct Output;
struct Cond;
struct Split;
struct Splits;
struct Group;
struct Groups;
struct Order;
struct Ordering;
struct Limit;
struct Start;
struct Fetch;
struct Fetchs;
struct Version;
struct Timeout;
struct Explain;
struct With;
struct Idioms;
struct TableType;
struct Operator;
struct Distance;
struct Base;
struct Permission;
struct Permissions;
struct ChangeFeed;
struct View;
struct Reference;
struct ApiConfig;
struct TablesConfig;
struct FunctionsConfig;
struct Index;
struct Scoring;
enum class VectorType : uint8_t;
enum class Tokenizer : uint8_t;
struct Filter;
enum class Language : uint8_t;
struct AccessType;
struct JwtAccess;
enum class Algorithm : uint8_t;
enum class Method : uint8_t;

struct Statement;
struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct RelateStatement;
struct InsertStatement;
struct LiveStatement;
struct ShowStatement;
struct SetStatement;
struct IfelseStatement;
struct ForeachStatement;
struct OutputStatement;
struct ThrowStatement;
struct BreakStatement;
struct ContinueStatement;
struct KillStatement;
struct OptionStatement;
struct SleepStatement;
struct UseStatement;
struct AnalyzeStatement;
struct BeginStatement;
struct CommitStatement;
struct CancelStatement;
struct InfoStatement;
struct RemoveStatement;
struct RebuildStatement;
struct RebuildIndexStatement;
struct AlterStatement;
struct AlterTableStatement;
struct AccessStatement;
struct DefineStatement;
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineFunctionStatement;
struct DefineAnalyzerStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineUserStatement;
struct DefineModelStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;

// ---- Values (render_value.cpp) ----

// A template so that the many types Value converts from never reach it by conversion.
template <std::same_as<Value> V>
void display(const V& v, fmt::Formatter& f) {
    v.display(f);
}
// Int digits; Float shortest round-trip digits and "f" ("NaN", "inf", "-inf" bare); Decimal
// digits with the scale kept and "dec".
void display(const Number& n, fmt::Formatter& f);
// Unit parts y w d h m s ms µs ns without separators; "0ns" for zero.
void display(const Duration& d, fmt::Formatter& f);
// d'…' around the RFC 3339 text.
void display(const Datetime& d, fmt::Formatter& f);
// u'…' around the hyphenated lower-case form.
void display(const Uuid& u, fmt::Formatter& f);
void display(const Array& a, fmt::Formatter& f);
void display(const Object& o, fmt::Formatter& f);
void display(const Bytes& b, fmt::Formatter& f);
void display(const Geometry& g, fmt::Formatter& f);
void display(const Thing& t, fmt::Formatter& f);
void display(const Id& id, fmt::Formatter& f);
void display(const IdRange& r, fmt::Formatter& f);
void display(const Param& p, fmt::Formatter& f);
void display(const Table& t, fmt::Formatter& f);
void display(const Regex& r, fmt::Formatter& f);
void display(const Mock& m, fmt::Formatter& f);
void display(const Cast& c, fmt::Formatter& f);
void display(const Range& r, fmt::Formatter& f);
void display(const Future& fu, fmt::Formatter& f);
void display(Constant c, fmt::Formatter& f);
void display(const Function& fn, fmt::Formatter& f);
// Operands are put in parentheses only where the text would otherwise read back as another
// tree (a tree the parser built never needs them: it keeps written parentheses as subqueries).
void display(const Expression& e, fmt::Formatter& f);
void display(const Query& q, fmt::Formatter& f);
void display(const Model& m, fmt::Formatter& f);
void display(const Closure& c, fmt::Formatter& f);
void display(const Refs& r, fmt::Formatter& f);

// ---- Kinds and literal types (render_kind.cpp) ----

void display(const Kind& k, fmt::Formatter& f);
void display(const Literal& l, fmt::Formatter& f);

// ---- Idioms and graph steps (render_idiom.cpp) ----

void display(const Idiom& i, fmt::Formatter& f);
void display(const Part& p, fmt::Formatter& f);
void display(const DestructurePart& p, fmt::Formatter& f);
void display(const Recurse& r, fmt::Formatter& f);
void display(const RecurseInstruction& r, fmt::Formatter& f);
void display(const Graph& g, fmt::Formatter& f);
void display(Dir d, fmt::Formatter& f);
void display(const GraphSubject& s, fmt::Formatter& f);
void display(const GraphSubjects& s, fmt::Formatter& f);
void display(const Edges& e, fmt::Formatter& f);

// ---- Clauses, table types, operators (render_clauses.cpp) ----
// A clause's text never starts with a blank; the statement writes the one in front of it.

void display(const Field& x, fmt::Formatter& f);
void display(const Fields& x, fmt::Formatter& f);
void display(const Data& x, fmt::Formatter& f);
void display(const Output& x, fmt::Formatter& f);
void display(const Cond& x, fmt::Formatter& f);
void display(const Split& x, fmt::Formatter& f);
void display(const Splits& x, fmt::Formatter& f);
void display(const Group& x, fmt::Formatter& f);
void display(const Groups& x, fmt::Formatter& f);
void display(const Order& x, fmt::Formatter& f);
void display(const Ordering& x, fmt::Formatter& f);
void display(const Limit& x, fmt::Formatter& f);
void display(const Start& x, fmt::Formatter& f);
void display(const Fetch& x, fmt::Formatter& f);
void display(const Fetchs& x, fmt::Formatter& f);
void display(const Version& x, fmt::Formatter& f);
void display(const Timeout& x, fmt::Formatter& f);
void display(const Explain& x, fmt::Formatter& f);
void display(const With& x, fmt::Formatter& f);
void display(const Idioms& x, fmt::Formatter& f);
void display(const TableType& x, fmt::Formatter& f);
void display(const Operator& x, fmt::Formatter& f);
void display(const Distance& x, fmt::Formatter& f);
// ROOT, NAMESPACE, DATABASE or SCOPE name.
void display(const Base& x, fmt::Formatter& f);
// NONE, FULL or WHERE condition.
void display(const Permission& x, fmt::Formatter& f);
// The PERMISSIONS clause of a table, equal permissions grouped.
void display(const Permissions& x, fmt::Formatter& f);
// The same clause for a field, which has no delete permission.
void display_field_permissions(const Permissions& x, fmt::Formatter& f);
// MIDDLEWARE and PERMISSIONS when set, each after a blank (the first one too when
// `leading_blank`).
void display_api_config_clause(const ApiConfig& x, fmt::Formatter& f, bool leading_blank = true);

// ---- Data-manipulation and control statements, blocks (render_statements.cpp) ----

void display(const Statement& s, fmt::Formatter& f);
void display(const SelectStatement& s, fmt::Formatter& f);
void display(const CreateStatement& s, fmt::Formatter& f);
void display(const UpdateStatement& s, fmt::Formatter& f);
void display(const UpsertStatement& s, fmt::Formatter& f);
void display(const DeleteStatement& s, fmt::Formatter& f);
void display(const RelateStatement& s, fmt::Formatter& f);
void display(const InsertStatement& s, fmt::Formatter& f);
void display(const LiveStatement& s, fmt::Formatter& f);
void display(const ShowStatement& s, fmt::Formatter& f);
void display(const SetStatement& s, fmt::Formatter& f);
void display(const IfelseStatement& s, fmt::Formatter& f);
void display(const ForeachStatement& s, fmt::Formatter& f);
void display(const OutputStatement& s, fmt::Formatter& f);
void display(const ThrowStatement& s, fmt::Formatter& f);
void display(const BreakStatement& s, fmt::Formatter& f);
void display(const ContinueStatement& s, fmt::Formatter& f);
void display(const KillStatement& s, fmt::Formatter& f);
void display(const OptionStatement& s, fmt::Formatter& f);
void display(const SleepStatement& s, fmt::Formatter& f);
void display(const UseStatement& s, fmt::Formatter& f);
void display(const AnalyzeStatement& s, fmt::Formatter& f);
void display(const BeginStatement& s, fmt::Formatter& f);
void display(const CommitStatement& s, fmt::Formatter& f);
void display(const CancelStatement& s, fmt::Formatter& f);
void display(const Block& b, fmt::Formatter& f);
void display(const Entry& e, fmt::Formatter& f);
void display(const Subquery& s, fmt::Formatter& f);

// ---- INFO, REMOVE, REBUILD, ALTER, ACCESS (render_schema.cpp) ----

void display(const InfoStatement& s, fmt::Formatter& f);
void display(const RemoveStatement& s, fmt::Formatter& f);
void display(const RebuildStatement& s, fmt::Formatter& f);
void display(const RebuildIndexStatement& s, fmt::Formatter& f);
void display(const AlterStatement& s, fmt::Formatter& f);
void display(const AlterTableStatement& s, fmt::Formatter& f);
void display(const AccessStatement& s, fmt::Formatter& f);

// ---- DEFINE (render_define.cpp) ----

void display(const DefineStatement& s, fmt::Formatter& f);
void display(const DefineNamespaceStatement& s, fmt::Formatter& f);
void display(const DefineDatabaseStatement& s, fmt::Formatter& f);
void display(const DefineFunctionStatement& s, fmt::Formatter& f);
void display(const DefineAnalyzerStatement& s, fmt::Formatter& f);
void display(const DefineParamStatement& s, fmt::Formatter& f);
void display(const DefineTableStatement& s, fmt::Formatter& f);
void display(const DefineEventStatement& s, fmt::Formatter& f);
void display(const DefineFieldStatement& s, fmt::Formatter& f);
void display(const DefineIndexStatement& s, fmt::Formatter& f);
void display(const DefineUserStatement& s, fmt::Formatter& f);
void display(const DefineModelStatement& s, fmt::Formatter& f);
void display(const DefineAccessStatement& s, fmt::Formatter& f);
void display(const DefineConfigStatement& s, fmt::Formatter& f);
void display(const DefineApiStatement& s, fmt::Formatter& f);
void display(const View& x, fmt::Formatter& f);
void display(const ChangeFeed& x, fmt::Formatter& f);
void display(const Reference& x, fmt::Formatter& f);
void display(const TablesConfig& x, fmt::Formatter& f);
void display(const FunctionsConfig& x, fmt::Formatter& f);
void display(const Index& x, fmt::Formatter& f);
void display(const Scoring& x, fmt::Formatter& f);
void display(VectorType x, fmt::Formatter& f);
void display(Tokenizer x, fmt::Formatter& f);
void display(const Filter& x, fmt::Formatter& f);
void display(Language x, fmt::Formatter& f);
void display(const AccessType& x, fmt::Formatter& f);
void display(const JwtAccess& x, fmt::Formatter& f);
void display(Algorithm x, fmt::Formatter& f);
// The lower-case HTTP method name.
void display(Method x, fmt::Formatter& f);

// ---- One-shot texts ----

// The compact query text of any item above.
template <typename T>
std::string to_text(const T& item) {
    return fmt::to_text(item);
}
// The pretty text: one item per line, one tab per level, for the entries that open a Pretty.
template <typename T>
std::string to_pretty_text(const T& item) {
    return fmt::to_pretty_text(item);
}

}  // namespace engine::sql
