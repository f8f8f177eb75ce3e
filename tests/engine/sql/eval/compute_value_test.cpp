/*
 * Computes small expression trees in an `Env`, which bundles a context, options and counting
 * services, and compares the rendered outcome. A success reads "(value) " plus the value, a
 * failure reads as the bare error message. The function `count` gives the number of function calls
 * made so far in its environment, so expected numbers depend on the order of the statements in a
 * test, and adding or moving a call shifts the later ones. `ret` and `fail` raise a RETURN and an
 * error, which shows where evaluation stops. The later tests leave expressions aside and check
 * version timestamps, context chains, capabilities and the map behind context values.
 */
#include <gtest/gtest.h>

#include <limits>
#include "tests/engine/sql/compute_test_util.hpp"

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::sql::ct {
namespace {

// Compared as a whole string, so a change in the wording of the error breaks the depth tests even
// if the limit still works.
constexpr const char* kDepth =
    "Reached excessive computation depth due to functions, subqueries, or futures";

// Wraps the value once per level: nested_arrays(2, 1) is [[1]], and zero levels give the value
// back bare. Computing the result takes levels + 1 nested evaluations, since the innermost value
// needs one too.
Value nested_arrays(int levels, Value inner) {
    Value v = std::move(inner);
    for (int i = 0; i < levels; ++i) v = arr({std::move(v)});
    return v;
}

// Even NONE and plain scalars, which need no work, fail here: the level is taken before the kind
// of value matters.
TEST(ComputeDepth, ZeroDepthFailsBeforeLookingAtTheValue) {
    Env e;
    e.opt.set_depth(0);
    for (const Value& v : {Value(), Value(int64_t{1}), str("a")}) {
        Result<Value> r = e.run(v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), kDepth);
    }
}

// The scalar uses up the single level. The array uses it for itself and has none left for its
// element.
TEST(ComputeDepth, OneLevelHoldsAScalarButNotAnArray) {
    Env e;
    e.opt.set_depth(1);
    EXPECT_EQ(message_of(e.run(Value(int64_t{7}))), "(value) 7");
    EXPECT_EQ(message_of(e.run(arr({1}))), kDepth);
}

TEST(ComputeDepth, DefaultAllowsExactly120NestedEvaluations) {
    Env e;
    // An assertion that ends the test, because the counts 119 and 120 below make sense only with
    // this default.
    ASSERT_EQ(e.opt.depth(), 120u);
    // 119 arrays around a number: 120 evaluations nested inside one another.
    EXPECT_TRUE(e.run(nested_arrays(119, Value(int64_t{1}))));
    // One array more makes 121 nested evaluations, one past the limit.
    EXPECT_EQ(message_of(e.run(nested_arrays(120, Value(int64_t{1})))), kDepth);
}

// Among the cases are values that contain code, such as the query and the closure: computing them
// hands them back and does not run them.
TEST(ComputeValue, PlainAndSelfEvaluatingValuesComeBackUnchanged) {
    Env e;
    Mock mock{Mock::Count{"t", 3}};
    const std::vector<Value> cases = {
        Value(),
        Value(Null{}),
        Value(true),
        Value(1.5),
        str("x"),
        Value(Duration::from_secs(3)),
        Value(Datetime::epoch()),
        table("t"),
        boxed(std::move(mock)),
        Value(Query{}),
        closure({}, std::nullopt, Value(int64_t{1})),
        Value(Bytes{{1, 2}}),
    };
    for (const Value& v : cases) {
        Result<Value> r = e.run(v);
        // Stops at the first failure, since the next line dereferences the result.
        ASSERT_TRUE(r) << v.to_string();
        EXPECT_TRUE(r->eq(v)) << v.to_string() << " gave " << r->to_string();
    }
}

// The one environment is shared on purpose: the counter runs on from the array (1, 2) to the
// object (3), the record key (4) and the range bound (5), which also shows that each member is
// computed exactly once.
TEST(ComputeValue, CompositesEvaluateTheirMembers) {
    Env e;
    EXPECT_EQ(message_of(e.run(arr({call("count", {}), call("count", {})}))), "(value) [1, 2]");
    EXPECT_EQ(message_of(e.run(obj({{"a", call("count", {})}, {"b", Value(int64_t{5})}}))),
              "(value) { a: 3, b: 5 }");
    EXPECT_EQ(message_of(e.run(thing("t", Id{Array({call("count", {})})}))), "(value) t:[4]");
    EXPECT_EQ(message_of(e.run(range(Bound<Value>::included(call("count", {})),
                                     Bound<Value>::excluded(Value(int64_t{9}))))),
              "(value) 5..9");
}

TEST(ComputeValue, DataComesBackEqualWhileCallsBuriedInItStillRun) {
    Env e;
    const Value record = obj({
        {"id", thing("test", 7)},
        {"key", thing("t", Id{Array({str("a"), Value(int64_t{1})})})},
        {"tags", arr({str("x"), obj({{"deep", arr({Value(1.5), Value(Null{})})}})})},
        {"when", Value(Datetime::epoch())},
    });
    // The comparison is on the whole value, so a lost entry or a changed key inside the nested
    // data would show.
    Result<Value> same = e.run(record);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->eq(record)) << same->to_string();

    struct Case {
        Value in;
        const char* out;
    };
    // One call anywhere in otherwise plain data is evaluated, however deep it sits.
    const Case cases[] = {
        {obj({{"a", str("x")}, {"z", call("count", {})}}), "{ a: 'x', z: 1 }"},
        {arr({str("x"), arr({Value(int64_t{2}), obj({{"c", call("count", {})}})})}),
         "['x', [2, { c: 2 }]]"},
        {obj({{"id", thing("t", Id{*obj({{"k", arr({call("count", {})})}}).object()})}}),
         "{ id: t:{ k: [3] } }"},
        {arr({field("a")}), "[NONE]"},
    };
    // The cases run in the listed order against one counter, hence 1, 2 and 3 in the expected
    // texts. The last case has no call: a field read must be computed as well, and without a
    // document it gives NONE.
    for (const Case& c : cases) EXPECT_EQ(message_of(e.run(c.in)), std::string("(value) ") + c.out);
}

