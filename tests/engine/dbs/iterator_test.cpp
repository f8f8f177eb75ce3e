// The sources a statement's targets become, with the checks of each target, and the START and
// LIMIT strategy.

#include "engine/dbs/iterator.hpp"

#include <atomic>

#include "tests/engine/dbs/iteration_test_util.hpp"

namespace dbs_test {
namespace {

// The kinds of source, in the order the tests name them.
std::vector<std::string> kinds(const std::vector<Iterable>& sources) {
    static const char* names[] = {"Value", "Defer", "Yield",     "Thing",     "Edges",
                                  "Table", "Range", "Mergeable", "Relatable", "Index"};
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(names[s.v.index()]);
    return out;
}

sql::SelectStatement select_from() {
    return sql::SelectStatement{};
}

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
        Iterator it;
        ASSERT_TRUE(it.add_table(*c.planner, s.sc(), "t").has_value()) << c.what;
        EXPECT_EQ(kinds(it.sources()), c.sources) << c.what;
        EXPECT_EQ(it.fallback().has_value(), c.fallback) << c.what;
        if (c.fallback) {
            EXPECT_EQ(it.fallback()->get_if<Iterable::Yield>()->table, "t");
        }
    }
}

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
    without_id.insert("id", Value("t:9"));
    auto refused = it.add_object(create.view, without_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidStatementTarget);
    EXPECT_EQ(refused.error().message(), "Can not execute statement using value: { id: 't:9' }");
}

TEST(IteratorSources, RangesScanOrAreRefusedByCreate) {
    TableScanPlanner full(GrantedPermission::Full);
    const auto range = [] {
        return rid_range("t", sql::Bound<Id>::included(Id::number(1)),
                         sql::Bound<Id>::excluded(Id::number(4)));
    };
    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator it;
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
    EXPECT_EQ(scan_direction(StatementView::of(by_id_desc), true), ScanDirection::Backward);
    EXPECT_EQ(scan_direction(StatementView::of(by_id_desc), false), ScanDirection::Forward);
    EXPECT_EQ(scan_direction(StatementView::of(by_name_desc), true), ScanDirection::Forward);
}

TEST(IteratorSources, MocksMakeRecordIdsInOrder) {
    const sql::SelectStatement select = select_from();
    Stmt sel(StatementView::of(select));
    Iterator it;
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Range{"t", 1, 3}}).has_value());
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Range{"t", 5, 4}}).has_value());
    std::vector<int64_t> ids;
    for (const auto& s : it.sources())
        ids.push_back(std::get<int64_t>(s.get_if<Iterable::Thing>()->thing.id.v));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));

    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator made;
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

TEST(IteratorSources, ACancelledContextEndsMockGeneration) {
    const sql::SelectStatement select = select_from();
    Stmt sel(StatementView::of(select));
    auto flag = std::make_shared<std::atomic<bool>>(true);
    sel.ctx.add_cancel(flag);
    Iterator it;
    ASSERT_TRUE(it.add_mock(sel.sc(), sql::Mock{sql::Mock::Count{"t", 1000}}).has_value());
    EXPECT_EQ(it.sources().size(), 1u);  // the record made before the first check stays
}

TEST(IteratorSources, OnlyNeedsALimitBelowTwo) {
    sql::SelectStatement only;
    only.only = true;
    const sql::Edges edges{sql::Dir::Out, rid("person", 1), {}};
    for (std::optional<uint32_t> limit : {std::optional<uint32_t>{}, {2}, {0}, {1}}) {
        Stmt s(StatementView::of(only));
        Iterator it;
        it.set_limit(limit);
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
    Stmt create(StatementView::of(sql::CreateStatement{}));
    Iterator it;
    auto refused = it.add_edges(create.sc(), edges);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidStatementTarget);
    EXPECT_TRUE(it.sources().empty());
}

struct Strategy {
    std::optional<uint64_t> skip;
    std::optional<uint32_t> cancel;
    std::optional<uint64_t> threshold;
    friend bool operator==(const Strategy&, const Strategy&) = default;
};

void PrintTo(const Strategy& s, std::ostream* os) {
    auto show = [&](auto v) { return v ? std::to_string(*v) : std::string("-"); };
    *os << "skip " << show(s.skip) << ", cancel " << show(s.cancel) << ", threshold "
        << show(s.threshold);
}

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
        IndexPlanner index(c.covers ? std::optional<Value>(field_eq("a", 1)) : std::nullopt,
                           c.ordered, c.granted);
        TableScanPlanner scan(c.granted);
        QueryPlanner& planner = c.index ? static_cast<QueryPlanner&>(index) : scan;
        Iterator it;
        it.set_start(5);
        it.set_limit(10);
        ASSERT_TRUE(it.add_table(planner, s.sc(), "t").has_value()) << c.what;
        it.plan_start_limit(s.sc(), &planner, planner.per_record_permission());
        EXPECT_EQ((Strategy{it.start_skip(), it.cancel_on_limit(), it.collection_threshold()}),
                  c.expected)
            << c.what;
    }
}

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
    wide.plan_start_limit(s.sc(), &scan, true);
    EXPECT_EQ(wide.collection_threshold(), 2 * uint64_t{UINT32_MAX});  // no 32-bit wrap
}

}  // namespace
}  // namespace dbs_test
