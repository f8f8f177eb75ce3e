// Values of any depth, as loops, recursive functions, bindings and built-in functions can build
// them: every operation that cannot fail works on them whole, on a small stack as on a large one.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

constexpr int kDeep = 1'000'000;

// Wraps `inner` in `depth` levels of one shape.
using Wrap = std::function<Value(Value)>;

Value nest(int depth, Value inner, const Wrap& wrap) {
    Value v = std::move(inner);
    for (int i = 0; i < depth; ++i) v = wrap(std::move(v));
    return v;
}

Value in_array(Value v) {
    Array a;
    a.items.push_back(std::move(v));
    return Value(std::move(a));
}

Value in_object(Value v) {
    Object o;
    o.insert("a", std::move(v));
    return Value(std::move(o));
}

Value in_cast(Value v) {
    return Value(Box<Cast>(Cast{Kind{}, std::move(v)}));
}

// `v + 1`: the left-leaning chain a long `1 + 1 + ... + 1` parses into.
Value in_sum(Value v) {
    return Value(Box<Expression>(Expression{
        Expression::Binary{std::move(v), Operator{Operator::Add{}}, Value(int64_t{1})}}));
}

// `v()`: a chain of calls of what a call gives.
Value in_call(Value v) {
    return Value(Box<Function>(Function{Function::Anonymous{std::move(v), {}}}));
}

// A record id whose key is an array holding the inner value.
Value in_thing(Value v) {
    Array key;
    key.items.push_back(std::move(v));
    return Value(Thing{"t", Id{std::move(key)}});
}

struct Shape {
    const char* name;
    Wrap wrap;
    // The text of one level around the inner text.
    std::string open, close;
    // Casts and calls have no order: their order would depend on their results.
    bool ordered = true;
};

const Shape kShapes[] = {
    {"array", in_array, "[", "]"},          {"object", in_object, "{ a: ", " }"},
    {"cast", in_cast, "<any> ", "", false}, {"sum", in_sum, "", " + 1"},
    {"call", in_call, "", "()", false},     {"thing", in_thing, "t:[", "]"},
};

// Runs `fn` on a thread whose stack is only `stack` bytes.
void on_small_stack(std::size_t stack, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DeepValue, EveryOperationThatCannotFailWorksWhole) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        const Value deep = nest(kDeep, Value(int64_t{1}), s.wrap);
        // Copies are whole and equal; a difference at the very bottom is seen.
        const Value copy = deep;
        EXPECT_TRUE(copy.eq(deep));
        EXPECT_EQ(copy.hash(), deep.hash());
        EXPECT_EQ(copy.partial_cmp(deep),
                  s.ordered ? std::partial_ordering::equivalent : std::partial_ordering::unordered);
        const Value other = nest(kDeep, Value(int64_t{2}), s.wrap);
        EXPECT_FALSE(other.eq(deep));
        EXPECT_NE(other.hash(), deep.hash());
        EXPECT_EQ(deep.partial_cmp(other),
                  s.ordered ? std::partial_ordering::less : std::partial_ordering::unordered);
        // Copy assignment over a deep value.
        Value assigned = other;
        assigned = deep;
        EXPECT_TRUE(assigned.eq(deep));
        // The whole text, never a cut one.
        const std::string text = deep.to_string();
        ASSERT_EQ(text.size(), (s.open.size() + s.close.size()) * kDeep + 1);
        EXPECT_EQ(text.substr(0, s.open.size() * 3), s.open + s.open + s.open);
        EXPECT_EQ(text.substr(s.open.size() * kDeep, 1), "1");
        EXPECT_EQ(text.substr(text.size() - s.close.size() * 2), s.close + s.close);
        // Destruction of all of them happens at the end of the scope.
    }
}

