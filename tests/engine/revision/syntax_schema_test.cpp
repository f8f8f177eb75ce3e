// Stored REMOVE, REBUILD and ACCESS statements: their bytes inside statements, block entries
// and subqueries, the older revisions of the REMOVE kinds, generated round trips and corrupt
// input.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue_test_util.hpp"
#include "syntax_test_util.hpp"

namespace syntax_schema_test {

using namespace cattest;
using sql::Value;

// Stands without the kDe prefix that the revision and index messages carry.
const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";

// Reads one value and requires the reader to be at its end, so a type that leaves a trailing flag
// unread fails even when the value matches. The ASSERT returns from this helper only, so a
// caller's loop goes on with its next case.
template <typename T>
void expect_reads_as(const Buffer& in, const T& want, const char* what) {
    rev::Reader r(in);
    auto got = rev::deserialize_revisioned<T>(r);
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message();
    EXPECT_TRUE(*got == want) << what;
    EXPECT_EQ(r.remaining(), 0u) << what << ": bytes left after the read";
}

sql::Statement statement(sql::Statement::Variant v) {
    return sql::Statement{std::move(v)};
}

// Both flags are stored in this order after the name, so true, false ends in the bytes 1, 0.
// Swapped arguments would still compile.
sql::RemoveStatement remove_table(std::string name, bool if_exists, bool expunge) {
    return sql::RemoveStatement{sql::RemoveTableStatement{std::move(name), if_exists, expunge}};
}

TEST(SchemaStatementForm, GoldenBytes) {
    struct Case {
        const char* what;
        sql::Statement s;
        Buffer want;
    };
    // The expected bytes of this record id come from written_form itself, so the case that uses it
    // pins where the id stands in the grant, not the bytes of the id.
    const sql::Thing person{"person", sql::Id::number(1)};
    // In GRANT FOR RECORD, 5, 30, 1, 0, 1 is statement revision 5, ACCESS, its revision 1, GRANT,
    // its revision 1. After the name, 1, 1, 2 is a present base at revision 1 with Db as index 2,
    // and 1, 0 is the subject at revision 1 with Record as index 0. Without a base, a single 0
    // stands in place of the first three.
    const Case cases[] = {
        // Statement revision 5, Remove, RemoveStatement revision 1, Table, kind revision 3.
        {"REMOVE TABLE IF EXISTS t", statement(remove_table("t", true, false)),
         cat({bytes({5, 19, 1, 6, 3}), ident("t"), bytes({1, 0})})},
        {"REMOVE PARAM has no expunge byte",
         statement(sql::RemoveStatement{sql::RemoveParamStatement{"p", false}}),
         cat({bytes({5, 19, 1, 5, 2}), ident("p"), bytes({0})})},
        {"REMOVE MODEL keeps its version plain",
         statement(sql::RemoveStatement{sql::RemoveModelStatement{"m", "1.0.0", true}}),
         cat({bytes({5, 19, 1, 11, 2}), ident("m"), text("1.0.0"), bytes({1})})},
        {"REMOVE USER carries its level",
         statement(sql::RemoveStatement{
             sql::RemoveUserStatement{"u", sql::Base{sql::Base::Ns{}}, false}}),
         cat({bytes({5, 19, 1, 10, 2}), ident("u"), bytes({1, 1, 0})})},
        {"REMOVE FIELD stores an idiom",
         statement(sql::RemoveStatement{sql::RemoveFieldStatement{field_idiom("a"), "t", true}}),
         cat({bytes({5, 19, 1, 8, 2}), field_idiom_bytes("a"), ident("t"), bytes({1})})},
        {"REBUILD INDEX",
         statement(sql::RebuildStatement{sql::RebuildIndexStatement{"i", "t", true}}),
         cat({bytes({5, 27, 1, 0, 1}), ident("i"), ident("t"), bytes({1})})},
        {"ACCESS GRANT FOR USER",
         statement(sql::AccessStatement{sql::AccessStatementGrant{
             "api", std::nullopt, sql::Subject{sql::Subject::User{"bob"}}}}),
         cat({bytes({5, 30, 1, 0, 1}), ident("api"), bytes({0, 1, 1}), ident("bob")})},
        {"ACCESS GRANT FOR RECORD",
         statement(sql::AccessStatement{sql::AccessStatementGrant{
             "api", sql::Base{sql::Base::Db{}}, sql::Subject{sql::Subject::Record{person}}}}),
         cat({bytes({5, 30, 1, 0, 1}), ident("api"), bytes({1, 1, 2, 1, 0}),
              written_form(person)})},
        {"ACCESS SHOW ALL",
         statement(sql::AccessStatement{
             sql::AccessStatementShow{"api", std::nullopt, std::nullopt, std::nullopt}}),
         cat({bytes({5, 30, 1, 1, 1}), ident("api"), bytes({0, 0, 0})})},
        {"ACCESS REVOKE GRANT g",
         statement(sql::AccessStatement{
             sql::AccessStatementRevoke{"api", std::nullopt, std::string("g"), std::nullopt}}),
         cat({bytes({5, 30, 1, 2, 1}), ident("api"), bytes({0, 1}), ident("g"), bytes({0})})},
        // The grace period is always written, zero included.
        {"ACCESS PURGE EXPIRED",
         statement(sql::AccessStatement{
             sql::AccessStatementPurge{"api", std::nullopt, true, false, sql::Duration{}}}),
         cat({bytes({5, 30, 1, 3, 1}), ident("api"), bytes({0, 1, 0, 1, 0, 0})})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.s), c.want) << c.what;
        expect_reads_as(c.want, c.s, c.what);
    }
}

