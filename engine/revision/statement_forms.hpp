#pragma once
// The stored forms of queries and statements: a Query value and its statement list, the
// Statement enum, the control and utility statements, LIVE (also the catalogue record of a
// registered live query) and the data-manipulation statements.
//
// Every statement holds clauses, values or blocks, so each body is defined out of line
// (syntax_statement.cpp, which sees the clause forms of catalogue_forms.hpp): a file that
// writes a block, a subquery or a query sees only these declarations. The empty statements
// (BEGIN, CANCEL, COMMIT) are described in full here, as BREAK and CONTINUE are.
//
// REMOVE, REBUILD and ACCESS are described here too, their bodies defined in
// syntax_schema.cpp (they hold levels, conditions and grantees of catalogue_forms.hpp).
// DEFINE and ALTER are described here as well; a definition inside a statement is its
// catalogue record behind the variant index of DefineStatement.
//
// serialize_revisioned, deserialize_revisioned, to_bytes and from_bytes (value.hpp) are
// instantiated (syntax_statement.cpp) for sql::Query, Statement, LiveStatement,
// SelectStatement, CreateStatement, UpdateStatement, UpsertStatement, DeleteStatement,
// RelateStatement, InsertStatement, IfelseStatement, ForeachStatement, SetStatement,
// OutputStatement, InfoStatement, ShowStatement, ShowSince, AnalyzeStatement, KillStatement,
// OptionStatement, SleepStatement, UseStatement, BeginStatement, CancelStatement,
// CommitStatement, DefineStatement and AlterStatement; and (syntax_schema.cpp) for
// RemoveStatement, RebuildStatement and AccessStatement.
//
// Heavy: include from source files only (syntax_forms.hpp includes it).

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/revision/form.hpp"
#include "engine/revision/value_forms.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::revision {

// A described statement whose body is defined in syntax_statement.cpp.
#define QVR_STATEMENT_BODY(T)                             \
    static Status write_body(Writer& w, const sql::T& s); \
    static Status read_body(Reader& r, uint16_t revision, sql::T& s)

// ---- Queries --------------------------------------------------------------------------------

// Revision 1, then its statements as a `Statements`: revision 1 and the list.
template <>
struct Stored<sql::Query> {
    static constexpr std::string_view name = "Query";
    static constexpr uint16_t revision = 1;
    QVR_STATEMENT_BODY(Query);
};

template <>
struct Stored<sql::Statement> {
    static constexpr std::string_view name = "Statement";
    static constexpr uint16_t revision = 5;
    using alternatives = Alternatives<Auto,   // Value
                                      Auto,   // Analyze
                                      Auto,   // Begin
                                      Auto,   // Break
                                      Auto,   // Continue
                                      Auto,   // Cancel
                                      Auto,   // Commit
                                      Auto,   // Create
                                      Auto,   // Define
                                      Auto,   // Delete
                                      Auto,   // Foreach
                                      Auto,   // Ifelse
                                      Auto,   // Info
                                      Auto,   // Insert
                                      Auto,   // Kill
                                      Auto,   // Live
                                      Auto,   // Option
                                      Auto,   // Output
                                      Auto,   // Relate
                                      Auto,   // Remove
                                      Auto,   // Select
                                      Auto,   // Set
                                      Auto,   // Show
                                      Auto,   // Sleep
                                      Auto,   // Update
                                      Auto,   // Throw
                                      Auto,   // Use
                                      Auto,   // Rebuild
                                      Auto,   // Upsert
                                      Auto,   // Alter
                                      Auto>;  // Access
    // Revision 1 ended with Use; each later one appended a statement.
    static constexpr uint32_t known(uint16_t revision) { return 26 + revision; }
    QVR_STATEMENT_BODY(Statement);
};

// ---- Definitions and ALTER ------------------------------------------------------------------

// A DEFINE USER written in a body: the user form, then an option that is always empty now.
// Earlier writers kept a PASSWORD clause's clear text there; the reader holds such a text as a
// PASSWORD clause not run yet, and the writer hashes one.
struct UserInBody {
    static Status write(Writer& w, const sql::DefineUserStatement& u);
    static Status read(Reader& r, sql::DefineUserStatement& u);
};

