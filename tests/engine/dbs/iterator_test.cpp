// The sources a statement's targets become, with the checks of each target, and the START and
// LIMIT strategy.

#include "engine/dbs/iterator.hpp"

#include <atomic>

#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/iteration_test_util.hpp"

namespace dbs_test {
namespace {

// The kinds of source, in the order the tests name them.
std::vector<std::string> kinds(const std::vector<Iterable>& sources) {
    // The table is indexed by the position of the active alternative in Iterable's variant. Its
    // order must match that variant's order, and a new alternative needs its name at the same
    // position, or later kinds would be reported under the wrong name.
    static const char* names[] = {"Value", "Defer", "Yield",     "Thing",     "Edges",
                                  "Table", "Range", "Mergeable", "Relatable", "Index"};
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(names[s.v.index()]);
    return out;
}

// A SELECT with no clause set. Tests that need WHERE, ORDER BY or ONLY fill in those members
// themselves.
sql::SelectStatement select_from() {
    return sql::SelectStatement{};
}

// The same table becomes a different source depending on the statement. CREATE and an UPSERT
// without WHERE make a new record, so they get a Yield; statements that work on stored records get
// a scan. An UPSERT with WHERE needs both: it scans for matches and keeps a Yield as fallback.
// Without permission the call still succeeds, but adds nothing.
TEST(IteratorSources, TablesBecomeScansYieldsOrNothing) {
    TableScanPlanner full(GrantedPermission::Full);
    TableScanPlanner none(GrantedPermission::None);
    sql::UpsertStatement upsert_where;
    upsert_where.cond = sql::Cond{field_eq("a", 1)};
    struct Case {
        const char* what;
        StatementView view;
        QueryPlanner* planner;
        std::vector<std::string> sources;
        bool fallback;
    };
    const sql::SelectStatement select = select_from();
    const std::vector<Case> cases = {
        {"select", StatementView::of(select), &full, {"Table"}, false},
        {"create", StatementView::of(sql::CreateStatement{}), &full, {"Yield"}, false},
        {"upsert without where",
         StatementView::of(sql::UpsertStatement{}),
         &full,
         {"Yield"},
         false},
        {"upsert with where", StatementView::of(upsert_where), &full, {"Table"}, true},
        {"delete", StatementView::of(sql::DeleteStatement{}), &full, {"Table"}, false},
        {"no permission", StatementView::of(select), &none, {}, false},
    };
    for (const auto& c : cases) {
        Stmt s(c.view);
        // A new iterator for each case, because add_table appends to the sources already there.
        Iterator it;
        ASSERT_TRUE(it.add_table(*c.planner, s.sc(), "t").has_value()) << c.what;
        EXPECT_EQ(kinds(it.sources()), c.sources) << c.what;
        EXPECT_EQ(it.fallback().has_value(), c.fallback) << c.what;
        if (c.fallback) {
            // The fallback keeps the table name, as it must make its record after the scan without
            // seeing the target again.
            EXPECT_EQ(it.fallback()->get_if<Iterable::Yield>()->table, "t");
        }
    }
}

// A record to be read becomes a Thing, while CREATE defers it, as the record is not expected to
// exist yet. The third add has no permission and leaves no trace, so three calls give two sources.
TEST(IteratorSources, RecordIdsAreReadOrDeferred) {
    TableScanPlanner full(GrantedPermission::Full);
    TableScanPlanner none(GrantedPermission::None);
    const sql::SelectStatement select = select_from();
    Stmt sel(StatementView::of(select));
    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator it;
    ASSERT_TRUE(it.add_record(full, sel.sc(), rid("t", 1)).has_value());
    ASSERT_TRUE(it.add_record(full, create.sc(), rid("t", 2)).has_value());
    ASSERT_TRUE(it.add_record(none, sel.sc(), rid("t", 3)).has_value());
    EXPECT_EQ(kinds(it.sources()), (std::vector<std::string>{"Thing", "Defer"}));

    sql::Object with_id;
    with_id.insert("id", Value(rid("t", 9)));
    ASSERT_TRUE(it.add_object(create.view, with_id).has_value());
    EXPECT_EQ(it.sources().back().get_if<Iterable::Defer>()->thing.tb, "t");
    sql::Object without_id;
    // The id is a string that looks like a record id. It is not parsed, so the object counts as
    // having no usable id, and the message shows the whole object with the string still quoted.
    without_id.insert("id", Value("t:9"));
    auto refused = it.add_object(create.view, without_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidStatementTarget);
    EXPECT_EQ(refused.error().message(), "Can not execute statement using value: { id: 't:9' }");
}

TEST(IteratorSources, RangesScanOrAreRefusedByCreate) {
    TableScanPlanner full(GrantedPermission::Full);
    // Covers ids 1, 2 and 3, because the end 4 is excluded. A new value is made for each call, so
    // one call cannot affect the next.
    const auto range = [] {
        return rid_range("t", sql::Bound<Id>::included(Id::number(1)),
                         sql::Bound<Id>::excluded(Id::number(4)));
    };
    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator it;
    // CREATE names the records it makes, which a range cannot do. The refusal comes before any
    // source is added, so the same iterator can be used again further down.
    auto refused = it.add_range(full, create.sc(), range());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Can not execute statement using value: t:1..4");
    EXPECT_TRUE(it.sources().empty());

    // Backward only when the store can and the order begins with id descending.
    sql::SelectStatement by_id_desc;
    by_id_desc.order = sql::Ordering{order_by("id", false)};
    sql::SelectStatement by_name_desc;
    by_name_desc.order = sql::Ordering{order_by("name", false)};
    Stmt desc(StatementView::of(by_id_desc));
    ASSERT_TRUE(it.add_range(full, desc.sc(), range()).has_value());
    const auto* r = it.sources().back().get_if<Iterable::Range>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->table, "t");
    EXPECT_EQ(r->strategy, RecordStrategy::KeysAndValues);
    // No transaction in this context: the store's reverse flag is not there to allow it.
    EXPECT_EQ(r->direction, ScanDirection::Forward);
    // Here the store's ability is passed in as a flag instead of being read from a transaction,
    // which tests the two conditions apart: id descending turns back to Forward without the
    // ability, and name descending stays Forward even with it.
    EXPECT_EQ(scan_direction(StatementView::of(by_id_desc), true), ScanDirection::Backward);
    EXPECT_EQ(scan_direction(StatementView::of(by_id_desc), false), ScanDirection::Forward);
    EXPECT_EQ(scan_direction(StatementView::of(by_name_desc), true), ScanDirection::Forward);
}

TEST(IteratorSources, MocksMakeRecordIdsInOrder) {
    const sql::SelectStatement select = select_from();
    Stmt sel(StatementView::of(select));
    Iterator it;
    // Both ends of a mock range are included, so 1 to 3 gives three ids.
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Range{"t", 1, 3}}).has_value());
    // A range whose end lies before its start is empty, not an error: it adds no source, and the
    // ids checked below are still 1, 2, 3.
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Range{"t", 5, 4}}).has_value());
    std::vector<int64_t> ids;
    for (const auto& s : it.sources())
        ids.push_back(std::get<int64_t>(s.get_if<Iterable::Thing>()->thing.id.v));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));

    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator made;
    // A mock with a count has no numbers to use as ids, so each record gets a generated string.
    // The value cannot be predicted, and the checks are therefore on its form, 20 characters from
    // digits and lowercase letters, and on two keys being different.
    ASSERT_TRUE(made.add_mock(create.sc(), sql::Mock{sql::Mock::Count{"t", 3}}).has_value());
    ASSERT_EQ(kinds(made.sources()), (std::vector<std::string>(3, "Defer")));
    for (const auto& s : made.sources()) {
        const auto& key = std::get<std::string>(s.get_if<Iterable::Defer>()->thing.id.v);
        EXPECT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    }
    auto key_of = [&](size_t i) {
        return std::get<std::string>(made.sources()[i].get_if<Iterable::Defer>()->thing.id.v);
    };
    EXPECT_NE(key_of(0), key_of(1));
}