// The same statement has a different index in each holder: REMOVE is 19 in a statement, 11 in an
// entry and 10 in a subquery, and REBUILD is 27, 16 and 11. Index 11 thus means REMOVE in an entry
// but REBUILD in a subquery, so the holders cannot share one table of indexes.
TEST(SchemaStatementForm, EntriesAndSubqueriesNumberTheirOwnWay) {
    // What follows the holder's own revision and index is the same in both: REMOVE revision 1,
    // kind 6 for a table at revision 3, the name, then if_exists 0 and expunge 1.
    const Buffer remove = cat({bytes({1, 6, 3}), ident("t"), bytes({0, 1})});
    const sql::RemoveStatement r = remove_table("t", false, true);
    EXPECT_EQ(written_form(sql::Entry{r}), cat({bytes({4, 11}), remove}));
    EXPECT_EQ(written_form(sql::Subquery{r}), cat({bytes({4, 10}), remove}));
    const sql::RebuildStatement rb{sql::RebuildIndexStatement{"i", "t", false}};
    const Buffer rebuild = cat({bytes({1, 0, 1}), ident("i"), ident("t"), bytes({0})});
    EXPECT_EQ(written_form(sql::Entry{rb}), cat({bytes({4, 16}), rebuild}));
    EXPECT_EQ(written_form(sql::Subquery{rb}), cat({bytes({4, 11}), rebuild}));
    // Entry revision 2 already knew REBUILD.
    expect_reads_as(cat({bytes({2, 16}), rebuild}), sql::Entry{rb}, "entry revision 2");
    // Two different entries in a row, so the first has to end at exactly the right byte for the
    // second to read.
    Value in_block(sql::Box<sql::Block>(sql::Block({sql::Entry{r}, sql::Entry{rb}})));
    expect_round_trip(in_block, "block of REMOVE and REBUILD");
}

