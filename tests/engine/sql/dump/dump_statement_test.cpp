// Diagnostic dumps of every statement, clause and definition, of identities and access
// methods, compact and multi-line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/dump/dump_test_util.hpp"

namespace dump_statement_test {

using namespace engine::sql;
using dump_test::check;
using dump_test::compact;
using dump_test::multi;
using engine::dump::to_dump;

// A path of a single field. The dumps below show all its layers: path("a") comes out as
// Idiom([Field(Ident("a"))]).
Idiom path(std::string name) {
    return Idiom({Part(Part::Field{std::move(name)})});
}

// An owner at the root level, used for its nesting. Dumped inside an optional in the multi-line
// form, the name "root" stands four levels deep, at sixteen spaces, which tests how indentation
// adds up across records, tuples and lists.
Auth root_owner() {
    return Auth{Actor{Resource{"root", ResourceKind{ResourceKind::Actor{}}, Level{Level::Root{}}},
                      {Role::Owner}}};
}

// Every alternative of a statement union, default-built, dumps under its variant's name and
// holds a record of its own: no kind is left as a bare placeholder.
template <typename Union, size_t... I>
std::vector<std::string> each_alternative(std::index_sequence<I...>) {
    // The pack expands inside a braced list, so the dumps come out in the order in which the
    // variant declares its alternatives. The callers' tables of names rely on that order. Each
    // alternative must be default-constructible and convertible to the union, or this does not
    // compile.
    return {to_dump(Union(std::variant_alternative_t<I, typename Union::Variant>{}))...};
}
template <typename Union>
std::vector<std::string> each_alternative() {
    // The index sequence passed as an argument selects the overload above, which deduces its
    // indices from it. The count is taken from the variant itself, so a newly added alternative is
    // dumped without a change here, and the callers' size checks fail until they name it too.
    return each_alternative<Union>(
        std::make_index_sequence<std::variant_size_v<typename Union::Variant>>{});
}

// Goes through the alternatives of three unions, Statement, Entry and Subquery, and compares each
// dump with the text at the same position in a table. Only the start of a dump is compared, so a
// member added late in a record does not disturb this test, while a renamed or moved alternative
// does.
TEST(DumpStatement, EveryKindDumpsItsRecord) {
    const std::vector<std::string> statements = each_alternative<Statement>();
    // The order here is that of the alternatives in Statement, so a new kind needs its line at the
    // matching place; put elsewhere, it shifts the comparison of the lines after it. Some lines
    // hold the whole dump, as for Break or Kill, and others stop after the first members.
    const std::vector<std::string_view> heads = {
        "Value(None)",
        "Analyze(Idx(Ident(\"\"), Ident(\"\")))",
        "Begin(BeginStatement)",
        "Break(BreakStatement)",
        "Continue(ContinueStatement)",
        "Cancel(CancelStatement)",
        "Commit(CommitStatement)",
        "Create(CreateStatement { only: false,",
        "Define(Namespace(DefineNamespaceStatement { id: None,",
        "Delete(DeleteStatement { only: false,",
        "Foreach(ForeachStatement { param: Param(Ident(\"\")),",
        "Ifelse(IfelseStatement { exprs: [], close: None })",
        "Info(Root(false))",
        "Insert(InsertStatement { into: None, data: EmptyExpression,",
        "Kill(KillStatement { id: None })",
        "Live(LiveStatement { id: Uuid(00000000-0000-0000-0000-000000000000),",
        "Option(OptionStatement { name: Ident(\"\"), what: false })",
        "Output(OutputStatement { what: None, fetch: None })",
        "Relate(RelateStatement { only: false, kind: None,",
        "Remove(Namespace(RemoveNamespaceStatement {",
        "Select(SelectStatement {",
        "Set(SetStatement { name: \"\", what: None, kind: None })",
        "Show(ShowStatement { table: None, since: Timestamp(Datetime(1970-01-01T00:00:00Z)), "
        "limit: None })",
        "Sleep(SleepStatement {",
        "Update(UpdateStatement { only: false,",
        "Throw(ThrowStatement { error: None })",
        "Use(UseStatement { ns: None, db: None })",
        "Rebuild(Index(RebuildIndexStatement {",
        "Upsert(UpsertStatement { only: false,",
        "Alter(Table(AlterTableStatement {",
        "Access(Grant(AccessStatementGrant {",
    };
    // The loop below indexes both lists by the length of this table, so unequal lengths must end
    // the test here and not run past the end of the shorter one.
    ASSERT_EQ(statements.size(), heads.size());
    for (size_t i = 0; i < heads.size(); ++i) {
        EXPECT_TRUE(statements[i].starts_with(heads[i])) << statements[i];
        // Two dots are how a dump marks members it leaves out. None may appear here: the Define
        // alternative is default-built as a namespace and Access as a grant, so no record that
        // withholds a credential is reached.
        EXPECT_EQ(statements[i].find(".."), std::string::npos) << statements[i];
    }
    // Both pairs have the same type, a list of dumps with a list of names, which is what allows
    // one loop over the braced list. The two unions order their kinds differently: Output is tenth
    // in Entry but third in Subquery, so neither list can be derived from the other. Just the name
    // and its opening bracket are compared.
    for (const auto& [dumps, names] :
         {std::pair{each_alternative<Entry>(),
                    std::vector<std::string_view>{"Value", "Set", "Ifelse", "Select", "Create",
                                                  "Update", "Delete", "Relate", "Insert", "Output",
                                                  "Define", "Remove", "Throw", "Break", "Continue",
                                                  "Foreach", "Rebuild", "Upsert", "Alter"}},
          std::pair{each_alternative<Subquery>(),
                    std::vector<std::string_view>{"Value", "Ifelse", "Output", "Select", "Create",
                                                  "Update", "Delete", "Relate", "Insert", "Define",
                                                  "Remove", "Rebuild", "Upsert", "Alter"}}}) {
        ASSERT_EQ(dumps.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_TRUE(dumps[i].starts_with(std::string(names[i]) + "(")) << dumps[i];
    }
}

// Covers the fourteen kinds of definition, default-built. The kinds are listed in the order of the
// alternatives in DefineStatement, since the name at position i is held against the dump at
// position i.
TEST(DumpStatement, DefinitionsOfEveryKind) {
    const std::vector<std::string> defines = each_alternative<DefineStatement>();
    const std::vector<std::string_view> kinds = {
        "Namespace", "Database", "Function", "Analyzer", "Param",  "Table",  "Event",
        "Field",     "Index",    "User",     "Model",    "Access", "Config", "Api"};
    ASSERT_EQ(defines.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        // The record's name is built from the kind's name, so the two must agree in the dump:
        // "Table" gives "Table(DefineTableStatement {".
        const std::string head =
            std::string(kinds[i]) + "(Define" + std::string(kinds[i]) + "Statement {";
        EXPECT_TRUE(defines[i].starts_with(head)) << defines[i];
        // Only what holds a credential leaves members out.
        const bool withholds = kinds[i] == "User" || kinds[i] == "Access";
        // The comparison works in both directions: a User or Access dump without the mark fails
        // just as a Table dump with it does. Access has something to withhold even when
        // default-built, because its default method already holds a verifying key.
        EXPECT_EQ(defines[i].find(".. }") != std::string::npos, withholds) << defines[i];
    }
}

// Statements that steer a query or its session. Records with many members are filled in first; the
// small ones are written in place within the list.
TEST(DumpStatement, ControlAndSessionStatements) {
    ForeachStatement loop;
    loop.param = Param{"x"};
    loop.range = Value(Array{});
    loop.block = Block({Entry(BreakStatement{}), Entry(ContinueStatement{})});
    IfelseStatement branch;
    // One pair of condition and result and no closing branch, so exprs dumps as a list with one
    // tuple in it and close as None.
    branch.exprs = {{Value(true), Value(1)}};
    LiveStatement live;
    live.expr = Fields{{Field{Field::All{}}}, false};
    live.what = Value(Table{"person"});
    // A null value is still a value: session dumps as Some(Null), while auth, which was not set,
    // dumps as None. Both identifiers stay at their defaults and come out as all zeros.
    live.session = Value(Null{});
    // Each entry pairs a record with its expected text, on one line for compact and indented by
    // four spaces a level for multi. In the multi-line form each item ends with a comma, but an
    // empty list stays together as []. An optional that holds an empty list differs from an empty
    // optional: the output statement with Fetchs{} gives Some(Fetchs([])), and without it would
    // give None.
    check({
        compact(Statement(BeginStatement{}), "Begin(BeginStatement)"),
        multi(Statement(BeginStatement{}), "Begin(\n    BeginStatement,\n)"),
        compact(Statement(AnalyzeStatement{AnalyzeStatement::Idx{"person", "idx"}}),
                "Analyze(Idx(Ident(\"person\"), Ident(\"idx\")))"),
        compact(Block({Entry(BreakStatement{}), Entry(ContinueStatement{})}),
                "Block([Break(BreakStatement), Continue(ContinueStatement)])"),
        compact(Block(), "Block([])"),
        multi(Block(), "Block(\n    [],\n)"),
        compact(loop,
                "ForeachStatement { param: Param(Ident(\"x\")), range: Array(Array([])), block: "
                "Block([Break(BreakStatement), Continue(ContinueStatement)]) }"),
        compact(branch, "IfelseStatement { exprs: [(Bool(true), Number(Int(1)))], close: None }"),
        compact(SetStatement{"x", Value(1), std::nullopt},
                "SetStatement { name: \"x\", what: Number(Int(1)), kind: None }"),
        compact(UseStatement{"test", std::nullopt},
                "UseStatement { ns: Some(\"test\"), db: None }"),
        compact(OptionStatement{"IMPORT", true},
                "OptionStatement { name: Ident(\"IMPORT\"), what: true }"),
        compact(ThrowStatement{Value("boom")},
                "ThrowStatement { error: Strand(Strand(\"boom\")) }"),
        multi(KillStatement{Value(Null{})}, "KillStatement {\n    id: Null,\n}"),
        compact(OutputStatement{Value(1), Fetchs{}},
                "OutputStatement { what: Number(Int(1)), fetch: Some(Fetchs([])) }"),
        compact(live,
                "LiveStatement { id: Uuid(00000000-0000-0000-0000-000000000000), node: "
                "Uuid(00000000-0000-0000-0000-000000000000), expr: Fields([All], false), what: "
                "Table(Table(\"person\")), cond: None, fetch: None, auth: None, session: "
                "Some(Null) }"),
        compact(ShowStatement{Table{"t"}, ShowSince{ShowSince::Versionstamp{42}}, 10},
                "ShowStatement { table: Some(Table(\"t\")), since: Versionstamp(42), limit: "
                "Some(10) }"),
        compact(RebuildStatement{RebuildIndexStatement{"idx", "person", true}},
                "Index(RebuildIndexStatement { name: Ident(\"idx\"), what: Ident(\"person\"), "
                "if_exists: true })"),
    });
}

// The flag has no fixed place: it is alone in Root, first in Db, second in Tb, and last in User
// and Index. These dumps carry no member names, so the position is the only thing that tells a
// reader what a true or false belongs to, and each order is pinned here.
TEST(DumpStatement, InfoKeepsTheStructureFlagWhereEachVariantHoldsIt) {
    check({
        compact(InfoStatement{InfoStatement::Root{false}}, "Root(false)"),
        compact(InfoStatement{InfoStatement::Root{true}}, "Root(true)"),
        multi(InfoStatement{InfoStatement::Root{true}}, "Root(\n    true,\n)"),
        compact(InfoStatement{InfoStatement::Db{false, std::nullopt}}, "Db(false, None)"),
        compact(InfoStatement{InfoStatement::Tb{"person", false, std::nullopt}},
                "Tb(Ident(\"person\"), false, None)"),
        compact(InfoStatement{InfoStatement::User{"u", std::nullopt, true}},
                "User(Ident(\"u\"), None, true)"),
        compact(InfoStatement{InfoStatement::Index{"idx", "person", false}},
                "Index(Ident(\"idx\"), Ident(\"person\"), false)"),
    });
}

// Sets a few members on each writing statement and leaves the others alone, so the expected texts
// pin the defaults and the order of members as well as the values that were set.
TEST(DumpStatement, WritingStatementsAndTheirClauses) {
    CreateStatement create;
    create.what = Values{{Value(Table{"person"})}};
    InsertStatement insert;
    // The braces nest as rows, then the assignments in a row, then the pair of path and value. One
    // row with one assignment therefore dumps with two opening brackets: [[(Idiom(...),
    // Number(Int(1)))]].
    insert.data = Data{Data::ValuesExpression{{{{path("a"), Value(1)}}}}};
    insert.ignore = true;
    insert.relation = true;
    UpsertStatement upsert;
    // An output clause that asks for nothing is not the same as no clause: this one dumps as
    // Some(None), while the create statement, which has none, dumps as None.
    upsert.output = Output{Output::None{}};
    UpdateStatement update;
    update.data = Data{Data::SetExpression{{{path("a"), Operator{Operator::Equal{}}, Value(1)}}}};
    // Here the alternative and the record it holds share a name, so it appears twice:
    // Some(Fields(Fields([All], false))). The false belongs to the inner record and stands after
    // its list.
    update.output = Output{Fields{{Field{Field::All{}}}, false}};
    RelateStatement relate;
    relate.kind = Value(Table{"likes"});
    relate.uniq = true;
    DeleteStatement del;
    del.what = Values{{Value(Table{"t"})}};
    del.with = With{With::NoIndex{}};
    // EmptyExpression holds nothing and reads the same in both forms, whereas a ValuesExpression
    // without rows keeps its brackets. The last expected text is cut by source width and not at
    // its line ends, so one indentation can be split over two literals: nine spaces at the end of
    // one and eleven at the start of the next make the twenty in front of Field.
    check({
        compact(create,
                "CreateStatement { only: false, what: Values([Table(Table(\"person\"))]), data: "
                "None, output: None, timeout: None, parallel: false, version: None }"),
        compact(insert,
                "InsertStatement { into: None, data: ValuesExpression([[(Idiom([Field(Ident("
                "\"a\"))]), Number(Int(1)))]]), ignore: true, update: None, output: None, "
                "timeout: None, parallel: false, relation: true, version: None }"),
        compact(upsert,
                "UpsertStatement { only: false, what: Values([]), with: None, data: None, cond: "
                "None, output: Some(None), timeout: None, parallel: false, explain: None }"),
        compact(update,
                "UpdateStatement { only: false, what: Values([]), with: None, data: "
                "Some(SetExpression([(Idiom([Field(Ident(\"a\"))]), Equal, Number(Int(1)))])), "
                "cond: None, output: Some(Fields(Fields([All], false))), timeout: None, "
                "parallel: false, explain: None }"),
        compact(relate,
                "RelateStatement { only: false, kind: Table(Table(\"likes\")), from: None, with: "
                "None, uniq: true, data: None, output: None, timeout: None, parallel: false }"),
        compact(del,
                "DeleteStatement { only: false, what: Values([Table(Table(\"t\"))]), with: "
                "Some(NoIndex), cond: None, output: None, timeout: None, parallel: false, "
                "explain: None }"),
        compact(Data{Data::EmptyExpression{}}, "EmptyExpression"),
        multi(Data{Data::EmptyExpression{}}, "EmptyExpression"),
        compact(Data{Data::ValuesExpression{}}, "ValuesExpression([])"),
        compact(Data{Data::UnsetExpression{{path("a")}}},
                "UnsetExpression([Idiom([Field(Ident(\"a\"))])])"),
        compact(Data{Data::MergeExpression{Value(Null{})}}, "MergeExpression(Null)"),
        multi(Data{Data::SetExpression{{{path("a"), Operator{Operator::Inc{}}, Value(Null{})}}}},
              "SetExpression(\n    [\n        (\n            Idiom(\n                [\n         "
              "           Field(\n                        Ident(\n                            "
              "\"a\",\n                        ),\n                    ),\n                ],\n "
              "           ),\n            Inc,\n            Null,\n        ),\n    ],\n)"),
    });
}

// An alteration tells apart a property that is not mentioned from one that is set to nothing,
// which takes two levels of optional. The first case leaves the properties alone and shows None;
// the second sets most of them.
TEST(DumpStatement, AlterTablePermissionsAndTableKinds) {
    AlterTableStatement alter;
    alter.name = "person";
    alter.full = true;
    // Copied after the name and the full switch were set, so both cases share these two and differ
    // only in what is added below.
    AlterTableStatement all = alter;
    // The order is select, create, update, delete. A default-built Permission dumps as None, which
    // here is the permission's own value and not a missing optional, as the absence of Some around
    // Full shows.
    all.permissions = Permissions{Permission{Permission::Full{}}, Permission{}, Permission{},
                                  Permission{Permission::Specific{Value(true)}}};
    // An empty inner optional fills the outer one, and the dump reads Some(None). Assigning
    // std::nullopt instead would empty the outer level and give None, the text for a change feed
    // that is not mentioned.
    all.changefeed = std::optional<ChangeFeed>{};
    all.comment = std::optional<Strand>{"c"};
    // The alternative and its record are both called Relation, so the name is written twice in the
    // dump, first for the choice and then for the record with its two ends.
    all.kind = TableType{Relation{}};
    check({
        compact(Statement(AlterStatement{alter}),
                "Alter(Table(AlterTableStatement { name: Ident(\"person\"), if_exists: false, "
                "drop: None, full: Some(true), permissions: None, changefeed: None, comment: "
                "None, kind: None }))"),
        compact(all,
                "AlterTableStatement { name: Ident(\"person\"), if_exists: false, drop: None, "
                "full: Some(true), permissions: Some(Permissions { select: Full, create: None, "
                "update: None, delete: Specific(Bool(true)) }), changefeed: Some(None), "
                "comment: Some(Some(Strand(\"c\"))), kind: Some(Relation(Relation { from: None, "
                "to: None, enforced: false })) }"),
        compact(std::optional<std::optional<ChangeFeed>>(ChangeFeed{Duration{86400, 0}, false}),
                "Some(Some(ChangeFeed { expiry: 86400s, store_diff: false }))"),
        compact(TableType{TableType::Any{}}, "Any"),
        compact(TableType{TableType::Normal{}}, "Normal"),
        multi(Permission{Permission::Specific{Value(Null{})}}, "Specific(\n    Null,\n)"),
    });
}

// Covers grant, show, revoke and purge, along with both kinds of subject. The subject of a grant
// is a user by name or a record by its identifier; in the latter the table name is a plain quoted
// string, not wrapped in Ident.
TEST(DumpStatement, AccessStatements) {
    AccessStatementPurge purge;
    purge.ac = "api";
    // Only this switch is set, so a dump that mixed up expired and revoked would show. The grace
    // period stays at its default and is written as Duration(0ns): zero takes the smallest unit,
    // whereas the change feed above shows whole seconds as 86400s.
    purge.expired = true;
    check({
        compact(AccessStatement{AccessStatementGrant{"api", std::nullopt,
                                                     Subject{Subject::User{"admin"}}}},
                "Grant(AccessStatementGrant { ac: Ident(\"api\"), base: None, subject: "
                "User(Ident(\"admin\")) })"),
        compact(Subject{Subject::Record{Thing{"person", Id::number(1)}}},
                "Record(Thing { tb: \"person\", id: Number(1) })"),
        compact(AccessStatement{AccessStatementShow{"api", Base{Base::Db{}}, std::nullopt,
                                                    std::nullopt}},
                "Show(AccessStatementShow { ac: Ident(\"api\"), base: Some(Db), gr: None, cond: "
                "None })"),
        compact(AccessStatement{AccessStatementRevoke{"api", std::nullopt, "g1", std::nullopt}},
                "Revoke(AccessStatementRevoke { ac: Ident(\"api\"), base: None, gr: "
                "Some(Ident(\"g1\")), cond: None })"),
        compact(AccessStatement{purge},
                "Purge(AccessStatementPurge { ac: Ident(\"api\"), base: None, expired: true, "
                "revoked: false, grace: Duration(0ns) })"),
    });
}

// Levels grow by one name at a time: none for Root and No, one for Namespace, two for Database and
// three for Record. Those without a name are written as a bare word, without brackets. The same
// owner is dumped in both forms, so the two expected texts should be changed together.
TEST(DumpStatement, Identities) {
    // The role is optional in the limit, so a given one dumps as Some(Owner). The definitions
    // further down, whose limit is left at its default, show level No and role None.
    AuthLimit limit{Level{Level::Namespace{"ns"}}, Role::Owner};
    check({
        compact(std::optional<Auth>(root_owner()),
                "Some(Auth { actor: Actor { res: Resource(\"root\", Actor, Root), roles: [Owner] "
                "} })"),
        multi(std::optional<Auth>(root_owner()),
              "Some(\n    Auth {\n        actor: Actor {\n            res: Resource(\n        "
              "        \"root\",\n                Actor,\n                Root,\n            ),\n "
              "           roles: [\n                Owner,\n            ],\n        },\n    },\n)"),
        compact(limit, "AuthLimit { level: Namespace(\"ns\"), role: Some(Owner) }"),
        compact(Level{Level::Database{"ns", "db"}}, "Database(\"ns\", \"db\")"),
        compact(Level{Level::Record{"ns", "db", "person:1"}},
                "Record(\"ns\", \"db\", \"person:1\")"),
        compact(Level{Level::No{}}, "No"),
        compact(ResourceKind{ResourceKind::Config{ConfigKind::Api}}, "Config(Api)"),
        multi(ResourceKind{ResourceKind::Config{ConfigKind::GraphQL}}, "Config(\n    GraphQL,\n)"),
        compact(std::vector<Role>{Role::Viewer, Role::Editor}, "[Viewer, Editor]"),
    });
}

// Fills only some members of each definition, so that the expected texts also record the defaults.
// Some of these differ between kinds: a param or a function starts with full permissions, while a
// table starts with None for all four operations.
TEST(DumpStatement, DefinitionRecords) {
    DefineParamStatement param;
    param.name = "x";
    param.value = Value(1);
    DefineAnalyzerStatement analyzer;
    analyzer.name = "a";
    analyzer.tokenizers = std::vector<Tokenizer>{Tokenizer::Blank, Tokenizer::Class};
    // Three shapes of filter side by side: a bare word for Lowercase, two numbers for EdgeNgram,
    // and a nested choice for Snowball. The list is held in an optional, hence the Some around it,
    // while function, which was not set, shows None.
    analyzer.filters =
        std::vector<Filter>{Filter{Filter::Lowercase{}}, Filter{Filter::EdgeNgram{1, 3}},
                            Filter{Filter::Snowball{Language::English}}};
    DefineFunctionStatement function;
    // The argument list is dumped twice, by itself and inside its function, and reads the same
    // both times: pairs of a name and a kind, in the order given.
    function.args = {{"a", Kind(Kind::Int{})}, {"b", Kind(Kind::String{})}};
    DefineDatabaseStatement database;
    database.id = 3;
    database.name = "db";
    // Only the dimension is set; the other numbers in the expected text are defaults. An M-tree
    // defaults to F64 vectors and HNSW to F32, so the two expected texts cannot be aligned with
    // one another.
    MTreeParams mtree;
    mtree.dimension = 3;
    // This record only serves to hold the reference. Just that member is dumped below, which also
    // shows the optional around it.
    DefineFieldStatement field;
    field.reference = Reference{ReferenceDeleteStrategy{ReferenceDeleteStrategy::Cascade{}}};
    // The condition is not set and appears as Bool(true), so by default an event has a condition
    // that holds, not a missing one.
    DefineEventStatement event;
    event.name = "e";
    event.what = "t";
    event.then = Values{{Value(Null{})}};
    DefineTableStatement table;
    table.id = 7;
    // The two empty optionals at the end are the condition and the grouping, in that order. The
    // expected text shows them as cond: None and group: None within the view.
    table.view = View{Fields{{Field{Field::All{}}}, false}, Tables{{Table{"a"}, Table{"b"}}},
                      std::nullopt, std::nullopt};
    // The ml of the default HNSW parameters equals 1 / ln(m): with m at 12 that is 1 / 2.4849, or
    // about 0.4024, so a new default for m may call for a new ml. The scoring constant 1.2f must
    // print as 1.2; widened to a double before printing, it would read 1.2000000476837158.
    check({
        compact(param,
                "DefineParamStatement { name: Ident(\"x\"), value: Number(Int(1)), comment: None, "
                "permissions: Full, if_not_exists: false, overwrite: false }"),
        compact(analyzer,
                "DefineAnalyzerStatement { name: Ident(\"a\"), function: None, tokenizers: "
                "Some([Blank, Class]), filters: Some([Lowercase, EdgeNgram(1, 3), "
                "Snowball(English)]), comment: None, if_not_exists: false, overwrite: false }"),
        compact(Filter{Filter::Mapper{"m.txt"}}, "Mapper(\"m.txt\")"),
        compact(function.args, "[(Ident(\"a\"), Int), (Ident(\"b\"), String)]"),
        compact(function,
                "DefineFunctionStatement { name: Ident(\"\"), args: [(Ident(\"a\"), Int), "
                "(Ident(\"b\"), String)], block: Block([]), comment: None, permissions: Full, "
                "if_not_exists: false, overwrite: false, returns: None, auth_limit: AuthLimit { "
                "level: No, role: None } }"),
        compact(database,
                "DefineDatabaseStatement { id: Some(3), name: Ident(\"db\"), comment: None, "
                "changefeed: None, if_not_exists: false, overwrite: false }"),
        compact(Index{mtree},
                "MTree(MTreeParams { dimension: 3, distance: Euclidean, vector_type: F64, "
                "capacity: 40, doc_ids_order: 100, doc_ids_cache: 100, mtree_cache: 100 })"),
        compact(Index{Index::Uniq{}}, "Uniq"),
        compact(Scoring{Scoring::Bm{1.2f, 1.0f}}, "Bm { k1: 1.2, b: 1.0 }"),
        compact(Scoring{Scoring::Vs{}}, "Vs"),
        compact(HnswParams{},
                "HnswParams { dimension: 0, distance: Euclidean, vector_type: F32, m: 12, m0: "
                "24, ef_construction: 150, extend_candidates: false, keep_pruned_connections: "
                "false, ml: Float(0.40242960438184466) }"),
        compact(field.reference, "Some(Reference { on_delete: Cascade })"),
        compact(ReferenceDeleteStrategy{ReferenceDeleteStrategy::Custom{Value(Null{})}},
                "Custom(Null)"),
        compact(event,
                "DefineEventStatement { name: Ident(\"e\"), what: Ident(\"t\"), when: "
                "Bool(true), then: Values([Null]), comment: None, if_not_exists: false, "
                "overwrite: false, auth_limit: AuthLimit { level: No, role: None } }"),
        compact(table,
                "DefineTableStatement { id: Some(7), name: Ident(\"\"), drop: false, full: false, "
                "view: Some(View { expr: Fields([All], false), what: Tables([Table(\"a\"), "
                "Table(\"b\")]), cond: None, group: None }), permissions: Permissions { select: "
                "None, create: None, update: None, delete: None }, changefeed: None, comment: "
                "None, if_not_exists: false, kind: Any, overwrite: false, cache_fields_ts: "
                "00000000-0000-0000-0000-000000000000, cache_events_ts: "
                "00000000-0000-0000-0000-000000000000, cache_tables_ts: "
                "00000000-0000-0000-0000-000000000000, cache_indexes_ts: "
                "00000000-0000-0000-0000-000000000000 }"),
        compact(DefineModelStatement{"abc", "m", "1.0", std::nullopt,
                                     Permission{Permission::Full{}}, false, false},
                "DefineModelStatement { hash: \"abc\", name: Ident(\"m\"), version: \"1.0\", "
                "comment: None, permissions: Full, if_not_exists: false, overwrite: false }"),
    });
}

// Covers the configuration records and the endpoint definition. Tables and functions are listed
// differently: an included table is a record with a quoted name, an excluded function a bare
// Ident.
TEST(DumpStatement, ConfigurationsAndApiEndpoints) {
    // Tables are set to Auto and functions are left at their default, which dumps as None. The two
    // switches after the inner record are if_not_exists and overwrite, in that order.
    DefineConfigStatement graphql{
        ConfigInner{GraphQLConfig{TablesConfig{TablesConfig::Auto{}}, FunctionsConfig{}}}, false,
        false};
    // No middleware but a permission that is given, so the dump has None beside Some(Full). The
    // same record is checked by itself and inside ConfigInner, where only the name Api and a pair
    // of brackets are added around it.
    ApiConfig config{std::nullopt, Permission{Permission::Full{}}};
    DefineApiStatement api;
    api.path = Value("/x");
    // One action that serves two methods, not two actions: the list holds a single ApiAction whose
    // own list reads [Get, Post].
    api.actions = {ApiAction{{Method::Get, Method::Post}, Value(Null{}), std::nullopt}};
    check({
        compact(graphql,
                "DefineConfigStatement { inner: GraphQL(GraphQLConfig { tables: Auto, functions: "
                "None }), if_not_exists: false, overwrite: false }"),
        compact(TablesConfig{TablesConfig::Include{{TableConfig{"a"}, TableConfig{"b"}}}},
                "Include([TableConfig { name: \"a\" }, TableConfig { name: \"b\" }])"),
        compact(FunctionsConfig{FunctionsConfig::Exclude{{"f"}}}, "Exclude([Ident(\"f\")])"),
        compact(config, "ApiConfig { middleware: None, permissions: Some(Full) }"),
        compact(RequestMiddleware{{{"api::req::max_body", {}}}},
                "RequestMiddleware([(\"api::req::max_body\", [])])"),
        compact(api,
                "DefineApiStatement { if_not_exists: false, overwrite: false, path: "
                "Strand(Strand(\"/x\")), actions: [ApiAction { methods: [Get, Post], action: "
                "Null, config: None }], fallback: None, config: None }"),
        compact(ConfigInner{config},
                "Api(ApiConfig { middleware: None, permissions: Some(Full) })"),
    });
    // Only both ends of the multi-line text are compared. The start shows the name of the
    // alternative around the record with members at eight spaces; the end shows that each level
    // closes on a line of its own, the record with a comma and the outermost bracket without one.
    const std::string lines = to_dump(DefineStatement(api), true);
    EXPECT_TRUE(
        lines.starts_with("Api(\n    DefineApiStatement {\n        if_not_exists: false,\n"))
        << lines;
    EXPECT_TRUE(lines.ends_with("\n        config: None,\n    },\n)")) << lines;
}

// No dump of an access method shows a key, whatever holds it.
TEST(DumpStatement, AccessMethodsNeverShowTheirKeys) {
    // Puts a different key in each of the three places where a record access can hold one:
    // verifying, issuing and the bearer's own token. With separate texts, a failure tells which of
    // them leaked into the dump.
    DefineAccessStatement record;
    record.name = "acc";
    // Taken by reference, so the changes below land in the definition itself. It relies on a
    // default-built definition being a record access; with another default, std::get would throw
    // here.
    auto& access = std::get<RecordAccess>(record.kind.v);
    std::get<JwtAccessVerifyKey>(access.jwt.verify.v).key = "verify-secret";
    // Relies on the default access already having an issuer, since the arrow on an empty optional
    // is undefined behaviour.
    access.jwt.issue->key = "issue-secret";
    access.bearer = BearerAccess{
        BearerAccessType::Refresh, BearerAccessSubject::User,
        JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs256, "bearer-secret"}},
                  std::nullopt}};
    // A method that verifies through a key set holds an address and no key, so its dump is
    // complete and has no mark for omitted members. The durations are defaults: 2592000s is 30
    // days of 86400 seconds for the grant, and 3600s is one hour for the token.
    DefineAccessStatement jwks;
    jwks.kind = AccessType{
        JwtAccess{JwtAccessVerify{JwtAccessVerifyJwks{"https://example.com/jwks"}}, std::nullopt}};
    // Two dots stand where the key would be, so a reader can tell that a member was withheld. In
    // the multi-line form they take a line of their own and, unlike a member, end without a comma.
    check({
        compact(JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs512, "k"}},
                "Key(JwtAccessVerifyKey { alg: Hs512, .. })"),
        multi(JwtAccessVerifyKey{Algorithm::Hs256, "k"},
              "JwtAccessVerifyKey {\n    alg: Hs256,\n    ..\n}"),
        compact(AccessDuration{}, "AccessDuration { grant: None, token: None, session: None }"),
        compact(jwks,
                "DefineAccessStatement { name: Ident(\"\"), base: Root, kind: Jwt(JwtAccess { "
                "verify: Jwks(JwtAccessVerifyJwks { url: \"https://example.com/jwks\" }), issue: "
                "None }), authenticate: None, duration: AccessDuration { grant: "
                "Some(Duration(2592000s)), token: Some(Duration(3600s)), session: None }, "
                "comment: None, if_not_exists: false, overwrite: false }"),
        compact(access.bearer,
                "Some(BearerAccess { kind: Refresh, subject: User, jwt: JwtAccess { verify: "
                "Key(JwtAccessVerifyKey { alg: Hs256, .. }), issue: None } })"),
    });
    // Both forms are searched, as a key could slip into either one.
    for (const bool alternate : {false, true}) {
        const std::string text = to_dump(Statement(DefineStatement(record)), alternate);
        // Makes sure the issuing part was dumped at all; without this check, a dump that dropped
        // the part entirely would also pass the search for keys.
        EXPECT_NE(text.find("JwtAccessIssue"), std::string::npos) << text;
        for (std::string_view key : {"verify-secret", "issue-secret", "bearer-secret"})
            EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
}

