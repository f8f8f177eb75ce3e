// DEFINE NAMESPACE, DATABASE, TABLE, FUNCTION and PARAM, their shared clauses, and ALTER TABLE.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;
using P = sql::Permission;

// Takes the statement type T out of a parsed DEFINE. If the text defines something else, the
// failure names the variant index found and a default-built T is returned, so the calling test
// goes on with empty fields instead of stopping. T must therefore be default constructible.
template <typename T>
T define_of(std::string_view text) {
    const auto d = one_of<sql::DefineStatement>(text);
    if (const auto* t = std::get_if<T>(&d.v)) return *t;
    ADD_FAILURE() << text << ": define variant " << d.v.index();
    return T{};
}

// Has no fallback like the one in define_of: std::get throws if the ALTER holds another
// alternative, which ends the calling test.
sql::AlterTableStatement alter_of(std::string_view text) {
    return std::get<sql::AlterTableStatement>(one_of<sql::AlterStatement>(text).v);
}

sql::Duration hours(uint64_t n) {
    return sql::Duration::from_secs(n * 3600);
}

// A permission with a WHERE condition is P::Specific, for which both this and is_full return
// false. A failed is_none therefore does not mean that access is full.
bool is_none(const P& p) {
    return std::holds_alternative<P::None>(p.v);
}
bool is_full(const P& p) {
    return std::holds_alternative<P::Full>(p.v);
}

struct ErrorCase {
    const char* text;
    const char* message;
};

// A mismatch does not end the loop, so one run shows each row that fails, labelled with its text.
// A text that parses after all yields "ok" from message_of, which matches no expected error and
// fails its row.
void expect_messages(std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ParserDefine, DispatchAndPrefix) {
    // The short words NS, DB and TB are compared with the long ones as whole trees, so nothing of
    // the spelling may be kept in the statement.
    EXPECT_TRUE(one_of<sql::DefineStatement>("DEFINE NS x") ==
                one_of<sql::DefineStatement>("DEFINE NAMESPACE x"));
    EXPECT_TRUE(one_of<sql::DefineStatement>("DEFINE DB x") ==
                one_of<sql::DefineStatement>("DEFINE DATABASE x"));
    EXPECT_TRUE(one_of<sql::DefineStatement>("define tb x") ==
                one_of<sql::DefineStatement>("DEFINE TABLE x"));

    const auto plain = define_of<sql::DefineNamespaceStatement>("DEFINE NAMESPACE test");
    EXPECT_EQ(plain.name, "test");
    EXPECT_FALSE(plain.id || plain.comment || plain.if_not_exists || plain.overwrite);
    // A keyword is accepted as a name, and it keeps its case as written.
    EXPECT_EQ(define_of<sql::DefineNamespaceStatement>("DEFINE NAMESPACE SELECT").name, "SELECT");

    const auto ine = define_of<sql::DefineTableStatement>("DEFINE TABLE IF NOT EXISTS t");
    EXPECT_TRUE(ine.if_not_exists);
    EXPECT_FALSE(ine.overwrite);
    const auto ow = define_of<sql::DefineTableStatement>("DEFINE TABLE OVERWRITE t");
    EXPECT_TRUE(ow.overwrite);
    EXPECT_FALSE(ow.if_not_exists);
    // After IF NOT EXISTS the next word is the name, even OVERWRITE; after OVERWRITE, IF is.
    EXPECT_EQ(define_of<sql::DefineTableStatement>("DEFINE TABLE IF NOT EXISTS OVERWRITE").name,
              "OVERWRITE");
    // OVERWRITE has been read, so IF becomes the table's name. NOT then begins no clause of the
    // table, and the error falls on it rather than on IF.
    EXPECT_EQ(message_of("DEFINE TABLE OVERWRITE IF NOT EXISTS t"),
              "Unexpected token `NOT`, expected Eof");

    // MODEL is a word the lexer knows and foo is not, which is why one is reported by its own name
    // and the other as an identifier. Both are refused at the same point.
    expect_messages({
        {"DEFINE", "Unexpected end of file, expected a define statement keyword"},
        {"DEFINE MODEL m", "Unexpected token `MODEL`, expected a define statement keyword"},
        {"DEFINE foo", "Unexpected token `an identifier`, expected a define statement keyword"},
        {"DEFINE TABLE IF EXISTS t", "Unexpected token `EXISTS`, expected NOT"},
        {"DEFINE TABLE IF NOT", "Unexpected end of file, expected EXISTS"},
        {"DEFINE DATABASE", "Unexpected end of file, expected an identifier"},
    });
    // error_of adds the position and a marked copy of the source line. Columns count from 1:
    // "DEFINE TABLE IF " is 16 characters long, so EXISTS starts at column 17 and gets one caret
    // for each of its six letters.
    EXPECT_EQ(error_of("DEFINE TABLE IF EXISTS t"),
              "Unexpected token `EXISTS`, expected NOT\n --> [1:17]\n  |\n1 | DEFINE TABLE IF "
              "EXISTS t\n  |                 ^^^^^^ \n");
}

