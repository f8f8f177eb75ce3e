// Stored queries and statements: the statement list of a query value, the Statement enum, the
// control, utility and data-manipulation statements inside statements, block entries and
// subqueries, LIVE as the catalogue record of a live query, their older revisions and the
// failures of corrupt input.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_test_util.hpp"
#include "syntax_test_util.hpp"

namespace syntax_statement_test {

using namespace cattest;
using sql::Value;

// Compared whole, without the kDe prefix that the revision and discriminant messages carry. The
// same holds for bad_bool below, so wrapping either error on its way up would change the text and
// fail the cases that use them.
const std::string overflow =
    "Encountered integer which doesn't fit the target integer type during deserialization.";
const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";

// ---- Values and clauses, and their bytes ----------------------------------------------------

Value table(const std::string& name) {
    return Value(sql::Table{name});
}
// Revision 2 of Value, index 15 for the table variant, then revision 1 of Table. The name follows
// as plain text, not in the `ident` form that Param uses.
Buffer table_bytes(const std::string& name) {
    return cat({bytes({2, 15, 1}), text(name)});
}

Value field_value(const std::string& name) {
    return Value(field_idiom(name));
}
// There are just two bytes of Value framing here, because field_idiom_bytes supplies the idiom's
// bytes from its own start.
Buffer field_value_bytes(const std::string& name) {
    return cat({bytes({2, 14}), field_idiom_bytes(name)});
}

Value param(const std::string& name) {
    return Value(sql::Param{name});
}
// Value, Param revision 1, the name as an Ident.
Buffer param_bytes(const std::string& name) {
    return cat({bytes({2, 13, 1}), ident(name)});
}

// A small integer: Value, Number, Int, zigzag.
Buffer int_bytes(int v) {
    // Doubling is the zigzag form of non-negative numbers alone: 5 becomes 10. Keep v at zero or
    // above and small, because a length byte takes over for larger integers, as 252 and 253 do in
    // the cases further down.
    return bytes({2, 3, 1, 0, 2 * v});
}

// One `*` item, with the VALUE flag left at its default. It must stay in step with kAllFields,
// which spells out the same projection byte by byte.
sql::Fields all_fields() {
    sql::Fields f;
    f.items.push_back(sql::Field{sql::Field::All{}});
    return f;
}
// Fields revision 1, one item, Field revision 1 variant All, not VALUE.
const Buffer kAllFields = bytes({1, 1, 1, 0, 0});

sql::Values targets(std::vector<Value> items) {
    return sql::Values{std::move(items)};
}

// The two fixed flags are collate and numeric, in the order in which they are stored between the
// idiom and the direction.
sql::Order order_by(const std::string& name, bool ascending) {
    return sql::Order{field_idiom(name), false, false, ascending};
}

// Fills the id with sixteen consecutive values starting at `first`: 1 gives 1 to 16, and 0x20
// gives 0x20 to 0x2F. Ids with different starts therefore differ in content, and a reader that
// swapped two of them would be caught.
sql::Uuid uuid_of(uint8_t first) {
    sql::Uuid u;
    for (size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<uint8_t>(first + i);
    return u;
}
// One revision byte and then the sixteen raw bytes, with no length in front. The count of 16 has
// to match the size of the array that uuid_of fills.
Buffer uuid_bytes(uint8_t first) {
    Buffer out = bytes({1});
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(first + i));
    return out;
}

sql::Block block(std::vector<sql::Entry> entries) {
    return sql::Block(std::move(entries));
}

// Decodes the input twice. The first pass checks the value. The second goes through a Reader, so
// that bytes left unread show up even when the value is right. T needs operator==. A failing
// ASSERT leaves this helper but not the calling test, so later checks there still run, and `what`
// is what identifies the case.
template <typename T>
void expect_reads_as(const Buffer& in, const T& want, const char* what) {
    auto got = rev::from_bytes<T>(in);
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message();
    EXPECT_TRUE(*got == want) << what;
    rev::Reader r(in);
    ASSERT_TRUE(rev::deserialize_revisioned<T>(r).has_value()) << what;
    // A decoder that skips a trailing field whose stored value equals the default would still give
    // an equal object. The count of remaining bytes reveals it.
    EXPECT_EQ(r.remaining(), 0u) << what << ": bytes left after the read";
}

// SELECT * FROM person WHERE a ORDER BY a DESC LIMIT 5 PARALLEL.
sql::SelectStatement sample_select() {
    // The fields left unset here are the ones written as zero bytes in kSampleSelect. Setting
    // another field means changing those bytes as well, and it affects every test that embeds this
    // sample, such as the subquery in an array.
    sql::SelectStatement s;
    s.expr = all_fields();
    s.what = targets({table("person")});
    s.cond = sql::Cond{field_value("a")};
    s.order = sql::Ordering{sql::OrderList{{order_by("a", false)}}};
    s.limit = sql::Limit{Value(5)};
    s.parallel = true;
    return s;
}
// The pair 1, 1 has two readings here. Before the table it is the revision of the target list and
// its count; before a condition or a limit it is the tag of a present option and the clause's
// revision. The constant is built from kAllFields during static initialization, which runs in
// order of definition within a file, so kAllFields has to stay above it.
const Buffer kSampleSelect = cat({
    bytes({4}),                                         // revision
    kAllFields,                                         // expr
    bytes({0, 0}),                                      // omit, only
    bytes({1, 1}), table_bytes("person"),               // what
    bytes({0}),                                         // with
    bytes({1, 1}), field_value_bytes("a"),              // cond
    bytes({0, 0}),                                      // split, group
    bytes({1, 1, 1, 1, 1, 1}), field_idiom_bytes("a"),  // order: Ordering, OrderList, one Order
    bytes({0, 0, 0}),                                   // collate, numeric, descending
    bytes({1, 1}), int_bytes(5),                        // limit
    bytes({0, 0, 0, 0}),                                // start, fetch, version, timeout
    bytes({1, 0, 0}),                                   // parallel, explain, tempfiles
});

// CREATE person CONTENT $doc RETURN AFTER.
sql::CreateStatement sample_create() {
    sql::CreateStatement c;
    c.what = targets({table("person")});
    c.data = sql::Data{sql::Data::ContentExpression{param("doc")}};
    c.output = sql::Output{sql::Output::After{}};
    return c;
}
// The data clause opens with three bytes: 1 for present, 1 for the revision of Data, 6 for its
// Content variant. Revision 3 ends with the option tag for `version`, which CREATE of revision 2
// lacks.
const Buffer kSampleCreate = cat({
    bytes({3, 0, 1, 1}), table_bytes("person"),  // revision, only, what
    bytes({1, 1, 6}), param_bytes("doc"),        // data: Data revision 1, Content
    bytes({1, 1, 3}),                            // output: Output revision 1, After
    bytes({0, 0, 0}),                            // timeout, parallel, version
});

// IF true { 1 } ELSE { 2 }.
sql::IfelseStatement sample_if() {
    sql::IfelseStatement s;
    // Branches are condition and result pairs. The results are bare values, not blocks, which is
    // why kSampleIf holds an integer straight after each condition or ELSE tag.
    s.exprs.emplace_back(Value(true), Value(1));
    s.close = Value(2);
    return s;
}
// Traced: 1 is the revision and 1 the number of pairs; 2, 2, 1 is the value true; then comes the
// integer 1. The single 1 after it says that an ELSE is present, and the integer 2 is its value.
const Buffer kSampleIf = cat({bytes({1, 1, 2, 2, 1}), int_bytes(1), bytes({1}), int_bytes(2)});

// FOR $x IN [1] { BREAK }.
sql::ForeachStatement sample_for() {
    sql::ForeachStatement f;
    f.param = sql::Param{"x"};
    // The range is an array value with a single element, so its bytes hold the array's revision
    // and a count of 1 before the integer.
    f.range = Value(sql::Array{{Value(1)}});
    f.block = block({sql::Entry{sql::BreakStatement{}}});
    return f;
}
// The last five bytes are the body: block revision 1, one entry, entry revision 4, index 13 for
// BREAK, and BREAK's own revision 1. Nothing in them records the enclosing loop.
const Buffer kSampleFor =
    cat({bytes({1, 1}), ident("x"), bytes({2, 8, 1, 1}), int_bytes(1), bytes({1, 1, 4, 13, 1})});

// A BREAK read back knows anew whether a loop of its own code stands around it, as the parser
// tells it, with nothing stored for it: in a FOR's body yes; alone, or in a future or a closure
// inside that body, no.
TEST(StatementForm, ABreakReadBackKnowsWhetherItsOwnLoopStandsAroundIt) {
    // Both `at` and `std::get` throw when the block is empty or starts with something else, so a
    // wrong shape fails the test instead of reading a false flag.
    const auto first_break = [](const sql::Block& b) {
        return std::get<sql::BreakStatement>(b.entries.at(0).v).in_own_loop;
    };
    // The value goes through bytes first because the flag under test is set on reading. Checking
    // sample_for() directly would show just what the hand-built object holds.
    auto loop = rev::from_bytes<sql::ForeachStatement>(rev::to_bytes(sample_for()).value());
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    EXPECT_TRUE(first_break(loop->block));

    // The same block as the loop's body, read with no FOR around it. Its flag has to come out
    // false, so the reader cannot simply mark each BREAK it meets.
    const sql::Block alone = block({sql::Entry{sql::BreakStatement{}}});
    auto read = rev::from_bytes<sql::Block>(rev::to_bytes(alone).value());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_FALSE(first_break(*read));

    // Builds FOR $x IN [1] { future { BREAK } }. The BREAK lies within the loop's bytes, yet the
    // future is a body of its own, so the reader has to drop the loop context on entering it.
    sql::ForeachStatement holding = sample_for();
    holding.block = block({sql::Entry{Value(sql::Box<sql::Future>(sql::Future{alone}))}});
    auto inner = rev::from_bytes<sql::ForeachStatement>(rev::to_bytes(holding).value());
    ASSERT_TRUE(inner.has_value()) << inner.error().message();
    const auto* future = std::get_if<sql::Box<sql::Future>>(
        &std::get<sql::Value>(inner->block.entries.at(0).v).variant());
    // get_if gives null when the entry came back as another kind of value. This has to stop the
    // test before the pointer is followed.
    ASSERT_NE(future, nullptr);
    EXPECT_FALSE(first_break((*future)->block));
}

// LIVE SELECT * FROM person, with every optional part absent.
sql::LiveStatement sample_live() {
    sql::LiveStatement l;
    // The two ids start at different values, so the golden bytes also fix their order: the query's
    // id first, the node's second.
    l.id = uuid_of(1);
    l.node = uuid_of(0x20);
    l.expr = all_fields();
    l.what = table("person");
    return l;
}
// The four closing zeros are the tags of the absent options: condition, fetch, auth and session.
// The round-trip test fills all four.
const Buffer kSampleLive = cat({bytes({1}), uuid_bytes(1), uuid_bytes(0x20), kAllFields,
                                table_bytes("person"), bytes({0, 0, 0, 0})});

sql::Statement statement(sql::Statement::Variant v) {
    return sql::Statement{std::move(v)};
}

sql::Query query(std::vector<sql::Statement> statements) {
    sql::Query q;
    q.statements = std::move(statements);
    return q;
}

// ---- Current forms --------------------------------------------------------------------------

TEST(StatementForm, GoldenBytes) {
    // Both names are optional. Stored, each is a presence tag, a length and the text, so "a"
    // becomes 1, 1, 'a'; an absent name is a single 0, as the corresponding case of older
    // revisions shows.
    sql::UseStatement use{std::string("a"), std::string("b")};
    struct Case {
        const char* what;
        sql::Statement s;
        Buffer want;
    };
    // Each expected form opens with 5, the revision of Statement, then the statement's index, and
    // most continue with that statement's own revision. For SLEEP, 252 announces four
    // little-endian bytes: 00 65 CD 1D is 0x1DCD6500, or 500000000 nanoseconds. INFO stores the
    // index name before the table and ANALYZE the table before the index; the distinct names "i"
    // and "t" would expose a swap.
    const Case cases[] = {
        {"a value", statement(Value(true)), bytes({5, 0, 2, 2, 1})},
        {"BEGIN", statement(sql::BeginStatement{}), bytes({5, 2, 1})},
        {"CANCEL", statement(sql::CancelStatement{}), bytes({5, 5, 1})},
        {"COMMIT", statement(sql::CommitStatement{}), bytes({5, 6, 1})},
        {"BREAK", statement(sql::BreakStatement{}), bytes({5, 3, 1})},
        {"INFO FOR ROOT", statement(sql::InfoStatement{sql::InfoStatement::Root{false}}),
         bytes({5, 12, 5, 0, 0})},
        {"INFO FOR ROOT STRUCTURE", statement(sql::InfoStatement{sql::InfoStatement::Root{true}}),
         bytes({5, 12, 5, 0, 1})},
        {"INFO FOR INDEX i ON t",
         statement(sql::InfoStatement{sql::InfoStatement::Index{"i", "t", false}}),
         cat({bytes({5, 12, 5, 5}), ident("i"), ident("t"), bytes({0})})},
        {"ANALYZE INDEX i ON t",
         statement(sql::AnalyzeStatement{sql::AnalyzeStatement::Idx{"t", "i"}}),
         cat({bytes({5, 1, 1, 0}), ident("t"), ident("i")})},
        {"USE NS a DB b", statement(use), bytes({5, 26, 1, 1, 1, 'a', 1, 1, 'b'})},
        {"SLEEP 1.5s", statement(sql::SleepStatement{sql::Duration{1, 500000000}}),
         bytes({5, 23, 1, 1, 1, 252, 0x00, 0x65, 0xCD, 0x1D})},
        {"LET $x: int = 1", statement(sql::SetStatement{"x", Value(1), kind_int()}),
         cat({bytes({5, 21, 2}), text("x"), int_bytes(1), bytes({1, 2, 8})})},
        {"RETURN $x", statement(sql::OutputStatement{param("x"), std::nullopt}),
         cat({bytes({5, 17, 1}), param_bytes("x"), bytes({0})})},
        {"THROW 'x'", statement(sql::ThrowStatement{Value("x")}),
         bytes({5, 25, 1, 2, 4, 1, 1, 'x'})},
        {"KILL $id", statement(sql::KillStatement{param("id")}),
         cat({bytes({5, 14, 1}), param_bytes("id")})},
        {"OPTION IMPORT", statement(sql::OptionStatement{"IMPORT", true}),
         cat({bytes({5, 16, 1}), ident("IMPORT"), bytes({1})})},
        {"SHOW CHANGES FOR TABLE t SINCE 7",
         statement(sql::ShowStatement{
             sql::Table{"t"}, sql::ShowSince{sql::ShowSince::Versionstamp{7}}, std::nullopt}),
         cat({bytes({5, 22, 1, 1, 1}), text("t"), bytes({1, 1, 7, 0})})},
        {"IF true 1 ELSE 2", statement(sample_if()), cat({bytes({5, 11}), kSampleIf})},
        {"FOR", statement(sample_for()), cat({bytes({5, 10}), kSampleFor})},
        {"SELECT", statement(sample_select()), cat({bytes({5, 20}), kSampleSelect})},
        {"CREATE", statement(sample_create()), cat({bytes({5, 7}), kSampleCreate})},
        {"LIVE", statement(sample_live()), cat({bytes({5, 15}), kSampleLive})},
    };
    // Writing and reading are checked separately against fixed bytes. A round trip alone would
    // pass if writer and reader shared the same mistake, for example two exchanged indexes.
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.s), c.want) << c.what;
        expect_reads_as(c.want, c.s, c.what);
    }
}

