// DEFINE EVENT and DEFINE FIELD: defaults, clause order and repetition, field-mode clause
// values, references behind their capability, and rendered text that reads back.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;
using P = sql::Permission;
using R = sql::ReferenceDeleteStrategy;

// Starts from the shared settings and turns on only the references capability. Tests that expect
// REFERENCE to be refused use the defaults.
ParserSettings with_references() {
    ParserSettings s = settings();
    s.record_references_enabled = true;
    return s;
}

// Checks the type as well as the text, because a table of the same name could render alike and
// only the Idiom shows that the word was read as a field. The comparison is with rendered text, so
// a name that needs escaping would have to be passed with its backticks.
bool is_field(const sql::Value& v, std::string_view name) {
    const auto* i = v.get_if<sql::Idiom>();
    return i != nullptr && sql::to_text(v) == name;
}

// ---- DEFINE EVENT ---------------------------------------------------------------------------

TEST(ParserDefineEvent, DefaultsAndClauses) {
    // An event without WHEN still has a condition, the constant true, so readers of the tree need
    // no case for a missing one. The THEN list is simply empty.
    const auto plain = define_of<sql::DefineEventStatement>("DEFINE EVENT e ON user");
    EXPECT_EQ(plain.name, "e");
    EXPECT_EQ(plain.what, "user");
    EXPECT_TRUE(plain.when == sql::Value(true));
    EXPECT_TRUE(plain.then.items.empty());
    EXPECT_FALSE(plain.comment || plain.if_not_exists || plain.overwrite);
    EXPECT_TRUE(plain.auth_limit == sql::AuthLimit{});
    // The word TABLE is optional and leaves no trace; comparing whole statements proves that no
    // member records it.
    EXPECT_TRUE(define_of<sql::DefineEventStatement>("DEFINE EVENT e ON TABLE user") == plain);

    // Commas separate independent actions, each stored as its own item.
    const auto list = define_of<sql::DefineEventStatement>("DEFINE EVENT e ON t THEN a, b, c");
    ASSERT_EQ(list.then.items.size(), 3u);
    EXPECT_TRUE(is_field(list.then.items[0], "a") && is_field(list.then.items[1], "b") &&
                is_field(list.then.items[2], "c"));
    // A repeated clause replaces the earlier one. For THEN that means the whole list: `THEN a, b
    // THEN c` leaves one item, not three.
    const auto last = define_of<sql::DefineEventStatement>(
        "DEFINE EVENT e ON t THEN a, b THEN c WHEN x WHEN y COMMENT 'p' COMMENT 'q'");
    ASSERT_EQ(last.then.items.size(), 1u);
    EXPECT_TRUE(is_field(last.then.items[0], "c"));
    EXPECT_TRUE(is_field(last.when, "y"));
    EXPECT_EQ(last.comment, "q");

    // The condition is a whole expression, and its bare words are fields of the record.
    const auto cond = define_of<sql::DefineEventStatement>(
        "DEFINE EVENT e ON t WHEN $event = 'CREATE' AND status THEN 1");
    EXPECT_EQ(sql::to_text(cond.when), "$event = 'CREATE' AND status");
    // The AND expression is held as one boxed node.
    const auto* expr = cond.when.get_if<sql::Box<sql::Expression>>();
    ASSERT_NE(expr, nullptr);
}