TEST(ParserDefine, NamespaceAndDatabaseClauses) {
    // COMMENT appears on both sides of CHANGEFEED: clauses come in any order, and the last of a
    // repeated one wins.
    const auto db = define_of<sql::DefineDatabaseStatement>(
        "DEFINE DATABASE OVERWRITE db COMMENT 'x' CHANGEFEED 1h COMMENT 'y'");
    EXPECT_EQ(db.comment, "y");
    // Stops the test before the optional is dereferenced in the next two checks.
    ASSERT_TRUE(db.changefeed);
    EXPECT_EQ(db.changefeed->expiry, hours(1));
    EXPECT_FALSE(db.changefeed->store_diff);
    // store_diff is off by default, as checked above, and INCLUDE ORIGINAL is what turns it on.
    EXPECT_TRUE(
        define_of<sql::DefineDatabaseStatement>("DEFINE DB d CHANGEFEED 2h INCLUDE ORIGINAL")
            .changefeed->store_diff);
    // A namespace has no change feed: the clause is left to the statement list.
    EXPECT_EQ(message_of("DEFINE NAMESPACE ns CHANGEFEED 1h"),
              "Unexpected token `CHANGEFEED`, expected Eof");
    // INCLUDE commits the reader: once it is seen, ORIGINAL has to follow, and anything else is an
    // error rather than the end of the clause.
    expect_messages({
        {"DEFINE DB d CHANGEFEED 1h INCLUDE x",
         "Unexpected token `an identifier`, expected ORIGINAL"},
        {"DEFINE DB d CHANGEFEED x", "Unexpected token `an identifier`, expected a duration"},
        {"DEFINE NS n COMMENT 1", "Unexpected token `a number`, expected a strand"},
    });
}

TEST(ParserDefine, TableTypeFollowsTypeThenSchemafull) {
    struct Case {
        const char* text;
        // This is the position of the alternative within the variant, so reordering the
        // alternatives of TableType changes the numbers expected here.
        size_t kind;  // TableType variant: Any, Normal, Relation
        bool full;
    };
    // SCHEMAFULL without any TYPE makes the table Normal, but an explicit TYPE wins whether it
    // comes before or after. SCHEMAFULL SCHEMALESS ends as Normal and not full: the second word
    // clears the flag but leaves the kind that the first one implied. SCHEMALESS alone keeps the
    // default, Any.
    const Case cases[] = {
        {"DEFINE TABLE t", 0, false},
        {"DEFINE TABLE t SCHEMAFULL", 1, true},
        {"DEFINE TABLE t SCHEMAFUL", 1, true},
        {"DEFINE TABLE t SCHEMAFULL TYPE ANY", 0, true},
        {"DEFINE TABLE t TYPE ANY SCHEMAFULL", 0, true},
        {"DEFINE TABLE t SCHEMALESS", 0, false},
        {"DEFINE TABLE t SCHEMAFULL SCHEMALESS", 1, false},
        {"DEFINE TABLE t TYPE RELATION SCHEMAFULL", 2, true},
        {"DEFINE TABLE t TYPE NORMAL TYPE ANY", 0, false},
    };
    for (const Case& c : cases) {
        const auto t = define_of<sql::DefineTableStatement>(c.text);
        EXPECT_EQ(t.kind.v.index(), c.kind) << c.text;
        EXPECT_EQ(t.full, c.full) << c.text;
    }
}