// The capabilities: four switches and twelve allow and deny sets.
TEST(DumpStatement, CapabilitySets) {
    Capabilities open;
    // The calls change the object in place: their result is not kept, yet the dump of open below
    // shows each change. One function target has a second part and one has not, which dumps as
    // Some("len") and None. Denying an empty set gives Some({}), which is kept apart from the
    // default None. Of the experimental names, record_references is recognised and dumps as the
    // bare word RecordReferences, while other is not and stays a quoted string.
    open.with_guest_access(true)
        .with_live_query_notifications(false)
        .allow_funcs(
            FuncTargets::some({FuncTarget{"math", std::nullopt}, FuncTarget{"string", "len"}}))
        .deny_funcs(FuncTargets::some({}))
        .allow_experimental(Targets::some({"record_references", "other"}))
        .deny_experimental(Targets::every());
    check({
        // All sixteen members; those the engine has no switch for show how it runs.
        compact(Capabilities{},
                "Capabilities { scripting: false, guest_access: false, "
                "live_query_notifications: true, insecure_storable_closures: false, "
                "allow_funcs: All, deny_funcs: None, allow_net: None, deny_net: None, "
                "allow_rpc: All, deny_rpc: None, allow_http: All, deny_http: None, "
                "allow_experimental: None, deny_experimental: None, "
                "allow_arbitrary_query: All, deny_arbitrary_query: None }"),
        compact(open,
                "Capabilities { scripting: false, guest_access: true, "
                "live_query_notifications: false, insecure_storable_closures: false, "
                "allow_funcs: Some({FuncTarget(\"math\", None), FuncTarget(\"string\", "
                "Some(\"len\"))}), deny_funcs: Some({}), allow_net: None, deny_net: None, "
                "allow_rpc: All, deny_rpc: None, allow_http: All, deny_http: None, "
                "allow_experimental: Some({RecordReferences, \"other\"}), "
                "deny_experimental: All, allow_arbitrary_query: All, deny_arbitrary_query: None }"),
    });
    // The multi-line form of a set breaks twice: the brace stands one level below Some, at eight
    // spaces, and the entries one further, at twelve. Only this stretch is searched for, so other
    // capabilities can change without touching the check.
    const std::string lines = to_dump(open, true);
    EXPECT_NE(lines.find("    allow_experimental: Some(\n        {\n            RecordReferences,\n"
                         "            \"other\",\n        },\n    ),\n"),
              std::string::npos)
        << lines;
}

}  // namespace dump_statement_test
