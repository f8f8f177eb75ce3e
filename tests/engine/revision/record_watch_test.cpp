// A record's value written under its statement's watch: the same bytes as written without one,
// and a statement's end stops a large one. Read back under the statement reading it: the same
// value as read under none, and a large array stops once that statement is done.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/revision/reading_under.hpp"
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

// A stored value read in place, as records are, and through from_bytes, as a transaction
// reads them: both outcomes, the value's query text or the error's message.
std::vector<std::string> read_back(const revision::Buffer& bytes) {
    std::vector<std::string> out;
    Value in_place;
    bool plain = false;
    const engine::Status st = revision::read_value_into(bytes, in_place, plain);
    out.push_back(st ? in_place.to_string() : st.error().message());
    engine::Result<Value> moved = revision::from_bytes<Value>(bytes);
    out.push_back(moved ? moved->to_string() : moved.error().message());
    return out;
}

TEST(RecordWatch, AStoredArrayReadUnderAStatementIsTheValueOrItsStop) {
    Array ints;
    for (int i = 0; i < 300000; ++i) ints.items.push_back(Value(int64_t{i}));
    engine::sql::Object holder;
    holder.entries.emplace_back("a", Value(1));
    holder.entries.emplace_back("v", Value(ints));
    std::vector<Value> values = {Value(ints), Value(holder),
                                 Value(Array(std::vector<Value>{Value(1), Value(ints)}))};
    const size_t large = values.size();
    value_gen::Generator gen(5);
    for (int i = 0; i < 200; ++i) values.push_back(gen.value(4));
    Context live;
    Context cancelled;
    cancelled.cancel();
    const std::string stopped = engine::Error(engine::ErrorKind::QueryCancelled).message();
    for (size_t i = 0; i < values.size(); ++i) {
        revision::Buffer bytes;
        ASSERT_TRUE(revision::serialize_revisioned(values[i], bytes));
        const std::vector<std::string> alone = read_back(bytes);
        ASSERT_EQ(alone[0], values[i].to_string()) << i;
        ASSERT_EQ(alone[1], alone[0]) << i;
        {
            const revision::ReadingUnder reading(live);
            EXPECT_EQ(read_back(bytes), alone) << i;
        }
        if (i < large) {
            const revision::ReadingUnder reading(cancelled);
            EXPECT_EQ(read_back(bytes), (std::vector<std::string>{stopped, stopped})) << i;
        }
        // The statement's end is its own: a read after it under none is whole.
        EXPECT_EQ(read_back(bytes), alone) << i;
    }
}

}  // namespace record_watch_test