TEST(ParserDefine, TableDefaultsAndClauses) {
    const auto plain = define_of<sql::DefineTableStatement>("DEFINE TABLE person");
    EXPECT_FALSE(plain.drop || plain.view || plain.changefeed || plain.comment || plain.id);
    // A table without a PERMISSIONS clause grants none of the four actions. Functions and params
    // default the other way, to full.
    for (const P* p : {&plain.permissions.select, &plain.permissions.create,
                       &plain.permissions.update, &plain.permissions.delete_})
        EXPECT_TRUE(is_none(*p));
    // Both cache stamps must equal a default-built Uuid, so parsing the same text twice can give
    // equal trees.
    EXPECT_TRUE(plain.cache_fields_ts == sql::Uuid{} && plain.cache_indexes_ts == sql::Uuid{});

    EXPECT_TRUE(define_of<sql::DefineTableStatement>("DEFINE TABLE t DROP DROP").drop);
    // The second COMMENT follows PERMISSIONS NONE, which shows that the permissions clause hands
    // control back to the table's clause loop.
    EXPECT_EQ(define_of<sql::DefineTableStatement>(
                  "DEFINE TABLE t COMMENT 'a' PERMISSIONS NONE COMMENT 'b'")
                  .comment,
              "b");
    // No comma or semicolon is missing from the table's own syntax here: the clause loop stops at
    // SELECT, and the leftover word is reported as text after the end of the query.
    EXPECT_EQ(message_of("DEFINE TABLE t SELECT"),
              "Unexpected token `SELECT`, expected the query to end");

    // Each side of a relation is a record kind with its own table list. The bar adds a table to
    // the list, so FROM holds one table and TO holds two.
    const auto rel = define_of<sql::DefineTableStatement>(
        "DEFINE TABLE likes TYPE RELATION FROM person TO post | comment ENFORCED");
    // r refers into rel, which is why the parsed statement is kept in a named variable that
    // outlives it.
    const auto& r = std::get<sql::Relation>(rel.kind.v);
    EXPECT_TRUE(r.enforced);
    EXPECT_EQ(std::get<sql::Kind::Record>(r.from->v).tables.size(), 1u);
    const auto& to = std::get<sql::Kind::Record>(r.to->v).tables;
    ASSERT_EQ(to.size(), 2u);
    EXPECT_EQ(to[1].name, "comment");
    // IN is another word for FROM, and a repeated side replaces the earlier one instead of adding
    // to it: only b is left.
    const auto again =
        define_of<sql::DefineTableStatement>("DEFINE TABLE e TYPE RELATION IN a IN b");
    EXPECT_EQ(
        std::get<sql::Kind::Record>(std::get<sql::Relation>(again.kind.v).from->v).tables[0].name,
        "b");
    const auto bare = define_of<sql::DefineTableStatement>("DEFINE TABLE e TYPE RELATION");
    const auto& b = std::get<sql::Relation>(bare.kind.v);
    // A bare RELATION leaves both sides unset, which is not the same as a record kind with an
    // empty table list.
    EXPECT_FALSE(b.from || b.to || b.enforced);
    // ENFORCED ends the relation type; a later IN is no clause of the table.
    EXPECT_EQ(message_of("DEFINE TABLE e TYPE RELATION ENFORCED IN a"),
              "Unexpected token `IN`, expected Eof");

    // Only a SELECT may follow AS, with or without parentheses. Once a parenthesis is open,
    // running out of text is reported as a missing delimiter.
    expect_messages({
        {"DEFINE TABLE t TYPE", "Unexpected end of file, expected `NORMAL`, `RELATION`, or `ANY`"},
        {"DEFINE TABLE t TYPE foo",
         "Unexpected token `an identifier`, expected `NORMAL`, `RELATION`, or `ANY`"},
        {"DEFINE TABLE v AS person", "Unexpected token `an identifier`, expected `SELECT`"},
        {"DEFINE TABLE v AS", "Unexpected end of file, expected `SELECT`"},
        {"DEFINE TABLE v AS (SELECT * FROM a", "Unexpected token `Eof` expected delimiter `)`"},
    });
}

TEST(ParserDefine, Views) {
    // The parentheses around the SELECT are not kept in the tree, so both spellings give equal
    // statements.
    EXPECT_TRUE(define_of<sql::DefineTableStatement>(
                    "DEFINE TABLE v AS SELECT count() FROM person GROUP ALL") ==
                define_of<sql::DefineTableStatement>(
                    "DEFINE TABLE v AS (SELECT count() FROM person GROUP ALL)"));
    // The view is copied out, since the statement it belongs to is a temporary that is gone at the
    // end of this line; a reference to it would dangle.
    const auto v =
        *define_of<sql::DefineTableStatement>("DEFINE TABLE v AS SELECT * FROM a, b WHERE x > 1")
             .view;
    ASSERT_EQ(v.what.items.size(), 2u);
    EXPECT_EQ(v.what.items[1].name, "b");
    EXPECT_TRUE(v.cond);
    // Without GROUP the member stays unset, so a view with no grouping can be told from one with
    // GROUP ALL.
    EXPECT_FALSE(v.group);
    // Grouping checks its idioms against the projection, as in SELECT.
    EXPECT_EQ(message_of("DEFINE TABLE v AS SELECT a FROM t GROUP BY b"),
              "Missing group idiom `b` in statement selection");
}