// The rendering has a fixed order, WHEN, THEN, COMMENT, whatever the source order, and writes
// `WHEN true` even when no condition was given. A comment that contains a single quote comes out
// in double quotes. Inside a block, the definition gains a semicolon.
TEST(ParserDefineEvent, CanonicalText) {
    expect_canonical({
        {"DEFINE EVENT e ON user", "DEFINE EVENT e ON user WHEN true"},
        {"define event if not exists e on table user when $event = 'CREATE' then (CREATE log "
         "SET a = $after.a), 2 comment 'c'",
         "DEFINE EVENT IF NOT EXISTS e ON user WHEN $event = 'CREATE' THEN (CREATE log SET a = "
         "$after.a), 2 COMMENT 'c'"},
        {"DEFINE EVENT OVERWRITE `a-b` ON `select` THEN a THEN b WHEN x WHEN y",
         "DEFINE EVENT OVERWRITE `a-b` ON `select` WHEN y THEN b"},
        {"DEFINE EVENT e ON t COMMENT 'it\\'s' THEN { LET $x = 1; RETURN $x; }",
         "DEFINE EVENT e ON t WHEN true THEN {\nLET $x = 1;\nRETURN $x;\n} COMMENT \"it's\""},
        // The THEN list ends before a word that is no clause; that word ends the statement.
        {"DEFINE EVENT e ON t THEN 1, 2; SELECT * FROM t",
         "DEFINE EVENT e ON t WHEN true THEN 1, 2; SELECT * FROM t"},
        {"IF true { DEFINE EVENT e ON t THEN 1 }",
         "IF true { DEFINE EVENT e ON t WHEN true THEN 1; }"},
        {"SELECT * FROM (DEFINE FIELD f ON t VALUE a)",
         "SELECT * FROM (DEFINE FIELD f ON t VALUE a PERMISSIONS FULL)"},
    });
}

// A comma in the THEN list demands another expression, so a trailing one is an error. COMMENT
// takes a string literal only, not an expression.
TEST(ParserDefineEvent, Errors) {
    expect_messages({
        {"DEFINE EVENT", "Unexpected end of file, expected an identifier"},
        {"DEFINE EVENT e person", "Unexpected token `an identifier`, expected ON"},
        {"DEFINE EVENT e ON", "Unexpected end of file, expected an identifier"},
        {"DEFINE EVENT IF e ON t", "Unexpected token `an identifier`, expected NOT"},
        {"DEFINE EVENT IF NOT e ON t", "Unexpected token `an identifier`, expected EXISTS"},
        {"DEFINE EVENT e ON t COMMENT 1", "Unexpected token `a number`, expected a strand"},
        {"DEFINE EVENT e ON t THEN 1 SELECT",
         "Unexpected token `SELECT`, expected the query to end"},
        {"DEFINE EVENT e ON t WHEN", "Unexpected end of file, expected an expression"},
        {"DEFINE EVENT e ON t THEN a,", "Unexpected end of file, expected an expression"},
    });
}

// ---- DEFINE FIELD ---------------------------------------------------------------------------

TEST(ParserDefineField, Defaults) {
    // Optional members stay unset and flags stay false, but permissions have a real default: a
    // field with no PERMISSIONS clause is open.
    const auto plain = define_of<sql::DefineFieldStatement>("DEFINE FIELD name ON user");
    EXPECT_EQ(sql::to_text(plain.name), "name");
    EXPECT_EQ(plain.what, "user");
    EXPECT_FALSE(plain.flex || plain.kind || plain.readonly || plain.value || plain.assert ||
                 plain.default_ || plain.comment || plain.if_not_exists || plain.overwrite ||
                 plain.reference || plain.default_always);
    // The delete permission is checked too, although the rendered text of a field has no action
    // for it.
    for (const P* p : {&plain.permissions.select, &plain.permissions.create,
                       &plain.permissions.update, &plain.permissions.delete_})
        EXPECT_TRUE(std::holds_alternative<P::Full>(p->v));
    EXPECT_TRUE(plain.auth_limit == sql::AuthLimit{});
    // As with events, TABLE before the name changes nothing in the tree.
    EXPECT_TRUE(define_of<sql::DefineFieldStatement>("DEFINE FIELD name ON TABLE user") == plain);
    EXPECT_TRUE(
        define_of<sql::DefineFieldStatement>("DEFINE FIELD IF NOT EXISTS f ON t").if_not_exists);
    EXPECT_TRUE(define_of<sql::DefineFieldStatement>("DEFINE FIELD OVERWRITE f ON t").overwrite);
}

