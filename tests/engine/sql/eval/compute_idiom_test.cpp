// Idioms as expressions: where the walk starts, the fan-out over array elements and the
// evaluation of what the walk reaches.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sql/ctx/services.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path.hpp"
#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace compute_idiom_test {

using namespace rt;

// Method calls name their receiver (`m()` gives 'm of <receiver>'), and fail for a receiver
// that is the number 2 or 3; every receiver is recorded. `ret(x)` raises RETURN x and `fail(t)`
// fails with t.
class IdiomServices final : public Services {
  public:
    // Mutable because the service methods are const yet each method call has to leave a trace
    // here.
    mutable std::vector<std::string> receivers;

    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value>,
                              const Context&, const Options&, const CursorDoc*) const override {
        // A string receiver is rendered with its quotes, which is why a chained call shows up as
        // "up of 'len of NONE'", while a number gives its bare digits for the comparison below.
        const std::string text = receiver.to_string();
        // Recorded before the failure check, so a failing receiver is listed too: over [1, 2, 3]
        // the list ends as 1, 2, and the absence of 3 shows that the walk stopped.
        receivers.push_back(text);
        if (text == "2" || text == "3") return Error::make(ErrorKind::Unreachable, "bad " + text);
        return Value(Strand(name + " of " + text));
    }
    Result<Value> compute_function(const Function& f, const Context& ctx, const Options& opt,
                                   const CursorDoc* doc) const override {
        // std::get throws for a function of another form and at(0) throws without arguments, so
        // the cases call functions by name with one argument.
        const auto& n = std::get<Function::Normal>(f.v);
        // The argument is computed against the caller's context and document before the name is
        // looked at, so a failure inside the argument goes out in place of the RETURN or the error
        // raised here.
        Value arg = QVR_TRY(n.args.at(0).compute(ctx, opt, doc));
        if (n.name == "ret")
            return Error::make(ErrorKind::Return, std::make_shared<const ValueDetail>(arg));
        // Reached for any name but `ret`, so a new case that misspells a name fails with its
        // argument as the message.
        return Error::make(ErrorKind::Unreachable, arg.as_string());
    }
};

Part method(std::string name) {
    return Part{Part::Method{std::move(name), {}}};
}
Part start(Value v) {
    return Part{Part::Start{std::move(v)}};
}
Part all() {
    return Part{Part::All{}};
}

struct IdiomCase {
    const char* name;
    std::vector<Part> parts;
    // With nullopt the compute call gets a null cursor, which is a different input from a cursor
    // whose document is NONE.
    std::optional<Value> doc;
    // The rendered value, or "error: " followed by the message when the computation fails.
    std::string expected;
    // The receivers of the method calls made, in order.
    std::vector<std::string> receivers = {};

    // GoogleTest finds this by argument-dependent lookup and prints the case's name for a failing
    // parameter instead of dumping its bytes.
    friend void PrintTo(const IdiomCase& c, std::ostream* os) { *os << c.name; }
};

// The inner arrays differ in length, two elements and then one, so [[1, 2], [3]] proves that the
// fan-out keeps the nesting and the order; a flattened walk would give [1, 2, 3].
const Value kNested = obj({{"a", arr({obj({{"b", arr({obj({{"c", 1}}), obj({{"c", 2}})})}}),
                                      obj({{"b", arr({obj({{"c", 3}})})}})})}});

class Idioms : public testing::TestWithParam<IdiomCase> {};