TEST(StatementForm, DataManipulationGoldenBytes) {
    sql::DeleteStatement del;
    del.what = targets({table("t")});
    // After the target come six zero bytes, two more than the four of revisions 1 and 2, so this
    // form also shows that the clauses added in revision 3 are stored even when absent.
    const Buffer del_bytes =
        cat({bytes({3, 0, 1, 1}), table_bytes("t"), bytes({0, 0, 0, 0, 0, 0})});

    sql::UpdateStatement update;
    update.what = targets({table("t")});
    update.with = sql::With{sql::With::NoIndex{}};
    update.explain = sql::Explain{true};
    sql::UpsertStatement upsert;
    upsert.what = targets({table("t")});
    upsert.with = sql::With{sql::With::NoIndex{}};
    upsert.explain = sql::Explain{true};
    // Shared by UPDATE and UPSERT, without the revision byte. After the table, 1, 1, 0 is a
    // present WITH of revision 1 and its NOINDEX variant. Five zeros stand for data, condition,
    // output, timeout and parallel. The final 1, 1, 1 is a present EXPLAIN of revision 1 with its
    // flag set.
    const Buffer tail =
        cat({bytes({0, 1, 1}), table_bytes("t"), bytes({1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1})});

    sql::RelateStatement relate;
    relate.kind = table("likes");
    relate.from = param("a");
    relate.with = param("b");
    relate.uniq = true;
    // The zero after the revision is `only`. `uniq` comes directly behind the three values, before
    // data, output, timeout and parallel, so the first byte of the tail is the one set. `from` and
    // `with` use different parameters so that swapping them would be noticed.
    const Buffer relate_bytes = cat({bytes({2, 0}), table_bytes("likes"), param_bytes("a"),
                                     param_bytes("b"), bytes({1, 0, 0, 0, 0})});

    // INSERT $rows ON DUPLICATE KEY UPDATE n += 1, without INTO.
    sql::InsertStatement insert;
    // `data` is required while `update` is optional, and the bytes show it: the first Data starts
    // with its revision straight after the absent INTO, whereas the second has a presence tag in
    // front.
    insert.data = sql::Data{sql::Data::SingleExpression{param("rows")}};
    insert.update = sql::Data{sql::Data::UpdateExpression{
        {sql::Assignment{field_idiom("n"), sql::Operator{sql::Operator::Inc{}}, Value(1)}}}};
    insert.relation = true;
    // After the rows come 0 for `ignore`, then 1, 1, 9, 1: update present, Data revision 1, its
    // Update variant, one assignment. The operator's bytes are taken from `written` instead of
    // being spelt out here. In the tail, output, timeout and parallel are zero, 1 is `relation`,
    // and the last 0 is the absent version.
    const Buffer insert_bytes = cat(
        {bytes({3, 0, 1, 7}), param_bytes("rows"), bytes({0, 1, 1, 9, 1}), field_idiom_bytes("n"),
         written(sql::Operator{sql::Operator::Inc{}}), int_bytes(1), bytes({0, 0, 0, 1, 0})});

    EXPECT_EQ(written_form(del), del_bytes);
    expect_reads_as(del_bytes, del, "DELETE");
    // UPDATE and UPSERT differ only in their revision.
    EXPECT_EQ(written_form(update), cat({bytes({3}), tail}));
    // The revision passed to each has to be that statement's current one, 3 for UPDATE and 2 for
    // UPSERT. Raising one of them must not change the other.
    EXPECT_EQ(written_form(upsert), cat({bytes({2}), tail}));
    expect_reads_as(cat({bytes({3}), tail}), update, "UPDATE");
    expect_reads_as(cat({bytes({2}), tail}), upsert, "UPSERT");
    EXPECT_EQ(written_form(relate), relate_bytes);
    expect_reads_as(relate_bytes, relate, "RELATE");
    EXPECT_EQ(written_form(insert), insert_bytes);
    expect_reads_as(insert_bytes, insert, "INSERT");

    // A SELECT without clauses: the projection, the targets and fifteen zero bytes.
    sql::SelectStatement bare;
    bare.expr = all_fields();
    bare.what = targets({table("t")});
    // Of the zero bytes, two (omit and only) precede the targets and thirteen follow, from WITH to
    // TEMPFILES. Buffer(13, 0) needs its round brackets: with braces it would be the two bytes 13
    // and 0.
    const Buffer bare_bytes =
        cat({bytes({4}), kAllFields, bytes({0, 0, 1, 1}), table_bytes("t"), Buffer(13, 0)});
    EXPECT_EQ(written_form(bare), bare_bytes);
    expect_reads_as(bare_bytes, bare, "bare SELECT");
}