// Cancelling is not an error for mock generation: the call succeeds and keeps what it had made so
// far.
TEST(IteratorSources, ACancelledContextEndsMockGeneration) {
    const sql::SelectStatement select = select_from();
    Stmt sel(StatementView::of(select));
    // The flag is already true when generation starts, so of the 1000 records asked for, just the
    // one made ahead of the first check remains.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    sel.ctx.add_cancel(flag);
    Iterator it;
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Count{"t", 1000}}).has_value());
    EXPECT_EQ(it.sources().size(), 1u);  // the record made before the first check stays
}

// An ONLY statement may return at most one row, so a target that can give several is accepted only
// with LIMIT 0 or 1. No limit at all is refused just like LIMIT 2.
TEST(IteratorSources, OnlyNeedsALimitBelowTwo) {
    sql::SelectStatement only;
    only.only = true;
    const sql::Edges edges{sql::Dir::Out, rid("person", 1), {}};
    for (std::optional<uint32_t> limit : {std::optional<uint32_t>{}, {2}, {0}, {1}}) {
        Stmt s(StatementView::of(only));
        Iterator it;
        it.set_limit(limit);
        // The rule looks at the limit and not at the number of records: a mock of 3 is accepted
        // with LIMIT 1, because the limit will cut the rows later.
        auto mock = it.add_mock(s.sc(), sql::Mock{sql::Mock::Count{"t", 3}});
        auto graph = it.add_edges(s.sc(), edges);
        const bool allowed = limit && *limit < 2;
        EXPECT_EQ(mock.has_value(), allowed);
        EXPECT_EQ(graph.has_value(), allowed);
        if (!allowed) {
            EXPECT_EQ(mock.error().message(),
                      "Expected a single result output when using the ONLY keyword");
            EXPECT_EQ(graph.error().kind(), ErrorKind::SingleOnlyOutput);
        }
    }
    // CREATE refuses edges as a kind of target, with or without ONLY, so the error differs from
    // the one above.
    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator it;
    auto refused = it.add_edges(create.sc(), edges);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidStatementTarget);
    EXPECT_TRUE(it.sources().empty());
}

