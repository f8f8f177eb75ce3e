/*
 * Checks that taking one named member out of an encoded object gives the same answer as decoding
 * the whole record and looking the member up. Records come from a seeded generator, or are put
 * together by hand where a repeated key or an exact depth is needed, and the full decode supplies
 * the expected result. An empty optional means that the bytes gave no object, while an optional
 * holding None means that the object has no such member; the tests depend on keeping these apart.
 * Damaged records must be refused by both ways of reading or by neither.
 */
#include "engine/revision/object_member.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/value/regex.hpp"
#include "test_util.hpp"

namespace object_member_test {

using namespace revtest;
namespace sql = engine::sql;
using sql::Value;

// If encoding fails, the failure is recorded and an empty buffer is returned, so the caller's read
// then finds no record.
Buffer written(const Value& v) {
    auto b = rev::to_bytes(v);
    EXPECT_TRUE(b.has_value()) << b.error().message();
    return b.has_value() ? *b : Buffer{};
}

// What reading the whole record gives for the member: its value, None when it has none, or
// nothing when the bytes do not decode to an object.
std::optional<Value> member_by_full_decode(const Buffer& bytes, const std::string& name) {
    auto v = rev::from_bytes<Value>(bytes);
    if (!v || v->object() == nullptr) return std::nullopt;
    const Value* m = v->object()->get(name);
    // A missing member and a member stored as None both come out as Value(), so this result cannot
    // tell them apart.
    return m ? *m : Value();
}

// Random values of every kind the reader treats apart (scalars, record ids) and of kinds it
// leaves to the full reader (arrays, objects, bytes, regexes), nested a few levels.
class Generator {
  public:
    // The engine's sequence for a seed is fixed by the standard, but some draws are made as
    // arguments of one call, whose order is not. The records may therefore differ between
    // compilers.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    Value value(int depth) {
        // At depth 0 only cases 0 to 11 can be drawn, none of which nests, and this ends the
        // recursion. The array and object cases pass on a smaller depth. A new nesting kind must
        // stay at 12 or above.
        switch (pick(depth > 0 ? 15 : 12)) {
            case 0:
                return Value();
            case 1:
                return Value(sql::Null{});
            case 2:
                return Value(pick(2) == 1);
            case 3:
                // Widening before the subtraction gives the range -2^31 to 2^31 - 1, so negative
                // integers are covered too.
                return Value(static_cast<int64_t>(rng_()) - (int64_t{1} << 31));
            case 4:
                return Value(static_cast<double>(rng_()) / 7.0);
            case 5:
                return Value(sql::Number(*sql::Decimal::from_parts(rng_(), pick(29), pick(2))));
            case 6:
                return Value(text());
            case 7:
                // Keeping the nanoseconds below one billion matters: reading carries whole seconds
                // over, so a larger value would not come back as it was written.
                return Value(sql::Duration{rng_(), static_cast<uint32_t>(pick(1'000'000'000))});
            case 8:
                return Value(*sql::Datetime::from_timestamp(rng_(), pick(1'000'000'000)));
            case 9: {
                sql::Uuid u;
                for (auto& b : u.bytes) b = static_cast<uint8_t>(rng_());
                return Value(u);
            }
            case 10:
                return Value(sql::Thing{
                    text(), pick(2) ? sql::Id::number(rng_()) : sql::Id::string(text())});
            case 11:
                return Value(sql::Bytes{{1, 2, static_cast<uint8_t>(rng_())}});
            case 12: {
                std::vector<Value> items;
                for (int i = pick(4); i > 0; --i) items.push_back(value(depth - 1));
                return Value(sql::Array(std::move(items)));
            }
            case 13:
                return Value(*sql::make_regex("a+b"));
            default:
                return object(depth - 1);
        }
    }

    Value object(int depth) {
        sql::Object o;
        // Up to six insertions over eight possible letters, so at least two of the letters in
        // kNames are always absent from the outer object.
        for (int i = pick(7); i > 0; --i) o.insert(key(), value(depth));
        return Value(std::move(o));
    }

    std::string key() { return std::string(1, static_cast<char>('a' + pick(8))); }

    // n must not be zero, as it is the divisor.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  private:
    std::string text() {
        static const std::vector<std::string> parts = {"s", "-1", "αβ", "long text past sixteen",
                                                       ""};
        return parts[pick(parts.size())] + parts[pick(parts.size())];
    }

    std::mt19937 rng_;
};

// The eight letters that key() can produce, and one name that it cannot.
const std::vector<std::string> kNames = {"a", "b", "c", "d", "e", "f", "g", "h", "missing"};

TEST(ObjectMemberReader, GivesWhatDecodingTheWholeObjectGivesForEveryMember) {
    Generator gen(7);
    for (int round = 0; round < 300; ++round) {
        const Buffer bytes = written(gen.object(3));
        for (const std::string& name : kNames) {
            // A fresh reader for each name; the next test instead keeps one reader across good and
            // damaged records, so a refused record must not affect later reads.
            rev::ObjectMemberReader reader(name);
            std::optional<Value> got = reader.read(bytes);
            ASSERT_TRUE(got.has_value()) << "round " << round << " member " << name;
            EXPECT_EQ(*got, *member_by_full_decode(bytes, name)) << "member " << name;
        }
    }
}

TEST(ObjectMemberReader, RefusesExactlyTheBytesThatDoNotDecode) {
    // Cut and flipped records: a member is read only from bytes that decode in full, and then
    // it is the decoded one; bytes that decode always give the member.
    Generator gen(11);
    rev::ObjectMemberReader reader("c");
    for (int round = 0; round < 200; ++round) {
        const Buffer whole = written(gen.object(2));
        std::vector<Buffer> damaged;
        // Takes every proper prefix, from no bytes at all to all but the last.
        for (size_t n = 0; n < whole.size(); ++n)
            damaged.emplace_back(whole.begin(), whole.begin() + n);
        for (int flips = 0; flips < 20; ++flips) {
            Buffer b = whole;
            // The mask is between 1 and 255, never 0, so the chosen byte really changes. The
            // record may still decode afterwards, which is why the expected result is computed for
            // each buffer and not assumed to be a failure.
            b[gen.pick(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1 + gen.pick(255));
            damaged.push_back(std::move(b));
        }
        for (const Buffer& b : damaged) {
            const std::optional<Value> expected = member_by_full_decode(b, "c");
            const std::optional<Value> got = reader.read(b);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "round " << round;
            if (got) {
                EXPECT_EQ(*got, *expected);
            }
        }
    }
}

TEST(ObjectMemberReader, ARepeatedKeyGivesItsLastEntryAsDecodingKeepsIt) {
    sql::Object o;
    // The entries are appended directly so that they stay unsorted and k occurs twice. A search
    // that stopped at the first k would give "first", and one that relied on sorted keys would
    // give up at z.
    o.entries.emplace_back("z", Value(1));
    o.entries.emplace_back("k", Value("first"));
    o.entries.emplace_back("a", Value(2));
    o.entries.emplace_back("k", Value("last"));
    const Buffer bytes = written(Value(std::move(o)));
    rev::ObjectMemberReader reader("k");
    EXPECT_EQ(reader.read(bytes), std::optional<Value>(Value("last")));
    EXPECT_EQ(reader.read(bytes), member_by_full_decode(bytes, "k"));
}

TEST(ObjectMemberReader, GivesNothingForValuesThatAreNotObjects) {
    rev::ObjectMemberReader reader("a");
    for (const Value& v : {Value(1), Value("a"), Value(sql::Array(std::vector<Value>{Value(1)})),
                           Value(sql::Null{})})
        EXPECT_FALSE(reader.read(written(v)).has_value()) << v.to_string();
    EXPECT_FALSE(reader.read(Buffer{}).has_value());
}

TEST(ObjectMemberReader, KeepsTheNestingLimitOfDecoding) {
    // { a: 1, b: [[[...NONE...]]] } by hand, `levels` arrays deep: past the limit it does not
    // decode, so it gives nothing.
    auto nested = [](size_t levels) {
        // Value revision 2, variant 9, Object revision 1, two entries; a holds the integer 1. The
        // wanted member comes before the deep one, so the reader has to look beyond it to refuse
        // the record. Each 2, 8, 1, 1 opens an array of one element.
        Buffer b = bytes({2, 9, 1, 2, 1, 'a', 2, 3, 1, 0, 2, 1, 'b'});
        for (size_t i = 0; i < levels; ++i) b.insert(b.end(), {2, 8, 1, 1});
        b.insert(b.end(), {2, 0});
        return b;
    };
    rev::ObjectMemberReader reader("a");
    for (size_t levels : {size_t{10}, size_t{rev::kDepthLimit}}) {
        const Buffer b = nested(levels);
        EXPECT_EQ(reader.read(b), member_by_full_decode(b, "a")) << levels;
    }
    // These two lines fix what the full decode itself gives; without them the loop would also pass
    // if both ways refused both records.
    EXPECT_EQ(member_by_full_decode(nested(10), "a"), std::optional<Value>(Value(1)));
    EXPECT_FALSE(member_by_full_decode(nested(rev::kDepthLimit), "a").has_value());
}

}  // namespace object_member_test
