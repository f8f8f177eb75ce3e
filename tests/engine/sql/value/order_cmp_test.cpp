/*
 * Checks how rows are ordered, from single values up to the heap that sorts them. Value::compare
 * walks a path into both values and compares what it finds, with two flags that choose one of the
 * text orders for strings. order_cmp applies a list of such comparisons in turn until one decides,
 * and OrderHeap hands out entries by that result, greatest first. The tests follow the same
 * layers, and the text orders are also called directly, with their operands in both directions.
 */
#include "engine/sql/value/order_cmp.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace order_cmp_test {

using PO = std::partial_ordering;

// Builds an object from pairs; when a name is given twice, the later value replaces the earlier
// one.
Value obj(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}

Part field(std::string name) {
    return Part{Part::Field{std::move(name)}};
}
Part index(Number n) {
    return Part{Part::Index{n}};
}

// Turns an ordering into a word so that a failed check prints something readable. The last return
// is reached by unordered alone, the one value equal to none of the three above.
const char* name(PO c) {
    if (c == PO::less) return "less";
    if (c == PO::greater) return "greater";
    if (c == PO::equivalent) return "equal";
    return "no order";
}

// The same words for the text orders, which place any two strings and so need no fourth word.
const char* name(std::strong_ordering c) {
    return c < 0 ? "less" : c > 0 ? "greater" : "equal";
}

TEST(OrderWalk, FollowsThePath) {
    struct Case {
        const char* what;
        Value a;
        Value b;
        std::vector<Part> path;
        PO expected;
    };
    // A side that lacks the field or element comes first, and if both lack it they are equal. The
    // integer index -1 is beyond both arrays, hence equal, while the float -1.0 acts as position 0
    // and compares 1 with 2. All compares element by element and then by length, so [1] comes
    // before [1, 0]. A field step on two arrays is applied inside their elements: n is 1 and 1,
    // then 3 and 2, which gives greater. Where the path cannot go on, as with two scalars, the
    // values themselves are compared.
    const std::vector<Case> cases = {
        {"missing field first", obj({}), obj({{"name", "a"}}), {field("name")}, PO::less},
        {"field present on the left only",
         obj({{"name", "a"}}),
         obj({}),
         {field("name")},
         PO::greater},
        {"field in neither", obj({{"x", 1}}), obj({{"y", 2}}), {field("name")}, PO::equivalent},
        {"names match exactly", obj({{"Name", 1}}), obj({{"name", 1}}), {field("name")}, PO::less},
        {"nested fields",
         obj({{"a", obj({{"b", 2}})}}),
         obj({{"a", obj({{"b", 1}})}}),
         {field("a"), field("b")},
         PO::greater},
        {"other step on objects",
         obj({{"a", 1}}),
         obj({{"a", 1}}),
         {Part{Part::All{}}},
         PO::unordered},
        {"tags[0]: empty first",
         obj({{"tags", arr({})}}),
         obj({{"tags", arr({"x"})}}),
         {field("tags"), index(Number(int64_t{0}))},
         PO::less},
        {"tags[0]: [1] and [1, 2]",
         obj({{"tags", arr({1})}}),
         obj({{"tags", arr({1, 2})}}),
         {field("tags"), index(Number(int64_t{0}))},
         PO::equivalent},
        {"index -1 lies beyond", arr({1}), arr({2}), {index(Number(int64_t{-1}))}, PO::equivalent},
        {"index -1.0 is position 0", arr({1}), arr({2}), {index(Number(-1.0))}, PO::less},
        {"index present on the left only",
         arr({1, 5}),
         arr({9}),
         {index(Number(int64_t{1}))},
         PO::greater},
        {"first", arr({3, 0}), arr({2, 9}), {Part{Part::First{}}}, PO::greater},
        {"first of an empty array", arr({}), arr({1}), {Part{Part::First{}}}, PO::less},
        {"last", arr({3, 0}), arr({2, 9}), {Part{Part::Last{}}}, PO::less},
        {"all: first deciding pair", arr({1, 5}), arr({1, 4}), {Part{Part::All{}}}, PO::greater},
        {"all: then the length", arr({1}), arr({1, 0}), {Part{Part::All{}}}, PO::less},
        {"field applied inside elements",
         arr({obj({{"n", 1}}), obj({{"n", 3}})}),
         arr({obj({{"n", 1}}), obj({{"n", 2}})}),
         {field("n")},
         PO::greater},
        {"object against array stops", obj({{"a", 1}}), arr({1}), {field("a")}, PO::greater},
        {"scalars stop the walk", Value(1), Value(2), {field("a"), field("b")}, PO::less},
    };
    // One side is made a std::string so that the characters are compared; two const char pointers
    // would be compared by address.
    for (const auto& c : cases)
        EXPECT_EQ(name(c.a.compare(c.b, c.path, false, false)), std::string(name(c.expected)))
            << c.what;
}