TEST(ParserDefineField, ClausesRepeatAndFlagsStay) {
    // Values follow the last clause while flags only turn on. `DEFAULT ALWAYS 3 DEFAULT 4`
    // therefore ends with the value 4 and default_always still true, and FLEX and READONLY hold
    // whatever follows them.
    const auto f = define_of<sql::DefineFieldStatement>(
        "DEFINE FIELD f ON t VALUE 1 VALUE 2 DEFAULT ALWAYS 3 DEFAULT 4 ASSERT a ASSERT b "
        "TYPE int TYPE string FLEX READONLY COMMENT 'x' COMMENT 'y' PERMISSIONS NONE "
        "PERMISSIONS FOR select WHERE a");
    EXPECT_TRUE(f.value == sql::Value(sql::Number(int64_t{2})));
    EXPECT_TRUE(f.default_ == sql::Value(sql::Number(int64_t{4})));
    EXPECT_TRUE(f.default_always);
    EXPECT_TRUE(f.assert&& is_field(*f.assert, "b"));
    EXPECT_TRUE(f.kind && std::holds_alternative<sql::Kind::String>(f.kind->v));
    EXPECT_TRUE(f.flex && f.readonly);
    EXPECT_EQ(f.comment, "y");
    // The later clause replaces the whole set: actions it does not name are open again.
    EXPECT_TRUE(std::holds_alternative<P::Specific>(f.permissions.select.v));
    EXPECT_TRUE(std::holds_alternative<P::Full>(f.permissions.create.v));
    EXPECT_TRUE(std::holds_alternative<P::Full>(f.permissions.update.v));

    // The counterpart of the case above: DEFAULT alone must not set the ALWAYS flag.
    const auto plain_default =
        define_of<sql::DefineFieldStatement>("DEFINE FIELD f ON t DEFAULT 1");
    EXPECT_TRUE(plain_default.default_ && !plain_default.default_always);
    // Clause values read in field mode: a bare word is the record's field.
    const auto v = define_of<sql::DefineFieldStatement>("DEFINE FIELD f ON t VALUE name");
    EXPECT_TRUE(v.value && is_field(*v.value, "name"));
    // ... and the mode around the definition comes back after it: `b` is still a table.
    const auto sel = one_of<sql::SelectStatement>("SELECT * FROM (DEFINE FIELD f ON t VALUE a), b");
    ASSERT_EQ(sel.what.items.size(), 2u);
    EXPECT_NE(sel.what.items[1].get_if<sql::Table>(), nullptr);
}

TEST(ParserDefineField, References) {
    // strategy is the index of the alternative inside the on_delete variant, so reordering the
    // alternatives of the strategy type means renumbering this table.
    struct Case {
        const char* text;
        size_t strategy;  // Reject, Ignore, Cascade, Unset, Custom
    };
    // REFERENCE without ON DELETE gives Ignore, the same as writing IGNORE. In the last row the
    // second clause wins, so UNSET (3) replaces REJECT (0).
    const Case cases[] = {
        {"DEFINE FIELD f ON t REFERENCE", 1},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE REJECT", 0},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE IGNORE", 1},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE CASCADE", 2},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE UNSET", 3},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE THEN x", 4},
        {"DEFINE FIELD f ON t REFERENCE ON DELETE REJECT REFERENCE ON DELETE UNSET", 3},
    };
    for (const Case& c : cases) {
        const auto f = define_of<sql::DefineFieldStatement>(c.text, with_references());
        // A failure here ends the test before the unset reference is read. The text is streamed
        // because the rows share these lines and the message would not otherwise show which one
        // failed.
        ASSERT_TRUE(f.reference) << c.text;
        EXPECT_EQ(f.reference->on_delete.v.index(), c.strategy) << c.text;
    }
    const auto custom = define_of<sql::DefineFieldStatement>(
        "DEFINE FIELD f ON t REFERENCE ON DELETE THEN x", with_references());
    // The index above tells only that the strategy is Custom; this checks that its expression was
    // kept and read in field mode.
    EXPECT_TRUE(is_field(std::get<R::Custom>(custom.reference->on_delete.v).value, "x"));

    // Without the capability the clause fails, however sound the rest is.
    EXPECT_EQ(error_of("DEFINE FIELD f ON t TYPE int REFERENCE ON DELETE CASCADE"),
              "Experimental capability `record_references` is not enabled\n --> [1:30]\n  |\n1 | "
              "DEFINE FIELD f ON t TYPE int REFERENCE ON DELETE CASCADE\n  |                    "
              "          ^^^^^^^^^ Use of `REFERENCE` keyword is still experimental\n");
    // These texts need the capability, as without it they would all stop at the REFERENCE keyword
    // and not reach the errors listed.
    expect_messages(
        {
            {"DEFINE FIELD f ON t REFERENCE ON UPDATE",
             "Unexpected token `UPDATE`, expected DELETE"},
            {"DEFINE FIELD f ON t REFERENCE ON", "Unexpected end of file, expected DELETE"},
            {"DEFINE FIELD f ON t REFERENCE ON DELETE",
             "Unexpected end of file, expected `REJECT`, `CASCASE`, `IGNORE`, `UNSET` or `THEN`"},
            {"DEFINE FIELD f ON t REFERENCE ON DELETE x",
             "Unexpected token `an identifier`, expected `REJECT`, `CASCASE`, `IGNORE`, `UNSET` "
             "or `THEN`"},
            {"DEFINE FIELD f ON t REFERENCE ON DELETE THEN",
             "Unexpected end of file, expected an expression"},
        },
        with_references());
}