TEST(ComputeDepth, DataCountsItsLevelsAsEvaluationDoes) {
    Env e;
    // A record id's key is one level below the id: two levels hold t:[1], one does not.
    e.opt.set_depth(2);
    EXPECT_EQ(message_of(e.run(thing("t", Id{Array({Value(int64_t{1})})}))), "(value) t:[1]");
    // The object, the array and the number make three levels, one more than the two allowed.
    EXPECT_EQ(message_of(e.run(obj({{"a", arr({Value(int64_t{1})})}}))), kDepth);
    e.opt.set_depth(1);
    EXPECT_EQ(message_of(e.run(thing("t", Id{Array({Value(int64_t{1})})}))), kDepth);
    // A plain number as the key takes no level of its own, unlike the array key above, so this id
    // fits in a depth of one.
    EXPECT_EQ(message_of(e.run(thing("t", 1))), "(value) t:1");
}

// An object's plain entries beside a call are computed one level down like any other entry:
// they fail where that level is spent and come back as they are where it is not.
TEST(ComputeDepth, PlainEntriesOfAnObjectTakeTheirOwnLevel) {
    // `depth` is the number of levels available to the object itself; its entries get one less.
    struct Case {
        uint32_t depth;
        Value in;
        const char* out;
    };
    const Case cases[] = {
        {1, obj({{"a", str("x")}, {"z", call("count", {})}}), kDepth},
        {2, obj({{"a", str("x")}, {"z", call("count", {})}}), "(value) { a: 'x', z: 1 }"},
        {2, obj({{"a", arr({Value(int64_t{1})})}, {"z", call("count", {})}}), kDepth},
        {3, obj({{"a", arr({Value(int64_t{1})})}, {"b", Value(Null{})}, {"z", call("count", {})}}),
         "(value) { a: [1], b: NULL, z: 2 }"},
    };
    // Shared by the cases to make the counter a witness: the two failing cases stop at entry `a`,
    // before the call in `z`. That is why the last case gives z: 2 and not a higher number.
    Env e;
    for (const Case& c : cases) {
        e.opt.set_depth(c.depth);
        EXPECT_EQ(message_of(e.run(c.in)), c.out) << c.depth << ": " << c.in.to_string();
    }
}

