// Copies made under a statement's watch: the same value in the same form, whatever its size and
// nesting, and a statement's end stops a large one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/same_form.hpp"
#include "tests/engine/sql/value_generator.hpp"

namespace engine::sql {
namespace value_copy_test {

// Texts and bytes of every length around the blocks they are copied in.
std::vector<Value> long_values() {
    std::vector<Value> out;
    for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                     size_t{3} << 16, (size_t{3} << 16) + 5}) {
        std::string text(n, 'x');
        for (size_t i = 0; i < n; i += 997) text[i] = static_cast<char>('a' + i % 26);
        out.emplace_back(text);
        out.emplace_back(Bytes{std::vector<uint8_t>(text.begin(), text.end())});
    }
    Object o;
    o.insert("text", out[6]);
    o.insert("list", Value(Array(std::vector<Value>(5000, Value(1.5)))));
    out.emplace_back(Array({Value(std::move(o)), out[9], Value(-0.0)}));
    return out;
}

TEST(CopyWatched, GivesTheSameValueInTheSameForm) {
    std::vector<Value> values = long_values();
    value_gen::Generator gen(7);
    for (int i = 0; i < 300; ++i) values.push_back(gen.value(4));
    Context ctx;
    for (const Value& v : values) {
        Watch watch(ctx);
        Result<Value> copy = v.copy_watched(watch);
        ASSERT_TRUE(copy) << copy.error().message();
        EXPECT_TRUE(same_form(*copy, v)) << v.to_string().substr(0, 200);
    }
}

TEST(CopyWatched, StopsOnceItsStatementIsDone) {
    Context timed;
    timed.add_deadline(Context::Clock::now() - std::chrono::seconds(1));
    Context cancelled;
    cancelled.cancel();
    const Value large[] = {
        Value(Array(std::vector<Value>(1000000, Value(1)))),
        Value(std::string(size_t{64} << 20, 'a')),
        Value(Bytes{std::vector<uint8_t>(size_t{64} << 20, 1)}),
        // Deep in a value of few members.
        Value(Array({Value(1), Value(Array({Value(std::string(size_t{64} << 20, 'b'))}))})),
    };
    for (const auto& [ctx, error] :
         {std::pair<const Context*, ErrorKind>{&timed, ErrorKind::QueryTimedout},
          {&cancelled, ErrorKind::QueryCancelled}}) {
        for (const Value& v : large) {
            Watch watch(*ctx);
            Result<Value> copy = v.copy_watched(watch);
            ASSERT_FALSE(copy) << v.kind_name();
            EXPECT_TRUE(copy.error().is(error)) << copy.error().message();
        }
    }
}

}  // namespace value_copy_test
}  // namespace engine::sql