// A flag that a revision lacks reads as false: table revision 2 with the byte 1 gives if_exists
// true and expunge false. The cases only read, since a table is written at revision 3 and would
// not give the older bytes back. The inputs start at the REMOVE statement's own revision, without
// the 5, 19 of an enclosing statement.
TEST(SchemaStatementForm, OlderRemoveKindsReadWithDefaults) {
    struct Case {
        const char* what;
        Buffer in;
        sql::RemoveStatement want;
    };
    const Case cases[] = {
        {"table revision 1", cat({bytes({1, 6, 1}), ident("t")}), remove_table("t", false, false)},
        {"table revision 2", cat({bytes({1, 6, 2}), ident("t"), bytes({1})}),
         remove_table("t", true, false)},
        {"table revision 3", cat({bytes({1, 6, 3}), ident("t"), bytes({0, 1})}),
         remove_table("t", false, true)},
        {"model revision 1", cat({bytes({1, 11, 1}), ident("m"), text("1.0.0")}),
         sql::RemoveStatement{sql::RemoveModelStatement{"m", "1.0.0", false}}},
        {"access revision 1", cat({bytes({1, 4, 1}), ident("a"), bytes({1, 0})}),
         sql::RemoveStatement{
             sql::RemoveAccessStatement{"a", sql::Base{sql::Base::Root{}}, false}}},
        {"event revision 1", cat({bytes({1, 7, 1}), ident("e"), ident("t")}),
         sql::RemoveStatement{sql::RemoveEventStatement{"e", "t", false}}},
    };
    for (const Case& c : cases) expect_reads_as(c.in, c.want, c.what);
}

// Names drawn from a pool that holds what quoting must survive; every kind, every flag.
std::vector<sql::Statement> generated(unsigned seed, int rounds) {
    std::mt19937 rng(seed);
    // Two pieces are joined for each name, which gives 64 pairings, the empty name among them. In
    // UTF-8 "é" takes two bytes, so a length counted in characters would cut such a name short.
    const std::string pool[] = {"a", "select", "a b", "é", "`", "x::y", "", "1"};
    auto name = [&] { return pool[rng() % std::size(pool)] + pool[rng() % std::size(pool)]; };
    auto flag = [&] { return rng() % 2 == 1; };
    auto base = [&] {
        switch (rng() % 4) {
            case 0:
                return sql::Base{sql::Base::Root{}};
            case 1:
                return sql::Base{sql::Base::Ns{}};
            case 2:
                return sql::Base{sql::Base::Db{}};
            default:
                return sql::Base{sql::Base::Sc{name()}};
        }
    };
    auto opt_base = [&] { return flag() ? std::optional<sql::Base>(base()) : std::nullopt; };
    std::vector<sql::Statement> out;
    for (int i = 0; i < rounds; ++i) {
        using R = sql::RemoveStatement;
        // One of each of the twelve kinds per round; index 12 is the first that the corrupt cases
        // expect to be refused. A new kind is covered only once it is added here by hand.
        const R kinds[] = {
            R{sql::RemoveNamespaceStatement{name(), flag(), flag()}},
            R{sql::RemoveDatabaseStatement{name(), flag(), flag()}},
            R{sql::RemoveFunctionStatement{name(), flag()}},
            R{sql::RemoveAnalyzerStatement{name(), flag()}},
            R{sql::RemoveAccessStatement{name(), base(), flag()}},
            R{sql::RemoveParamStatement{name(), flag()}},
            R{sql::RemoveTableStatement{name(), flag(), flag()}},
            R{sql::RemoveEventStatement{name(), name(), flag()}},
            R{sql::RemoveFieldStatement{field_idiom(name()), name(), flag()}},
            R{sql::RemoveIndexStatement{name(), name(), flag()}},
            R{sql::RemoveUserStatement{name(), base(), flag()}},
            R{sql::RemoveModelStatement{name(), name(), flag()}},
        };
        for (const R& r : kinds) out.push_back(statement(r));
        out.push_back(
            statement(sql::RebuildStatement{sql::RebuildIndexStatement{name(), name(), flag()}}));
        const sql::Thing record{name(), sql::Id::string(name())};
        out.push_back(statement(sql::AccessStatement{
            sql::AccessStatementGrant{name(), opt_base(),
                                      flag() ? sql::Subject{sql::Subject::User{name()}}
                                             : sql::Subject{sql::Subject::Record{record}}}}));
        // The grant name and the condition are drawn apart, so a SHOW can hold both, one or
        // neither; neither is the form of SHOW ALL.
        out.push_back(statement(sql::AccessStatement{sql::AccessStatementShow{
            name(), opt_base(), flag() ? std::optional<std::string>(name()) : std::nullopt,
            flag() ? std::optional<sql::Cond>(sql::Cond{Value(flag())}) : std::nullopt}}));
        // Here the grant name is absent and the condition present; the opposite pairing is REVOKE
        // GRANT g in the golden bytes.
        out.push_back(statement(sql::AccessStatement{sql::AccessStatementRevoke{
            name(), opt_base(), std::nullopt, sql::Cond{Value(name())}}}));
        // The generator's result type can be wider than 32 bits and braces refuse a narrowing
        // conversion, hence the cast; the remainder is below 1000000000 and fits.
        out.push_back(statement(sql::AccessStatement{sql::AccessStatementPurge{
            name(), opt_base(), flag(), flag(),
            sql::Duration{rng() % 100000, static_cast<uint32_t>(rng() % 1000000000)}}}));
    }
    return out;
}