// The failing cast shows that the error quotes the value as rendered, so the string appears with
// its quotes.
TEST(ComputeValue, CastsEvaluateThenConvert) {
    Env e;
    EXPECT_EQ(message_of(e.run(cast(kind<Kind::Int>(), str("42")))), "(value) 42");
    EXPECT_EQ(message_of(e.run(cast(kind<Kind::Int>(), str("x")))),
              "Expected a int but cannot convert 'x' into a int");
}

TEST(ComputeValue, ConstantsAndModels) {
    Env e;
    EXPECT_TRUE(e.run(Value(Constant::TimeEpoch))->eq(Value(Datetime::epoch())));
    EXPECT_TRUE(
        e.run(Value(Constant::MathNegInf))->eq(Value(-std::numeric_limits<double>::infinity())));
    // The model's argument would fail with its own message if it were computed. The expected error
    // and the zero calls below show that the model is refused before its arguments are looked at.
    Value model = boxed(Model{"m", "1", {call("fail", {str("never")})}});
    EXPECT_EQ(
        message_of(e.run(model)),
        "Problem with machine learning computation. Machine learning computation is not enabled.");
    EXPECT_EQ(e.services.calls, 0);
}

TEST(ComputeValue, AFailingElementStopsTheArray) {
    Env e;
    Result<Value> r =
        e.run(arr({call("count", {}), call("fail", {str("second")}), call("count", {})}));
    EXPECT_EQ(message_of(r), "The database encountered unreachable logic: second");
    // The calls are the first `count` and `fail`; a third would mean that the array went on past
    // the error.
    EXPECT_EQ(e.services.calls, 2);
}

// Inside an array the RETURN ends only its own element, which becomes 5, and the next element is
// still computed. That one gives 2 because `ret` was the first call.
TEST(ComputeValue, ReturnBecomesAValueAtTheNearestCompute) {
    Env e;
    EXPECT_EQ(message_of(e.run(arr({call("ret", {Value(int64_t{5})}), call("count", {})}))),
              "(value) [5, 2]");
    // compute_inner passes the RETURN out as an error, whereas compute turns it into the value.
    // Code that calls the inner form must handle this kind of error itself.
    Result<Value> inner = call("ret", {Value(int64_t{6})}).compute_inner(e.ctx, e.opt, nullptr);
    ASSERT_FALSE(inner);
    EXPECT_TRUE(inner.error().is(ErrorKind::Return));
    EXPECT_EQ(message_of(e.run(call("ret", {Value(int64_t{6})}))), "(value) 6");
}

// The steps build on one another: each one adds to the context or the options, so the missing
// namespace is reported first, then the missing database, and only then the lookup itself.
TEST(ComputeValue, ParametersComeFromTheDocumentTheContextOrTheDatabase) {
    Env e;
    const Value doc_value = obj({{"a", Value(int64_t{1})}});
    const CursorDoc doc{nullptr, &doc_value};
    EXPECT_EQ(message_of(e.run(param("this"), &doc)), "(value) { a: 1 }");
    EXPECT_EQ(message_of(e.run(param("self"))), "(value) NONE");
    // The value is stored as an uncomputed call and is computed when the parameter is read, which
    // gives 1.
    e.ctx.add_value("x", call("count", {}));
    EXPECT_EQ(message_of(e.run(param("x"))), "(value) 1");
    // A child sees the parent's values; an isolated one does not, except the session's.
    e.ctx.add_value("auth", Value(int64_t{9}));
    // Only the two lookups below use the child; the later runs go through the environment's own
    // context.
    Context child(&e.ctx);
    child.set_isolated(true);
    EXPECT_EQ(child.value("x"), nullptr);
    ASSERT_NE(child.value("auth"), nullptr);
    // Parameter names are case-sensitive: `This` is not the document, so it falls through to the
    // database lookup and fails for want of a namespace.
    EXPECT_EQ(message_of(e.run(param("This"))), "Specify a namespace to use");
    e.opt.set_ns("n");
    EXPECT_EQ(message_of(e.run(param("y"))), "Specify a database to use");
    e.opt.set_db("d");
    EXPECT_EQ(message_of(e.run(param("y"))),
              "Unimplemented functionality: A database parameter cannot be evaluated without the "
              "engine's statement layer");
}

