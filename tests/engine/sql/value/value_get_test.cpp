// The read along an idiom path, against the small evaluator of path_test_util.hpp.

#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_get_test {

using namespace pt;

// One read: `path` is applied to `value`, and the result is compared with `expected`. NONE is
// written as Value(), so a read that stopped early and one that found nothing look alike unless a
// later step in the path tells them apart.
struct GetCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    Value expected;
};

// The ASSERT leaves just this helper: a read that fails with an error skips the rest of its table,
// while the calling test goes on. The evaluator is shared by the whole table, so what it records
// adds up from case to case.
void expect_reads(const std::vector<GetCase>& cases, FakeEvaluator& ev) {
    for (const GetCase& c : cases) {
        const Result<Value> r = c.value.get(ev, c.path, PathDoc::caller());
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        EXPECT_EQ(text(*r), text(c.expected)) << c.name;
    }
}

// A read that unexpectedly succeeds becomes a text naming its value, so comparing with an expected
// message fails with a useful line, and error() is not asked of a result that has none.
std::string error_of(const Result<Value>& r) {
    return r.has_value() ? "no error, got " + text(*r) : r.error().message();
}

// Position i holds 10 * (i + 1), so the expected number tells which position was read: 20 means
// position 1.
const Value kTens = arr({10, 20, 30});

TEST(ValueGet, PlainStepsOnEveryKind) {
    // Reading position 1 of its geometries is expected to give the pair 3.0, 4.0, so the inner
    // points come out as coordinate arrays and not as geometry values.
    Geometry collection(Collection{{Geometry(Point{1, 2}), Geometry(Point{3, 4})}});
    FakeEvaluator ev;
    // A field over an array is mapped first and the next step sees the mapped list: `a` then index
    // 0 gives 1. With `a`, all, index 1 the elements give [[1, 2], [3]] and the index picks [3]
    // from the outer list; applied within the elements it would have given 2 and NONE. All over an
    // object yields the values in key order, x before y. The `kind` method after optional on NONE
    // would answer "none", so the expected NONE shows that the read stopped there.
    expect_reads(
        {
            {"no steps copy without evaluating", param("p"), {}, param("p")},
            {"index", kTens, {ix(1)}, Value(20)},
            {"index past the end", kTens, {ix(3)}, Value()},
            {"a negative integer index", kTens, {ix(-1)}, Value()},
            {"a negative float index is position 0", kTens, {ix(-1.5)}, Value(10)},
            {"a float index truncates", kTens, {ix(1.9)}, Value(20)},
            {"first and last of an empty array", arr({}), {first()}, Value()},
            {"last", kTens, {last()}, Value(30)},
            {"a field over an array",
             arr({obj({{"a", 1}}), obj({{"a", 2}})}),
             {f("a")},
             arr({1, 2})},
            {"what follows a mapped field applies to the results",
             arr({obj({{"a", 1}}), obj({{"a", 2}})}),
             {f("a"), ix(0)},
             Value(1)},
            {"all then a field",
             arr({obj({{"a", 1}}), obj({{"a", 2}})}),
             {all(), f("a")},
             arr({1, 2})},
            {"a field and a following all are read per element",
             arr({obj({{"a", arr({1, 2})}}), obj({{"a", arr({3})}})}),
             {f("a"), all(), ix(1)},
             arr({3})},
            {"flatten on an array does not flatten",
             arr({arr({1, arr({2})}), arr({3})}),
             {flatten()},
             arr({arr({1, arr({2})}), arr({3})})},
            {"all over an object", obj({{"y", 2}, {"x", 1}}), {all()}, arr({1, 2})},
            {"an index on an object names the key",
             obj({{"0", str("zero")}}),
             {ix(0)},
             str("zero")},
            {"where on an object", obj({{"a", 1}}), {where(Value(true))}, Value()},
            {"first on an object", obj({{"a", 1}}), {first()}, Value()},
            {"start on an object", obj({{"a", 1}}), {start(Value(1))}, Value()},
            {"optional on an object reads on", obj({{"a", 1}}), {optional(), f("a")}, Value(1)},
            {"a field of a string", str("abc"), {f("a")}, Value()},
            {"optional on NONE stops", Value(), {optional(), method("kind")}, Value()},
            {"optional on NULL reads on", Value(Null{}), {optional(), f("a")}, Value()},
            {"the type of a point", point(1, 2), {f("type")}, str("Point")},
            {"the coordinates of a point", point(1, 2), {f("coordinates")}, arr({1.0, 2.0})},
            {"a point has no geometries", point(1, 2), {f("geometries")}, Value()},
            {"a collection has no coordinates", Value(collection), {f("coordinates")}, Value()},
            {"the geometries of a collection",
             Value(collection),
             {f("geometries"), ix(1)},
             arr({3.0, 4.0})},
            {"field names are compared exactly", point(1, 2), {f("Type")}, Value()},
            {"a point destructured through its object form",
             point(1, 2),
             {destructure({d_field("type")})},
             obj({{"type", str("Point")}})},
        },
        ev);
    // A SELECT sent during the table would have been recorded here. Reads of plain values and
    // geometries must not cost a lookup.
    EXPECT_TRUE(ev.selects.empty());
}