TEST(ParserDefine, Permissions) {
    const auto full = define_of<sql::DefineTableStatement>("DEFINE TABLE t PERMISSIONS FULL");
    EXPECT_TRUE(is_full(full.permissions.select) && is_full(full.permissions.delete_));

    // FOR changes only the actions it names. The other three keep the table default of none.
    const auto one =
        define_of<sql::DefineTableStatement>("DEFINE TABLE t PERMISSIONS FOR select FULL");
    EXPECT_TRUE(is_full(one.permissions.select));
    EXPECT_TRUE(is_none(one.permissions.create) && is_none(one.permissions.update) &&
                is_none(one.permissions.delete_));

    // One FOR may name several actions, and each of them receives the same condition.
    const auto shared = define_of<sql::DefineTableStatement>(
        "DEFINE TABLE t PERMISSIONS FOR select, create WHERE published = true");
    const auto* sel = std::get_if<P::Specific>(&shared.permissions.select.v);
    // The test has to stop here if select is not a condition, because sel is dereferenced below.
    ASSERT_NE(sel, nullptr);
    EXPECT_TRUE(shared.permissions.select == shared.permissions.create);
    EXPECT_TRUE(is_none(shared.permissions.update));
    // WHERE reads in field mode: `published` is a field of the record, not a table.
    EXPECT_EQ(sql::to_text(sel->cond), "published = true");

    // When two FOR clauses name the same action, the later one replaces the earlier, even if it
    // takes access away.
    const auto later = define_of<sql::DefineTableStatement>(
        "DEFINE TABLE t PERMISSIONS FOR select FULL FOR select NONE");
    EXPECT_TRUE(is_none(later.permissions.select));
    // The comma between two FOR clauses is optional and leaves no mark in the tree.
    EXPECT_TRUE(define_of<sql::DefineTableStatement>(
                    "DEFINE TABLE t PERMISSIONS FOR select FULL, FOR create NONE") ==
                define_of<sql::DefineTableStatement>(
                    "DEFINE TABLE t PERMISSIONS FOR select FULL FOR create NONE"));
    // message_of returns "ok" for a text that parses, so this line checks acceptance: the action
    // names match in upper case as well as lower.
    EXPECT_EQ(message_of("define table t permissions for SELECT where true"), "ok");

    // After "select," another action must follow, so FULL is refused at that place although it
    // would be valid without the comma. At table level WHERE needs a FOR in front of it, unlike in
    // a function's permissions.
    expect_messages({
        {"DEFINE TABLE t PERMISSIONS", "Unexpected end of file, expected 'NONE', 'FULL' or 'FOR'"},
        {"DEFINE TABLE t PERMISSIONS WHERE x",
         "Unexpected token `WHERE`, expected 'NONE', 'FULL' or 'FOR'"},
        {"DEFINE TABLE t PERMISSIONS FOR select, FULL",
         "Unexpected token `FULL`, expected 'SELECT', 'CREATE', 'UPDATE' or 'DELETE'"},
        {"DEFINE TABLE t PERMISSIONS FOR",
         "Unexpected end of file, expected 'SELECT', 'CREATE', 'UPDATE' or 'DELETE'"},
        {"DEFINE TABLE t PERMISSIONS FOR select",
         "Unexpected end of file, expected 'NONE', 'FULL', or 'WHERE'"},
        {"DEFINE TABLE t PERMISSIONS FOR select x",
         "Unexpected token `an identifier`, expected 'NONE', 'FULL', or 'WHERE'"},
    });
}

// A field's clause opens every action by default and has no delete action; the reader is
// driven directly here, apart from the statement around it.
TEST(ParserDefine, FieldPermissionDefaults) {
    // The text begins after the word PERMISSIONS, which this reader does not expect to see. The
    // argument true selects the rules for a field.
    auto field = [](std::string_view text) {
        Parser p(text);
        auto r = p.parse_permissions_clause(true);
        // Fatal gtest assertions need a function that returns void, and this lambda returns a
        // value. It therefore records the failure and falls back to default permissions below.
        EXPECT_TRUE(r.has_value()) << text;
        return r ? *r : sql::Permissions{};
    };
    const auto upd = field("FOR update NONE");
    EXPECT_TRUE(is_none(upd.update));
    EXPECT_TRUE(is_full(upd.select) && is_full(upd.create) && is_full(upd.delete_));
    // FOR delete is still read without an error, but for a field it changes nothing: delete_ stays
    // full along with the rest.
    const auto del = field("FOR delete NONE");
    EXPECT_TRUE(is_full(del.select) && is_full(del.update) && is_full(del.delete_));
    // The message lists three actions and leaves out DELETE, although the check above shows that
    // the word itself is accepted.
    Parser bad("FOR x FULL");
    EXPECT_EQ(bad.parse_permissions_clause(true).error().message(),
              "Unexpected token `an identifier`, expected 'SELECT', 'CREATE' or 'UPDATE'");
}

