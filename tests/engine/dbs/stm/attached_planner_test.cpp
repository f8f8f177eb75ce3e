// The planner a statement attaches to its run context, and what nested work finds there.
#include "engine/dbs/stm/attached_planner.hpp"

#include <gtest/gtest.h>

#include <list>

#include "tests/engine/dbs/planner/planner_test_util.hpp"

namespace {

using namespace engine;
using namespace engine::dbs;

class AttachedPlanners : public planner_test::PlannerTest {
  protected:
    void SetUp() override {
        PlannerTest::SetUp();
        begin_tx();
        stm_ = planner_test::statement("SELECT * FROM t");
        view_ = StatementView::of(stm_);
    }

    // A planner of `SELECT * FROM t` that has planned `t` when `plan_table`, else nothing.
    std::shared_ptr<StatementPlanner> planner(bool plan_table) {
        // Each planner borrows a planning context of its own.
        const PlannerContext& pc =
            contexts_.emplace_back(PlannerContext::make(ctx, opt, view_).value());
        auto p = std::make_shared<StatementPlanner>(pc);
        if (plan_table) {
            Iterator it;
            const StatementContext sc{ctx, opt, view_};
            EXPECT_TRUE(p->add_table_sources(sc, "t", GrantedPermission::Full, it).has_value());
        }
        return p;
    }

    std::list<PlannerContext> contexts_;
};

TEST_F(AttachedPlanners, APlannerWithExecutorsReplacesTheInheritedOne) {
    std::optional<sql::Context> outer_own;
    auto outer_planner = planner(true);
    StatementPlanner* outer_raw = outer_planner.get();
    const sql::Context& outer = attach_planner(std::move(outer_planner), ctx, outer_own);
    ASSERT_NE(&outer, &ctx);
    EXPECT_EQ(attached_planner(outer), outer_raw);
    EXPECT_EQ(attached_planner(ctx), nullptr);
    EXPECT_EQ(query_executor(outer, "t"), outer_raw->query_executor("t"));
    EXPECT_NE(query_executor(outer, "t"), nullptr);
    EXPECT_EQ(query_executor(outer, "other"), nullptr);
    EXPECT_EQ(query_executor(ctx, "t"), nullptr);

    // A nested statement's planner hides the outer one for its run only.
    sql::Context nested_stm(&outer);
    std::optional<sql::Context> inner_own;
    auto inner_planner = planner(true);
    StatementPlanner* inner_raw = inner_planner.get();
    const sql::Context& inner = attach_planner(std::move(inner_planner), nested_stm, inner_own);
    EXPECT_EQ(attached_planner(inner), inner_raw);
    const sql::Context below(&inner);
    EXPECT_EQ(attached_planner(below), inner_raw);
    EXPECT_EQ(attached_planner(outer), outer_raw);
}

TEST_F(AttachedPlanners, APlannerWithoutExecutorsLeavesTheStatementContext) {
    std::optional<sql::Context> outer_own;
    auto outer_planner = planner(true);
    StatementPlanner* outer_raw = outer_planner.get();
    const sql::Context& outer = attach_planner(std::move(outer_planner), ctx, outer_own);

    const sql::Context nested_stm(&outer);
    std::optional<sql::Context> own;
    const sql::Context& run = attach_planner(planner(false), nested_stm, own);
    EXPECT_EQ(&run, &nested_stm);
    EXPECT_FALSE(own.has_value());
    // Index lookups of the nested run still find the enclosing statement's planner.
    EXPECT_EQ(attached_planner(run), outer_raw);
}

}  // namespace
