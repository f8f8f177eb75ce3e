// The structured forms of queries and of every statement kind with the clauses only statements
// hold: INFO, LIVE, SHOW, ACCESS, REMOVE, REBUILD, ALTER and the data-manipulation statements.

#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/value/structured_form.hpp"

namespace engine::sql::structured {

namespace form {

// A query is a list of statements under two newtype layers.
template <>
struct Form<Query> {
    static Result<SD> write(const Query& q, bool hr) {
        SD statements = QVR_TRY(ListOf<Auto>::write(q.statements, hr));
        return SD::wrapper("$nimbraldb::private::sql::Query",
                           SD::wrapper("Statements", std::move(statements)));
    }
    static Status read(SD n, Query& q, bool hr) {
        // The Query wrapper, then the Statements one.
        for (int layer = 0; layer < 2; ++layer)
            if (auto* s = std::get_if<SD::Struct>(&n.v))
                if (auto* d = std::get_if<SD::Newtype>(&s->data); d && d->get()) {
                    SD inner = std::move(**d);
                    n = std::move(inner);
                }
        return ListOf<Auto>::read(std::move(n), q.statements, hr);
    }
};

template <>
struct Form<Statement>
    : Enum<"Statement", N<"Value">, N<"Analyze">, N<"Begin">, N<"Break">, N<"Continue">,
           N<"Cancel">, N<"Commit">, N<"Create">, N<"Define">, N<"Delete">, N<"Foreach">,
           N<"Ifelse">, N<"Info">, N<"Insert">, N<"Kill">, N<"Live">, N<"Option">, N<"Output">,
           N<"Relate">, N<"Remove">, N<"Select">, N<"Set">, N<"Show">, N<"Sleep">, N<"Update">,
           N<"Throw">, N<"Use">, N<"Rebuild">, N<"Upsert">, N<"Alter">, N<"Access">> {};

// ---- Shared by statements and definitions ----

template <>
struct Form<Base> : Enum<"Base", U<"Root">, U<"Ns">, U<"Db">, N1<"Sc", AsIdent>> {};

template <>
struct Form<Permission> : Enum<"Permission", U<"None">, U<"Full">, N1<"Specific">> {};

template <>
struct Form<Permissions>
    : Record<"Permissions", F<"select">, F<"create">, F<"update">, F<"delete">> {};

template <>
struct Form<ChangeFeed> : Record<"ChangeFeed", F<"expiry", BareDuration>, F<"store_diff">> {};

template <>
struct Form<Relation> : Record<"Relation", F<"from">, F<"to">, F<"enforced">> {};

template <>
struct Form<TableType> : Enum<"TableType", U<"Any">, U<"Normal">, N<"Relation">> {};

template <>
struct Form<AuthLimit> : Record<"AuthLimit", F<"level">, F<"role">> {};

template <>
struct Form<Subject> : Enum<"Subject", N1<"Record">, N1<"User", AsIdent>> {};

// ---- Data-manipulation statements ----

template <>
struct Form<SelectStatement>
    : Record<"SelectStatement", F<"expr">, F<"omit">, F<"only">, F<"what">, F<"with">, F<"cond">,
             F<"split">, F<"group">, F<"order">, F<"limit">, F<"start">, F<"fetch">, F<"version">,
             F<"timeout">, F<"parallel">, F<"explain">, F<"tempfiles">> {};

template <>
struct Form<CreateStatement> : Record<"CreateStatement", F<"only">, F<"what">, F<"data">,
                                      F<"output">, F<"timeout">, F<"parallel">, F<"version">> {};

template <>
struct Form<UpdateStatement>
    : Record<"UpdateStatement", F<"only">, F<"what">, F<"with">, F<"data">, F<"cond">, F<"output">,
             F<"timeout">, F<"parallel">, F<"explain">> {};

template <>
struct Form<UpsertStatement>
    : Record<"UpsertStatement", F<"only">, F<"what">, F<"with">, F<"data">, F<"cond">, F<"output">,
             F<"timeout">, F<"parallel">, F<"explain">> {};

template <>
struct Form<DeleteStatement> : Record<"DeleteStatement", F<"only">, F<"what">, F<"with">, F<"cond">,
                                      F<"output">, F<"timeout">, F<"parallel">, F<"explain">> {};

template <>
struct Form<RelateStatement>
    : Record<"RelateStatement", F<"only">, F<"kind">, F<"from">, F<"with">, F<"uniq">, F<"data">,
             F<"output">, F<"timeout">, F<"parallel">> {};

template <>
struct Form<InsertStatement>
    : Record<"InsertStatement", F<"into">, F<"data">, F<"ignore">, F<"update">, F<"output">,
             F<"timeout">, F<"parallel">, F<"relation">, F<"version">> {};

// ---- Control flow ----

template <>
struct Form<SetStatement> : Record<"SetStatement", F<"name">, F<"what">, F<"kind">> {};

template <>
struct Form<IfelseStatement> : Record<"IfelseStatement", F<"exprs">, F<"close">> {};

template <>
struct Form<ForeachStatement> : Record<"ForeachStatement", F<"param">, F<"range">, F<"block">> {};

template <>
struct Form<OutputStatement> : Record<"OutputStatement", F<"what">, F<"fetch">> {};

template <>
struct Form<ThrowStatement> : Record<"ThrowStatement", F<"error">> {};

template <>
struct Form<BreakStatement> : UnitStruct<"BreakStatement"> {};
template <>
struct Form<ContinueStatement> : UnitStruct<"ContinueStatement"> {};
template <>
struct Form<BeginStatement> : UnitStruct<"BeginStatement"> {};
template <>
struct Form<CancelStatement> : UnitStruct<"CancelStatement"> {};
template <>
struct Form<CommitStatement> : UnitStruct<"CommitStatement"> {};

template <>
struct Form<SleepStatement> : Record<"SleepStatement", F<"duration">> {};

template <>
struct Form<UseStatement> : Record<"UseStatement", F<"ns">, F<"db">> {};

template <>
struct Form<OptionStatement> : Record<"OptionStatement", F<"name", AsIdent>, F<"what">> {};

template <>
struct Form<KillStatement> : Record<"KillStatement", F<"id">> {};

template <>
struct Form<LiveStatement> : Record<"LiveStatement", F<"id">, F<"node">, F<"expr">, F<"what">,
                                    F<"cond">, F<"fetch">, F<"auth">, F<"session">> {};

template <>
struct Form<ShowSince> : Enum<"ShowSince", N1<"Timestamp">, N1<"Versionstamp">> {};

template <>
struct Form<ShowStatement> : Record<"ShowStatement", F<"table">, F<"since">, F<"limit">> {};

template <>
struct Form<InfoStatement>
    : Enum<"InfoStatement", N1<"Root">, N1<"Ns">, T<"Db", Auto, Auto>, T<"Tb", AsIdent, Auto, Auto>,
           T<"User", AsIdent, Auto, Auto>, T<"Index", AsIdent, AsIdent, Auto>> {};

template <>
struct Form<AnalyzeStatement> : Enum<"AnalyzeStatement", TN<"Idx", AsIdent, AsIdent>> {};

// ---- ACCESS ----

template <>
struct Form<AccessStatementGrant>
    : Record<"AccessStatementGrant", F<"ac", AsIdent>, F<"base">, F<"subject">> {};

template <>
struct Form<AccessStatementShow> : Record<"AccessStatementShow", F<"ac", AsIdent>, F<"base">,
                                          F<"gr", OptionOf<AsIdent>>, F<"cond">> {};

template <>
struct Form<AccessStatementRevoke> : Record<"AccessStatementRevoke", F<"ac", AsIdent>, F<"base">,
                                            F<"gr", OptionOf<AsIdent>>, F<"cond">> {};

template <>
struct Form<AccessStatementPurge> : Record<"AccessStatementPurge", F<"ac", AsIdent>, F<"base">,
                                           F<"expired">, F<"revoked">, F<"grace">> {};

template <>
struct Form<AccessStatement>
    : Enum<"AccessStatement", N<"Grant">, N<"Show">, N<"Revoke">, N<"Purge">> {};

// ---- REMOVE, REBUILD, ALTER ----

template <>
struct Form<RemoveStatement> : Enum<"RemoveStatement", N<"Namespace">, N<"Database">, N<"Function">,
                                    N<"Analyzer">, N<"Access">, N<"Param">, N<"Table">, N<"Event">,
                                    N<"Field">, N<"Index">, N<"User">, N<"Model">> {};

template <>
struct Form<RemoveNamespaceStatement>
    : Record<"RemoveNamespaceStatement", F<"name", AsIdent>, F<"if_exists">, F<"expunge">> {};
template <>
struct Form<RemoveDatabaseStatement>
    : Record<"RemoveDatabaseStatement", F<"name", AsIdent>, F<"if_exists">, F<"expunge">> {};
template <>
struct Form<RemoveFunctionStatement>
    : Record<"RemoveFunctionStatement", F<"name", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveAnalyzerStatement>
    : Record<"RemoveAnalyzerStatement", F<"name", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveAccessStatement>
    : Record<"RemoveAccessStatement", F<"name", AsIdent>, F<"base">, F<"if_exists">> {};
template <>
struct Form<RemoveParamStatement>
    : Record<"RemoveParamStatement", F<"name", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveTableStatement>
    : Record<"RemoveTableStatement", F<"name", AsIdent>, F<"if_exists">, F<"expunge">> {};
template <>
struct Form<RemoveEventStatement>
    : Record<"RemoveEventStatement", F<"name", AsIdent>, F<"what", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveFieldStatement>
    : Record<"RemoveFieldStatement", F<"name">, F<"what", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveIndexStatement>
    : Record<"RemoveIndexStatement", F<"name", AsIdent>, F<"what", AsIdent>, F<"if_exists">> {};
template <>
struct Form<RemoveUserStatement>
    : Record<"RemoveUserStatement", F<"name", AsIdent>, F<"base">, F<"if_exists">> {};
template <>
struct Form<RemoveModelStatement>
    : Record<"RemoveModelStatement", F<"name", AsIdent>, F<"version">, F<"if_exists">> {};

template <>
struct Form<RebuildIndexStatement>
    : Record<"RebuildIndexStatement", F<"name", AsIdent>, F<"what", AsIdent>, F<"if_exists">> {};

template <>
struct Form<RebuildStatement> : Enum<"RebuildStatement", N<"Index">> {};

template <>
struct Form<AlterTableStatement> : Record<"AlterTableStatement", F<"name", AsIdent>, F<"if_exists">,
                                          F<"drop">, F<"full">, F<"permissions">, F<"changefeed">,
                                          F<"comment", OptionOf<OptionOf<AsStrand>>>, F<"kind">> {};

template <>
struct Form<AlterStatement> : Enum<"AlterStatement", N<"Table">> {};

}  // namespace form

QVR_STRUCTURED_FORM(Query)
QVR_STRUCTURED_FORM(Statement)
QVR_STRUCTURED_FORM(Base)
QVR_STRUCTURED_FORM(Permission)
QVR_STRUCTURED_FORM(Permissions)
QVR_STRUCTURED_FORM(ChangeFeed)
QVR_STRUCTURED_FORM(Relation)
QVR_STRUCTURED_FORM(TableType)
QVR_STRUCTURED_FORM(AuthLimit)
QVR_STRUCTURED_FORM(Subject)
QVR_STRUCTURED_FORM(SelectStatement)
QVR_STRUCTURED_FORM(CreateStatement)
QVR_STRUCTURED_FORM(UpdateStatement)
QVR_STRUCTURED_FORM(UpsertStatement)
QVR_STRUCTURED_FORM(DeleteStatement)
QVR_STRUCTURED_FORM(RelateStatement)
QVR_STRUCTURED_FORM(InsertStatement)
QVR_STRUCTURED_FORM(SetStatement)
QVR_STRUCTURED_FORM(IfelseStatement)
QVR_STRUCTURED_FORM(ForeachStatement)
QVR_STRUCTURED_FORM(OutputStatement)
QVR_STRUCTURED_FORM(ThrowStatement)
QVR_STRUCTURED_FORM(BreakStatement)
QVR_STRUCTURED_FORM(ContinueStatement)
QVR_STRUCTURED_FORM(BeginStatement)
QVR_STRUCTURED_FORM(CancelStatement)
QVR_STRUCTURED_FORM(CommitStatement)
QVR_STRUCTURED_FORM(SleepStatement)
QVR_STRUCTURED_FORM(UseStatement)
QVR_STRUCTURED_FORM(OptionStatement)
QVR_STRUCTURED_FORM(KillStatement)
QVR_STRUCTURED_FORM(LiveStatement)
QVR_STRUCTURED_FORM(ShowSince)
QVR_STRUCTURED_FORM(ShowStatement)
QVR_STRUCTURED_FORM(InfoStatement)
QVR_STRUCTURED_FORM(AnalyzeStatement)
QVR_STRUCTURED_FORM(AccessStatementGrant)
QVR_STRUCTURED_FORM(AccessStatementShow)
QVR_STRUCTURED_FORM(AccessStatementRevoke)
QVR_STRUCTURED_FORM(AccessStatementPurge)
QVR_STRUCTURED_FORM(AccessStatement)
QVR_STRUCTURED_FORM(RemoveStatement)
QVR_STRUCTURED_FORM(RemoveNamespaceStatement)
QVR_STRUCTURED_FORM(RemoveDatabaseStatement)
QVR_STRUCTURED_FORM(RemoveFunctionStatement)
QVR_STRUCTURED_FORM(RemoveAnalyzerStatement)
QVR_STRUCTURED_FORM(RemoveAccessStatement)
QVR_STRUCTURED_FORM(RemoveParamStatement)
QVR_STRUCTURED_FORM(RemoveTableStatement)
QVR_STRUCTURED_FORM(RemoveEventStatement)
QVR_STRUCTURED_FORM(RemoveFieldStatement)
QVR_STRUCTURED_FORM(RemoveIndexStatement)
QVR_STRUCTURED_FORM(RemoveUserStatement)
QVR_STRUCTURED_FORM(RemoveModelStatement)
QVR_STRUCTURED_FORM(RebuildIndexStatement)
QVR_STRUCTURED_FORM(RebuildStatement)
QVR_STRUCTURED_FORM(AlterTableStatement)
QVR_STRUCTURED_FORM(AlterStatement)

}  // namespace engine::sql::structured