TEST(TextOrder, Numeric) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Runs of digits are compared as numbers: in x2y10 and x2y9 the first runs tie and 10 beats 9.
    // Runs of equal value are still told apart, with 007 after 7. The 23-digit pair is too long
    // for a 64-bit integer and has to be ordered by its last digit. Outside digits the code point
    // decides, so B comes before a.
    for (const auto& c : std::vector<Case>{
             {"a10", "a9", std::strong_ordering::greater},
             {"file10", "file9", std::strong_ordering::greater},
             {"007", "7", std::strong_ordering::greater},
             {"x2y10", "x2y9", std::strong_ordering::greater},
             {"12", "13", std::strong_ordering::less},
             {"a", "a1", std::strong_ordering::less},
             {"abc", "abc", std::strong_ordering::equal},
             {"B", "a", std::strong_ordering::less},
             {"99999999999999999999999", "99999999999999999999998", std::strong_ordering::greater},
             {"z", "\xc3\xa9", std::strong_ordering::less},
         }) {
        EXPECT_EQ(name(natural_cmp(c.a, c.b)), std::string(name(c.expected))) << c.a << " " << c.b;
        // 0 <=> x turns an ordering round, less into greater, so swapped operands have to give the
        // mirrored answer, and equal stays equal.
        EXPECT_EQ(name(natural_cmp(c.b, c.a)), std::string(name(0 <=> c.expected)))
            << c.b << " " << c.a;
    }
}

TEST(TextOrder, Collate) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Letters are compared by a key without case or accents, and the bytes decide when the keys
    // are equal: Apple comes before apple because A is 0x41 and a is 0x61. Digits have no numeric
    // meaning here, so a10 comes before a9. The literals are split after some hex escapes because
    // a following c, a, b or e is a hex digit too and would be read as part of the escape.
    for (const auto& c : std::vector<Case>{
             {"Apple", "apple", std::strong_ordering::less},  // equal keys, then the bytes
             {"apple", "Banana", std::strong_ordering::less},
             {" b", "a", std::strong_ordering::less},  // a space before letters
             {"-z", "0", std::strong_ordering::less},  // punctuation before digits
             {"a10", "a9", std::strong_ordering::less},
             {"\xc3\xa9"
              "cole",
              "ecole", std::strong_ordering::greater},  // école: key ecole
             {"\xc3\xa9"
              "a",
              "eb", std::strong_ordering::less},
             {"\xc3\x89"
              "b",
              "ea", std::strong_ordering::greater},  // Éb
             {"stra\xc3\x9f"
              "e",
              "strasse", std::strong_ordering::greater},  // ß: ss
             {"e\xcc\x81"
              "b",
              "ea", std::strong_ordering::greater},              // combining accent
             {"\xe2\x82\xac", "a", std::strong_ordering::less},  // € is no letter
             {"\xd0\xb4", "z", std::strong_ordering::greater},   // д kept as it is
             {"ab", "abc", std::strong_ordering::less},
             {"same", "same", std::strong_ordering::equal},
         }) {
        EXPECT_EQ(name(lexical_cmp(c.a, c.b)), std::string(name(c.expected))) << c.a << " " << c.b;
        EXPECT_EQ(name(lexical_cmp(c.b, c.a)), std::string(name(0 <=> c.expected)))
            << c.b << " " << c.a;
    }
}

TEST(TextOrder, CollateNumeric) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Both rules apply together: case and accents are ignored while digit runs count as numbers,
    // so the accented text ending in 2 comes before ete10. When that leaves a tie, as for File9
    // and file9, the bytes decide.
    for (const auto& c : std::vector<Case>{
             {"File10", "file9", std::strong_ordering::greater},
             {"A2", "a10", std::strong_ordering::less},
             {"file010", "file10", std::strong_ordering::greater},
             {"x19y", "x20", std::strong_ordering::less},
             {"item 2", "item10", std::strong_ordering::less},  // the space sorts first
             {"File9", "file9", std::strong_ordering::less},
             {"\xc3\xa9t\xc3\xa9"
              "2",
              "ete10", std::strong_ordering::less},
         }) {
        EXPECT_EQ(name(natural_lexical_cmp(c.a, c.b)), std::string(name(c.expected)))
            << c.a << " " << c.b;
        EXPECT_EQ(name(natural_lexical_cmp(c.b, c.a)), std::string(name(0 <=> c.expected)))
            << c.b << " " << c.a;
    }
}