// The same statement takes its index from the enum that holds it.
TEST(StatementForm, EntriesSubqueriesAndQueriesNumberTheirOwnWay) {
    // RETURN has index 9 in a block entry, 2 in a subquery and 17 in a statement, while ret_bytes
    // stays the same in all three. IF likewise moves between 2, 1 and 11. Using one enum's
    // numbering for another would decode a different statement.
    sql::OutputStatement ret{param("x"), std::nullopt};
    const Buffer ret_bytes = cat({bytes({1}), param_bytes("x"), bytes({0})});
    EXPECT_EQ(written_form(sql::Entry{ret}), cat({bytes({4, 9}), ret_bytes}));
    EXPECT_EQ(written_form(sql::Subquery{ret}), cat({bytes({4, 2}), ret_bytes}));
    EXPECT_EQ(written_form(statement(ret)), cat({bytes({5, 17}), ret_bytes}));
    EXPECT_EQ(written_form(sql::Entry{sample_if()}), cat({bytes({4, 2}), kSampleIf}));
    EXPECT_EQ(written_form(sql::Subquery{sample_if()}), cat({bytes({4, 1}), kSampleIf}));

    // A block of LET, FOR, CREATE and RETURN, as a function body or future holds it.
    sql::Block body =
        block({sql::Entry{sql::SetStatement{"x", Value(1), std::nullopt}}, sql::Entry{sample_for()},
               sql::Entry{sample_create()}, sql::Entry{ret}});
    // Block revision 1 and a count of 4, then each entry with its own 4 for the revision and its
    // index: 1 for LET, 15 for FOR, 4 for CREATE, 9 for RETURN. The LET carries its revision 2 and
    // ends in 0, having no kind.
    const Buffer body_bytes =
        cat({bytes({1, 4}), bytes({4, 1, 2}), text("x"), int_bytes(1), bytes({0}), bytes({4, 15}),
             kSampleFor, bytes({4, 4}), kSampleCreate, bytes({4, 9}), ret_bytes});
    Value future(sql::Box<sql::Future>(sql::Future{body}));
    EXPECT_EQ(written_form(future), cat({bytes({2, 22, 1}), body_bytes}));
    expect_reads_as(cat({bytes({2, 22, 1}), body_bytes}), future, "future of statements");

    // A subquery inside an array: [(SELECT ...)].
    Value nested(sql::Array{{Value(sql::Box<sql::Subquery>(sql::Subquery{sample_select()}))}});
    // Two values are nested: 2, 8, 1, 1 is an array of one element, and 2, 25, 4, 3 is the
    // element, a subquery of revision 4 whose index 3 means SELECT. The statement then begins with
    // its own revision.
    const Buffer nested_bytes = cat({bytes({2, 8, 1, 1, 2, 25, 4, 3}), kSampleSelect});
    EXPECT_EQ(written_form(nested), nested_bytes);
    expect_reads_as(nested_bytes, nested, "subquery in an array");

    // A query value: Query revision 1, Statements revision 1, the count, the statements.
    EXPECT_EQ(written_form(Value(query({}))), bytes({2, 27, 1, 1, 0}));
    Value q(query({statement(sql::BeginStatement{}), statement(sample_create()),
                   statement(sql::CommitStatement{})}));
    // The count of 3 covers BEGIN, CREATE and COMMIT, each with its own revision and index. No
    // separator or length lies between them, so a statement that reads a byte too few or too many
    // spoils all that follow.
    const Buffer q_bytes =
        cat({bytes({2, 27, 1, 1, 3, 5, 2, 1, 5, 7}), kSampleCreate, bytes({5, 6, 1})});
    EXPECT_EQ(written_form(q), q_bytes);
    expect_reads_as(q_bytes, q, "query value");
    // A query on its own lacks the leading 2, 27, which belong to Value. Readers of the two forms
    // are therefore not interchangeable.
    EXPECT_EQ(written_form(query({statement(sql::BeginStatement{})})), bytes({1, 1, 1, 5, 2, 1}));
}

