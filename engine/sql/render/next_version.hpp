#pragma once
// The next storage version's syntax as a mode of the query-text renderer.
//
// A Formatter built over a `NextVersion` writes every value, idiom, block, clause and
// definition in the syntax that the next storage version imports: compound forms without blanks
// after their separators, parenthesised expressions, built-ins under their new names, the fuzzy
// operators as function calls, SEARCH indexes as FULLTEXT. Whatever reads the same in both
// versions is written by the ordinary renderers, which hand the values they hold back to this
// mode. While it writes, the mode reports the constructs whose meaning changes in that version
// through `NextVersion::raise`; a report never stops the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/sql/render/fmt.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Block;
struct Entry;
struct Statement;
struct Fields;
struct Output;
struct Data;
struct DefineStatement;
struct DefineFunctionStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineFieldStatement;
struct DefineEventStatement;
struct DefineIndexStatement;
struct DefineAccessStatement;
struct ApiAction;
struct ApiConfig;

enum class IssueSeverity : uint8_t { UnlikelyBreak = 0, CanBreak, WillBreak, Resolution };

enum class IssueKind : uint8_t {
    IncompatibleFuture = 0,
    StoredClosure,
    AllIdiom,
    FieldIdiomFollowed,
    FunctionLogicalAnd,
    FunctionLogicalOr,
    FunctionMathSqrt,
    FunctionMathMin,
    FunctionMathMax,
    MockValue,
    NumberKeyOrdering,
    IdField,
    SearchIndex,
};

// "unlikely_break", "can_break", "will_break", "resolution".
std::string_view issue_severity_name(IssueSeverity s) noexcept;
// "incompatible future", "stored closure", ... "search index".
std::string_view issue_kind_name(IssueKind k) noexcept;

namespace fmt {

// The state of one walk in the next version's syntax. The three flags describe where the value
// being written sits; the writers set them around nested constructs and restore them after.
class NextVersion {
  public:
    explicit NextVersion(std::vector<Value>& origin) noexcept : origin(origin) {}
    virtual ~NextVersion() = default;

    // One finding over the bytes [from, to) of `text`, the text written so far by this walk.
    virtual void raise(IssueKind kind, IssueSeverity severity, std::string_view message,
                       std::optional<std::string_view> label, std::string_view text, size_t from,
                       size_t to) = 0;

    // Where the walk stands: kind words and the names of the definitions around it.
    std::vector<Value>& origin;
    // A future written here would be stored.
    bool future_stored = false;
    // A closure written here would be stored.
    bool closure_stored = false;
    // A mock value is allowed here.
    bool mock_allowed = false;
};

}  // namespace fmt

// The writers of the next version's syntax; the ordinary renderers hand over to them when their
// Formatter carries a NextVersion.
namespace next_version {

void write_value(const Value& v, fmt::Formatter& f);
void write_idiom(const Idiom& i, fmt::Formatter& f);
void write_block(const Block& b, fmt::Formatter& f);
void write_entry(const Entry& e, fmt::Formatter& f);
void write_statement(const Statement& s, fmt::Formatter& f);
void write_fields(const Fields& x, fmt::Formatter& f);
void write_data(const Data& x, fmt::Formatter& f);
void write_define(const DefineStatement& s, fmt::Formatter& f);

// Stored definitions, each with the origin words that locate what it holds.
void write_stored_function(const DefineFunctionStatement& s, fmt::Formatter& f);
void write_stored_param(const DefineParamStatement& s, fmt::Formatter& f);
void write_stored_table(const DefineTableStatement& s, fmt::Formatter& f);
void write_stored_field(const DefineFieldStatement& s, fmt::Formatter& f);
void write_stored_event(const DefineEventStatement& s, fmt::Formatter& f);
void write_stored_index(const DefineIndexStatement& s, fmt::Formatter& f);
void write_define_access(const DefineAccessStatement& s, fmt::Formatter& f);
void write_api_action(const ApiAction& a, fmt::Formatter& f);
void write_api_config(const ApiConfig& c, fmt::Formatter& f);

// The name the next version gives a built-in function, or none when it keeps its name.
std::optional<std::string_view> renamed_builtin(std::string_view name);

}  // namespace next_version

}  // namespace engine::sql