// When more steps follow a record id whose key is an object or an array, they go into the key
// itself. The evaluator holds no records here, so the expected 1 and 8 cannot come from a stored
// row.
TEST(ValueGet, RecordIdsWithCompositeKeysAreReadThroughTheirKey) {
    FakeEvaluator ev;
    // Must stay an object: its contents are copied out through key.object() for the document and
    // again for the expected record id.
    const Value key = obj({{"x", 1}});
    const Value doc = obj({{"id", thing("t", Id{*key.object()})}});
    const Value by_array = obj({{"id", thing("t", Id{Array({7, 8})})}});
    // With nothing after `id` the record id is the result as it stands; the key is opened just for
    // the steps that follow it.
    expect_reads(
        {{"object key", doc, {f("id"), f("x")}, Value(1)},
         {"array key", by_array, {f("id"), ix(1)}, Value(8)},
         {"a one-step path gives the record id", doc, {f("id")}, thing("t", Id{*key.object()})}},
        ev);
    // Complements the values above: they were found without asking for the record.
    EXPECT_TRUE(ev.selects.empty());
}

// A computed step evaluates an expression first and then acts by the kind of its result: a number
// is a position, a range is a slice, and a string or record id is a key.
TEST(ValueGet, ComputedPositionsAndKeys) {
    FakeEvaluator ev;
    // The record exists so that a lookup of t:1 would find something; the expected 5 and the empty
    // list of SELECTs show that the id was used as a key instead.
    ev.records["t:1"] = obj({{"v", 1}});
    // The second key is the text form of the record id t:1, which is what a computed record id is
    // turned into before the object is searched.
    const Value keyed = obj({{"a", 1}, {"t:1", 5}});
    // A trailing `kind` separates two ways of finding nothing. After a computed 3 on three
    // elements the read stops and gives NONE, but after the literal index 3 the method still runs
    // on NONE and answers "none". Ranges behave like the literal: 0..=2 covers the whole array,
    // while 0..=3 and 0..4 reach past it and give NONE rather than the part that exists, and the
    // read goes on.
    expect_reads(
        {
            {"a computed number", kTens, {computed(Value(1))}, Value(20)},
            {"a computed number past the end stops the read",
             kTens,
             {computed(Value(3)), method("kind")},
             Value()},
            {"a literal index past the end still calls the method",
             kTens,
             {ix(3), method("kind")},
             str("none")},
            {"0..2", kTens, {computed(range_excl(0, 2))}, arr({10, 20})},
            {"0..=2", kTens, {computed(range_incl(0, 2))}, kTens},
            {"1..", kTens, {computed(range_from(1))}, arr({20, 30})},
            {"0..=3 is not clamped",
             kTens,
             {computed(range_incl(0, 3)), method("kind")},
             str("none")},
            {"0..4 is not clamped", kTens, {computed(range_excl(0, 4))}, Value()},
            {"a start after the end",
             kTens,
             {computed(range_excl(2, 1)), method("kind")},
             str("none")},
            {"a string bound", kTens, {computed(range_excl(str("a"), 2))}, Value()},
            {"a computed string on an array",
             kTens,
             {computed(str("a")), method("kind")},
             str("none")},
            {"a RETURN counts as its value", kTens, {computed(ret(2))}, Value(30)},
            {"a computed key", keyed, {computed(str("a"))}, Value(1)},
            {"a computed record id names its text", keyed, {computed(rec("t", 1))}, Value(5)},
            {"a missing computed key stops the read",
             keyed,
             {computed(str("b")), method("kind")},
             Value()},
            {"a computed number on an object",
             keyed,
             {computed(Value(0)), method("kind")},
             str("none")},
        },
        ev);
    EXPECT_TRUE(ev.selects.empty());

    // An expression that fails while computing the key fails the whole read; it must not turn into
    // NONE as a missing key does.
    const Result<Value> r =
        kTens.get(ev, std::vector<Part>{computed(fail("no key"))}, PathDoc::caller());
    EXPECT_EQ(error_of(r), "The database encountered unreachable logic: no key");
}

