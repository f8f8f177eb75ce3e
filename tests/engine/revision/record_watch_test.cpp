// A record's value written under its statement's watch: the same bytes as written without one,
// and a statement's end stops a large one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "tests/engine/sql/value_generator.hpp"

namespace record_watch_test {

using engine::sql::Array;
using engine::sql::Bytes;
using engine::sql::Context;
using engine::sql::Value;
using engine::sql::Watch;
namespace revision = engine::revision;

TEST(RecordWatch, WritesWhatTheUnwatchedFormWrites) {
    std::vector<Value> values = {
        Value(std::string(65536, 'a')),
        Value(std::string(65537, 'b')),
        Value(std::string(size_t{3} << 20, 'c')),
        Value(Bytes{std::vector<uint8_t>(size_t{1} << 20, 7)}),
        Value(Array(std::vector<Value>(20, Value(std::string(70000, 'd'))))),
        Value(Array(std::vector<Value>(200000, Value(1.5)))),
    };
    value_gen::Generator gen(3);
    for (int i = 0; i < 200; ++i) values.push_back(gen.value(4));
    Context ctx;
    for (const Value& v : values) {
        revision::Buffer plain, watched;
        ASSERT_TRUE(revision::serialize_revisioned(v, plain));
        Watch watch(ctx);
        ASSERT_TRUE(revision::serialize_record(v, watched, watch));
        EXPECT_EQ(watched, plain) << v.to_string().substr(0, 100);
    }
}

TEST(RecordWatch, ALargeValueStopsOnceItsStatementIsDone) {
    Context cancelled;
    cancelled.cancel();
    const Value large[] = {
        Value(std::string(size_t{64} << 20, 'a')),
        Value(Array(std::vector<Value>(1000000, Value(1)))),
    };
    for (const Value& v : large) {
        revision::Buffer out;
        Watch watch(cancelled);
        const engine::Status st = revision::serialize_record(v, out, watch);
        ASSERT_FALSE(st) << v.kind_name();
        EXPECT_TRUE(st.error().is(engine::ErrorKind::QueryCancelled)) << st.error().message();
    }
}

}  // namespace record_watch_test
