// The table-view stage run by hand, with the options a view's first filling gives it: the new
// view forced, so that records which did not change still feed it.

#include "engine/dbs/services.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

class ForcedViews : public DocTest {
  protected:
    void SetUp() override {
        DocTest::SetUp();
        ctx.set_services(services_);
    }
    // An UPDATE of `id` that left its value as stored.
    Status unchanged_update(const Thing& id, const Value& v, const sql::Options& o) {
        put_record(id, v);
        Document doc = document(id, v);
        return doc.update_views(ctx, o, dbs::StatementView::of(update_));
    }
    sql::Options forcing(const std::string& view) const {
        auto list = std::make_shared<std::vector<sql::DefineTableStatement>>();
        list->push_back(check_test::parse_define<sql::DefineTableStatement>(view));
        return opt.with_force(sql::Force{sql::Force::Kind::Tables, std::move(list)});
    }

    dbs::EngineServices services_;
    sql::UpdateStatement update_;
};

TEST_F(ForcedViews, AForcedViewOverTheTableIsFedByUnchangedRecords) {
    const Value v = obj({{"age", Value(3)}, {"id", Value(rid("s", 1))}});
    ASSERT_OK(unchanged_update(rid("s", 1), v, forcing("DEFINE TABLE v AS SELECT age FROM s")));
    EXPECT_EQ(record(rid("v", 1)), obj({{"age", Value(3)}, {"id", Value(rid("v", 1))}}));
}

TEST_F(ForcedViews, AForcedGroupedViewOnlyAddsTheRecord) {
    // Filling a new view takes nothing out: there is no earlier contribution to remove.
    const Value v = obj({{"id", Value(rid("s", 1))}});
    ASSERT_OK(unchanged_update(rid("s", 1), v,
                               forcing("DEFINE TABLE v AS SELECT count() AS n FROM s GROUP ALL")));
    sql::Id all;
    all.v = sql::Array();
    EXPECT_EQ(record(Thing{"v", all}).pick(sql::Idiom({sql::Part{sql::Part::Field{"n"}}}).parts),
              Value(1));
}

TEST_F(ForcedViews, AForcedViewOverAnotherTableLeavesUnchangedRecordsAlone) {
    const Value v = obj({{"id", Value(rid("s", 1))}});
    ASSERT_OK(unchanged_update(rid("s", 1), v, forcing("DEFINE TABLE v AS SELECT * FROM other")));
    EXPECT_EQ(record(rid("v", 1)), Value());
}

}  // namespace
}  // namespace doc_test