TEST(ParserDefine, Functions) {
    const auto hi =
        define_of<sql::DefineFunctionStatement>("DEFINE FUNCTION fn::greet() { RETURN 'hi'; }");
    // The fn:: prefix is syntax and is not stored; the name starts at the segment after it.
    EXPECT_EQ(hi.name, "greet");
    EXPECT_TRUE(hi.args.empty());
    EXPECT_FALSE(hi.returns || hi.comment);
    // With no PERMISSIONS clause a function is open to all, where a table would be closed.
    EXPECT_TRUE(is_full(hi.permissions));
    EXPECT_EQ(hi.block.entries.size(), 1u);

    // The comma after the last parameter is allowed and adds no third argument. Parameter names
    // are stored without their dollar sign, as the checks below show.
    const auto add = define_of<sql::DefineFunctionStatement>(
        "DEFINE FUNCTION fn::math::add($a: int, $b: int,) -> int { RETURN $a + $b; }");
    EXPECT_EQ(add.name, "math::add");
    ASSERT_EQ(add.args.size(), 2u);
    EXPECT_EQ(add.args[0].first, "a");
    EXPECT_EQ(add.args[1].first, "b");
    // The optional is tested first, so a missing return type fails the check without being
    // dereferenced.
    EXPECT_TRUE(add.returns && std::holds_alternative<sql::Kind::Int>(add.returns->v));
    // Keywords are accepted as path segments, and so is a space after the double colon; the stored
    // name has neither the prefix nor the space.
    EXPECT_EQ(
        define_of<sql::DefineFunctionStatement>("DEFINE FUNCTION fn:: select::from() {}").name,
        "select::from");

    EXPECT_TRUE(define_of<sql::DefineFunctionStatement>(
                    "DEFINE FUNCTION fn::f() {} PERMISSIONS NONE COMMENT 'x'") ==
                define_of<sql::DefineFunctionStatement>(
                    "DEFINE FUNCTION fn::f() {} COMMENT 'x' PERMISSIONS NONE"));

    // Each parameter needs a type, and the body must be a block in braces. A function has one
    // permission rather than one per action, so it takes NONE, FULL or WHERE directly and refuses
    // FOR.
    expect_messages({
        {"DEFINE FUNCTION fn::f($a) {}", "Unexpected token `)`, expected :"},
        {"DEFINE FUNCTION fn::f() RETURN 1", "Unexpected token `RETURN`, expected {"},
        {"DEFINE FUNCTION fn::f", "Unexpected end of file, expected ("},
        {"DEFINE FUNCTION fn.f() {}", "Unexpected token `.`, expected ::"},
        {"DEFINE FUNCTION f() {}", "Unexpected token `an identifier`, expected fn"},
        {"DEFINE FUNCTION fn::f(a: int) {}",
         "Unexpected token `an identifier`, expected a parameter"},
        {"DEFINE FUNCTION fn::f() {} PERMISSIONS FOR select FULL",
         "Unexpected token `FOR`, expected 'NONE', 'FULL', or 'WHERE'"},
    });
    // A missing comma between parameters points back at the opening parenthesis.
    EXPECT_EQ(error_of("DEFINE FUNCTION fn::f($a: int $b: int) {}"),
              "Unexpected token `a parameter` expected delimiter `)`\n --> [1:31]\n  |\n1 | DEFINE "
              "FUNCTION fn::f($a: int $b: int) {}\n  |                               ^^ \n --> "
              "[1:22]\n  |\n1 | "
              "DEFINE FUNCTION fn::f($a: int $b: int) {}\n  |                      ^ expected this "
              "delimiter to close\n");
}

TEST(ParserDefine, Params) {
    const auto p = define_of<sql::DefineParamStatement>("DEFINE PARAM $limit VALUE 'abc'");
    EXPECT_EQ(p.name, "limit");
    EXPECT_TRUE(p.value == sql::Value(sql::Strand("abc")));
    EXPECT_TRUE(is_full(p.permissions));
    // VALUE may be left out: the param then holds the none value, and the statement still parses.
    EXPECT_TRUE(define_of<sql::DefineParamStatement>("DEFINE PARAM $x").value.is_none());
    EXPECT_TRUE(define_of<sql::DefineParamStatement>("DEFINE PARAM $x VALUE 1 VALUE 2").value ==
                sql::Value(sql::Number(int64_t{2})));
    // VALUE comes last here after PERMISSIONS and COMMENT, so these clauses have no fixed order
    // either.
    const auto any = define_of<sql::DefineParamStatement>(
        "DEFINE PARAM $x PERMISSIONS FULL COMMENT 'c' VALUE [1, 2]");
    EXPECT_EQ(any.comment, "c");
    EXPECT_NE(any.value.get_if<sql::Array>(), nullptr);
    // The value reads in field mode: a bare word is a field idiom.
    EXPECT_NE(
        define_of<sql::DefineParamStatement>("DEFINE PARAM $x VALUE a").value.get_if<sql::Idiom>(),
        nullptr);
    EXPECT_EQ(message_of("DEFINE PARAM x VALUE 1"),
              "Unexpected token `an identifier`, expected a parameter");
}