TEST(TextOrder, FlagsChooseTheOrderForStringsOnly) {
    // The empty path compares the values themselves. This pair is chosen so that case and number
    // pull in different directions, which makes collation alone give another result than the other
    // three settings.
    const Value a10 = Value("a10");
    const Value a9 = Value("A9");
    EXPECT_EQ(a10.compare(a9, {}, false, false), PO::greater);  // bytes: a > A
    EXPECT_EQ(a10.compare(a9, {}, true, false), PO::less);      // keys a10 < a9
    EXPECT_EQ(a10.compare(a9, {}, false, true), PO::greater);   // a > A by code point
    EXPECT_EQ(a10.compare(a9, {}, true, true), PO::greater);    // 10 > 9
    // Mixed kinds under the flags use the value ordering.
    EXPECT_EQ(Value(10).compare(Value("9"), {}, true, true), PO::less);
}

// The flags come in another sequence here than in Order, where ascending is last; both text flags
// default to off.
Order order(std::vector<Part> path, bool ascending, bool collate = false, bool numeric = false) {
    return Order{Idiom(std::move(path)), collate, numeric, ascending};
}

TEST(OrderList, ItemsInSequence) {
    // Names are compared with both text flags on and then inverted: file9 is less than File10,
    // since 9 is below 10, so the descending item makes r1 the greater row. The field other is
    // read by no item.
    OrderList list{{order({field("group")}, true), order({field("name")}, false, true, true)}};
    Value r1 = obj({{"group", 1}, {"name", "file9"}, {"other", 1}});
    Value r2 = obj({{"group", 1}, {"name", "File10"}, {"other", 2}});
    Value r3 = obj({{"group", 0}, {"name", "zzz"}});
    EXPECT_EQ(order_cmp(r1, r2, list), std::weak_ordering::greater);  // descending names
    EXPECT_EQ(order_cmp(r3, r1, list), std::weak_ordering::less);     // the group decides first
    // Rows that differ only where no item looks compare equal.
    Value r4 = obj({{"group", 1}, {"name", "file9"}, {"other", 9}});
    EXPECT_EQ(order_cmp(r1, r4, list), std::weak_ordering::equivalent);
    // No order goes on to the next item.
    Value f1 = obj({{"group", arr({})}, {"name", "a"}});
    // The flatten step settles nothing for these groups, so the name has to decide: a against b
    // gives less, and a row against itself is equivalent.
    OrderList by_step{
        {order({field("group"), Part{Part::Flatten{}}}, true), order({field("name")}, true)}};
    Value f2 = obj({{"group", obj({})}, {"name", "b"}});
    EXPECT_EQ(order_cmp(f2, f2, by_step), std::weak_ordering::equivalent);
    EXPECT_EQ(order_cmp(f1, obj({{"group", arr({})}, {"name", "b"}}), by_step),
              std::weak_ordering::less);
    // With no items there is nothing to tell rows apart, so even different rows are equivalent.
    EXPECT_EQ(order_cmp(r1, r2, OrderList{}), std::weak_ordering::equivalent);
}

TEST(OrderHeap, PopsTheGreatestFirst) {
    auto list = std::make_shared<const OrderList>(OrderList{{order({field("n")}, true)}});
    OrderHeap heap;
    // Popping an empty heap gives an empty optional, which is also what ends the loop below.
    EXPECT_FALSE(heap.pop().has_value());
    const std::vector<int> input = {5, 1, 9, 3, 7, 3, 0, 8, 2, 6, 4, 9};
    // Each entry carries its own reference to the shared list, because the heap is given no
    // ordering of its own. The values 9 and 3 occur twice to show that equal rows are both kept.
    for (int n : input) heap.push(OrderEntry{obj({{"n", n}}), list});
    EXPECT_EQ(heap.size(), input.size());
    // Twelve entries and the local pointer make 13 owners.
    EXPECT_EQ(list.use_count(), static_cast<long>(input.size()) + 1);
    std::vector<int64_t> out;
    while (auto e = heap.pop()) out.push_back(e->row.object()->get("n")->number()->int_value());
    EXPECT_EQ(out, (std::vector<int64_t>{9, 9, 8, 7, 6, 5, 4, 3, 3, 2, 1, 0}));
    EXPECT_TRUE(heap.empty());
    // Popped entries die at the end of each loop pass, so the local pointer is the sole owner
    // again.
    EXPECT_EQ(list.use_count(), 1);
}

TEST(OrderHeap, DescendingItemsInvertTheHeap) {
    // A descending item makes the row with the smallest n the greatest in the order, so 0 leaves
    // the heap first out of 2, 0 and 1.
    auto list = std::make_shared<const OrderList>(OrderList{{order({field("n")}, false)}});
    OrderHeap heap;
    for (int n : {2, 0, 1}) heap.push(OrderEntry{obj({{"n", n}}), list});
    EXPECT_EQ(heap.pop()->row.object()->get("n")->number()->int_value(), 0);
}

}  // namespace order_cmp_test
}  // namespace engine::sql