// Revision 1 had the legacy TOKEN and SCOPE at 4 and 5 and no ACCESS, revision 2 no API,
// revision 3 no password text after a user.
template <>
struct Stored<sql::DefineStatement> {
    static constexpr std::string_view name = "DefineStatement";
    static constexpr uint16_t revision = 4;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto,
                                      UserInBody, Auto, Auto, Auto, Auto>;
    static constexpr uint32_t known(uint16_t revision) { return revision == 2 ? 13 : 14; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        if (revision != 1 || index < 6) return index;
        return index == 13 ? 12 : index - 2;  // Config sat after Model, where Access is now
    }
    static std::optional<Status> read_irregular(Reader& r, uint16_t revision, uint32_t index,
                                                sql::DefineStatement& out);
    QVR_STATEMENT_BODY(DefineStatement);
};

template <>
struct Stored<sql::AlterStatement> {
    static constexpr std::string_view name = "AlterStatement";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto>;
    QVR_STATEMENT_BODY(AlterStatement);
};

template <>
struct Stored<sql::AlterTableStatement> {
    static constexpr std::string_view name = "AlterTableStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>,                       // name
                          Field<>,                              // if_exists
                          Field<>,                              // drop
                          Field<>,                              // full
                          Field<>,                              // permissions
                          Field<>,                              // changefeed
                          Field<OptionOf<OptionOf<AsStrand>>>,  // comment
                          Field<>>;                             // kind
    QVR_STATEMENT_BODY(AlterTableStatement);
};

// ---- Control statements ---------------------------------------------------------------------

template <>
struct Stored<sql::SetStatement> {
    static constexpr std::string_view name = "SetStatement";
    static constexpr uint16_t revision = 2;
    // The name is a plain string; revision 1 had no kind.
    using fields = Fields<Field<>, Field<>, Field<Auto, 2>>;
    QVR_STATEMENT_BODY(SetStatement);
};

template <>
struct Stored<sql::IfelseStatement> {
    static constexpr std::string_view name = "IfelseStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    QVR_STATEMENT_BODY(IfelseStatement);
};

template <>
struct Stored<sql::ForeachStatement> {
    static constexpr std::string_view name = "ForeachStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
    QVR_STATEMENT_BODY(ForeachStatement);
};

template <>
struct Stored<sql::OutputStatement> {
    static constexpr std::string_view name = "OutputStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    QVR_STATEMENT_BODY(OutputStatement);
};

// ---- Utility statements ---------------------------------------------------------------------

#define QVR_EMPTY_STATEMENT(T)                       \
    template <>                                      \
    struct Stored<sql::T> {                          \
        static constexpr std::string_view name = #T; \
        static constexpr uint16_t revision = 1;      \
        template <typename S>                        \
        static auto refs(S&) {                       \
            return std::tuple<>{};                   \
        }                                            \
        using fields = Fields<>;                     \
    }
QVR_EMPTY_STATEMENT(BeginStatement);
QVR_EMPTY_STATEMENT(CancelStatement);
QVR_EMPTY_STATEMENT(CommitStatement);
#undef QVR_EMPTY_STATEMENT

template <>
struct Stored<sql::AnalyzeStatement> {
    static constexpr std::string_view name = "AnalyzeStatement";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto>;
    QVR_STATEMENT_BODY(AnalyzeStatement);
};

// The table before the index.
template <>
struct Stored<sql::AnalyzeStatement::Idx> {
    using fields = Fields<Field<AsIdent>, Field<AsIdent>>;
};

template <>
struct Stored<sql::InfoStatement> {
    static constexpr std::string_view name = "InfoStatement";
    static constexpr uint16_t revision = 5;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto>;
    // Revision 1 had no structure flag, revisions 2 and 3 numbered the variants apart and
    // revisions 1 to 4 had no VERSION: older ones are read by hand.
    QVR_STATEMENT_BODY(InfoStatement);
};

template <>
struct Stored<sql::InfoStatement::Tb> {
    using fields = Fields<Field<AsIdent>, Field<>, Field<>>;
};
template <>
struct Stored<sql::InfoStatement::User> {
    using fields = Fields<Field<AsIdent>, Field<>, Field<>>;
};
// The index before the table.
template <>
struct Stored<sql::InfoStatement::Index> {
    using fields = Fields<Field<AsIdent>, Field<AsIdent>, Field<>>;
};

