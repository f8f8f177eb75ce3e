// The key form of the syntax tree: statements parsed from the parser's tests and fuzz corpus
// read back equal; exact bytes of single statements and tree types; byte order where it
// follows declaration order; what the writer refuses and the reader's error texts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ordalex/error.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"
#include "engine/syn/parser/entry.hpp"
#include "key_test_util.hpp"
#include "tests/source_root.hpp"

namespace engine::sql {
namespace {

namespace ord = engine::ordalex;
namespace fs = std::filesystem;
using keytest::cat;
using keytest::hex;
using keytest::Key;
using keytest::show;
using keytest::text;

// Turns syntax trees into key bytes and back, and checks both directions against the trees
// themselves, hand-written hex and error texts. Parsed queries supply whole statements, while
// smaller tree types are built directly. key, parse and statement record a failure and return an
// empty value, so the calling test goes on; read_error and write_error turn a failure into text
// that can be compared. The reader tests start from raw hex, which lets them present cut, overlong
// or out-of-range input.
template <typename T>
Key key(const T& v) {
    auto r = ord::to_bytes(v);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.has_value() ? *r : Key{};
}

template <typename T>
std::string read_error(const Key& bytes) {
    // T has to be named by the caller, since bytes alone do not tell which type to read. An
    // unexpected success comes back as a sentence that differs from the expected error, so the
    // comparison fails and shows what happened.
    auto r = ord::from_bytes<T>(bytes);
    return r.has_value() ? "read without error" : std::string(r.error().message());
}

template <typename T>
std::string write_error(const T& v) {
    auto r = ord::to_bytes(v);
    return r.has_value() ? "written without error" : std::string(r.error().message());
}

Query parse(std::string_view q) {
    auto r = syn::parse(q);
    EXPECT_TRUE(r.has_value()) << q << ": " << r.error().message();
    return r.has_value() ? std::move(*r) : Query();
}

// The one statement of `q`.
Statement statement(std::string_view q) {
    Query parsed = parse(q);
    // This has to be EXPECT and not ASSERT, because a fatal assertion returns without a value and
    // so cannot stand in a function that returns one. The next line therefore handles the empty
    // list itself.
    EXPECT_EQ(parsed.statements.size(), 1u) << q;
    return parsed.statements.empty() ? Statement() : parsed.statements.front();
}

// ---- Round trips of parsed statements ----

// Query texts: every file of the parser's fuzz corpus, and every string literal of the parser's
// tests (most are queries; those that do not parse are skipped).
std::vector<std::string> query_texts() {
    std::vector<std::string> out;
    const fs::path root = qvr_test::source_root();
    // The iterator does not descend into subdirectories and gives files in no set order, so
    // nothing that uses these texts may depend on their order. A directory that does not exist
    // throws.
    for (const auto& e : fs::directory_iterator(root / "fuzz/corpus/parser")) {
        // Binary mode keeps the corpus bytes as they are on platforms that would otherwise
        // translate line ends.
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& e : fs::directory_iterator(root / "tests/engine/syn")) {
        if (e.path().extension() != ".cpp") continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string src = ss.str();
        // Plain literals "...", without escapes: enough to find the queries.
        for (size_t i = 0; (i = src.find('"', i)) != std::string::npos;) {
            // Quotes are paired in the order they are met, without regard to C++ syntax: in f("a",
            // "b") the pairs give a and then b. An escaped or lone quote shifts the pairing, which
            // is tolerable because a text that does not parse is skipped later.
            size_t j = src.find('"', i + 1);
            if (j == std::string::npos) break;
            std::string lit = src.substr(i + 1, j - i - 1);
            if (lit.find('\\') == std::string::npos && lit.find('\n') == std::string::npos)
                out.push_back(std::move(lit));
            // The search resumes after the closing quote; resuming at j would take that quote as
            // the opening of the next literal.
            i = j + 1;
        }
    }
    return out;
}

// A refusal the key form owes its users: a text holding 0x00, a list element or map key that
// would read as the end byte, nesting past the limit, a password not hashed yet.
bool is_owed_refusal(const Error& e) {
    // A null pointer means that the error did not come from the writer, and such an error is not
    // excused.
    const ord::encode::Error* w = ord::writer_error(e);
    if (!w) return false;
    const std::string_view t = w->text();
    // The texts are compared whole, so rewording one in the writer makes the corpus test fail
    // until it is changed here too. The nesting message is matched by its beginning because it
    // goes on after these words.
    return t == "to be serialized string contained a null byte" ||
           t == "sequence element begins with the end byte" ||
           t == "map key begins with the end byte" || t.starts_with("nesting deeper than") ||
           t == "a user's password is written into a key only once hashed";
}

TEST(TreeKeyForm, ParsedQueriesReadBackEqual) {
    size_t parsed = 0, written = 0;
    std::set<std::string> kinds;
    for (const std::string& q : query_texts()) {
        auto r = syn::parse(q);
        if (!r.has_value() || r->statements.empty()) continue;
        ++parsed;
        // The parsed query is moved into the value here, so the rest of the loop takes the
        // statements from v and no longer from r.
        const Value v(std::move(*r));
        auto bytes = ord::to_bytes(v);
        if (!bytes.has_value()) {
            EXPECT_TRUE(is_owed_refusal(bytes.error())) << q << ": " << bytes.error().message();
            continue;
        }
        ++written;
        // The deserializer is kept in a variable, where from_bytes would hide it, so that the
        // check below can show that the reader consumed the whole key.
        ord::decode::Deserializer d(*bytes);
        auto back = ord::decode::read<Value>(d);
        ASSERT_TRUE(back.has_value()) << q << ": " << back.error().message();
        EXPECT_EQ(d.remaining(), 0u) << q;
        // A NaN is unequal to itself; its bits are still held to the bytes.
        if (v == v) {
            EXPECT_TRUE(*back == v) << q << "\nread back as " << back->to_string();
        }
        // Writing the tree again and comparing bytes also covers trees that hold a NaN, for which
        // the equality check is passed over. Both sides go through show so that a difference can
        // be read in the output.
        EXPECT_EQ(show(key(*back)), show(*bytes)) << q;
        // get_if cannot return null here, as v was made from a Query. The set gathers variant
        // indexes, so a kind counts once however many queries use it, and refused queries add
        // nothing.
        for (const Statement& s : v.get_if<Query>()->statements)
            kinds.insert(std::to_string(s.v.index()));
    }
    // These floors keep the test from passing on nothing, for instance when no text was found or
    // few could be written. The next one uses whole numbers: with 501 parsed, 501 * 9 / 10 is 450,
    // so at least 451 must be written.
    EXPECT_GT(parsed, 500u);
    EXPECT_GT(written, parsed * 9 / 10);
    // Nearly every kind of statement came by.
    EXPECT_GE(kinds.size(), 28u);
}

// The same trees through the forms that hold statements inside values: blocks and subqueries.
TEST(TreeKeyForm, StatementsInsideValuesReadBackEqual) {
    for (std::string_view q : {
             "RETURN { LET $a = 1; IF $a > 0 { RETURN $a } ELSE { THROW 'no' }; FOR $x IN [1, 2] "
             "{ CONTINUE }; }",
             "RETURN (SELECT a, b AS c FROM t WHERE a > 1 GROUP BY a ORDER BY a DESC LIMIT 5 "
             "START 2 FETCH b TIMEOUT 1s)",
             "RETURN (UPSERT t SET a += 1, b = 2 RETURN DIFF)",
             "RETURN (INSERT INTO t (a, b) VALUES (1, 2), (3, 4) ON DUPLICATE KEY UPDATE a += 1)",
             "RETURN (DEFINE TABLE t TYPE RELATION FROM a TO b ENFORCED SCHEMAFULL CHANGEFEED 1d "
             "INCLUDE ORIGINAL PERMISSIONS FOR select FULL FOR update WHERE a = 1)",
             "RETURN (DEFINE FIELD a.b ON t TYPE option<array<record<u | p>, 3>> DEFAULT 1 "
             "ASSERT $value > 1)",
             "RETURN (DEFINE INDEX ix ON t FIELDS a HNSW DIMENSION 4 DIST COSINE)",
             "RETURN (DEFINE ANALYZER az TOKENIZERS blank, class FILTERS lowercase, "
             "snowball(english), "
             "edgengram(1, 3))",
             "ALTER TABLE t DROP COMMENT 'c'",
             "RETURN (REBUILD INDEX ix ON t)",
             "RETURN |$x: int| -> int { $x * 2 }",
             "RETURN a->(b WHERE c = 1)<-d.{e, f: g}",
             "RETURN a.{1..3+path}",
             "RETURN <set<int | string>> [1]",
             "RETURN ml::m<1.0.0>(1, 2)",
         }) {
        // If a query here stopped parsing, parse would return an empty Query, which could itself
        // round-trip; the failure recorded inside parse is what reports it.
        const Value v(parse(q));
        auto bytes = ord::to_bytes(v);
        // Unlike the corpus test, no refusal is excused here: every query in the list has to be
        // writable.
        ASSERT_TRUE(bytes.has_value()) << q << ": " << bytes.error().message();
        auto back = ord::from_bytes<Value>(*bytes);
        ASSERT_TRUE(back.has_value()) << q << ": " << back.error().message();
        EXPECT_TRUE(*back == v) << q << "\nread back as " << back->to_string();
    }
}

// ---- Exact bytes ----

// Statements as parsed, from their Statement variant index on.
TEST(TreeKeyForm, StatementBytes) {
    struct Case {
        std::string_view query;
        std::string_view bytes;
    };
    // A key begins with the variant index in four bytes, highest first; texts end in 0x00, an
    // optional has a tag of 0 or 1, and a list ends in 0x01. SLEEP 1500ms is index 0x17, eight
    // bytes for 1 second and four for 0x1DCD6500, which is 500000000 nanoseconds. In a[0], the 01
    // after the number closes the parts, and the number 0 itself is 80 followed by seven 00 bytes,
    // its top bit flipped.
    const Case cases[] = {
        {"OPTION IMPORT", "00 00 00 10 49 4D 50 4F 52 54 00 01"},
        {"USE NS a DB b", "00 00 00 1A 01 61 00 01 62 00"},
        {"USE DB b", "00 00 00 1A 00 01 62 00"},
        {"INFO FOR ROOT", "00 00 00 0C 00 00 00 00 00"},
        {"SLEEP 1500ms", "00 00 00 17 00 00 00 00 00 00 00 01 1D CD 65 00"},
        {"REMOVE TABLE t", "00 00 00 13 00 00 00 06 74 00 00 00"},
        {"REMOVE FIELD a ON t", "00 00 00 13 00 00 00 08 00 00 00 04 61 00 01 74 00 00"},
        {"REBUILD INDEX ix ON t", "00 00 00 1B 00 00 00 00 69 78 00 74 00 00"},
        {"ALTER TABLE t", "00 00 00 1D 00 00 00 00 74 00 00 00 00 00 00 00 00"},
        {"LET $x = NONE", "00 00 00 15 78 00 00 00 00 00 00"},
        {"RETURN NONE", "00 00 00 11 00 00 00 00 00"},
        {"SELECT * FROM t",
         "00 00 00 14 00 00 00 00 01 00 00 00 00 00 00 0F 74 00 01 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00"},
        {"DEFINE CONFIG GRAPHQL TABLES AUTO FUNCTIONS NONE",
         "00 00 00 08 00 00 00 0C 00 00 00 00 00 00 00 01 00 00 00 00 00 00"},
        // Values: a one-part idiom, a constant, a cast to a kind, a model call.
        {"a", "00 00 00 00 00 00 00 0E 00 00 00 04 61 00 01"},
        {"a[0]",
         "00 00 00 00 00 00 00 0E 00 00 00 04 61 00 00 00 00 05 00 00 00 00 80 00 00 00 00 00 00 "
         "00 01"},
        {"math::pi", "00 00 00 00 00 00 00 17 00 00 00 12"},
        {"<option<int>> NONE", "00 00 00 00 00 00 00 12 00 00 00 11 00 00 00 08 00 00 00 00"},
        {"<array<string, 3>> NONE",
         "00 00 00 00 00 00 00 12 00 00 00 14 00 00 00 0C 01 00 00 00 00 00 00 00 03 00 00 00 00"},
        {"<record<user | post>> NONE",
         "00 00 00 00 00 00 00 12 00 00 00 0F 75 73 65 72 00 70 6F 73 74 00 01 00 00 00 00"},
        {"ml::m<1.0.0>()", "00 00 00 00 00 00 00 1C 6D 00 31 2E 30 2E 30 00 01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(key(statement(c.query))), show(hex(c.bytes))) << c.query;
    // Wrapped in a Value, the query adds its own index 0x1B in front. BEGIN is 2 and COMMIT is 6,
    // with no fields of their own, and 01 closes the list; no count of statements is written.
    EXPECT_EQ(show(key(Value(parse("BEGIN; COMMIT")))),
              show(hex("00 00 00 1B 00 00 00 02 00 00 00 06 01")));
    // With no statements the closing 01 follows the index at once.
    EXPECT_EQ(show(key(Value(Query()))), show(hex("00 00 00 1B 01")));
}

// Builds an idiom of one field step. For a, its key is 00 00 00 04 (the step's index), 61 00 (the
// name and its end) and 01 (the end of the steps), a run that recurs in the expected bytes below.
Idiom field(std::string name) {
    return Idiom({Part{Part::Field{std::move(name)}}});
}

TEST(TreeKeyForm, TreeTypeBytes) {
    // Idioms and their steps.
    Graph g;
    // In the bytes expected below, 7 is the index of the step and 1 that of the direction. The
    // subject is index 0 and t with its end, and the next 01 closes the subjects. The fields of
    // Graph left untouched here show up as 00 bytes.
    g.dir = Dir::Out;
    g.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"t"}}});
    EXPECT_EQ(show(key(Part{Box<Graph>(g)})),
              show(hex("00 00 00 07 00 00 00 01 00 00 00 00 00 74 00 01 00 00 00 00 00 00 00")));
    EXPECT_EQ(show(key(Recurse{Recurse::Fixed{3}})), show(hex("00 00 00 00 00 00 00 03")));
    // An open start is a lone 00 tag, while the end is 01 and then 5 in four bytes. Fixed above
    // needs no tag, as its number is always there.
    EXPECT_EQ(show(key(Recurse{Recurse::Range{std::nullopt, 5}})),
              show(hex("00 00 00 01 00 01 00 00 00 05")));
    // Expressions, operators, blocks.
    EXPECT_EQ(show(key(Value(Box<Expression>(
                  Expression{Expression::Unary{Operator{Operator::Not{}}, Value(true)}})))),
              show(hex("00 00 00 1A 00 00 00 00 00 00 00 01 00 00 00 02 01")));
    // Index 0x28 is 40, then comes 10 in four bytes, and the last 00 is the tag of the absent
    // second member.
    EXPECT_EQ(show(key(Operator{Operator::Knn{10, std::nullopt}})),
              show(hex("00 00 00 28 00 00 00 0A 00")));
    EXPECT_EQ(show(key(Block())), show(hex("01")));
    EXPECT_EQ(show(key(Block({Entry{BreakStatement{}}}))), show(hex("00 00 00 0D 01")));
    // Kinds and literals.
    EXPECT_EQ(show(key(Kind{Kind::Function{}})), show(hex("00 00 00 15 00 00")));
    EXPECT_EQ(show(key(Kind{Literal{Literal::Bool{true}}})),
              show(hex("00 00 00 17 00 00 00 06 01")));
    // Closures.
    Closure c;
    // With neither arguments nor a return kind, the index 0x1D is followed by 01, the end of an
    // empty list, then 00, an absent optional, then index 1 for the null body.
    c.body = Value(Null{});
    EXPECT_EQ(show(key(Value(Box<Closure>(c)))), show(hex("00 00 00 1D 01 00 00 00 00 01")));
    // The next check writes the closure without a Value around it, so 0x1D is gone. It reads x
    // with its end, 8 for Int, 01 closing the arguments, 01 as the tag of the return kind, 8
    // again, and 1 for the body.
    c.args.emplace_back("x", Kind{Kind::Int{}});
    c.returns = Kind{Kind::Int{}};
    EXPECT_EQ(show(key(c)), show(hex("78 00 00 00 00 08 01 01 00 00 00 08 00 00 00 01")));
    // The identity of a live query.
    Actor a{Resource{"u", ResourceKind{ResourceKind::Actor{}}, Level{Level::Root{}}},
            {Role::Owner}};
    // After u and its end come three indexes, 0x11 for the resource kind, 1 for the level and 2
    // for the role; the roles are a list and so end in 01.
    EXPECT_EQ(show(key(a)), show(hex("75 00 00 00 00 11 00 00 00 01 00 00 00 02 01")));
    EXPECT_EQ(show(key(ResourceKind{ResourceKind::Config{ConfigKind::Api}})),
              show(hex("00 00 00 0F 00 00 00 01")));
    EXPECT_EQ(show(key(Level{Level::Database{"n", "d"}})), show(hex("00 00 00 03 6E 00 64 00")));
    // Definitions and their parts.
    DefineNamespaceStatement ns;
    // The id is optional: setting it gives the tag 01 and then 5 in four bytes, before the name.
    // The overwrite flag is the last byte of the key.
    ns.id = 5;
    ns.name = "ns";
    ns.overwrite = true;
    EXPECT_EQ(show(key(DefineStatement{ns})),
              show(hex("00 00 00 00 01 00 00 00 05 6E 73 00 00 00 01")));
    Permissions p;
    // The key is four permissions of four bytes each. Select comes first and takes index 1 for
    // Full, and the other three keep index 0.
    p.select = Permission{Permission::Full{}};
    EXPECT_EQ(show(key(p)), show(hex("00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00")));
    // The duration is seconds in eight bytes and nanoseconds in four: 86400 is 0x15180. The last
    // byte is the flag.
    EXPECT_EQ(show(key(ChangeFeed{Duration{86400, 0}, true})),
              show(hex("00 00 00 00 00 01 51 80 00 00 00 00 01")));
    EXPECT_EQ(show(key(TableType{Relation{}})), show(hex("00 00 00 02 00 00 00")));
    EXPECT_EQ(show(key(Base{Base::Sc{"s"}})), show(hex("00 00 00 03 73 00")));
    // Floats are written with the sign bit flipped: 1.2f has the bits 3F 99 99 9A and becomes BF
    // 99 99 9A, and 0.75f goes from 3F 40 00 00 to BF 40 00 00.
    EXPECT_EQ(show(key(Scoring{Scoring::Bm{1.2f, 0.75f}})),
              show(hex("00 00 00 00 BF 99 99 9A BF 40 00 00")));
    // The two lengths take two bytes each, unlike the four-byte numbers of the recursion bounds
    // above.
    EXPECT_EQ(show(key(Filter{Filter::EdgeNgram{1, 3}})), show(hex("00 00 00 01 00 01 00 03")));
    EXPECT_EQ(show(key(Filter{Filter::Snowball{Language::English}})),
              show(hex("00 00 00 04 00 00 00 03")));
    // The byte 01 has two meanings here, told apart by position: the first is the tag of a present
    // optional, the last is the end of the list.
    EXPECT_EQ(
        show(key(std::optional<std::vector<Tokenizer>>({Tokenizer::Blank, Tokenizer::Punct}))),
        show(hex("01 00 00 00 00 00 00 00 03 01")));
    EXPECT_EQ(show(key(ApiAction{{Method::Get, Method::Post}, Value(), std::nullopt})),
              show(hex("00 00 00 01 00 00 00 03 01 00 00 00 00 00")));
    EXPECT_EQ(show(key(ApiConfig{std::nullopt, Permission{Permission::Full{}}})),
              show(hex("00 01 00 00 00 01")));
    EXPECT_EQ(show(key(std::vector<TableConfig>{{"a"}, {"b"}})), show(hex("61 00 62 00 01")));
    // Access statements.
    EXPECT_EQ(show(key(AccessStatement{
                  AccessStatementShow{"a", std::nullopt, std::nullopt, std::nullopt}})),
              show(hex("00 00 00 01 61 00 00 00 00")));
    // The 00 after the name is the absent second member; the four bytes that follow it are index 1
    // of the subject, then u with its end.
    EXPECT_EQ(show(key(AccessStatement{
                  AccessStatementGrant{"a", std::nullopt, Subject{Subject::User{"u"}}}})),
              show(hex("00 00 00 00 61 00 00 00 00 00 01 75 00")));
    AccessStatementPurge purge{"a", std::nullopt, false, false, {}};
    // The flag set here is the 01 near the end of the hex part, ahead of the other flag. The
    // twelve zero bytes are an empty duration, eight for seconds and four for nanoseconds.
    purge.expired = true;
    EXPECT_EQ(show(key(AccessStatement{purge})),
              show(cat({hex("00 00 00 03 61 00 00 01 00"), Key(12, 0)})));
    // Clauses.
    EXPECT_EQ(show(key(With{With::Index{{"ix"}}})), show(hex("00 00 00 01 69 78 00 01")));
    Order desc{field("a")};
    // Three flag bytes follow the idiom, and with the direction cleared all of them are 00. The
    // final 01 closes the list of orders, not the idiom, which has its own.
    desc.direction = false;
    EXPECT_EQ(show(key(Ordering{OrderList{{desc}}})),
              show(hex("00 00 00 01 00 00 00 04 61 00 01 00 00 00 01")));
    // The two 01 bytes at the end are separate: the first closes the steps of the idiom, the
    // second the list of idioms.
    EXPECT_EQ(show(key(Data{Data::UnsetExpression{{field("a")}}})),
              show(hex("00 00 00 02 00 00 00 04 61 00 01 01")));
    EXPECT_EQ(show(key(std::optional<Output>(Output{Output::After{}}))),
              show(hex("01 00 00 00 03")));
    EXPECT_EQ(show(key(std::optional<Reference>(
                  Reference{ReferenceDeleteStrategy{ReferenceDeleteStrategy::Custom{Value()}}}))),
              show(hex("01 00 00 00 04 00 00 00 00")));
    EXPECT_EQ(show(key(AuthLimit{Level{Level::No{}}, Role::Owner})),
              show(hex("00 00 00 00 01 00 00 00 02")));
}