// The condition is evaluated against the element, so `v` in it is the element's field, and $doc in
// it is the document made for that element and not the caller's.
TEST(ValueGet, WhereFiltersInOrderWithEachElementAsTheDocument) {
    FakeEvaluator ev;
    // Empty and non-empty forms stand side by side: 0 and 1, "" and "x", [] and [1]. The record id
    // counts as true without being looked up, while the bytes value is dropped although it holds a
    // byte.
    const Value mixed = arr({0, 1, str(""), str("x"), arr({}), arr({1}), Value(), Value(Null{}),
                             rec("t", 1), Value(Bytes{{1}})});
    const Value vs = arr({obj({{"v", 1}}), obj({{"v", 2}}), obj({{"v", 3}})});
    // With v > 1 the elements 2 and 3 remain, so index 0 after the filter gives 2. Had the index
    // counted in the unfiltered array, it would have given 1.
    expect_reads(
        {
            {"truthy elements are kept",
             mixed,
             {where(this_())},
             arr({1, str("x"), arr({1}), rec("t", 1)})},
            {"the filtered array is read on", vs, {where(gt(path("v"), 1)), f("v")}, arr({2, 3})},
            {"an index counts among the matches",
             vs,
             {where(gt(path("v"), 1)), ix(0), f("v")},
             Value(2)},
            {"a RETURN counts as its value", vs, {where(ret(Value(true))), f("v")}, arr({1, 2, 3})},
            {"the condition sees a made document", vs, {where(is(param("doc"), str("made")))}, vs},
        },
        ev);

    // A failing condition ends the read with its error instead of dropping the element. The 3 in
    // the message is the v of the last element.
    const Result<Value> r =
        vs.get(ev, std::vector<Part>{where(fail_on(path("v")))}, PathDoc::caller());
    EXPECT_EQ(error_of(r), "The database encountered unreachable logic: failed on 3");
}

// A method goes to the built-ins first; an object's own entry of that name is tried when no
// built-in fits.
TEST(ValueGet, MethodsAndTheObjectFallback) {
    FakeEvaluator ev;
    const Value with_closure = obj({{"f", closure({}, std::nullopt, Value(1))}});
    // `args` hands its arguments back as an array, which makes them visible: ret(5) arrives as 5,
    // and args([7]) gives [[7]], so two index steps are needed to reach 7. A method on a record id
    // works on the id, hence the answer "incorrect type" and no SELECT.
    expect_reads(
        {
            {"a method on a scalar", str("abc"), {method("len")}, Value(3)},
            {"arguments are evaluated, a RETURN as its value",
             Value(1),
             {method("args", {ret(5), str("x")})},
             arr({5, str("x")})},
            {"the result is read on",
             arr({}),
             {method("args", {arr({7})}), ix(0), ix(0)},
             Value(7)},
            {"a method on a record id does not read it",
             rec("t", 1),
             {method("kind")},
             str("incorrect type")},
            {"an object's closure is called when no built-in fits",
             with_closure,
             {method("f", {Value(1)}), ix(1)},
             Value(1)},
        },
        ev);
    EXPECT_TRUE(ev.selects.empty());

    struct FailCase {
        const char* name;
        Value value;
        Part step;
        std::string message;
    };
    // The fallback to an entry depends on the kind of failure. "No such method" leads to the
    // object's entry, and if that is missing or no function, the same refusal is returned. The
    // `boom` failure is returned as it is even though the object has an entry of that name.
    const std::vector<FailCase> fails = {
        {"no built-in and no entry", obj({}), method("f"),
         "There was a problem running the f() function. no such method found for the object "
         "type"},
        {"an entry that is no function keeps the built-in's refusal", obj({{"f", 5}}), method("f"),
         "There was a problem running the f() function. no such method found for the object "
         "type"},
        {"other failures are not retried through the entry", obj({{"boom", with_closure}}),
         method("boom"), "The database encountered unreachable logic: boom"},
        {"a failing argument ends the read before the call", Value(1),
         method("kind", {fail("arg")}), "The database encountered unreachable logic: arg"},
    };
    for (const FailCase& c : fails) {
        // Cleared for each case, so after the loop the list holds the calls of the last case
        // alone. The case with the failing argument therefore has to stay last for the check below
        // to mean anything.
        ev.methods.clear();
        EXPECT_EQ(error_of(c.value.get(ev, std::vector<Part>{c.step}, PathDoc::caller())),
                  c.message)
            << c.name;
    }
    EXPECT_TRUE(ev.methods.empty()) << "the last case must not call the method";
}