TEST(StatementForm, RoundTripOfEveryStatementWithItsClauses) {
    // Starts from the sample and fills the clauses it leaves out, so that nearly every option is
    // written in its present form. No bytes are spelt out here; the golden tests pin the layout,
    // and this one checks that values survive.
    sql::SelectStatement full = sample_select();
    full.expr.items.push_back(sql::Field{sql::Field::Single{param("p"), field_idiom("q")}});
    full.omit = sql::Idioms{{field_idiom("secret")}};
    full.only = true;
    full.with = sql::With{sql::With::Index{{"idx_a", "idx_b"}}};
    full.split = sql::Splits{{sql::Split{field_idiom("tags")}}};
    // GROUP is present but empty. It has to come back as a present, empty list, which is different
    // from the absent option in the sample.
    full.group = sql::Groups{};
    // Replaces the key list of the sample, so the other variant of Ordering is exercised as well.
    full.order = sql::Ordering{sql::Ordering::Random{}};
    full.start = sql::Start{Value(2)};
    full.fetch = sql::Fetchs{{sql::Fetch{field_value("author")}}};
    full.version = sql::Version{param("at")};
    full.timeout = sql::Timeout{sql::Duration{5, 0}};
    full.explain = sql::Explain{false};
    full.tempfiles = true;

    sql::CreateStatement create = sample_create();
    create.only = true;
    create.timeout = sql::Timeout{sql::Duration{1, 0}};
    create.version = sql::Version{param("v")};

    sql::UpdateStatement update;
    update.what = targets({table("a"), param("b")});
    update.data = sql::Data{sql::Data::SetExpression{
        {sql::Assignment{field_idiom("n"), sql::Operator{sql::Operator::Equal{}}, Value(3)}}}};
    update.cond = sql::Cond{Value(false)};
    update.output = sql::Output{sql::Output::Diff{}};

    sql::InsertStatement insert;
    insert.into = table("t");
    insert.data = sql::Data{sql::Data::ValuesExpression{{{{field_idiom("a"), Value(1)}}}}};
    insert.ignore = true;
    // The output clause takes a projection here, in contrast to the fixed forms such as After and
    // Diff used by the other statements.
    insert.output = sql::Output{all_fields()};
    insert.version = sql::Version{Value(1)};

    sql::LiveStatement live = sample_live();
    // Sets the four options that sample_live leaves absent, including the nested auth record,
    // whose actor holds a resource, a level and a list of roles.
    live.cond = sql::Cond{field_value("a")};
    live.fetch = sql::Fetchs{{sql::Fetch{field_value("b")}}};
    live.auth =
        sql::Auth{sql::Actor{sql::Resource{"root", sql::ResourceKind{sql::ResourceKind::Actor{}},
                                           sql::Level{sql::Level::Root{}}},
                             {sql::Role::Owner}}};
    live.session = Value("session");

    sql::InfoStatement user{sql::InfoStatement::User{"u", sql::Base{sql::Base::Db{}}, true}};
    sql::InfoStatement tb{sql::InfoStatement::Tb{"t", true, sql::Version{Value(7)}}};
    // Complements the golden SHOW: no table, a timestamp in place of a versionstamp, and a limit
    // that is present.
    sql::ShowStatement show{std::nullopt, sql::ShowSince{sql::ShowSince::Timestamp{}}, 10};
    sql::IfelseStatement ifs = sample_if();
    // Puts the whole SELECT inside a branch of the IF, so it is read at a deeper level too.
    // Clearing `close` then covers an IF that has branches but no ELSE.
    ifs.exprs.emplace_back(field_value("b"), Value(sql::Box<sql::Subquery>(sql::Subquery{full})));
    ifs.close.reset();

    const std::vector<sql::Statement> all{
        statement(full),
        statement(create),
        statement(update),
        statement(insert),
        statement(live),
        statement(user),
        statement(tb),
        statement(show),
        statement(ifs),
        statement(sql::UseStatement{}),
        statement(sql::OutputStatement{Value(1), sql::Fetchs{{sql::Fetch{field_value("c")}}}}),
        statement(Value(query({statement(sample_for())}))),
    };
    // The list is checked one by one first, so a failure points at a single statement. The query
    // of all of them afterwards shows that each leaves the reader exactly at the start of the
    // next.
    for (const sql::Statement& s : all) expect_round_trip(s, "statement");
    // The live query is also read without Statement around it, the way the catalogue stores it,
    // and so without the enum's revision and index.
    expect_round_trip(live, "live query record");
    expect_round_trip(query(all), "query of all of them");
}