// ---- Byte order ----

TEST(TreeKeyForm, OrderFollowsDeclarationOrder) {
    // Definitions of different kinds by variant, of one kind field by field.
    const std::string_view ascending[] = {
        "REMOVE NAMESPACE b", "REMOVE TABLE a",      "REMOVE TABLE IF EXISTS a",
        "REMOVE TABLE b",     "REMOVE FIELD a ON t",
    };
    // Comparing neighbours is enough, since byte order is transitive. The index decides before any
    // name does: REMOVE FIELD a comes after REMOVE TABLE b because its index is 8 against 6.
    // Between the two forms for table a, the names are equal and the IF EXISTS flag decides.
    for (size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_TRUE(keytest::before(key(statement(ascending[i - 1])), key(statement(ascending[i]))))
            << ascending[i - 1] << " before " << ascending[i];
    }
    EXPECT_TRUE(keytest::before(key(Kind{Kind::Any{}}), key(Kind{Kind::Range{}})));
    EXPECT_TRUE(
        keytest::before(key(Permission{Permission::None{}}), key(Permission{Permission::Full{}})));
    EXPECT_TRUE(keytest::before(key(Recurse{Recurse::Fixed{3}}), key(Recurse{Recurse::Fixed{5}})));
    // A longer idiom before its own prefix: its next part begins with 0x00, the end with 0x01.
    Idiom ab = field("a");
    ab.parts.push_back(Part{Part::Field{"b"}});
    // The keys agree for six bytes, the index 4 and a with its end, and part at the seventh.
    EXPECT_TRUE(keytest::before(key(ab), key(field("a"))));
}