template <>
struct Stored<sql::KillStatement> {
    static constexpr std::string_view name = "KillStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    QVR_STATEMENT_BODY(KillStatement);
};

template <>
struct Stored<sql::LiveStatement> {
    static constexpr std::string_view name = "LiveStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>>;
    QVR_STATEMENT_BODY(LiveStatement);
};

template <>
struct Stored<sql::OptionStatement> {
    static constexpr std::string_view name = "OptionStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<>>;
    QVR_STATEMENT_BODY(OptionStatement);
};

template <>
struct Stored<sql::ShowStatement> {
    static constexpr std::string_view name = "ShowStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
    QVR_STATEMENT_BODY(ShowStatement);
};

template <>
struct Stored<sql::ShowSince> {
    static constexpr std::string_view name = "ShowSince";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    QVR_STATEMENT_BODY(ShowSince);
};

template <>
struct Stored<sql::SleepStatement> {
    static constexpr std::string_view name = "SleepStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
    QVR_STATEMENT_BODY(SleepStatement);
};

// Plain strings, without the revision of an `Ident`.
template <>
struct Stored<sql::UseStatement> {
    static constexpr std::string_view name = "UseStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    QVR_STATEMENT_BODY(UseStatement);
};

// ---- Schema statements: REMOVE, REBUILD, ACCESS ------------------------------------------

template <>
struct Stored<sql::RemoveStatement> {
    static constexpr std::string_view name = "RemoveStatement";
    static constexpr uint16_t revision = 1;
    using alternatives =
        Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    QVR_STATEMENT_BODY(RemoveStatement);
};

// Each kind has its own revision: IF EXISTS came in revision 2, AND EXPUNGE in revision 3.
#define QVR_REMOVE_KIND(T, Rev, ...)                 \
    template <>                                      \
    struct Stored<sql::T> {                          \
        static constexpr std::string_view name = #T; \
        static constexpr uint16_t revision = Rev;    \
        using fields = Fields<__VA_ARGS__>;          \
    }
QVR_REMOVE_KIND(RemoveNamespaceStatement, 3, Field<AsIdent>, Field<Auto, 2>, Field<Auto, 3>);
QVR_REMOVE_KIND(RemoveDatabaseStatement, 3, Field<AsIdent>, Field<Auto, 2>, Field<Auto, 3>);
QVR_REMOVE_KIND(RemoveTableStatement, 3, Field<AsIdent>, Field<Auto, 2>, Field<Auto, 3>);
QVR_REMOVE_KIND(RemoveFunctionStatement, 2, Field<AsIdent>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveAnalyzerStatement, 2, Field<AsIdent>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveParamStatement, 2, Field<AsIdent>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveAccessStatement, 2, Field<AsIdent>, Field<>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveUserStatement, 2, Field<AsIdent>, Field<>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveEventStatement, 2, Field<AsIdent>, Field<AsIdent>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveIndexStatement, 2, Field<AsIdent>, Field<AsIdent>, Field<Auto, 2>);
QVR_REMOVE_KIND(RemoveFieldStatement, 2, Field<>, Field<AsIdent>, Field<Auto, 2>);
// The version is a plain string, without the revision of an `Ident`.
QVR_REMOVE_KIND(RemoveModelStatement, 2, Field<AsIdent>, Field<>, Field<Auto, 2>);
#undef QVR_REMOVE_KIND

template <>
struct Stored<sql::RebuildStatement> {
    static constexpr std::string_view name = "RebuildStatement";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto>;
    QVR_STATEMENT_BODY(RebuildStatement);
};

template <>
struct Stored<sql::RebuildIndexStatement> {
    static constexpr std::string_view name = "RebuildIndexStatement";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<AsIdent>, Field<>>;
};

template <>
struct Stored<sql::AccessStatement> {
    static constexpr std::string_view name = "AccessStatement";
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
    QVR_STATEMENT_BODY(AccessStatement);
};

template <>
struct Stored<sql::AccessStatementGrant> {
    static constexpr std::string_view name = "AccessStatementGrant";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<>, Field<>>;
};

template <>
struct Stored<sql::AccessStatementShow> {
    static constexpr std::string_view name = "AccessStatementShow";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<>, Field<OptionOf<AsIdent>>, Field<>>;
};