// ---- Older revisions ------------------------------------------------------------------------

// SELECT of revisions 1 to 3 held the old ORDER BY; its other fields come one by one.
TEST(StatementForm, OlderSelectsConvertTheirOrdering) {
    // An old key held its own random flag, followed by collate, numeric and direction. Numeric is
    // fixed at 1 here, so the expected keys below must have it true; a converter that dropped it
    // would fail.
    auto old_order = [](const std::string& name, bool random, bool ascending) {
        return cat({bytes({1}), field_idiom_bytes(name), bytes({random, 0, 1, ascending})});
    };
    // A stored SELECT of `revision` over table t with PARALLEL: `only` from revision 2, the old
    // ORDER BY where `order` now stands, and `last` holding TEMPFILES from revision 3.
    auto stored = [&](int revision, bool with_only, Buffer order, Buffer last) {
        Buffer head = cat({bytes({revision}), kAllFields, bytes({0})});
        if (with_only) head.push_back(1);
        return cat({head, bytes({1, 1}), table_bytes("t"), bytes({0, 0, 0, 0}), order,
                    bytes({0, 0, 0, 0, 0, 1, 0}), last});
    };
    sql::SelectStatement base;
    base.expr = all_fields();
    base.what = targets({table("t")});
    base.parallel = true;

    sql::SelectStatement three = base;
    // The directions are mixed, ascending, descending, ascending, so the conversion has to keep
    // both the order of the keys and the direction of each.
    sql::OrderList keys;
    keys.items = {sql::Order{field_idiom("a"), false, true, true},
                  sql::Order{field_idiom("b"), false, true, false},
                  sql::Order{field_idiom("c"), false, true, true}};
    three.order = sql::Ordering{keys};
    expect_reads_as(stored(1, false,
                           cat({bytes({1, 1, 3}), old_order("a", false, true),
                                old_order("b", false, false), old_order("c", false, true)}),
                           {}),
                    three, "revision 1, three keys");

    // One random key makes the whole ordering random, even in second place: the ordinary key "a"
    // before it disappears from the result. A converter that looked at the first key alone would
    // fail here.
    sql::SelectStatement random = base;
    random.only = true;
    random.order = sql::Ordering{sql::Ordering::Random{}};
    expect_reads_as(
        stored(2, true,
               cat({bytes({1, 1, 2}), old_order("a", false, true), old_order("b", true, true)}),
               {}),
        random, "revision 2, the second key random");

    // A zero tag means that no ORDER BY was stored, so `order` stays absent. TEMPFILES is set to
    // prove that the last byte of revision 3 is read into its field.
    sql::SelectStatement none = base;
    none.only = true;
    none.tempfiles = true;
    expect_reads_as(stored(3, true, bytes({0}), bytes({1})), none, "revision 3, no ORDER BY");

    // Present with zero keys, stored as 1, 1, 0, is a case apart from both neighbours: it becomes
    // an empty key list, neither absent nor random.
    sql::SelectStatement empty = base;
    empty.only = true;
    empty.order = sql::Ordering{sql::OrderList{}};
    expect_reads_as(stored(2, true, bytes({1, 1, 0}), {}), empty,
                    "revision 2, an empty old ORDER BY");

    // The same select in a block entry of revision 1.
    expect_reads_as(cat({bytes({1, 3}), stored(3, true, bytes({0}), bytes({1}))}), sql::Entry{none},
                    "in an entry");
}