// ---- What the writer refuses ----

TEST(TreeKeyForm, WriterRefusals) {
    // message() includes the prefix "Key encoding error: ", whereas the text() compared in
    // is_owed_refusal does not, so the same refusal is spelt differently in the two places.
    const std::string null_byte =
        "Key encoding error: to be serialized string contained a null byte";
    // The explicit length 3 keeps the 0x00 inside the string; without it the string would be just
    // a, which is written without error.
    EXPECT_EQ(write_error(field(std::string("a\0b", 3))), null_byte);
    EXPECT_EQ(write_error(Function{Function::Script{Script{std::string("x\0", 2)}, {}}}),
              null_byte);
    EXPECT_EQ(write_error(AnalyzeStatement{AnalyzeStatement::Idx{"t", std::string("i\0", 2)}}),
              null_byte);
    EXPECT_EQ(write_error(Kind{Kind::Record{{Table{std::string("\0", 1)}}}}), null_byte);

    // A list element or map key that would read as the end of its list.
    const std::string element = "Key encoding error: sequence element begins with the end byte";
    Refs refs;
    // The first member of an entry is optional, so a table that is present begins the entry with
    // the tag 01, the same byte that ends a list.
    refs.entries.push_back(RefsEntry{Table{"t"}, std::nullopt});
    EXPECT_EQ(write_error(Value(refs)), element);
    // An idiom without parts is nothing but its own end byte 01, so as an element of a list it
    // looks like the end of that list.
    EXPECT_EQ(write_error(Idioms{{Idiom()}}), element);
    EXPECT_EQ(write_error(Kind{Kind::Record{{Table{"\x01"}}}}), element);
    // One leading 0x01 is enough for the refusal, whatever follows it in the name.
    EXPECT_EQ(write_error(View{Fields{}, Tables{{Table{"\x01t"}}}, std::nullopt, std::nullopt}),
              element);
    EXPECT_EQ(write_error(Kind{Literal{Literal::Object{{{"\x01", Kind{}}}}}}),
              "Key encoding error: map key begins with the end byte");
    // Such entries read back whole where they cannot be taken for the end.
    Refs plain;
    // With the table absent the entry begins with the tag 00, so this list can be written.
    plain.entries.push_back(RefsEntry{std::nullopt, field("f")});
    auto back = ord::from_bytes<Refs>(key(plain));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(Value(*back) == Value(plain));

    // A user is written with its hash.
    DefineUserStatement u;
    u.name = "u";
    u.hash = "$argon2id$...";
    Query q;
    q.statements.push_back(Statement{DefineStatement{u}});
    auto user = ord::from_bytes<Value>(key(Value(q)));
    ASSERT_TRUE(user.has_value()) << user.error().message();
    EXPECT_TRUE(*user == Value(q));
}

