#include <gtest/gtest.h>

#include "tests/engine/sql/compute_test_util.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql::ct {
namespace {

Part field_step(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

TEST(ComputePath, StepExpressionsSeeTheDocumentTheirStepGivesThem) {
    Env e;
    const Value doc_value =
        obj({{"key", str("b")}, {"list", arr({1, 2, 3})}, {"map", obj({{"a", 10}, {"b", 20}})}});
    const CursorDoc doc{nullptr, &doc_value};
    // A filter sees each element as its document.
    const Value filtered = Value(idiom(
        {field_step("list"), Part{Part::Where{bin(param("this"), Operator{Operator::MoreThan{}},
                                                  Value(int64_t{1}))}}}));
    EXPECT_EQ(message_of(e.run(filtered, &doc)), "(value) [2, 3]");
    // A computed key sees the caller's document in a read.
    const Value keyed = Value(idiom({field_step("map"), Part{Part::Value{field("key")}}}));
    EXPECT_EQ(message_of(e.run(keyed, &doc)), "(value) 20");
    // Errors of a step's expression end the read.
    const Value failing =
        Value(idiom({field_step("list"), Part{Part::Where{call("fail", {str("in filter")})}}}));
    EXPECT_EQ(message_of(e.run(failing, &doc)),
              "The database encountered unreachable logic: in filter");
}

TEST(ComputePath, ReadsEvaluateFuturesUnlessTheOptionsNeverDo) {
    Env e;
    const Value doc_value = obj({{"f", boxed(Future{Block()})}});
    const CursorDoc doc{nullptr, &doc_value};
    // A read through the future evaluates it although the options leave futures disabled; the
    // value reached at the end of the path is evaluated with the caller's options.
    const Value through = Value(idiom({field_step("f"), field_step("ran")}));
    EXPECT_EQ(message_of(e.run(through, &doc)), "(value) true");
    Result<Value> at_end = e.run(field("f"), &doc);
    ASSERT_TRUE(at_end);
    EXPECT_EQ(at_end->kind(), ValueKind::Future);
    EXPECT_EQ(e.services.blocks, 1);
    e.opt.set_futures(Futures::Never);
    EXPECT_EQ(message_of(e.run(through, &doc)), "(value) NONE");
    EXPECT_EQ(e.services.blocks, 1);
}

TEST(ComputePath, TheEvaluatorReportsTheDocumentsRecordId) {
    Env e;
    const Thing rid{"t", Id::number(1)};
    const Value v = obj({});
    const CursorDoc doc{&rid, &v};
    ContextPathEvaluator with(e.ctx, e.opt, &doc), without(e.ctx, e.opt, nullptr);
    ASSERT_TRUE(with.doc_record_id());
    EXPECT_EQ(with.doc_record_id()->tb, "t");
    EXPECT_FALSE(without.doc_record_id());
}

}  // namespace
}  // namespace engine::sql::ct