// The entries are read from the same source value and collected under their names; an aliased
// entry may reach into a part that another entry has narrowed.
TEST(ValueGet, DestructuringBuildsAnObjectFromTheEntries) {
    FakeEvaluator ev;
    const Value v = obj({{"a", 1}, {"b", obj({{"c", 2}, {"d", 3}})}, {"e", arr({4, 5})}});
    // From v this takes a whole, c out of b, the array e, the value at b.d under the new name x,
    // and a field that v does not have.
    const Part d = destructure({d_field("a"), d_nested("b", {d_field("c")}), d_all("e"),
                                d_aliased("x", {f("b"), f("d")}), d_field("missing")});
    // A field that is not there still gets an entry, holding NONE. The nested b has lost its d,
    // whose value 3 shows up under x.
    const Value built =
        obj({{"a", 1}, {"b", obj({{"c", 2}})}, {"e", arr({4, 5})}, {"missing", Value()}, {"x", 3}});
    // On [v, v] the destructuring gives two objects, and the following field is mapped over them,
    // hence [1, 1].
    expect_reads({{"every kind of entry", v, {d}, built},
                  {"the object is read on", v, {d, f("x")}, Value(3)},
                  {"over an array, per element", arr({v, v}), {d, f("a")}, arr({1, 1})}},
                 ev);

    // An entry that cannot be computed fails the whole object; no partly built one is returned.
    const Part failing = destructure({d_aliased("x", {computed(fail("entry"))})});
    EXPECT_EQ(error_of(v.get(ev, std::vector<Part>{failing}, PathDoc::caller())),
              "The database encountered unreachable logic: entry");
}

// A step on a record id fetches the row with a SELECT and goes on from there.
TEST(ValueGet, RecordIdsAreReadThroughSelect) {
    FakeEvaluator ev;
    ev.records["person:1"] = obj({{"name", str("Ann")}, {"id", rec("person", 1)}});
    // Since `args` wraps its argument in an array, index 0 takes $doc out again. It is "none" once
    // a row has been fetched or a scalar has passed a flatten, and "caller" otherwise. In the
    // mapped array the missing person:2 keeps its place as NONE, so results stay aligned with the
    // ids.
    expect_reads(
        {
            {"a field of the record", rec("person", 1), {f("name")}, str("Ann")},
            {"all reads the record then the rest",
             rec("person", 1),
             {all(), f("name")},
             str("Ann")},
            {"a missing record is NONE", rec("person", 2), {f("name")}, Value()},
            {"an array of record ids is mapped",
             arr({rec("person", 1), rec("person", 2)}),
             {f("name")},
             arr({str("Ann"), Value()})},
            {"the row is read without a current document",
             rec("person", 1),
             {f("name"), method("args", {param("doc")}), ix(0)},
             str("none")},
            {"a flattened scalar is read without a current document",
             Value(1),
             {flatten(), method("args", {param("doc")}), ix(0)},
             str("none")},
            {"otherwise the caller's document",
             Value(1),
             {method("args", {param("doc")}), ix(0)},
             str("caller")},
        },
        ev);
    // Guards front(), which must not be called on an empty list. The first statement belongs to
    // the first case, the name of person:1.
    ASSERT_GE(ev.selects.size(), 1u);
    const SelectStatement& stm = ev.selects.front();
    ASSERT_EQ(stm.what.items.size(), 1u);
    EXPECT_EQ(text(stm.what.items[0]), text(rec("person", 1)));
    ASSERT_EQ(stm.expr.items.size(), 1u);
    // The row is selected with every field and without VALUE or a condition; `name` is taken from
    // the row afterwards and does not reach the statement.
    EXPECT_TRUE(std::holds_alternative<Field::All>(stm.expr.items[0].v));
    EXPECT_FALSE(stm.expr.value);
    EXPECT_FALSE(stm.cond.has_value());
}