TEST(ComputeValue, IdiomsReadTheDocumentOrTheirStartValue) {
    Env e;
    const Value doc_value = obj({{"a", obj({{"b", call("count", {})}})}});
    const CursorDoc doc{nullptr, &doc_value};
    // What the path reaches is evaluated too.
    EXPECT_EQ(message_of(e.run(field("a"), &doc)), "(value) { b: 1 }");
    // The same path without a document gives NONE instead of an error.
    EXPECT_EQ(message_of(e.run(field("a"))), "(value) NONE");
    Value started = Value(idiom(
        {Part{Part::Start{arr({Value(int64_t{1}), Value(int64_t{2})})}}, Part{Part::Last{}}}));
    EXPECT_EQ(message_of(e.run(started)), "(value) 2");
}

// The right side fails whenever it is computed, so a value as the result already shows that it was
// skipped. What comes back is the left value itself, not a boolean: 0 for the And and 2 for the
// Nco.
TEST(ComputeValue, ExpressionsShortCircuitOnTheLeftValue) {
    Env e;
    const Value boom = call("fail", {str("right side")});
    EXPECT_EQ(message_of(e.run(bin(Value(true), Operator{Operator::Or{}}, boom))), "(value) true");
    EXPECT_EQ(message_of(e.run(bin(Value(int64_t{0}), Operator{Operator::And{}}, boom))),
              "(value) 0");
    EXPECT_EQ(message_of(e.run(bin(Value(int64_t{2}), Operator{Operator::Nco{}}, boom))),
              "(value) 2");
    EXPECT_EQ(message_of(e.run(bin(Value(), Operator{Operator::Nco{}}, Value(int64_t{3})))),
              "(value) 3");
    // Has to stand before the next expression, which makes the first call.
    EXPECT_EQ(e.services.calls, 0);
    EXPECT_EQ(
        message_of(e.run(bin(call("count", {}), Operator{Operator::Add{}}, Value(int64_t{2})))),
        "(value) 3");
    EXPECT_EQ(message_of(e.run(unary(Operator{Operator::Neg{}}, Value(int64_t{4})))), "(value) -4");
    EXPECT_EQ(message_of(e.run(unary(Operator{Operator::Not{}}, str("")))), "(value) true");
}

TEST(ComputeValue, SeamsRefuseClearlyWithoutTheLayersAbove) {
    // No services are set on this context, so the call reaches the defaults, which answer with an
    // error instead of crashing or giving NONE.
    Context ctx;  // the default services
    Options opt;
    Result<Value> r = call("count", {}).compute(ctx, opt, nullptr);
    EXPECT_EQ(
        message_of(r),
        "Unimplemented functionality: A function call cannot be evaluated without the engine's "
        "statement layer");
}

// With the default options the future itself comes back, still unevaluated, so a caller can store
// it or run it later.
TEST(ComputeValue, FuturesRunOnlyWhenTheOptionsEvaluateThem) {
    Env e;
    const Value fut = boxed(Future{Block()});
    Result<Value> kept = e.run(fut);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind(), ValueKind::Future);
    e.opt.set_futures(Futures::Enabled);
    EXPECT_EQ(message_of(e.run(fut)), "(value) { ran: true }");
    // with_futures switches between enabled and disabled, but Never is sticky: asking for true
    // below still gives Never, so code further down cannot turn futures back on.
    EXPECT_EQ(e.opt.with_futures(false).futures(), Futures::Disabled);
    e.opt.set_futures(Futures::Never);
    EXPECT_EQ(e.opt.with_futures(true).futures(), Futures::Never);
}