TEST_P(Idioms, Compute) {
    const IdiomCase& c = GetParam();
    // Each case gets new services, so the receivers start empty. They are declared before the
    // context that refers to them and are therefore destroyed after it.
    IdiomServices services;
    Context ctx;
    ctx.set_services(services);
    // `p` is 5 in the context, while the last case's document has a field `p` of 1, so the result
    // 5 there shows which of the two was read.
    ctx.add_value("p", Value(5));
    // The cursor only points into the test parameter, which outlives the computation.
    const CursorDoc doc{nullptr, c.doc ? &*c.doc : nullptr};
    const Result<Value> r = Value(Idiom(c.parts)).compute(ctx, Options(), c.doc ? &doc : nullptr);
    EXPECT_EQ(r ? r->to_string() : "error: " + r.error().message(), c.expected);
    // Also compared for cases that list no receivers: there the default empty list asserts that no
    // method was called, as after a failing start value.
    EXPECT_EQ(services.receivers, c.receivers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Idioms,
    testing::Values(
        // What the walk reaches is evaluated once more: the document's own expressions too.
        IdiomCase{
            "EmptyWithDocumentIsTheDocumentEvaluated", {}, obj({{"a", param("p")}}), "{ a: 5 }"},
        IdiomCase{"EmptyWithoutDocumentIsNone", {}, std::nullopt, "NONE"},
        IdiomCase{"FieldsWithoutDocumentAreSkipped",
                  {field_part("a"), field_part("b")},
                  std::nullopt,
                  "NONE"},
        IdiomCase{"WithoutDocumentTheFirstMethodAppliesToNone",
                  {field_part("a"), method("len"), method("up")},
                  std::nullopt,
                  "\"up of 'len of NONE'\"",
                  {"NONE", "'len of NONE'"}},
        IdiomCase{"ReachedValueIsEvaluated", {field_part("a")}, obj({{"a", param("p")}}), "5"},
        IdiomCase{"FieldsFanOutOverNestedArrays",
                  {field_part("a"), field_part("b"), field_part("c")},
                  kNested,
                  "[[1, 2], [3]]"},
        IdiomCase{"AllStepsFanOutToo",
                  {field_part("a"), all(), field_part("b"), all(), field_part("c")},
                  kNested,
                  "[[1, 2], [3]]"},
        IdiomCase{"MissingFieldsAreNoneElementWise",
                  {field_part("a"), field_part("x")},
                  kNested,
                  "[NONE, NONE]"},
        // A method after the fan-out applies to the array the fan-out built.
        IdiomCase{"MethodAfterFanOutTakesTheWholeArray",
                  {field_part("a"), field_part("b"), field_part("c"), method("m")},
                  kNested,
                  "'m of [[1, 2], [3]]'",
                  {"[[1, 2], [3]]"}},
        // Element by element in order: the first failing element ends the walk, and later
        // elements are not walked.
        IdiomCase{"FirstFailingElementEndsTheWalk",
                  {field_part("a"), all(), method("m")},
                  obj({{"a", arr({1, 2, 3})}}),
                  "error: The database encountered unreachable logic: bad 2",
                  {"1", "2"}},
        IdiomCase{
            "StartValueReturnGivesItsValue", {start(call("ret", {Value(5)}))}, std::nullopt, "5"},
        IdiomCase{
            "StartValueReturnIsWalkedOn",
            {start(call("ret", {obj({{"x", arr({1, 4})}})})), field_part("x"), Part{Part::Last{}}},
            std::nullopt,
            "4"},
        IdiomCase{"StartValueFailureStopsTheWalk",
                  {start(call("fail", {str("boom")})), method("m")},
                  std::nullopt,
                  "error: The database encountered unreachable logic: boom"},
        // A start value wins over the document.
        IdiomCase{"StartValueIgnoresTheDocument", {start(param("p"))}, obj({{"p", 1}}), "5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comparing data() with addresses inside `parts` shows that the returned runs are views of the
// same steps, not copies, so they are valid only while the vector lives. Running past the end
// gives an empty run: skipping 3 of 3 steps, or 3 of none, leaves nothing.
TEST(IdiomRuns, BorrowTheSteps) {
    const std::vector<Part> parts = {field_part("a"), method("m"), field_part("b")};
    const std::span<const Part> run = parts;
    const std::span<const Part> empty;
    EXPECT_EQ(idiom_rest(run).data(), parts.data() + 1);
    EXPECT_EQ(idiom_rest(run).size(), 2u);
    EXPECT_TRUE(idiom_rest(empty).empty());
    EXPECT_TRUE(idiom_skip(empty, 3).empty());
    EXPECT_TRUE(idiom_skip(run, 3).empty());
    EXPECT_EQ(idiom_skip(run, 2).data(), parts.data() + 2);
    EXPECT_EQ(idiom_from_first_method(run).data(), parts.data() + 1);
    EXPECT_EQ(idiom_from_first_method(run).size(), 2u);
    // The run from index 2 holds only the field `b`, so there is no method to start from and the
    // result is empty.
    EXPECT_TRUE(idiom_from_first_method(run.subspan(2)).empty());
}

}  // namespace compute_idiom_test
}  // namespace engine::sql