// Whether a graph step gives ids or rows depends on what follows it, and how its lists nest
// depends on whether the source was one record id or an array of them.
TEST(ValueGet, GraphStepsWalkEdgesThroughSelect) {
    FakeEvaluator ev;
    ev.records["post:1"] = obj({{"title", str("a")}, {"id", rec("post", 1)}});
    ev.records["post:2"] = obj({{"title", str("b")}, {"id", rec("post", 2)}});
    // post:2 can be reached from both persons, so the cases over `people` also show that repeated
    // results are kept.
    ev.edges["person:1"] = {rec("post", 1), rec("post", 2)};
    ev.edges["person:2"] = {rec("post", 2)};
    ev.edges["post:1"] = {rec("tag", 1)};
    ev.edges["post:2"] = {rec("tag", 2), rec("tag", 3)};
    // An outgoing step over `wrote` with a condition on the target's title; just post:2 satisfies
    // it.
    Graph titled_b;
    titled_b.dir = Dir::Out;
    titled_b.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"wrote"}}});
    titled_b.cond = Cond{is(path("title"), str("b"))};
    // Copied from the step above and then stripped of its condition, so what sets it apart from a
    // plain step is the projection.
    Graph own_projection = titled_b;
    own_projection.cond.reset();
    own_projection.expr = fields({path("title")});

    const Value people = arr({rec("person", 1), rec("person", 2)});
    // No edges give an empty array, but an object whose `id` is 5 and not a record id gives NONE.
    // For `people` the first step gives [[post:1, post:2], [post:2]]; flattened, these are three
    // ids, and the second step returns three lists, with the tags of post:2 appearing twice.
    expect_reads(
        {
            {"a lone step gives the ids",
             rec("person", 1),
             {graph_out("wrote")},
             arr({rec("post", 1), rec("post", 2)})},
            {"no edges give an empty array", rec("person", 9), {graph_out("wrote")}, arr({})},
            {"a following field reads the records",
             rec("person", 1),
             {graph_out("wrote"), f("title")},
             arr({str("a"), str("b")})},
            {"two steps give one flat array",
             rec("person", 1),
             {graph_out("wrote"), graph_out("has")},
             arr({rec("tag", 1), rec("tag", 2), rec("tag", 3)})},
            {"the condition is the SELECT's",
             rec("person", 1),
             {graph(titled_b)},
             arr({rec("post", 2)})},
            {"an object hands on its record id",
             obj({{"id", rec("person", 1)}}),
             {graph_out("wrote")},
             arr({rec("post", 1), rec("post", 2)})},
            {"an object without one", obj({{"id", 5}}), {graph_out("wrote")}, Value()},
            {"an array of record ids, one list each",
             people,
             {graph_out("wrote")},
             arr({arr({rec("post", 1), rec("post", 2)}), arr({rec("post", 2)})})},
            // The lists of the first step are flattened before the second; the second
            // step's lists, one per record id, stay apart.
            {"an array followed by a second step",
             people,
             {graph_out("wrote"), graph_out("has")},
             arr({arr({rec("tag", 1)}), arr({rec("tag", 2), rec("tag", 3)}),
                  arr({rec("tag", 2), rec("tag", 3)})})},
        },
        ev);

    // Drops the statements of the table above, so the count below is that of a single read.
    ev.selects.clear();
    ASSERT_TRUE(
        rec("person", 1).get(ev, std::vector<Part>{graph(own_projection)}, PathDoc::caller()));
    ASSERT_EQ(ev.selects.size(), 1u);
    const SelectStatement& stm = ev.selects[0];
    EXPECT_EQ(to_text(stm.expr), to_text(fields({path("title")})));
    // The source is boxed inside a value: the first dereference gives the box, the second the
    // edges in it.
    const Edges& e = **stm.what.items.at(0).get_if<Box<Edges>>();
    EXPECT_EQ(e.dir, Dir::Out);
    EXPECT_EQ(to_text(e.from), "person:1");

    // A lone step projects VALUE id; one followed by more steps every field.
    ev.selects.clear();
    ASSERT_TRUE(rec("person", 1).get(ev, std::vector<Part>{graph_out("wrote")}, PathDoc::caller()));
    ASSERT_TRUE(rec("person", 1)
                    .get(ev, std::vector<Part>{graph_out("wrote"), f("title")}, PathDoc::caller()));
    // Two reads, two statements: `title` is taken from the rows that the graph step's own SELECT
    // returned and causes no further one.
    ASSERT_EQ(ev.selects.size(), 2u);
    EXPECT_TRUE(ev.selects[0].expr.value);
    EXPECT_EQ(to_text(ev.selects[0].expr), "VALUE id");
    EXPECT_FALSE(ev.selects[1].expr.value);
}