// PERMISSIONS is always rendered. Actions that the clause does not name are filled in as FULL, so
// `FOR select NONE FOR update WHERE ...` gains `FOR create FULL` in between, and actions with
// equal permissions share one FOR. The other clauses come out in a fixed order: FLEXIBLE, TYPE,
// DEFAULT, READONLY, VALUE, ASSERT, COMMENT.
TEST(ParserDefineField, CanonicalText) {
    expect_canonical({
        {"DEFINE FIELD name ON user", "DEFINE FIELD name ON user PERMISSIONS FULL"},
        {"define field address.city on table user type string",
         "DEFINE FIELD address.city ON user TYPE string PERMISSIONS FULL"},
        // Keywords name fields like any word.
        {"DEFINE FIELD value ON t", "DEFINE FIELD `value` ON t PERMISSIONS FULL"},
        {"DEFINE FIELD in ON edge TYPE record",
         "DEFINE FIELD in ON edge TYPE record PERMISSIONS FULL"},
        {"DEFINE FIELD type.comment ON t", "DEFINE FIELD type.comment ON t PERMISSIONS FULL"},
        {"DEFINE FIELD tags[*] ON user TYPE array<string>",
         "DEFINE FIELD tags[*] ON user TYPE array<string> PERMISSIONS FULL"},
        {"DEFINE FIELD IF NOT EXISTS `a-b`.`select` ON `x y` TYPE int | string",
         "DEFINE FIELD IF NOT EXISTS `a-b`.`select` ON `x y` TYPE int | string PERMISSIONS FULL"},
        {"DEFINE FIELD OVERWRITE f ON t COMMENT 'c' PERMISSIONS FOR select NONE FOR update WHERE "
         "a = $auth ASSERT $value > 0 VALUE $value OR 1 READONLY DEFAULT ALWAYS [] FLEXIBLE TYPE "
         "object",
         "DEFINE FIELD OVERWRITE f ON t FLEXIBLE TYPE object DEFAULT ALWAYS [] READONLY VALUE "
         "$value OR 1 ASSERT $value > 0 COMMENT 'c' PERMISSIONS FOR select NONE, FOR create "
         "FULL, FOR update WHERE a = $auth"},
        {"DEFINE FIELD f ON t DEFAULT ALWAYS 1 DEFAULT 2",
         "DEFINE FIELD f ON t DEFAULT ALWAYS 2 PERMISSIONS FULL"},
        {"DEFINE FIELD f ON t PERMISSIONS NONE", "DEFINE FIELD f ON t PERMISSIONS NONE"},
        // A field has no delete action of its own.
        {"DEFINE FIELD f ON t PERMISSIONS FOR select, create, update, delete WHERE x",
         "DEFINE FIELD f ON t PERMISSIONS FOR select, create, update WHERE x"},
        {"DEFINE FIELD f ON t VALUE 1; SELECT f FROM t",
         "DEFINE FIELD f ON t VALUE 1 PERMISSIONS FULL; SELECT f FROM t"},
    });
    // The default strategy is spelled out in the rendering as ON DELETE IGNORE. A bare UPDATE
    // after THEN gains parentheses, which mark where it ends before PERMISSIONS follows.
    expect_canonical(
        {
            {"DEFINE FIELD f ON t TYPE record<u> REFERENCE",
             "DEFINE FIELD f ON t TYPE record<u> REFERENCE ON DELETE IGNORE PERMISSIONS FULL"},
            {"DEFINE FIELD f ON t REFERENCE ON DELETE THEN UPDATE $this SET n -= 1",
             "DEFINE FIELD f ON t REFERENCE ON DELETE THEN (UPDATE $this SET n -= 1) PERMISSIONS "
             "FULL"},
        },
        with_references());
}