TEST(SchemaStatementForm, GeneratedStatementsRoundTrip) {
    // Each round gives 17 statements: twelve REMOVE, one REBUILD and four ACCESS, so eight rounds
    // make 136.
    for (const sql::Statement& s : generated(7, 8)) {
        expect_round_trip(s, "generated statement");
        // get_if gives null for REBUILD and ACCESS, so only the 96 REMOVE statements also pass
        // through an entry and a subquery.
        if (const auto* r = std::get_if<sql::RemoveStatement>(&s.v)) {
            expect_round_trip(sql::Entry{*r}, "generated entry");
            expect_round_trip(sql::Subquery{*r}, "generated subquery");
        }
    }
    // Puts 34 statements in a row: one that reads a byte too few or too many breaks those after
    // it.
    sql::Query q;
    q.statements = generated(11, 2);
    expect_round_trip(Value(q), "query of generated statements");
}

TEST(SchemaStatementForm, CorruptInputFailsWithItsMessage) {
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    // Each type checks its own range of revisions: 3 is refused for a function but is the one
    // written for a table. The event at revision 2 stops before its if_exists byte; the same bytes
    // at revision 1 would be complete, as that revision has no flag. A flag and an option tag both
    // refuse the byte 2, each with its own message.
    const Case cases[] = {
        {"REMOVE revision 2", bytes({5, 19, 2, 6}),
         kDe + "Invalid revision `2` for type `RemoveStatement`"},
        {"REMOVE index 12", bytes({5, 19, 1, 12}),
         kDe + "Invalid discriminant `12` for enum `RemoveStatement` revision `1`"},
        {"function revision 3", cat({bytes({5, 19, 1, 2, 3}), ident("f")}),
         kDe + "Invalid revision `3` for type `RemoveFunctionStatement`"},
        {"namespace revision 4", cat({bytes({5, 19, 1, 0, 4}), ident("n")}),
         kDe + "Invalid revision `4` for type `RemoveNamespaceStatement`"},
        {"if_exists byte 2", cat({bytes({5, 19, 1, 6, 3}), ident("t"), bytes({2, 0})}), bad_bool},
        {"event cut after its table", cat({bytes({5, 19, 1, 7, 2}), ident("e"), ident("t")}), io},
        {"REBUILD index 1", bytes({5, 27, 1, 1}),
         kDe + "Invalid discriminant `1` for enum `RebuildStatement` revision `1`"},
        {"REBUILD INDEX revision 2", bytes({5, 27, 1, 0, 2}),
         kDe + "Invalid revision `2` for type `RebuildIndexStatement`"},
        {"ACCESS index 4", bytes({5, 30, 1, 4}),
         kDe + "Invalid discriminant `4` for enum `AccessStatement` revision `1`"},
        {"GRANT revision 2", bytes({5, 30, 1, 0, 2}),
         kDe + "Invalid revision `2` for type `AccessStatementGrant`"},
        {"PURGE revoked byte 2", cat({bytes({5, 30, 1, 3, 1}), ident("a"), bytes({0, 1, 2})}),
         bad_bool},
        {"SHOW base tag 2", cat({bytes({5, 30, 1, 1, 1}), ident("a"), bytes({2})}),
         kDe + "Invalid option value 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_failure_of<sql::Statement>(c.in), c.message) << c.what;
}

}  // namespace syntax_schema_test