TEST(ParserAlter, Clauses) {
    const auto plain = alter_of("ALTER TABLE person");
    EXPECT_EQ(plain.name, "person");
    // In an ALTER each setting is optional, and an unset one means that the text did not mention
    // it. This differs from DEFINE TABLE, where the same settings fall back to defaults.
    EXPECT_FALSE(plain.if_exists || plain.drop || plain.full || plain.permissions ||
                 plain.changefeed || plain.comment || plain.kind);
    EXPECT_TRUE(alter_of("ALTER TABLE IF EXISTS t").if_exists);

    // A bare DROP means true, and only the word false may follow it. The word true is not read as
    // part of the clause, so it is left over and refused.
    EXPECT_EQ(alter_of("ALTER TABLE t DROP").drop, true);
    EXPECT_EQ(alter_of("ALTER TABLE t DROP false").drop, false);
    EXPECT_EQ(message_of("ALTER TABLE t DROP true"), "Unexpected token `true`, expected Eof");

    // Comment and change feed are optionals within optionals. The outer one tells whether the
    // clause was written, and the inner one is empty for NONE. COMMENT NONE is therefore set on
    // the outside and empty inside, while leaving COMMENT out leaves the outer one unset.
    const auto removal = alter_of("ALTER TABLE t COMMENT NONE CHANGEFEED NONE");
    ASSERT_TRUE(removal.comment && removal.changefeed);
    EXPECT_FALSE(*removal.comment);
    EXPECT_FALSE(*removal.changefeed);
    const auto set = alter_of("ALTER TABLE t COMMENT 'x' CHANGEFEED 1h INCLUDE ORIGINAL");
    // Two dereferences, one for the clause being present and one for its value.
    EXPECT_EQ(**set.comment, "x");
    EXPECT_TRUE((*set.changefeed)->store_diff);

    const auto full = alter_of("ALTER TABLE t SCHEMAFULL");
    EXPECT_EQ(full.full, true);
    // SCHEMAFULL in an ALTER does not imply a table type, whereas in DEFINE TABLE it turns an
    // unstated type into Normal.
    EXPECT_FALSE(full.kind);
    EXPECT_EQ(alter_of("ALTER TABLE t SCHEMALESS").full, false);
    EXPECT_TRUE(std::holds_alternative<sql::TableType::Any>(
        alter_of("ALTER TABLE t TYPE NORMAL TYPE ANY").kind->v));
    EXPECT_TRUE(is_none(alter_of("ALTER TABLE t PERMISSIONS NONE").permissions->select));

    // The prefix is the reverse of the one in DEFINE: after IF comes EXISTS, so NOT is an error
    // here.
    expect_messages({
        {"ALTER FIELD x", "Unexpected token `FIELD`, expected a alter statement keyword"},
        {"ALTER", "Unexpected end of file, expected a alter statement keyword"},
        {"ALTER TABLE IF NOT EXISTS t", "Unexpected token `NOT`, expected EXISTS"},
        {"ALTER TABLE t TYPE", "Unexpected end of file, expected `NORMAL`, `RELATION`, or `ANY`"},
    });
}