TEST(StatementForm, OlderDataManipulationStatements) {
    const Buffer what = cat({bytes({1, 1}), table_bytes("t")});
    const sql::Values t = targets({table("t")});

    // PARALLEL is set so that the last byte, after data, output and timeout, is not zero and its
    // position is checked. `only` stays false for revision 1, which does not store it, and is set
    // before the check of revision 2.
    sql::CreateStatement create;
    create.what = t;
    create.parallel = true;
    expect_reads_as(cat({bytes({1}), what, bytes({0, 0, 0, 1})}), create, "CREATE 1");
    create.only = true;
    const Buffer create2 = cat({bytes({2, 1}), what, bytes({0, 0, 0, 1})});
    expect_reads_as(create2, create, "CREATE 2");
    // Without its version byte, a third revision is cut short.
    Buffer create3 = create2;
    // The bytes up to PARALLEL are laid out alike in revisions 2 and 3, so reading gets as far as
    // the version's tag, finds the input at its end and reports `io`.
    create3[0] = 3;
    EXPECT_EQ(read_failure_of<sql::CreateStatement>(create3), io);

    // UPDATE 1 begins with its targets, UPSERT 1 with `only`; neither had WITH or EXPLAIN.
    sql::UpdateStatement update;
    update.what = t;
    update.cond = sql::Cond{Value(true)};
    // The middle bytes 1, 1, 2, 2, 1 are a present condition of revision 1 holding the value true.
    // The same tail serves UPDATE of both old revisions and UPSERT 1; `only` and the targets come
    // before it.
    const Buffer cond =
        bytes({0, 1, 1, 2, 2, 1, 0, 0, 0});  // data, cond, output, timeout, parallel
    expect_reads_as(cat({bytes({1}), what, cond}), update, "UPDATE 1");
    update.only = true;
    expect_reads_as(cat({bytes({2, 1}), what, cond}), update, "UPDATE 2");
    // In bytes({1, 1}) the first 1 is the revision and the second is `only`. For UPDATE 1 the same
    // position already belongs to the targets, so the two readers cannot share their handling of
    // revision 1.
    sql::UpsertStatement upsert;
    upsert.only = true;
    upsert.what = t;
    upsert.cond = sql::Cond{Value(true)};
    expect_reads_as(cat({bytes({1, 1}), what, cond}), upsert, "UPSERT 1");

    // Both old forms end in the same four zeros; revision 2 differs by the `only` byte before the
    // targets.
    sql::DeleteStatement del;
    del.what = t;
    expect_reads_as(cat({bytes({1}), what, bytes({0, 0, 0, 0})}), del, "DELETE 1");
    del.only = true;
    expect_reads_as(cat({bytes({2, 1}), what, bytes({0, 0, 0, 0})}), del, "DELETE 2");

    // RELATE 1 begins with the edge table.
    sql::RelateStatement relate;
    // With no `only` byte, the table follows the revision at once. The five zeros are `uniq`,
    // data, output, timeout and parallel, the same tail as in revision 2.
    relate.kind = table("e");
    relate.from = param("a");
    relate.with = param("b");
    expect_reads_as(cat({bytes({1}), table_bytes("e"), param_bytes("a"), param_bytes("b"),
                         bytes({0, 0, 0, 0, 0})}),
                    relate, "RELATE 1");

    sql::InsertStatement insert;
    insert.data = sql::Data{sql::Data::SingleExpression{param("r")}};
    // Revision 2 appended `relation` at the end, so one head serves both revisions. For revision 1
    // the flag has to default to false, which is why `insert` sets it just after that check.
    const Buffer insert_head = cat({bytes({0, 1, 7}), param_bytes("r"), bytes({0, 0, 0, 0, 0})});
    expect_reads_as(cat({bytes({1}), insert_head}), insert, "INSERT 1");
    insert.relation = true;
    expect_reads_as(cat({bytes({2}), insert_head, bytes({1})}), insert, "INSERT 2");
}