// The three decisions of plan_start_limit in one comparable value. An empty member means that the
// decision was not made: no skip at the source, no early cancel, or no number of rows at which
// collecting may stop.
struct Strategy {
    std::optional<uint64_t> skip;
    std::optional<uint32_t> cancel;
    std::optional<uint64_t> threshold;
    friend bool operator==(const Strategy&, const Strategy&) = default;
};

// GoogleTest finds this by its name and argument type. A failed comparison then shows the three
// numbers instead of the raw bytes of the struct.
void PrintTo(const Strategy& s, std::ostream* os) {
    // Generic because the members mix 32-bit and 64-bit optionals.
    auto show = [&](auto v) { return v ? std::to_string(*v) : std::string("-"); };
    *os << "skip " << show(s.skip) << ", cancel " << show(s.cancel) << ", threshold "
        << show(s.threshold);
}

// START can be dropped at the source only if each record read there is sure to become a row.
// Otherwise rows must be counted after filtering, and START is applied to the collected rows.
TEST(StartLimitStrategy, DecidesEarlySkipAndCancel) {
    sql::SelectStatement where;
    where.cond = sql::Cond{field_eq("a", 1)};
    sql::SelectStatement plain;
    sql::SelectStatement grouped;
    grouped.group = sql::Groups{};
    sql::SelectStatement ordered;
    ordered.order = sql::Ordering{order_by("a", true)};
    sql::UpdateStatement update_where;
    update_where.cond = sql::Cond{field_eq("a", 1)};

    struct Case {
        const char* what;
        StatementView view;
        bool index;    // the table is read through the index source
        bool covers;   // the index covers the WHERE condition
        bool ordered;  // the index yields ORDER BY order
        GrantedPermission granted;
        Strategy expected;
    };
    const auto full = GrantedPermission::Full;
    // With START 5 and LIMIT 10 there are three outcomes. When the source can skip, the 5 records
    // never reach the results and 10 rows are enough: {5, 10, 10}. When a WHERE clause or a
    // per-record permission may still reject records, START waits and 5 + 10 = 15 rows must be
    // collected: {none, 10, 15}. GROUP BY, and ORDER BY without an ordered index, need every
    // record, so all three stay empty. A covering index lifts the WHERE obstacle, as its records
    // already satisfy the condition.
    const std::vector<Case> cases = {
        {"where over a covering index",
         StatementView::of(where),
         true,
         true,
         false,
         full,
         {5, 10, 10}},
        {"where over a table scan",
         StatementView::of(where),
         false,
         false,
         false,
         full,
         {std::nullopt, 10, 15}},
        {"where over an index that does not cover it",
         StatementView::of(where),
         true,
         false,
         false,
         full,
         {std::nullopt, 10, 15}},
        {"no where, table scan", StatementView::of(plain), false, false, false, full, {5, 10, 10}},
        {"group by", StatementView::of(grouped), false, false, false, full, {}},
        {"order over a table scan", StatementView::of(ordered), false, false, false, full, {}},
        {"order over an ordered index",
         StatementView::of(ordered),
         true,
         false,
         true,
         full,
         {5, 10, 10}},
        {"per-record permission",
         StatementView::of(plain),
         false,
         false,
         false,
         GrantedPermission::Specific,
         {std::nullopt, 10, 15}},
        {"update where over a table scan",
         StatementView::of(update_where),
         false,
         false,
         false,
         full,
         {std::nullopt, 10, 15}},
    };
    for (const auto& c : cases) {
        Stmt s(c.view);
        // The covered condition is built again with the same field and number as the WHERE clause,
        // so the two compare equal although they are separate values.
        IndexPlanner index(c.covers ? std::optional<Value>(field_eq("a", 1)) : std::nullopt,
                           c.ordered, c.granted);
        TableScanPlanner scan(c.granted);
        // The two planners are sibling types with no common type of their own. Casting one branch
        // to the base makes the conditional expression yield a base reference.
        QueryPlanner& planner = c.index ? static_cast<QueryPlanner&>(index) : scan;
        Iterator it;
        it.set_start(5);
        it.set_limit(10);
        ASSERT_TRUE(it.add_table(planner, s.sc(), "t").has_value()) << c.what;
        // Planning comes after add_table, since it looks at the sources present. The permission
        // flag is also read late, because IndexPlanner sets it while answering the permission
        // question.
        it.plan_start_limit(s.sc(), &planner, planner.per_record_permission());
        EXPECT_EQ((Strategy{it.start_skip(), it.cancel_on_limit(), it.collection_threshold()}),
                  c.expected)
            << c.what;
    }
}