// ALWAYS does not replace the default value, so an expression must still follow it. The last row
// runs with the default settings, where the REFERENCE keyword itself is refused.
TEST(ParserDefineField, Errors) {
    expect_messages({
        {"DEFINE FIELD", "Unexpected end of file, expected an identifier"},
        {"DEFINE FIELD f t", "Unexpected token `an identifier`, expected ON"},
        {"DEFINE FIELD f ON", "Unexpected end of file, expected an identifier"},
        {"DEFINE FIELD IF NOT f ON t", "Unexpected token `an identifier`, expected EXISTS"},
        {"DEFINE FIELD f ON t TYPE", "Unexpected end of file, expected a kind name"},
        {"DEFINE FIELD f ON t VALUE", "Unexpected end of file, expected an expression"},
        {"DEFINE FIELD f ON t DEFAULT ALWAYS", "Unexpected end of file, expected an expression"},
        {"DEFINE FIELD f ON t PERMISSIONS",
         "Unexpected end of file, expected 'NONE', 'FULL' or 'FOR'"},
        {"DEFINE FIELD f ON t COMMENT x", "Unexpected token `an identifier`, expected a strand"},
        {"DEFINE FIELD f ON t READONLY SELECT",
         "Unexpected token `SELECT`, expected the query to end"},
        {"DEFINE FIELD f ON t REFERENCE",
         "Experimental capability `record_references` is not enabled"},
    });
}

// ---- Generated trees ------------------------------------------------------------------------

sql::Idiom local_idiom(std::string_view text) {
    // Records a failure with EXPECT and returns an empty idiom, since the fatal ASSERT macros
    // cannot be used in a function that returns a value. The caller goes on without touching a
    // missing result.
    Parser p(text);
    auto r = p.parse_local_idiom();
    EXPECT_TRUE(r.has_value()) << text;
    return r ? std::move(*r) : sql::Idiom{};
}

// Parses in field mode, as the clauses of the definitions do. In another mode a bare word such as
// `owner` could become a table, and the generated tree would not equal the one read back.
sql::Value field_value(std::string_view text) {
    Parser p(text);
    auto r = p.parse_expression_fields();
    EXPECT_TRUE(r.has_value()) << text;
    return r ? std::move(*r) : sql::Value{};
}

// The rendering of `s`, plain and pretty, parses back to `s` itself.
void expect_text_round_trip(const sql::Statement& s, ParserSettings settings) {
    for (const bool pretty : {false, true}) {
        const std::string text = pretty ? sql::to_pretty_text(s) : sql::to_text(s);
        auto r = parse_query(text, settings);
        // ASSERT leaves only this helper, so the loops that call it carry on with their next case.
        // The parse error is rendered against the generated text to show where it broke.
        ASSERT_TRUE(r.has_value()) << text << "\n" << r.error().render_on(text).render();
        // Guards the index below and also catches a rendering that splits into several statements.
        ASSERT_EQ(r->size(), 1u) << text;
        // Compares trees and not texts: a rendering that loses a member could still give the same
        // text twice.
        EXPECT_TRUE((*r)[0] == s) << text << "\nagain: " << sql::to_text((*r)[0]);
    }
}