TEST(StatementForm, OlderControlAndUtilityStatements) {
    // LET of revision 1 had no kind; a revision-2 one without one ends in the byte 0.
    sql::SetStatement let{"x", Value(1), std::nullopt};
    expect_reads_as(cat({bytes({1}), text("x"), int_bytes(1)}), let, "LET 1");
    expect_reads_as(cat({bytes({2}), text("x"), int_bytes(1), bytes({0})}), let, "LET 2");
    expect_reads_as(cat({bytes({1, 1, 1}), text("x"), int_bytes(1)}), sql::Entry{let},
                    "LET in an entry of revision 1");

    using Info = sql::InfoStatement;
    struct Case {
        const char* what;
        Buffer in;
        Info want;
    };
    // An index has meaning only together with its revision. Db is 2 in revision 1, 5 in revision 2
    // and 2 again in revisions 4 and 5. Fields that a revision did not store take defaults: the
    // structure flag false, the version absent. Index sits at 10 in revision 3 and at 5 from
    // revision 4.
    const Case cases[] = {
        {"1: Db reads nothing after its index", bytes({1, 2}), Info{Info::Db{false, {}}}},
        {"1: Tb without flag", cat({bytes({1, 3}), ident("t")}), Info{Info::Tb{"t", false, {}}}},
        {"1: User", cat({bytes({1, 4}), ident("u"), bytes({1, 1, 1})}),
         Info{Info::User{"u", sql::Base{sql::Base::Ns{}}, false}}},
        {"2: Root at 1", bytes({2, 1, 1}), Info{Info::Root{true}}},
        {"2: Ns at 3", bytes({2, 3, 0}), Info{Info::Ns{false}}},
        {"2: Db at 5", bytes({2, 5, 1}), Info{Info::Db{true, {}}}},
        {"2: Tb at 7", cat({bytes({2, 7}), ident("t"), bytes({1})}), Info{Info::Tb{"t", true, {}}}},
        {"2: User at 9", cat({bytes({2, 9}), ident("u"), bytes({0, 1})}),
         Info{Info::User{"u", std::nullopt, true}}},
        {"3: Index at 10", cat({bytes({3, 10}), ident("i"), ident("t"), bytes({1})}),
         Info{Info::Index{"i", "t", true}}},
        {"4: Db without a version", bytes({4, 2, 1}), Info{Info::Db{true, {}}}},
        {"4: Index at 5", cat({bytes({4, 5}), ident("i"), ident("t"), bytes({0})}),
         Info{Info::Index{"i", "t", false}}},
        {"5: Db with a version", cat({bytes({5, 2, 1, 1, 2}), int_bytes(3)}),
         Info{Info::Db{true, sql::Version{Value(3)}}}},
    };
    for (const Case& c : cases) expect_reads_as(c.in, c.want, c.what);

    // An IF without branches and without ELSE.
    expect_reads_as(bytes({1, 0, 0}), sql::IfelseStatement{}, "empty IF");
    // The live query record by itself, as the catalogue keeps it.
    expect_reads_as(kSampleLive, sample_live(), "live query record");

    // Each revision of Statement appended one statement; the earlier indexes keep their place.
    expect_reads_as(bytes({1, 26, 1, 0, 0}), statement(sql::UseStatement{}), "USE in revision 1");
    // Two revisions are at work: 3 is that of Statement, where UPSERT has index 28, and the 1
    // after the index is that of UPSERT itself. The five zeros after the table are data,
    // condition, output, timeout and parallel.
    sql::UpsertStatement upsert;
    upsert.what = targets({table("t")});
    expect_reads_as(cat({bytes({3, 28, 1, 0, 1, 1}), table_bytes("t"), bytes({0, 0, 0, 0, 0})}),
                    statement(upsert), "UPSERT in revision 3");
}

// ---- Corrupt input --------------------------------------------------------------------------