// START counts over the whole result. With two sources, neither can know how many records the
// other gives, and skipping 3 in each could lose 6 rows.
TEST(StartLimitStrategy, NeedsExactlyOneSourceAndAStart) {
    const sql::SelectStatement plain = select_from();
    Stmt s(StatementView::of(plain));
    TableScanPlanner scan(GrantedPermission::Full);
    Iterator two;
    two.set_start(3);
    ASSERT_TRUE(two.add_table(scan, s.sc(), "a").has_value());
    ASSERT_TRUE(two.add_table(scan, s.sc(), "b").has_value());
    two.plan_start_limit(s.sc(), &scan, false);
    EXPECT_EQ(two.start_skip(), std::nullopt);
    EXPECT_EQ(two.collection_threshold(), std::nullopt);  // no LIMIT

    Iterator no_start;
    // START 0 is treated as no START, so no skip is planned and the threshold is just the limit.
    no_start.set_start(0);
    no_start.set_limit(UINT32_MAX);
    ASSERT_TRUE(no_start.add_table(scan, s.sc(), "a").has_value());
    no_start.plan_start_limit(s.sc(), &scan, false);
    EXPECT_EQ(no_start.start_skip(), std::nullopt);
    EXPECT_EQ(no_start.collection_threshold(), uint64_t{UINT32_MAX});

    Iterator wide;
    wide.set_start(UINT32_MAX);
    wide.set_limit(UINT32_MAX);
    ASSERT_TRUE(wide.add_table(scan, s.sc(), "a").has_value());
    // Passing true for the per-record permission keeps START away from the source, so both numbers
    // go into the threshold: 8589934590. In 32 bits the sum would wrap to 4294967294, and
    // collecting would end too early.
    wide.plan_start_limit(s.sc(), &scan, true);
    EXPECT_EQ(wide.collection_threshold(), 2 * uint64_t{UINT32_MAX});  // no 32-bit wrap
}

}  // namespace
}  // namespace dbs_test