// ---- The reader ----

template <typename T>
void expect_variant_bound(uint32_t count) {
    // Valid indexes run from 0 to count - 1, so count itself is the first one to be refused; for
    // 16 the input is 00 00 00 10. Adding an alternative to a type makes its old count readable,
    // and its check below fails until the number is raised.
    const Key at = hex(::fmt::format("{:02X} {:02X} {:02X} {:02X}", count >> 24,
                                     (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF));
    EXPECT_EQ(
        read_error<T>(at),
        ::fmt::format("Key decoding error: invalid value: integer `{}`, expected variant index "
                      "0 <= i < {}",
                      count, count))
        << keyform::type_name<T>();
}

TEST(TreeKeyReader, VariantIndexesOutOfRange) {
    expect_variant_bound<Part>(16);
    expect_variant_bound<Dir>(3);
    expect_variant_bound<GraphSubject>(2);
    expect_variant_bound<Recurse>(2);
    expect_variant_bound<RecurseInstruction>(3);
    expect_variant_bound<DestructurePart>(4);
    expect_variant_bound<Expression>(2);
    expect_variant_bound<Operator>(43);
    expect_variant_bound<Distance>(8);
    expect_variant_bound<Constant>(25);
    expect_variant_bound<Function>(4);
    expect_variant_bound<Entry>(19);
    expect_variant_bound<Subquery>(14);
    expect_variant_bound<Statement>(31);
    // A type with a single alternative still has an index in its key, so 1 is already out of
    // range.
    expect_variant_bound<AnalyzeStatement>(1);
    expect_variant_bound<InfoStatement>(6);
    expect_variant_bound<ShowSince>(2);
    expect_variant_bound<AccessStatement>(4);
    expect_variant_bound<Subject>(2);
    expect_variant_bound<Kind>(25);
    expect_variant_bound<Literal>(7);
    expect_variant_bound<ResourceKind>(18);
    expect_variant_bound<ConfigKind>(2);
    expect_variant_bound<Level>(5);
    expect_variant_bound<Role>(3);
    expect_variant_bound<DefineStatement>(14);
    expect_variant_bound<ConfigInner>(2);
    expect_variant_bound<TablesConfig>(4);
    expect_variant_bound<FunctionsConfig>(4);
    expect_variant_bound<Index>(6);
    expect_variant_bound<Scoring>(2);
    expect_variant_bound<VectorType>(5);
    expect_variant_bound<Tokenizer>(4);
    expect_variant_bound<Filter>(7);
    expect_variant_bound<Language>(18);
    expect_variant_bound<RemoveStatement>(12);
    expect_variant_bound<RebuildStatement>(1);
    expect_variant_bound<AlterStatement>(1);
    expect_variant_bound<Field>(2);
    expect_variant_bound<With>(2);
    expect_variant_bound<Ordering>(2);
    expect_variant_bound<Output>(6);
    expect_variant_bound<Data>(10);
    expect_variant_bound<Permission>(3);
    expect_variant_bound<TableType>(3);
    expect_variant_bound<Base>(4);
    expect_variant_bound<AccessType>(3);
    expect_variant_bound<Algorithm>(13);
    expect_variant_bound<JwtAccessVerify>(2);
    expect_variant_bound<BearerAccessType>(2);
    expect_variant_bound<BearerAccessSubject>(2);
    expect_variant_bound<Method>(6);
    expect_variant_bound<ReferenceDeleteStrategy>(5);
}

TEST(TreeKeyReader, ErrorTexts) {
    // The inputs below break one rule at a time. In the overflowing SLEEP the seconds are the
    // largest 64-bit number, and the nanoseconds 3B 9A CA 00 are 1000000000, one whole second
    // more.
    const std::string prefix = "Key decoding error: ";
    // An option tag of 2 (USE's namespace), a flag byte of 2 (OPTION) reads as true.
    EXPECT_EQ(read_error<Statement>(hex("00 00 00 1A 02")),
              prefix + "expected `0` or `1` for option tag - found 2");
    auto option = ord::from_bytes<Statement>(hex("00 00 00 10 61 00 02"));
    ASSERT_TRUE(option.has_value());
    EXPECT_TRUE(std::get<OptionStatement>(option->v).what);
    // A SLEEP whose nanoseconds carry its seconds past the largest u64.
    EXPECT_EQ(read_error<Statement>(hex("00 00 00 17 FF FF FF FF FF FF FF FF 3B 9A CA 00")),
              prefix + "overflow deserializing Duration");
    // A LIVE id of 15 bytes.
    EXPECT_EQ(read_error<LiveStatement>(cat({hex("00 00 00 00 00 00 00 0F"), Key(15, 0)})),
              prefix + "UUID parsing failed: invalid length: expected 16 bytes, found 15");
    // Texts without their end, and not UTF-8.
    EXPECT_EQ(read_error<Statement>(hex("00 00 00 10 61")),
              prefix + "Encountered unexpected EOF when deserializing UTF8");
    // The text has its 0x00 here, so it is the byte FF, which occurs nowhere in UTF-8, that is
    // refused, and not the absence of an end.
    EXPECT_EQ(read_error<Statement>(hex("00 00 00 10 FF 00 00")),
              prefix + "Attempted to deserialize invalid UTF8");
    // A fixed-width field cut short.
    EXPECT_EQ(read_error<DefineStatement>(hex("00 00 00 00 00 6E 73 00")),
              prefix + "failed to fill whole buffer");
    // A record kind's tables need their end byte; an either kind's kinds do not.
    EXPECT_EQ(read_error<Kind>(hex("00 00 00 0F 61 00")),
              prefix + "Encountered unexpected EOF when deserializing UTF8");
    auto either = ord::from_bytes<Kind>(hex("00 00 00 12 00 00 00 08"));
    // Index 0x12 is the either kind and 8 is Int. No 01 follows, and the end of the input closes
    // the list with that one kind in it.
    ASSERT_TRUE(either.has_value());
    EXPECT_EQ(std::get<Kind::Either>(either->v).kinds.size(), 1u);
}

TEST(TreeKeyReader, ListsEndWhereTheInputDoes) {
    // BEGIN, then a SLEEP cut inside its duration: the list keeps BEGIN.
    auto q = ord::from_bytes<Value>(hex("00 00 00 1B 00 00 00 02 00 00 00 17 00 00"));
    ASSERT_TRUE(q.has_value()) << q.error().message();
    // Two of the twelve duration bytes are there, so the SLEEP is dropped without failing the
    // read. The size is asserted because the next line indexes the list.
    ASSERT_EQ(q->get_if<Query>()->statements.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<BeginStatement>(q->get_if<Query>()->statements[0].v));
    // Cut inside a text of its last statement: the whole read fails.
    EXPECT_EQ(read_error<Value>(hex("00 00 00 1B 00 00 00 02 00 00 00 10 61")),
              "Key decoding error: Encountered unexpected EOF when deserializing UTF8");
    // IF whose input ends after its second branch's condition: the first branch only, then the
    // ELSE tag runs short.
    EXPECT_EQ(read_error<IfelseStatement>(hex("00 00 00 02 01 00 00 00 01 00 00 00 02 00")),
              "Key decoding error: failed to fill whole buffer");
    // A literal object whose key comes twice keeps the later kind.
    auto lit = ord::from_bytes<Literal>(hex("00 00 00 04 61 00 00 00 00 08 61 00 00 00 00 0C 01"));
    // The input holds a twice, first with kind 8, Int, and then with 0x0C, String, before the
    // closing 01. One field has to remain, with the String.
    ASSERT_TRUE(lit.has_value()) << lit.error().message();
    const auto& fields = std::get<Literal::Object>(lit->v).fields;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Kind::String>(fields[0].second.v));
    // Durations carry their nanoseconds: an ACCESS purge's grace of 2e9 ns is two seconds.
    auto purge = ord::from_bytes<AccessStatement>(
        hex("00 00 00 03 61 00 00 01 00 00 00 00 00 00 00 00 00 77 35 94 00"));
    ASSERT_TRUE(purge.has_value()) << purge.error().message();
    // The seconds in the input are zero and the nanoseconds 77 35 94 00 are 2000000000; the reader
    // carries them over, so the result compares equal to two seconds and no nanoseconds.
    EXPECT_EQ(std::get<AccessStatementPurge>(purge->v).grace, (Duration{2, 0}));
}

}  // namespace
}  // namespace engine::sql