TEST(StatementForm, CorruptInputFailsWithItsMessage) {
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    // Many inputs end at the bad byte, so a reader that went on past it would report `io` instead
    // of the expected message. Index limits are probed just past the end: 27 in revision 1, 30 in
    // revision 4, 31 in revision 5. Where an index is valid, a wrong inner revision makes the
    // message name the type reached, as with REBUILD. 253 opens an eight-byte integer; the one
    // used is 2^32, one more than 32 bits hold. The IF claims 4294967295 pairs with none following
    // and has to end in `io`.
    const Case cases[] = {
        {"statement revision 0", bytes({0, 2, 1}),
         kDe + "Invalid revision `0` for type `Statement`"},
        {"statement revision 6", bytes({6, 2, 1}),
         kDe + "Invalid revision `6` for type `Statement`"},
        {"statement index 31", bytes({5, 31}),
         kDe + "Invalid discriminant `31` for enum `Statement` revision `5`"},
        {"revision 1 index 27", bytes({1, 27, 1}),
         kDe + "Invalid discriminant `27` for enum `Statement` revision `1`"},
        {"revision 2 index 27 is REBUILD", bytes({2, 27, 2}),
         kDe + "Invalid revision `2` for type `RebuildStatement`"},
        {"revision 4 index 30", bytes({4, 30, 1}),
         kDe + "Invalid discriminant `30` for enum `Statement` revision `4`"},
        {"revision 5 index 30 is ACCESS", bytes({5, 30, 2}),
         kDe + "Invalid revision `2` for type `AccessStatement`"},
        {"index beyond 32 bits", bytes({5, 253, 0, 0, 0, 0, 1, 0, 0, 0}), overflow},
        {"nothing at all", bytes({}), io},
        {"index missing", bytes({5}), io},
        {"SELECT revision 5", bytes({5, 20, 5}),
         kDe + "Invalid revision `5` for type `SelectStatement`"},
        {"SELECT omit tag 2", cat({bytes({5, 20, 4}), kAllFields, bytes({2})}),
         kDe + "Invalid option value 2"},
        {"SELECT cut inside its targets", cat({bytes({5, 20, 4}), kAllFields, bytes({0, 0, 1, 3})}),
         io},
        {"CREATE revision 4", bytes({5, 7, 4}),
         kDe + "Invalid revision `4` for type `CreateStatement`"},
        {"CREATE parallel byte 2",
         cat({bytes({5, 7, 3, 0, 1, 1}), table_bytes("t"), bytes({0, 0, 0, 2})}), bad_bool},
        {"UPDATE revision 4", bytes({5, 24, 4}),
         kDe + "Invalid revision `4` for type `UpdateStatement`"},
        {"UPSERT revision 3", bytes({5, 28, 3}),
         kDe + "Invalid revision `3` for type `UpsertStatement`"},
        {"DELETE revision 4", bytes({5, 9, 4}),
         kDe + "Invalid revision `4` for type `DeleteStatement`"},
        {"RELATE revision 3", bytes({5, 18, 3}),
         kDe + "Invalid revision `3` for type `RelateStatement`"},
        {"INSERT revision 4", bytes({5, 13, 4}),
         kDe + "Invalid revision `4` for type `InsertStatement`"},
        {"IF revision 2", bytes({5, 11, 2}),
         kDe + "Invalid revision `2` for type `IfelseStatement`"},
        {"FOR revision 2", bytes({5, 10, 2}),
         kDe + "Invalid revision `2` for type `ForeachStatement`"},
        {"IF pair count beyond the input", bytes({5, 11, 1, 252, 0xFF, 0xFF, 0xFF, 0xFF}), io},
        {"LET revision 3", bytes({5, 21, 3}), kDe + "Invalid revision `3` for type `SetStatement`"},
        {"LET name not UTF-8", bytes({5, 21, 2, 1, 0xFF}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"LIVE revision 2", bytes({5, 15, 2}),
         kDe + "Invalid revision `2` for type `LiveStatement`"},
        {"LIVE cut after its ids", cat({bytes({5, 15, 1}), uuid_bytes(0), uuid_bytes(0)}), io},
        {"INFO revision 6", bytes({5, 12, 6}),
         kDe + "Invalid revision `6` for type `InfoStatement`"},
        {"INFO revision 1 index 5", bytes({5, 12, 1, 5}),
         kDe + "Invalid discriminant `5` for enum `InfoStatement` revision `1`"},
        {"INFO revision 2 index 0", bytes({5, 12, 2, 0}),
         kDe + "Invalid discriminant `0` for enum `InfoStatement` revision `2`"},
        {"INFO revision 2 index 10", bytes({5, 12, 2, 10}),
         kDe + "Invalid discriminant `10` for enum `InfoStatement` revision `2`"},
        {"INFO revision 3 index 8", bytes({5, 12, 3, 8}),
         kDe + "Invalid discriminant `8` for enum `InfoStatement` revision `3`"},
        {"INFO revision 4 index 6", bytes({5, 12, 4, 6}),
         kDe + "Invalid discriminant `6` for enum `InfoStatement` revision `4`"},
        {"ANALYZE index 1", bytes({5, 1, 1, 1}),
         kDe + "Invalid discriminant `1` for enum `AnalyzeStatement` revision `1`"},
        {"OPTION flag 2", cat({bytes({5, 16, 1}), ident("X"), bytes({2})}), bad_bool},
        {"SHOW since index 2", bytes({5, 22, 1, 0, 1, 2}),
         kDe + "Invalid discriminant `2` for enum `ShowSince` revision `1`"},
        {"SHOW limit beyond 32 bits", bytes({5, 22, 1, 0, 1, 1, 0, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0}),
         overflow},
        {"BEGIN revision 2", bytes({5, 2, 2}),
         kDe + "Invalid revision `2` for type `BeginStatement`"},
        {"USE revision 2", bytes({5, 26, 2}), kDe + "Invalid revision `2` for type `UseStatement`"},
    };
    // Compares the complete message, so a change of wording, type name or backticks in the decoder
    // fails here too.
    for (const Case& c : cases)
        EXPECT_EQ(read_failure_of<sql::Statement>(c.in), c.message) << c.what;

    // Query and block framing, and the statements that block entries hold.
    EXPECT_EQ(read_failure_of<sql::Query>(bytes({1, 2, 0})),
              kDe + "Invalid revision `2` for type `Statements`");
    EXPECT_EQ(read_failure_of<sql::Query>(bytes({2, 1, 0})),
              kDe + "Invalid revision `2` for type `Query`");
    // The count promises two statements but the input stops after BEGIN, so the missing second one
    // is an `io` failure, not a shorter list.
    EXPECT_EQ(read_failure_of<sql::Query>(bytes({1, 1, 2, 5, 2, 1})), io);
    // Entry revision 4, index 2 for IF, IF's revision 1 and a count of one pair, with the pair
    // itself missing.
    EXPECT_EQ(read_failure_of<sql::Entry>(bytes({4, 2, 1, 1})), io);
    // Index 3 selects SELECT within a subquery, and the error then names the inner type, not
    // Subquery, because the 5 is read as SELECT's own revision.
    EXPECT_EQ(read_failure_of<sql::Subquery>(bytes({4, 3, 5})),
              kDe + "Invalid revision `5` for type `SelectStatement`");
    EXPECT_EQ(read_failure_of<sql::LiveStatement>(bytes({0})),
              kDe + "Invalid revision `0` for type `LiveStatement`");
}

}  // namespace syntax_statement_test