TEST(ComputeValue, GeneratedKeysAreNewEachTime) {
    Env e;
    // Both runs use this one value, which shows that computing a generated key leaves the
    // expression unchanged, ready to give another key.
    const Value rid = thing("t", Id{Gen::Rand});
    const Result<Value> a = e.run(rid), b = e.run(rid);
    ASSERT_TRUE(a && b);
    // This reference points into the result `a`, which must stay alive until the comparison with
    // the second key.
    const auto& ka = std::get<std::string>(a->thing()->id.v);
    EXPECT_EQ(ka.size(), 20u);
    EXPECT_EQ(ka.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(ka, std::get<std::string>(b->thing()->id.v));
    const Result<Value> u = e.run(thing("t", Id{Gen::Ulid}));
    const auto& ku = std::get<std::string>(u->thing()->id.v);
    EXPECT_EQ(ku.size(), 26u);
    // The ULID alphabet leaves out I, L, O and U, so one of these letters would show up as a
    // position other than npos.
    EXPECT_EQ(ku.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    // The key is new on each run, so only its kind can be checked.
    EXPECT_EQ(e.run(thing("t", Id{Gen::Uuid}))->thing()->id.kind(), Id::Kind::Uuid);
}

TEST(ComputeValue, KeyRangesAndEdgesEvaluateTheirBounds) {
    Env e;
    // `nested` is a range whose lower bound is itself a range. A bound has to be a single key, so
    // computing it fails.
    IdRange inner{Bound<Id>::included(Id::number(1)), Bound<Id>::unbounded()};
    IdRange nested{Bound<Id>::included(Id{Box<IdRange>(inner)}), Bound<Id>::unbounded()};
    EXPECT_EQ(message_of(e.run(thing("t", Id{Box<IdRange>(nested)}))),
              "Found range for the Record ID but this is not a valid id");
    // The lower bound holds a call and the upper one is excluded, to check that bounds are
    // computed while their kind is kept. The failed run above made no call, so the key becomes
    // [1].
    IdRange keys{Bound<Id>::included(Id{Array({call("count", {})})}),
                 Bound<Id>::excluded(Id{Array({Value(int64_t{9})})})};
    Edges edges{Dir::Out, Thing{"a", Id::number(1)},
                GraphSubjects{{GraphSubject{GraphSubject::Table{Table{"likes"}}},
                               GraphSubject{GraphSubject::Range{Table{"knows"}, keys}}}}};
    Result<Value> r = e.run(boxed(std::move(edges)));
    ASSERT_TRUE(r) << r.error().message();
    const Edges& out = *std::get<Box<Edges>>(r->variant());
    ASSERT_EQ(out.what.items.size(), 2u);
    const auto& range = std::get<GraphSubject::Range>(out.what.items[1].v).range;
    EXPECT_TRUE(std::get<Array>(range.beg.value->v).items[0].eq(Value(int64_t{1})));
    EXPECT_EQ(range.end.kind, Bound<Id>::Kind::Excluded);
    EXPECT_EQ(out.from.tb, "a");
}

TEST(ComputeVersion, DatetimesBecomeNanosecondsSinceTheEpoch) {
    Env e;
    struct Case {
        Datetime at;
        int64_t nanos;
    } cases[] = {
        {Datetime::epoch(), 0},
        {*Datetime::from_timestamp(1, 500'000'000), 1'500'000'000},
        {*Datetime::from_timestamp(-1, 500'000'000), -500'000'000},
    };
    for (const Case& c : cases) {
        Result<int64_t> r = compute(Version{Value(c.at)}, e.ctx, e.opt, nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.nanos);
    }
    Result<int64_t> num = compute(Version{Value(int64_t{5})}, e.ctx, e.opt, nullptr);
    ASSERT_FALSE(num);
    EXPECT_EQ(num.error().message(),
              "Error while computing version: expected a datetime, but found 5");
    // The year 3000 is about 3.25e19 ns after the epoch, past the int64 maximum of about 9.22e18,
    // so the conversion reports an error instead of wrapping.
    Result<int64_t> far =
        compute(Version{Value(*Datetime::from_civil(3000, 1, 1))}, e.ctx, e.opt, nullptr);
    ASSERT_FALSE(far);
    EXPECT_EQ(
        far.error().message(),
        "The database encountered unreachable logic: Failed to convert datetime to timestamp");
    // This is exactly the int64 minimum: -9,223,372,037,000,000,000 + 145,224,192 =
    // -9,223,372,036,854,775,808. The seconds alone already overflow once multiplied, so a plain
    // seconds * 1e9 + nanos in int64 would not do.
    EXPECT_TRUE(version_nanos(*Datetime::from_timestamp(-9'223'372'037, 145'224'192)));
}

TEST(ComputeContext, DeadlinesCancellationAndCapabilities) {
    Context root;
    EXPECT_TRUE(root.check_done());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    root.add_cancel(flag);
    Context child(&root);
    // Set only after the child exists: the child sees the flag through its parent when it checks,
    // not as a state copied at construction.
    flag->store(true);
    EXPECT_EQ(child.check_done().error().message(),
              "The query was not executed due to a cancelled transaction");
    Context timed;
    // A timeout of zero has already run out at the first check, so the test needs no waiting.
    timed.add_timeout(std::chrono::nanoseconds(0));
    EXPECT_EQ(timed.check_done().error().message(),
              "The query was not executed because it exceeded the timeout");
    Capabilities caps;
    EXPECT_FALSE(caps.allows_experimental(kExperimentalRecordReferences));
    caps.allow_experimental(Targets::every());
    EXPECT_TRUE(caps.allows_experimental(kExperimentalRecordReferences));
    // A denial wins over the allowance of everything.
    caps.deny_experimental(Targets::some({"record_references"}));
    EXPECT_FALSE(caps.allows_experimental(kExperimentalRecordReferences));
    // The new list replaces the earlier denial and does not add to it, so record references are
    // allowed again.
    caps.deny_experimental(Targets::some({"other"}));
    EXPECT_TRUE(caps.allows_experimental(kExperimentalRecordReferences));
}

// insert returns the value it displaced, or null for a new name. The returned pointer shares
// ownership, so the old value can still be read after the replacement.
TEST(ComputeContext, AddValueReplacesAnEarlierValue) {
    ContextValueMap m;
    EXPECT_EQ(m.insert("a", std::make_shared<const Value>(int64_t{1})), nullptr);
    auto old = m.insert("a", std::make_shared<const Value>(int64_t{2}));
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->eq(Value(int64_t{1})));
    EXPECT_TRUE(m.get("a")->eq(Value(int64_t{2})));
}

// A level with few names walks them; past a handful it looks them up by hash. Every name is
// found, and replaced, the same on both sides of that change, and after the map is cleared.
TEST(ComputeContext, ValuesAreFoundAndReplacedWhateverTheirNumber) {
    ContextValueMap m;
    // The second round repeats the checks on the cleared map, where anything left from the first
    // round would make an insert return a displaced value.
    for (int round = 0; round < 2; ++round) {
        for (int64_t i = 0; i < 40; ++i) {
            const std::string name = "v" + std::to_string(i);
            ASSERT_EQ(m.insert(name, std::make_shared<const Value>(i)), nullptr) << name;
            // After each insert the names bound so far are read back, so a name lost at the very
            // step where the lookup changes is caught at that size.
            for (int64_t j = 0; j <= i; ++j)
                ASSERT_TRUE(m.get("v" + std::to_string(j))->eq(Value(j))) << i << " " << j;
            EXPECT_EQ(m.get("v" + std::to_string(i + 1)), nullptr);
            // The common prefix is never bound itself, so finding it would mean that names are
            // compared only in part.
            EXPECT_EQ(m.get("v"), nullptr);
            // "v1" is bound before "v10": a name that another begins is a name of its own.
            if (i < 4) {
                EXPECT_EQ(m.get(name + "0"), nullptr) << name;
            }
        }
        // Replaces every third value while the map is at its full size: v3 goes from 3 to 103, v4
        // stays 4. The read-back below checks that replacing one name leaves its neighbours alone.
        for (int64_t i = 0; i < 40; i += 3) {
            const std::string name = "v" + std::to_string(i);
            auto old = m.insert(name, std::make_shared<const Value>(i + 100));
            ASSERT_NE(old, nullptr) << name;
            EXPECT_TRUE(old->eq(Value(i))) << name;
        }
        for (int64_t i = 0; i < 40; ++i)
            EXPECT_TRUE(m.get("v" + std::to_string(i))->eq(Value(i % 3 == 0 ? i + 100 : i))) << i;
        m.clear();
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.get("v0"), nullptr);
    }
}

}  // namespace
}  // namespace engine::sql::ct