TEST(ParserDefine, Analyzers) {
    using F = sql::Filter;
    const auto bare = define_of<sql::DefineAnalyzerStatement>("DEFINE ANALYZER a");
    // The two lists are optionals, so an analyzer without a TOKENIZERS or FILTERS clause is
    // distinct from one with an empty list, which the grammar refuses.
    EXPECT_FALSE(bare.function || bare.tokenizers || bare.filters || bare.comment);

    const auto az = define_of<sql::DefineAnalyzerStatement>(
        "DEFINE ANALYZER a FUNCTION fn::my::prep TOKENIZERS blank, class FILTERS lowercase, "
        "snowball(english), edgengram(2, 10), ngram(10, 2), mapper('m.txt')");
    // The function path is stored without its fn:: prefix, like the name in DEFINE FUNCTION.
    EXPECT_EQ(az.function, "my::prep");
    EXPECT_EQ(*az.tokenizers,
              (std::vector<sql::Tokenizer>{sql::Tokenizer::Blank, sql::Tokenizer::Class}));
    const auto& f = *az.filters;
    // Guards the indexed reads that follow, which go up to f[4].
    ASSERT_EQ(f.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<F::Lowercase>(f[0].v));
    EXPECT_EQ(std::get<F::Snowball>(f[1].v).language, sql::Language::English);
    EXPECT_EQ(std::get<F::EdgeNgram>(f[2].v).max, 10);
    // The bounds are kept as written, not ordered.
    EXPECT_EQ(std::get<F::Ngram>(f[3].v).min, 10);
    EXPECT_EQ(std::get<F::Mapper>(f[4].v).path, "m.txt");

    // A language is known by a two-letter code, a three-letter code or its full name, in any case;
    // the three spellings lead to one enum value.
    for (const char* lang : {"NO", "nor", "Norwegian"}) {
        const auto n = define_of<sql::DefineAnalyzerStatement>(
            std::string("DEFINE ANALYZER a FILTERS SNOWBALL(") + lang + ")");
        EXPECT_EQ(std::get<F::Snowball>(n.filters->at(0).v).language, sql::Language::Norwegian)
            << lang;
    }
    // A second TOKENIZERS clause replaces the first list: only camel remains, not blank and camel.
    EXPECT_EQ(*define_of<sql::DefineAnalyzerStatement>("DEFINE ANALYZER a TOKENIZERS blank "
                                                       "TOKENIZERS camel")
                   .tokenizers,
              std::vector<sql::Tokenizer>{sql::Tokenizer::Camel});

    expect_messages({
        {"DEFINE ANALYZER a FILTERS SNOWBALL(xx)",
         "Unexpected token `an identifier`, expected a language"},
        {"DEFINE ANALYZER a FILTERS ascii, 1", "Unexpected token `a number`, expected a filter"},
        {"DEFINE ANALYZER a FILTERS", "Unexpected end of file, expected a filter"},
        {"DEFINE ANALYZER a TOKENIZERS word",
         "Unexpected token `an identifier`, expected a tokenizer"},
        {"DEFINE ANALYZER a FILTERS NGRAM(-1, 3)", "Unexpected token `-`"},
        {"DEFINE ANALYZER a FILTERS NGRAM 1, 3", "Unexpected token `a number`, expected ("},
        {"DEFINE ANALYZER a FILTERS NGRAM(1 3)", "Unexpected token `a number`, expected ,"},
        {"DEFINE ANALYZER a FILTERS NGRAM(1, 3", "Unexpected token `Eof` expected delimiter `)`"},
        {"DEFINE ANALYZER a FUNCTION my::prep", "Unexpected token `an identifier`, expected fn"},
    });
    // The bounds are 16-bit numbers, so 70000 is past the limit of 65535.
    EXPECT_EQ(message_of("DEFINE ANALYZER a FILTERS NGRAM(70000, 3)"),
              "Invalid integer: number too large to fit in target type");
    EXPECT_EQ(message_of("DEFINE ANALYZER a FILTERS NGRAM(1.5, 3)"),
              "Unexpected character `.` starting float, only integers are allowed here");
}

TEST(ParserDefine, RenderedDefinitionsReadBackAsThemselves) {
    // These texts need not be in canonical form; what counts is that rendering and parsing again
    // gives the same tree. The list favours places where that could go wrong: names that need
    // escaping, an escaped quote, the string 'NONE' beside the keyword NONE, and definitions
    // nested in a block or a subquery.
    for (const char* text : {
             "DEFINE NAMESPACE IF NOT EXISTS n COMMENT 'c'",
             "DEFINE DATABASE OVERWRITE `my db` CHANGEFEED 1h INCLUDE ORIGINAL COMMENT 'it\\'s'",
             "DEFINE TABLE t",
             "DEFINE TABLE `select` DROP SCHEMAFULL COMMENT 'x' CHANGEFEED 2d",
             "DEFINE TABLE e TYPE RELATION IN person OUT post | `a-b` ENFORCED",
             "DEFINE TABLE e TYPE RELATION",
             "DEFINE TABLE v AS SELECT count() AS n, status FROM test, `x y` WHERE a > 1 GROUP BY "
             "status",
             "DEFINE TABLE t PERMISSIONS FOR select WHERE user = $auth.id, FOR create, update FULL",
             "DEFINE TABLE t PERMISSIONS FOR select, create, update, delete WHERE a",
             "DEFINE FUNCTION fn::a::`b-c`($x: int, $y: option<string>) -> int { RETURN $x; } "
             "COMMENT 'c' PERMISSIONS WHERE $auth",
             "DEFINE FUNCTION fn::select::from() { 1 }",
             "DEFINE PARAM $p VALUE { a: 1 } PERMISSIONS NONE",
             "DEFINE PARAM $p",
             "DEFINE ANALYZER OVERWRITE a FUNCTION fn::my::`pre-p` TOKENIZERS BLANK, PUNCT FILTERS "
             "ASCII, EDGENGRAM(1, 3), SNOWBALL(NO), MAPPER('x') COMMENT 'c'",
             "DEFINE ANALYZER a",
             "ALTER TABLE t",
             "ALTER TABLE IF EXISTS `t-1` DROP SCHEMAFULL TYPE RELATION FROM a COMMENT NONE "
             "CHANGEFEED NONE PERMISSIONS FULL",
             "ALTER TABLE t DROP false COMMENT 'NONE' CHANGEFEED 3h INCLUDE ORIGINAL",
             "IF true { DEFINE TABLE t SCHEMAFULL }",
             "SELECT * FROM (DEFINE PARAM $x VALUE 1)",
         })
        expect_round_trip(text);
}