template <>
struct Stored<sql::AccessStatementRevoke> {
    static constexpr std::string_view name = "AccessStatementRevoke";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<>, Field<OptionOf<AsIdent>>, Field<>>;
};

template <>
struct Stored<sql::AccessStatementPurge> {
    static constexpr std::string_view name = "AccessStatementPurge";
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<AsIdent>, Field<>, Field<>, Field<>, Field<>>;
};

// ---- Data-manipulation statements -----------------------------------------------------------

// Revisions 1 to 3 stored the old ORDER BY where `order` now stands: read by hand.
template <>
struct Stored<sql::SelectStatement> {
    static constexpr std::string_view name = "SelectStatement";
    static constexpr uint16_t revision = 4;
    using fields = Fields<Field<>,   // expr
                          Field<>,   // omit
                          Field<>,   // only
                          Field<>,   // what
                          Field<>,   // with
                          Field<>,   // cond
                          Field<>,   // split
                          Field<>,   // group
                          Field<>,   // order
                          Field<>,   // limit
                          Field<>,   // start
                          Field<>,   // fetch
                          Field<>,   // version
                          Field<>,   // timeout
                          Field<>,   // parallel
                          Field<>,   // explain
                          Field<>>;  // tempfiles
    QVR_STATEMENT_BODY(SelectStatement);
};

template <>
struct Stored<sql::CreateStatement> {
    static constexpr std::string_view name = "CreateStatement";
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<Auto, 2>,   // only
                          Field<>,          // what
                          Field<>,          // data
                          Field<>,          // output
                          Field<>,          // timeout
                          Field<>,          // parallel
                          Field<Auto, 3>>;  // version
    QVR_STATEMENT_BODY(CreateStatement);
};

template <>
struct Stored<sql::UpdateStatement> {
    static constexpr std::string_view name = "UpdateStatement";
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<Auto, 2>,   // only
                          Field<>,          // what
                          Field<Auto, 3>,   // with
                          Field<>,          // data
                          Field<>,          // cond
                          Field<>,          // output
                          Field<>,          // timeout
                          Field<>,          // parallel
                          Field<Auto, 3>>;  // explain
    QVR_STATEMENT_BODY(UpdateStatement);
};

// The fields of UPDATE; its first revision already had `only`.
template <>
struct Stored<sql::UpsertStatement> {
    static constexpr std::string_view name = "UpsertStatement";
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<>,          // only
                          Field<>,          // what
                          Field<Auto, 2>,   // with
                          Field<>,          // data
                          Field<>,          // cond
                          Field<>,          // output
                          Field<>,          // timeout
                          Field<>,          // parallel
                          Field<Auto, 2>>;  // explain
    QVR_STATEMENT_BODY(UpsertStatement);
};

template <>
struct Stored<sql::DeleteStatement> {
    static constexpr std::string_view name = "DeleteStatement";
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<Auto, 2>,   // only
                          Field<>,          // what
                          Field<Auto, 3>,   // with
                          Field<>,          // cond
                          Field<>,          // output
                          Field<>,          // timeout
                          Field<>,          // parallel
                          Field<Auto, 3>>;  // explain
    QVR_STATEMENT_BODY(DeleteStatement);
};

template <>
struct Stored<sql::RelateStatement> {
    static constexpr std::string_view name = "RelateStatement";
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<Auto, 2>,  // only
                          Field<>,         // kind
                          Field<>,         // from
                          Field<>,         // with, a value
                          Field<>,         // uniq
                          Field<>,         // data
                          Field<>,         // output
                          Field<>,         // timeout
                          Field<>>;        // parallel
    QVR_STATEMENT_BODY(RelateStatement);
};

template <>
struct Stored<sql::InsertStatement> {
    static constexpr std::string_view name = "InsertStatement";
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<>,          // into
                          Field<>,          // data
                          Field<>,          // ignore
                          Field<>,          // update
                          Field<>,          // output
                          Field<>,          // timeout
                          Field<>,          // parallel
                          Field<Auto, 2>,   // relation
                          Field<Auto, 3>>;  // version
    QVR_STATEMENT_BODY(InsertStatement);
};

#undef QVR_STATEMENT_BODY

}  // namespace engine::revision