namespace dbs_test {
namespace {

// A whole target through `prepare`, by statement kind: the sources it becomes, or the error.
TEST(IteratorPrepare, EachTargetKindBecomesItsSources) {
    TableScanPlanner full(GrantedPermission::Full);
    const sql::SelectStatement select = select_from();
    sql::SelectStatement only = select_from();
    only.only = true;
    const StatementView sel = StatementView::of(select);
    const StatementView update = StatementView::of(sql::UpdateStatement{});
    const StatementView create = StatementView::of(sql::CreateStatement{});
    const StatementView del = StatementView::of(sql::DeleteStatement{});
    const StatementView upsert = StatementView::of(sql::UpsertStatement{});
    auto parsed = [](const char* text) { return parse_value(text); };
    const Value edges(sql::Box<sql::Edges>(sql::Edges{sql::Dir::Out, rid("a", 1), {}}));
    // Covers m:1 and m:2, both ends included, which is why the mock cases expect two sources.
    const Value mock(sql::Box<sql::Mock>(sql::Mock{sql::Mock::Range{"m", 1, 2}}));
    // An empty error means that prepare must succeed. The sources are compared in both cases,
    // since a failing target may have added some before it failed.
    struct Case {
        const char* what;
        StatementView view;
        Value target;
        std::optional<uint32_t> limit;
        std::vector<std::string> sources;
        std::string error;
    };
    // Array elements are prepared one at a time, in order. DELETE on [a:1, [2]] adds a Thing for
    // a:1 and then refuses [2], and the Thing stays. UPDATE on [1, 2] fails at its first element,
    // so it has none. An inner array is not opened up: for SELECT, [2] is one Value. ONLY is
    // checked for the array as a whole before its elements, so without a limit no source is added,
    // even though each record alone would be accepted. With LIMIT 1 both records become sources.
    const std::vector<Case> cases = {
        {"select array", sel, parsed("[1, 2, 3]"), {}, {"Value", "Value", "Value"}, ""},
        {"update array stops at 1",
         update,
         parsed("[1, 2]"),
         {},
         {},
         "Can not execute statement using value: 1"},
        {"select object", sel, parsed("{ x: 1 }"), {}, {"Value"}, ""},
        {"update object without id",
         update,
         parsed("{ x: 1 }"),
         {},
         {},
         "Can not execute statement using value: { x: 1 }"},
        {"update object with id", update, parsed("{ id: a:1, x: 1 }"), {}, {"Thing"}, ""},
        {"create object with id", create, parsed("{ id: a:1 }"), {}, {"Defer"}, ""},
        {"select record", sel, parsed("a:1"), {}, {"Thing"}, ""},
        {"create record", create, parsed("a:1"), {}, {"Defer"}, ""},
        {"upsert record", upsert, parsed("a:1"), {}, {"Defer"}, ""},
        {"select range", sel, parsed("a:1..3"), {}, {"Range"}, ""},
        {"create range",
         create,
         parsed("a:1..3"),
         {},
         {},
         "Can not execute statement using value: a:1..3"},
        {"select string", sel, parsed("'text'"), {}, {"Value"}, ""},
        {"delete string",
         del,
         parsed("'text'"),
         {},
         {},
         "Can not execute statement using value: 'text'"},
        {"select nested array", sel, parsed("[a:1, [2]]"), {}, {"Thing", "Value"}, ""},
        {"delete nested array keeps earlier sources",
         del,
         parsed("[a:1, [2]]"),
         {},
         {"Thing"},
         "Can not execute statement using value: [2]"},
        {"select table", sel, Value(sql::Table{"t"}), {}, {"Table"}, ""},
        {"create table", create, Value(sql::Table{"t"}), {}, {"Yield"}, ""},
        {"select mock", sel, mock, {}, {"Thing", "Thing"}, ""},
        {"create mock", create, mock, {}, {"Defer", "Defer"}, ""},
        {"select edges", sel, edges, {}, {"Edges"}, ""},
        {"create edges", create, edges, {}, {}, "Can not execute statement using value: a:1->?"},
        {"only array without limit",
         StatementView::of(only),
         parsed("[a:1, a:2]"),
         {},
         {},
         "Expected a single result output when using the ONLY keyword"},
        {"only array with limit 1",
         StatementView::of(only),
         parsed("[a:1, a:2]"),
         1,
         {"Thing", "Thing"},
         ""},
        {"only record", StatementView::of(only), parsed("a:1"), {}, {"Thing"}, ""},
    };
    for (const auto& c : cases) {
        Stmt s(c.view);
        Iterator it;
        it.set_limit(c.limit);
        auto r = it.prepare(full, s.sc(), c.target);
        // Success and failure are folded into one string, so an unexpected error shows its message
        // in the test output.
        EXPECT_EQ(r.has_value() ? std::string() : r.error().message(), c.error) << c.what;
        EXPECT_EQ(kinds(it.sources()), c.sources) << c.what;
    }
}

// A missing permission hides the target and does not fail the statement. This holds for a record,
// a range, each record inside an array, and a whole table.
TEST(IteratorPrepare, ARecordOfATableWithoutPermissionAddsNothing) {
    TableScanPlanner none(GrantedPermission::None);
    const sql::SelectStatement select = select_from();
    Stmt s(StatementView::of(select));
    Iterator it;
    // One iterator takes all the targets, so a source added by any of them would still be there in
    // the final check.
    for (const char* t : {"a:1", "a:1..3", "[a:1, a:2]"})
        ASSERT_TRUE(it.prepare(none, s.sc(), parse_value(t)).has_value()) << t;
    ASSERT_TRUE(it.prepare(none, s.sc(), Value(sql::Table{"t"})).has_value());
    EXPECT_TRUE(it.sources().empty());
}

// What the pipeline would make of a record: its value; "skip" is left out, "fail" fails.
Result<Value> echo(const sql::Context&, const sql::Options&, const StatementView&,
                   ProcessedRecord r) {
    const Value& v = r.content.value();
    // The whole string must match here, while failures are recognised by their first letters. That
    // lets a test send several failures with different texts and see which one was kept.
    if (v == Value("skip")) return Error(ErrorKind::Ignore);
    if (const sql::Strand* s = v.strand(); s && s->starts_with("fail"))
        return Error::make(ErrorKind::Thrown, *s);
    return v;
}

// Imitates a scan that reads keys without values: the content is Null and the strategy says
// KeysOnly. A runner that is called with it anyway gives Null back, which makes the call visible
// in the results.
ProcessedRecord keys_only(int64_t n) {
    ProcessedRecord r;
    r.record_id = std::make_shared<const sql::Thing>(rid("t", n));
    r.content.v = RecordContent::Value{std::make_shared<const Value>(sql::Null{})};
    r.record_strategy = RecordStrategy::KeysOnly;
    return r;
}

// One record that stands for n records, as a counting scan would deliver it. It has neither a
// record id nor a value.
ProcessedRecord counted(uint64_t n) {
    ProcessedRecord r;
    r.content.v = RecordContent::Count{n};
    r.record_strategy = RecordStrategy::Count;
    return r;
}

sql::SelectStatement select_fields(const std::string& list) {
    sql::SelectStatement s;
    s.expr = parse_fields(list);
    return s;
}

// Uses a context of its own, so nothing set in the test's context bears on taking the rows.
std::vector<Value> taken(Iterator& it) {
    return it.results().take(sql::Context()).value();
}

// When the fields are nothing but count() and the record comes without its value, the row is built
// directly and the runner is skipped. Since echo returns a record's content unchanged, each
// outcome shows which way was taken.
TEST(IteratorProcess, CountOnlyFieldsNeedNoDocument) {
    struct Case {
        const char* fields;
        ProcessedRecord record;
        Value outcome;
    };
    // Filled by push_back so that the temporaries are moved in; a braced list would copy every
    // record.
    std::vector<Case> cases;
    // A single count() gives the bare number, here the 5 records that one entry stands for. The
    // next case has two counts and gives an object, in which a record read by key alone counts as
    // 1.
    cases.push_back({"count()", counted(5), Value(5)});
    cases.push_back({"count() AS n, count()", keys_only(1), parse_value("{ count: 1 }")});
    // A record with its value, or a projection with more than counts, goes the normal way.
    cases.push_back({"count()", ProcessedRecord::from_value(Value("doc")), Value("doc")});
    // The name field needs the document, so the runner is called and its Null becomes the row.
    cases.push_back({"count(), name", keys_only(1), Value(sql::Null{})});
    // count(x) has to look at x in each record, so it is no plain count. The runner gets the count
    // entry, and the row is the empty value echo reads from it, not 5.
    cases.push_back({"count(x)", counted(5), Value()});
    // Not const, because each record is moved into process.
    for (auto& c : cases) {
        const sql::SelectStatement s = select_fields(c.fields);
        Stmt st(StatementView::of(s));
        Iterator it;
        // process stores its rows in these results. They are set up by hand, with no ordering,
        // grouping or splitting, because the test calls process directly and not through iterate.
        it.set_results(Results::prepare(nullptr, {}, {}, {}).value());
        it.set_record_runner(&echo);
        it.process(st.ctx, st.opt, st.view, std::move(c.record));
        EXPECT_EQ(Value(sql::Array(taken(it))).to_string(),
                  Value(sql::Array({c.outcome})).to_string())
            << c.fields;
    }
}

// Sends five records one after another and watches the cancel flag between them: a skipped record
// leaves it down, the first failure raises it.
TEST(IteratorProcess, FailuresAreKeptAndCancelSkipsAreDropped) {
    const sql::SelectStatement s = select_fields("*");
    Stmt st(StatementView::of(s));
    Iterator it;
    it.set_results(Results::prepare(nullptr, {}, {}, {}).value());
    it.set_record_runner(&echo);
    auto run = [&](const char* v) {
        it.process(st.ctx, st.opt, st.view, ProcessedRecord::from_value(Value(v)));
    };
    run("a");
    run("skip");
    EXPECT_FALSE(it.cancel_flag()->load());
    run("fail 1");
    EXPECT_TRUE(it.cancel_flag()->load());
    // The flag is raised by now, but process does not look at it: stopping is up to whoever feeds
    // the records. A later failure therefore replaces the earlier one, and "b" is still collected.
    run("fail 2");
    run("b");
    // Skipped and failed records count as processed too: a, skip, fail 1, fail 2 and b make five,
    // of which two became rows.
    EXPECT_EQ(it.processed(), 5u);
    const std::optional<Error> e = it.take_error();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "An error occurred: fail 2");
    // take_error hands the error over, so a second call finds none.
    EXPECT_FALSE(it.take_error().has_value());
    EXPECT_EQ(taken(it), (std::vector<Value>{Value("a"), Value("b")}));
}

TEST(IteratorProcess, EnoughResultsCancelTheIteration) {
    const sql::SelectStatement s = select_fields("*");
    Stmt st(StatementView::of(s));
    Iterator it;
    it.set_limit(2);
    // The threshold is planned for a single source, so one must be present before plan_start_limit
    // runs. The value in it is never read, as the records are passed to process by hand.
    it.ingest(Iterable{Iterable::Value{Value(1)}});
    // No planner is needed, because the statement has no WHERE or ORDER BY to check against an
    // index. Without START the threshold equals the limit, 2.
    it.plan_start_limit(st.sc(), nullptr, false);
    ASSERT_EQ(it.collection_threshold(), uint64_t{2});
    it.set_results(Results::prepare(nullptr, {}, {}, {}).value());
    it.set_record_runner(&echo);
    // The skipped record adds no row, so after "a" there is one row and the iteration goes on. "b"
    // makes it two, which meets the threshold and raises the cancel flag. Counting records read
    // instead of rows would have stopped at "a" and returned one row too few.
    it.process(st.ctx, st.opt, st.view, ProcessedRecord::from_value(Value("skip")));
    it.process(st.ctx, st.opt, st.view, ProcessedRecord::from_value(Value("a")));
    EXPECT_FALSE(it.cancel_flag()->load());
    it.process(st.ctx, st.opt, st.view, ProcessedRecord::from_value(Value("b")));
    EXPECT_TRUE(it.cancel_flag()->load());
}

// First makes iterate fail for lack of remaining depth, then copies the iterator to see which
// parts of its state a copy takes along.
TEST(IteratorProcess, IterationNeedsDepthAndCopiesKeepTheSources) {
    const sql::SelectStatement s = select_fields("*");
    Stmt st(StatementView::of(s));
    Iterator it;
    it.set_record_runner(&echo);
    it.set_start(1);
    it.ingest(Iterable{Iterable::Value{Value("x")}});
    // A remaining depth of 3 is too little for an iteration, so iterate returns the error and
    // reads no record.
    st.opt.set_depth(3);
    auto shallow = it.iterate(st.ctx, st.opt, st.view, false, nullptr);
    ASSERT_FALSE(shallow.has_value());
    EXPECT_EQ(shallow.error().message(),
              "Reached excessive computation depth due to functions, subqueries, or futures");

    Iterator copy = it.duplicate();
    EXPECT_EQ(kinds(copy.sources()), (std::vector<std::string>{"Value"}));
    EXPECT_EQ(copy.start(), std::optional<uint32_t>(1));
    // The flag is the same object in both iterators, so cancelling one stops the other as well.
    EXPECT_EQ(copy.cancel_flag(), it.cancel_flag());
    // The failed pass had planned START at the source: the copy starts its own skip afresh.
    EXPECT_EQ(copy.start_skip(), std::optional<uint64_t>(1));
    // Rows are not copied, so each copy collects into results of its own.
    EXPECT_TRUE(copy.results().is_empty());
}

// Scans read at the statement's VERSION, ranges as well as whole tables.
TEST(IteratorPrepare, ScansKeepTheStatementsVersion) {
    TableScanPlanner full(GrantedPermission::Full);
    const sql::SelectStatement select = select_from();
    Stmt s(StatementView::of(select));
    // Built by hand because Stmt::sc() leaves the version out. Here the fourth member sets it to
    // 7.
    StatementContext sc{s.ctx, s.opt, s.view, 7};
    Iterator it;
    ASSERT_TRUE(it.prepare(full, sc, Value(sql::Table{"t"})).has_value());
    // Checked next to the table because the two sources are made in different places: the planner
    // adds the table's source, while the iterator makes the range itself. Each has to pass the
    // version on, or a range would read other data than a scan of the same statement.
    ASSERT_TRUE(it.prepare(full, sc, parse_value("t:1..3")).has_value());
    ASSERT_EQ(kinds(it.sources()), (std::vector<std::string>{"Table", "Range"}));
    EXPECT_EQ(it.sources()[0].get_if<Iterable::Table>()->version, kvs::Version(7));
    EXPECT_EQ(it.sources()[1].get_if<Iterable::Range>()->version, kvs::Version(7));
}

}  // namespace
}  // namespace dbs_test