TEST(DeepValue, ChangesStaticnessAndCutReachTheBottom) {
    const Value from = nest(kDeep, Value(int64_t{1}), in_object);
    const Value to = nest(kDeep, Value(int64_t{2}), in_object);
    // One key on each level, changed only at the bottom: the changes are the new value itself.
    EXPECT_TRUE(from.changes_to(to).eq(to));
    const Value none = from.changes_to(from);
    ASSERT_NE(none.object(), nullptr);
    EXPECT_TRUE(none.object()->empty());

    EXPECT_TRUE(from.is_static());
    const Value with_param = nest(kDeep, Value(Param{"x"}), in_array);
    EXPECT_FALSE(with_param.is_static());

    // `[*]` followed by a field reaches through every level of nested arrays.
    Value arrays = nest(kDeep, in_object(Value(int64_t{1})), in_array);
    const Idiom path({Part{Part::All{}}, Part{Part::Field{"a"}}});
    arrays.cut(path.parts);
    EXPECT_TRUE(arrays.eq(nest(kDeep, Value(Object{}), in_array)));
}

TEST(DeepValue, SmallStacksHandleDeepValuesToo) {
    // Threads with stacks far smaller than an engine thread's: the network side, the caller
    // of a binding.
    for (std::size_t stack : {std::size_t{256} << 10, std::size_t{2} << 20}) {
        on_small_stack(stack, [] {
            for (const Shape& s : kShapes) {
                SCOPED_TRACE(s.name);
                const Value deep = nest(100'000, Value(int64_t{1}), s.wrap);
                const Value copy = deep;
                EXPECT_TRUE(copy.eq(deep));
                EXPECT_EQ(copy.hash(), deep.hash());
                EXPECT_EQ(deep.to_string().size(), (s.open.size() + s.close.size()) * 100'000 + 1);
            }
        });
    }
}

// Levels that hold plain members (text, numbers, a record id with a plain key, empty lists)
// beside the one that holds the next level: the plain ones are destroyed where they are, and
// destroying the whole still never recurses level by level, wherever the deep member sits.
TEST(DeepValue, PlainMembersBesideADeepOneAreTornDownWholeOnASmallStack) {
    auto plain = [] {
        return std::vector<Value>{Value("a text longer than a short string holds"),
                                  Value(1.5),
                                  Value(Thing{"t", Id::number(7)}),
                                  Value(Thing{"t", Id::string("k")}),
                                  Value(Array{}),
                                  Value(Object{}),
                                  Value(in_array(Value(true)))};
    };
    const Wrap record_at[] = {
        [&](Value v) {
            Object o;
            o.insert("a", std::move(v));
            for (Value& p : plain()) o.insert("p" + std::to_string(o.size()), std::move(p));
            return Value(std::move(o));
        },
        [&](Value v) {
            Object o;
            for (Value& p : plain()) o.insert("p" + std::to_string(o.size()), std::move(p));
            o.insert("z", std::move(v));
            return Value(std::move(o));
        },
        [&](Value v) {
            Array a;
            a.items = plain();
            a.items.insert(a.items.begin() + 3, std::move(v));
            return Value(std::move(a));
        },
        // Rows of plain records, one of which holds the next level.
        [&](Value v) {
            auto row = [] {
                Object o;
                o.insert("id", Value(Thing{"t", Id::number(7)}));
                o.insert("name", Value("a"));
                return Value(std::move(o));
            };
            Array rows;
            rows.items.push_back(row());
            Value holder = row();
            holder.object()->insert("next", std::move(v));
            rows.items.push_back(std::move(holder));
            rows.items.push_back(row());
            return Value(std::move(rows));
        },
        [&](Value v) {
            Object key;
            key.insert("k", std::move(v));
            std::vector<Value> items = plain();
            items.push_back(Value(Thing{"t", Id{std::move(key)}}));
            return Value(Array(std::move(items)));
        },
    };
    on_small_stack(std::size_t{256} << 10, [&] {
        for (const Wrap& wrap : record_at) {
            Value deep = nest(100'000, Value(int64_t{1}), wrap);
            deep = Value();
        }
    });
}

TEST(DeepValue, ShallowValuesRenderAsBefore) {
    EXPECT_EQ(to_text(nest(3, Value(int64_t{1}), in_array)), "[[[1]]]");
    EXPECT_EQ(to_text(nest(2, Value(int64_t{1}), in_sum)), "1 + 1 + 1");
}

}  // namespace
}  // namespace engine::sql