// Generated trees: every combination of a table's settings renders to text that parses back
// to the same tree, and so does the ALTER that sets them.
TEST(ParserDefine, GeneratedTablesAndAltersRoundTrip) {
    // One value for each alternative of the table type. The relation fills both sides, and the
    // table "c d" needs escaping because of its space.
    const sql::TableType kinds[] = {
        sql::TableType{sql::TableType::Any{}},
        sql::TableType{sql::TableType::Normal{}},
        sql::TableType{sql::Relation{
            sql::Kind{sql::Kind::Record{{sql::Table{"a"}}}},
            sql::Kind{sql::Kind::Record{{sql::Table{"b"}, sql::Table{"c d"}}}}, true}},
    };
    // The second set mixes full, none and a condition, so the renderer has to write different
    // clauses for different actions.
    const sql::Permissions perms[] = {
        sql::Permissions{P{P::None{}}, P{P::None{}}, P{P::None{}}, P{P::None{}}},
        sql::Permissions{P{P::Full{}}, P{P::None{}}, P{P::Specific{sql::Value(true)}},
                         P{P::Full{}}},
    };
    const std::optional<sql::ChangeFeed> feeds[] = {
        std::nullopt, sql::ChangeFeed{sql::Duration::from_secs(90), true}};
    // The comment holds both kinds of quote, so whichever one the renderer puts around the string,
    // the text must still read back.
    const std::optional<std::string> comments[] = {std::nullopt, "it's \"quoted\""};
    // Renders a statement, parses the result and compares the trees. The size is checked twice:
    // first to report a bad parse along with its text, then to keep the element access from
    // running on a failed or empty result.
    auto reparse = [](const sql::Statement& s) {
        const std::string text = sql::to_text(s);
        auto r = parse_query(text);
        EXPECT_TRUE(r && r->size() == 1) << text;
        if (r && r->size() == 1) {
            EXPECT_TRUE((*r)[0] == s) << text;
        }
    };
    // Three kinds, two permission sets, two feeds, two comments and two flag values make 48
    // rounds, each of which checks one DEFINE and one ALTER.
    for (const auto& kind : kinds)
        for (const auto& perm : perms)
            for (const auto& feed : feeds)
                for (const auto& comment : comments)
                    for (const bool flag : {false, true}) {
                        sql::DefineTableStatement t;
                        // The flag also switches the name to a keyword, so half of the rounds need
                        // an escaped name.
                        t.name = flag ? "select" : "t";
                        t.drop = flag;
                        t.full = !flag;
                        t.kind = kind;
                        t.permissions = perm;
                        t.changefeed = feed;
                        t.comment = comment;
                        t.if_not_exists = flag;
                        // This is never true together with if_not_exists, which requires the flag.
                        // The grammar has no text for both at once, so such a tree could not read
                        // back.
                        t.overwrite = !flag && feed.has_value();
                        reparse(sql::Statement{sql::DefineStatement{t}});

                        sql::AlterTableStatement a;
                        a.name = t.name;
                        a.if_exists = flag;
                        a.drop = flag;
                        // Left unset when there is no feed, so the rounds cover all three states:
                        // unset, true and false.
                        if (feed) a.full = flag;
                        a.kind = kind;
                        if (flag) a.permissions = perm;
                        // The outer optional is set in both branches. Without a feed it holds an
                        // empty inner one, which stands for CHANGEFEED NONE rather than for a
                        // missing clause.
                        a.changefeed = feed ? std::optional(feed)
                                            : std::optional(std::optional<sql::ChangeFeed>());
                        // With the flag set and no comment, this assigns an empty inner optional,
                        // which is COMMENT NONE. With neither, the assignment is skipped and the
                        // clause stays absent, so the rounds cover a value, a removal and no
                        // mention.
                        if (comment || flag) a.comment = comment;
                        reparse(sql::Statement{sql::AlterStatement{a}});
                    }
}

}  // namespace