TEST(ParserDefineGenerated, EventsReadBackAsThemselves) {
    // A plain word, a keyword, a name with a dash and a non-ASCII one, so that both bare and
    // escaped names are rendered. Together with the lists below this gives 4 * 3 * 3 * 2 * 3 = 216
    // events, each read back in both layouts.
    const char* names[] = {"e", "select", "a-b", "ünï"};
    const std::vector<std::vector<const char*>> actions = {
        {}, {"x"}, {"(CREATE log SET at = time::now())", "$after.n + 1", "[a, b]"}};
    const char* conditions[] = {"true", "$event = 'DELETE'", "a AND (b OR $c)"};
    // The text has both kinds of quote, so changing the quote style is not enough and one kind
    // must be escaped.
    const std::optional<std::string> comments[] = {std::nullopt, "it's \"quoted\""};
    for (const char* name : names)
        for (const auto& then : actions)
            for (const char* when : conditions)
                for (const auto& comment : comments)
                    for (const int prefix : {0, 1, 2}) {
                        sql::DefineEventStatement e;
                        e.name = name;
                        // The table name moves with the prefix: 0 takes `select`, 1 takes `a-b`
                        // and 2 takes the non-ASCII name.
                        e.what = names[(prefix + 1) % 4];
                        e.when = field_value(when);
                        for (const char* a : then) e.then.items.push_back(field_value(a));
                        e.comment = comment;
                        // Prefix 0 writes neither form, 1 writes IF NOT EXISTS and 2 writes
                        // OVERWRITE. The two flags are not set together because the text has room
                        // for one prefix.
                        e.if_not_exists = prefix == 1;
                        e.overwrite = prefix == 2;
                        expect_text_round_trip(sql::Statement{sql::DefineStatement{e}}, settings());
                    }
}

TEST(ParserDefineGenerated, FieldsReadBackAsThemselves) {
    const char* names[] = {"a", "a.b", "`select`.`a-b`", "tags[*]", "x[*].y"};
    // The mixed set leaves delete at Full. A field's text has no delete action, so another value
    // there would be lost when reading back; in the second set, PERMISSIONS NONE covers all four
    // at once.
    const sql::Permissions perms[] = {
        sql::Permissions{P{P::Full{}}, P{P::Full{}}, P{P::Full{}}, P{P::Full{}}},
        sql::Permissions{P{P::None{}}, P{P::None{}}, P{P::None{}}, P{P::None{}}},
        sql::Permissions{P{P::Specific{field_value("$auth.id = owner")}}, P{P::None{}},
                         P{P::Full{}}, P{P::Full{}}},
    };
    const R references[] = {R{R::Reject{}}, R{R::Ignore{}}, R{R::Cascade{}}, R{R::Unset{}},
                            R{R::Custom{field_value("(UPDATE $reference SET gone = true)")}}};
    const sql::Kind kinds[] = {sql::Kind{sql::Kind::String{}},
                               sql::Kind{sql::Kind::Record{{sql::Table{"user"}}}}};
    // Each bit sets one clause; the names, permissions and references cycle with the bits.
    for (unsigned bits = 0; bits < (1u << 10); ++bits) {
        // The shift binds tighter than the mask, so this reads bit b. For bits = 5, on(0) and
        // on(2) are true and on(1) is false.
        auto on = [&](unsigned b) { return (bits >> b & 1u) != 0; };
        sql::DefineFieldStatement f;
        f.name = local_idiom(names[bits % 5]);
        // Bit 9 picks a table name that needs backticks and also takes part in choosing the prefix
        // below.
        f.what = on(9) ? "a b" : "t";
        f.flex = on(0);
        // bits % 2 is bit 0 again, so a flexible field that has a kind gets the record kind and a
        // field that is not flexible gets string.
        if (on(1)) f.kind = kinds[bits % 2];
        f.readonly = on(2);
        if (on(3)) f.value = field_value("$value OR name");
        if (on(4)) f.assert = field_value("$value > 0 AND string::len(name) < 10");
        // Bit 6 counts only inside this branch, because ALWAYS cannot be written without a default
        // value and a lone flag would not read back.
        if (on(5)) {
            f.default_ = field_value(on(6) ? "[]" : "time::now()");
            f.default_always = on(6);
        }
        f.permissions = perms[bits % 3];
        if (on(7)) f.comment = "c'\"";
        // The index is the same as for the name, so each strategy goes with one name: bits = 256
        // gives 256 % 5 = 1, which is `a.b` with Ignore.
        if (on(8)) f.reference = sql::Reference{references[bits % 5]};
        // Bits 6 and 9 choose the prefix between them: only 6 gives IF NOT EXISTS, only 9 gives
        // OVERWRITE, and both or neither give no prefix. The flags thus exclude each other.
        f.if_not_exists = on(6) && !on(9);
        f.overwrite = on(9) && !on(6);
        // The capability must be on, as every field with bit 8 set renders a REFERENCE clause.
        expect_text_round_trip(sql::Statement{sql::DefineStatement{f}}, with_references());
    }
}

}  // namespace