// The bounds of a range in a graph step are expressions to be evaluated, and the statement can be
// built only after that has succeeded.
TEST(ValueGet, GraphSubjectRangesAreEvaluatedBeforeTheSelect) {
    FakeEvaluator ev;
    Graph g;
    g.dir = Dir::In;
    IdRange bad{Bound<Id>::included(Id::string("bad")), Bound<Id>::unbounded()};
    g.what.items.push_back(GraphSubject{GraphSubject::Range{Table{"e"}, bad}});
    // The error comes from evaluating the lower bound, and the empty list below confirms that it
    // came before a SELECT was sent.
    EXPECT_EQ(error_of(rec("a", 1).get(ev, std::vector<Part>{graph(g)}, PathDoc::caller())),
              "The database encountered unreachable logic: bad bound");
    EXPECT_TRUE(ev.selects.empty());
}

// These values stand for something still to be fetched or evaluated; a path resolves them first
// and applies its steps to the outcome.
TEST(ValueGet, EdgesFuturesAndReferenceLists) {
    FakeEvaluator ev;
    ev.records["post:1"] = obj({{"title", str("a")}});
    ev.records["post:2"] = obj({{"title", str("b")}});
    ev.edges["person:1"] = {rec("post", 1), rec("post", 2)};
    ev.refs_result = arr({rec("post", 1), rec("post", 2)});
    const Value edges = boxed(Edges{Dir::Out, Thing{"person", Id::number(1)}, GraphSubjects{}});
    const Value future = boxed(Future{block({Entry{obj({{"a", 1}})}})});
    Refs refs;
    // The field over the edges is mapped over both rows, while `last` applies to the list that the
    // references resolve to, giving post:2.
    expect_reads({{"edges select every row", edges, {f("title")}, arr({str("a"), str("b")})},
                  {"a future is evaluated, then read", future, {f("a")}, Value(1)},
                  {"references are computed, then read", Value(refs), {last()}, rec("post", 2)}},
                 ev);

    // Left unevaluated, a future is read as it stands instead of being evaluated again.
    ev.futures_never = true;
    // The field finds nothing in the future and the method receives the future itself. The flag
    // stays set on ev, so the evaluated cases have to run before this point.
    expect_reads(
        {{"an unevaluated future", future, {f("a")}, Value()},
         {"an unevaluated future takes methods", future, {method("kind")}, str("incorrect type")}},
        ev);
}

TEST(ValueGet, DocRecursionAndRefusedPaths) {
    FakeEvaluator ev;
    ev.caller_rid = Thing{"person", Id::number(1)};
    ev.records["person:1"] = obj({{"name", str("Ann")}});
    // The 5 plays no part in the first two reads: the step replaces it with the document's record
    // id, and a following field then fetches that record. In the third, the recursion supplies the
    // final answer.
    expect_reads(
        {{"the document's record id", Value(5), {doc_step()}, rec("person", 1)},
         {"and its record", Value(5), {doc_step(), f("name")}, str("Ann")},
         {"a recursion takes over", Value(5), {recurse_fixed(2), f("x")}, str("recursed")}},
        ev);
    ASSERT_EQ(ev.recursions.size(), 1u);
    EXPECT_EQ(ev.recursions[0], "5 over 2");

    // Without a document the step gives NONE and no error, unlike the misplaced repeat symbol
    // below.
    const Result<Value> none_doc = Value(5).get(ev, std::vector<Part>{doc_step()}, PathDoc::none());
    ASSERT_TRUE(none_doc.has_value());
    EXPECT_TRUE(none_doc->is_none());

    EXPECT_EQ(error_of(Value(5).get(ev, std::vector<Part>{repeat()}, PathDoc::caller())),
              "Tried to use a `@` repeat recurse symbol in a position where it is not supported");

    // The limit is inclusive: 120 steps pass and 121 are refused. Optional steps on an object
    // change nothing, so length alone decides.
    ev.path_limit = 120;
    const std::vector<Part> longest(120, optional());
    const std::vector<Part> too_long(121, optional());
    EXPECT_TRUE(obj({}).get(ev, longest, PathDoc::caller()).has_value());
    EXPECT_EQ(error_of(obj({}).get(ev, too_long, PathDoc::caller())),
              "Reached excessive computation depth due to functions, subqueries, or futures");
}

}  // namespace value_get_test
}  // namespace engine::sql
