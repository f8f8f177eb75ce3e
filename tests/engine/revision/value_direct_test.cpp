// Values are read through direct reads of the kinds records mostly hold; a described-only reader
// takes the descriptions' paths alone. For any input the two must agree: the same value (by its
// bytes, so that an int never reads as an equal float), the same bytes left, or the same failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/revision/value.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/key_order.hpp"
#include "test_util.hpp"

namespace value_direct_test {

using namespace revtest;
namespace sql = engine::sql;
using sql::Value;

struct Outcome {
    bool ok = false;
    Buffer bytes;  // the value read, written again
    std::string error;
    size_t left = 0;
};

Outcome read_with(const Buffer& in, bool described_only, uint32_t depth_limit) {
    rev::Reader r(in, depth_limit);
    if (described_only) r.set_described_only();
    auto v = rev::deserialize_revisioned<Value>(r);
    Outcome o;
    o.ok = v.has_value();
    o.left = r.remaining();
    if (o.ok) {
        auto b = rev::to_bytes(*v);
        if (b.has_value()) o.bytes = *b;
    } else {
        o.error = v.error().message();
    }
    return o;
}

// Reading one member of an object alone gives a member only for bytes that decode to an object,
// and then the member that the described-only decoding gives (None when it has none).
void expect_member_as_decoded(const Buffer& in, const std::string& what) {
    rev::Reader r(in);
    r.set_described_only();
    const auto whole = rev::deserialize_revisioned<Value>(r);
    std::vector<std::string> names = {"a", "b", "missing"};
    if (whole && whole->object() != nullptr)
        for (const auto& entry : whole->object()->entries) names.push_back(entry.first);
    for (const std::string& name : names) {
        Value got(sql::Null{});
        if (!rev::read_plain_member(in, name, got)) continue;
        ASSERT_TRUE(whole.has_value() && whole->object() != nullptr)
            << what << ": member " << name << " read from bytes that do not decode to an object";
        const Value* member = whole->object()->get(name);
        EXPECT_EQ(*rev::to_bytes(got), *rev::to_bytes(member != nullptr ? *member : Value()))
            << what << ": member " << name;
    }
}

// The value a member read in place stands for.
Value value_of(const rev::PlainMember& m) {
    using K = sql::ValueKind;
    switch (m.kind) {
        case K::None:
            return Value();
        case K::Null:
            return Value(sql::Null{});
        case K::Bool:
            return Value(m.boolean);
        case K::Number:
            return m.is_float ? Value(m.f) : Value(m.i);
        case K::Strand:
            return Value(std::string(m.text));
        case K::Duration:
            return Value(sql::Duration{static_cast<uint64_t>(m.secs), m.nanos});
        case K::Datetime:
            return Value(*sql::Datetime::from_timestamp(m.secs, m.nanos));
        case K::Thing:
            return Value(sql::Thing{std::string(m.table), m.text_key
                                                              ? sql::Id::string(std::string(m.text))
                                                              : sql::Id::number(m.i)});
        default:
            ADD_FAILURE() << "a member of kind " << static_cast<int>(m.kind);
            return Value();
    }
}

// Reading a value whole while told whether it is a record of plain members reads what decoding
// reads, and says plain only for an object whose every member is of the plain kinds. Its
// members listed in place are only those of such an object, and are the decoded entries.
void expect_whole_as_decoded(const Buffer& in, const Outcome& described, const std::string& what) {
    Value whole;
    bool plain = false;
    const engine::Status read = rev::read_value_into(in, whole, plain);
    ASSERT_EQ(read.has_value(), described.ok) << what;
    std::vector<rev::PlainMember> members;
    const bool listed = rev::read_plain_members(in, members);
    if (!read) {
        EXPECT_FALSE(listed) << what << ": members listed of bytes that do not decode";
        EXPECT_EQ(read.error().message(), described.error) << what;
        return;
    }
    EXPECT_EQ(*rev::to_bytes(whole), described.bytes) << what;
    if (listed) {
        ASSERT_TRUE(plain) << what << ": members listed of a value not read as plain";
        const auto& entries = whole.object()->entries;
        ASSERT_EQ(members.size(), entries.size()) << what;
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].key, entries[i].first) << what;
            EXPECT_EQ(*rev::to_bytes(value_of(members[i])), *rev::to_bytes(entries[i].second))
                << what << ": member " << entries[i].first;
        }
    }
    if (!plain) return;
    ASSERT_NE(whole.object(), nullptr) << what << ": plain but not an object";
    for (const auto& [key, member] : whole.object()->entries)
        EXPECT_NE(rev::read_plain_value(*rev::to_bytes(member), rev::kDepthLimit, nullptr), 0u)
            << what << ": plain with member " << key << " = " << member.to_string();
}

void expect_same(const Buffer& in, const std::string& what,
                 uint32_t depth_limit = rev::kDepthLimit) {
    if (depth_limit == rev::kDepthLimit) expect_member_as_decoded(in, what);
    const Outcome direct = read_with(in, false, depth_limit);
    const Outcome described = read_with(in, true, depth_limit);
    if (depth_limit == rev::kDepthLimit) expect_whole_as_decoded(in, described, what);
    EXPECT_EQ(direct.ok, described.ok) << what << ": " << direct.error << described.error;
    EXPECT_EQ(direct.bytes, described.bytes) << what;
    EXPECT_EQ(direct.error, described.error) << what;
    EXPECT_EQ(direct.left, described.left) << what;
    // Passing over the value without building it takes exactly the bytes that reading it takes,
    // and only from input that reads; reading it into a value alone gives the value decoding
    // gives, and leaves the value as it was where it passes nothing over.
    if (const size_t n = rev::read_plain_value(in, depth_limit, nullptr)) {
        EXPECT_TRUE(direct.ok) << what << ": passed over bytes that do not read";
        EXPECT_EQ(n, in.size() - direct.left) << what;
        Value alone;
        EXPECT_EQ(rev::read_plain_value(in, depth_limit, &alone), n) << what;
        const auto again = rev::to_bytes(alone);
        ASSERT_TRUE(again.has_value()) << what;
        EXPECT_EQ(*again, direct.bytes) << what;
    } else {
        Value untouched(sql::Null{});
        EXPECT_EQ(rev::read_plain_value(in, depth_limit, &untouched), 0u) << what;
        EXPECT_EQ(untouched, Value(sql::Null{})) << what;
    }
}

// Random values of the kinds the direct reads take, mixed with ones they leave alone, at
// the edges of their forms: long varints, texts around the short-text length, UTF-8, the
// ends of the datetime range, record ids of every key kind.
class Gen {
  public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    Value value(int depth) {
        switch (pick(depth > 0 ? 15 : 13)) {
            case 0:
                return Value();
            case 1:
                return Value(sql::Null{});
            case 2:
                return Value(pick(2) == 1);
            case 3:
                return Value(integer());
            case 4: {
                const double fs[] = {0.0, -0.0, 1.5, -1e300, 5e-324, 1.0 / 0.0};
                return pick(2) ? Value(fs[pick(6)]) : Value(static_cast<double>(integer()) / 7);
            }
            case 5:
                return Value(
                    sql::Number(*sql::Decimal::from_parts(pick(100000), pick(29), pick(2))));
            case 6:
            case 7:
                return Value(text());
            case 8: {
                const uint64_t secs[] = {0, 1, 59, UINT64_MAX};
                return Value(
                    sql::Duration{secs[pick(4)], static_cast<uint32_t>(pick(1'000'000'000))});
            }
            case 9: {
                if (pick(4) == 0)
                    return Value(pick(2) ? sql::Datetime::min() : sql::Datetime::max());
                const int64_t secs = static_cast<int64_t>(rng_() % 20'000'000'000) - 10'000'000'000;
                return Value(*sql::Datetime::from_timestamp(
                    secs, static_cast<uint32_t>(pick(1'000'000'000))));
            }
            case 10: {
                sql::Uuid u;
                for (auto& b : u.bytes) b = static_cast<uint8_t>(pick(256));
                return Value(u);
            }
            case 11:
            case 12:
                return Value(sql::Thing{text(), key(depth)});
            case 13: {
                std::vector<Value> items;
                for (uint64_t i = pick(4); i > 0; --i) items.push_back(value(depth - 1));
                return Value(sql::Array(std::move(items)));
            }
            default: {
                sql::Object o;
                for (uint64_t i = pick(6); i > 0; --i) o.insert(text(), value(depth - 1));
                return Value(std::move(o));
            }
        }
    }

    std::string text() {
        const char* pieces[] = {"a", "Zz", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " "};
        std::string s;
        const uint64_t n = pick(3) ? pick(18) : pick(300);
        while (s.size() < n) s += pick(4) ? std::string(pieces[pick(2)]) : pieces[pick(6)];
        return s;
    }

  private:
    uint64_t pick(uint64_t n) { return rng_() % n; }

    int64_t integer() {
        const int64_t edges[] = {0,     -1,     125,       -126,      127,
                                 32767, -32769, INT32_MAX, INT64_MIN, INT64_MAX};
        return pick(2) ? edges[pick(10)] : static_cast<int64_t>(rng_()) >> pick(64);
    }

    sql::Id key(int depth) {
        switch (pick(depth > 0 ? 5 : 3)) {
            case 0:
                return sql::Id::number(integer());
            case 1:
                return sql::Id::string(text());
            case 2:
                return sql::Id{sql::Gen::Ulid};
            case 3:
                return sql::Id{sql::Array({value(depth - 1)})};
            default: {
                sql::Object o;
                o.insert(text(), value(depth - 1));
                return sql::Id{std::move(o)};
            }
        }
    }

    std::mt19937_64 rng_;
};

// A generated value with no nesting, a text one time in two: texts around the short-text
// length and past it, then anything else.
Value pick_plain(Gen& gen, std::mt19937_64& rng) {
    return rng() % 2 ? Value(gen.text()) : gen.value(0);
}

TEST(DirectValueRead, GeneratedValuesReadAsTheDescriptionsReadThem) {
    Gen gen(20261217);
    for (int i = 0; i < 400; ++i) {
        const Value v = gen.value(3);
        const auto written = rev::to_bytes(v);
        ASSERT_TRUE(written.has_value()) << v.to_string();
        const Outcome direct = read_with(*written, false, rev::kDepthLimit);
        ASSERT_TRUE(direct.ok) << v.to_string() << ": " << direct.error;
        EXPECT_EQ(direct.bytes, *written) << v.to_string();
        EXPECT_EQ(*rev::from_bytes<Value>(*written), v) << v.to_string();
        // Every cut of the record fails, and fails as the descriptions fail.
        for (size_t n = 0; n < written->size(); ++n)
            expect_same(Buffer(written->begin(), written->begin() + static_cast<std::ptrdiff_t>(n)),
                        v.to_string() + " cut at " + std::to_string(n));
    }
}

TEST(DirectValueRead, PlainRecordsGiveTheirMembersAsDecodingGivesThem) {
    // Objects of plain members only, as records mostly are, some keys given twice: one member
    // is read in one pass; cut anywhere or with one byte changed anywhere, a member is read
    // only where the whole still decodes, and it is the decoded one.
    Gen gen(77);
    std::mt19937_64 rng(5);
    const char* keys[] = {"a", "b", "started", "suite_uid", "a key past sixteen bytes", "\xC3\xA9"};
    int plain = 0, listed = 0;
    for (int i = 0; i < 300; ++i) {
        sql::Object o;
        bool all_plain = true;
        // Written in the order given: the members are listed in place only when it is the
        // keys' order, with no key twice.
        bool ascending = true;
        for (uint64_t n = rng() % 9; n > 0; --n) {
            Value v = gen.value(0);
            const auto member = rev::to_bytes(v);
            all_plain = all_plain && rev::read_plain_value(*member, rev::kDepthLimit, nullptr) != 0;
            const char* key = keys[rng() % 6];
            ascending =
                ascending && (o.entries.empty() || sql::key_less(o.entries.back().first, key));
            o.entries.emplace_back(key, std::move(v));
        }
        const auto written = rev::to_bytes(Value(std::move(o)));
        ASSERT_TRUE(written.has_value());
        std::vector<rev::PlainMember> members;
        EXPECT_EQ(rev::read_plain_members(*written, members), all_plain && ascending);
        listed += all_plain && ascending ? 1 : 0;
        Value got;
        EXPECT_EQ(rev::read_plain_member(*written, "started", got), all_plain);
        Value whole;
        bool read_plain = false;
        ASSERT_TRUE(rev::read_value_into(*written, whole, read_plain).has_value());
        EXPECT_EQ(read_plain, all_plain) << whole.to_string();
        plain += all_plain ? 1 : 0;
        expect_same(*written, "record " + std::to_string(i));
        for (size_t n = 0; n < written->size(); ++n) {
            const std::string at = "record " + std::to_string(i) + " at " + std::to_string(n);
            expect_same(Buffer(written->begin(), written->begin() + static_cast<std::ptrdiff_t>(n)),
                        at + ", cut");
            Buffer changed = *written;
            changed[n] = static_cast<uint8_t>(changed[n] ^ (1 + rng() % 255));
            expect_same(changed, at + ", changed");
        }
    }
    EXPECT_GT(plain, 50);
    EXPECT_GT(listed, 20);
}

TEST(DirectValueRead, ThePlainKindsArePassedOverWhole) {
    const Value values[] = {
        Value(),
        Value(sql::Null{}),
        Value(true),
        Value(-7),
        Value(2.5),
        Value("qvr.bench"),
        Value("a text longer than sixteen bytes"),
        Value(sql::Duration{90, 5}),
        Value(*sql::Datetime::from_timestamp(1'700'000'000, 12)),
        Value(sql::Thing{"test", sql::Id::number(42)}),
        Value(sql::Thing{"test", sql::Id::string("k")}),
    };
    for (const Value& v : values) {
        const auto written = rev::to_bytes(v);
        ASSERT_TRUE(written.has_value());
        Buffer followed = *written;
        followed.push_back(7);
        EXPECT_EQ(rev::read_plain_value(followed, rev::kDepthLimit, nullptr), written->size())
            << v.to_string();
        expect_same(followed, v.to_string() + " followed by a byte");
    }
}

TEST(DirectValueRead, AValueReadAgainHoldsOnlyTheNewOne) {
    // One value read into over and over, as scans and conditions reuse theirs: a text lands in
    // a string left by the value before, whose buffer may be the string's own, a grown one
    // larger than the text, or one too small for it. Each read must give what decoding the
    // bytes afresh gives.
    for (const uint64_t seed : {11u, 12u, 13u}) {
        Gen gen(seed);
        std::mt19937_64 rng(seed);
        Value whole, member;
        for (int i = 0; i < 300; ++i) {
            sql::Object o;
            o.insert("started", pick_plain(gen, rng));
            o.insert("uid", pick_plain(gen, rng));
            const auto written = rev::to_bytes(Value(std::move(o)));
            ASSERT_TRUE(written.has_value());
            const auto fresh = rev::from_bytes<Value>(*written);
            ASSERT_TRUE(fresh.has_value());
            bool plain = false;
            ASSERT_TRUE(rev::read_value_into(*written, whole, plain).has_value());
            EXPECT_EQ(whole, *fresh) << "seed " << seed << ", value " << i;
            if (rev::read_plain_member(*written, "started", member)) {
                EXPECT_EQ(member, *fresh->get_if<sql::Object>()->get("started"))
                    << "seed " << seed << ", value " << i;
            }
        }
    }
}

TEST(DirectValueRead, RecordIdsReadAsTheDescriptionsReadThem) {
    // Whole, cut at every byte and with one byte changed anywhere: read alone, a record id is
    // the one from_bytes gives, and nothing is read from bytes it refuses.
    const sql::Thing ids[] = {
        {"test", sql::Id::number(0)},    {"test", sql::Id::number(-99999)},
        {"t", sql::Id::string("a key")}, {"a table past sixteen bytes", sql::Id::string("é")},
        {"t", sql::Id{sql::Uuid{}}},
    };
    for (const sql::Thing& id : ids) {
        const std::string what = Value(id).to_string();
        const auto written = rev::to_bytes(id);
        ASSERT_TRUE(written.has_value());
        std::vector<Buffer> inputs{*written};
        for (size_t n = 0; n < written->size(); ++n) {
            inputs.emplace_back(written->begin(),
                                written->begin() + static_cast<std::ptrdiff_t>(n));
            Buffer changed = *written;
            changed[n] ^= 0x81;
            inputs.push_back(std::move(changed));
        }
        for (const Buffer& in : inputs) {
            const auto described = rev::from_bytes<sql::Thing>(in);
            const Value untouched(sql::Thing{"untouched", sql::Id::number(7)});
            sql::Thing got{"untouched", sql::Id::number(7)};
            if (rev::read_plain_thing(in, got)) {
                ASSERT_TRUE(described.has_value()) << what;
                EXPECT_EQ(Value(std::move(got)), Value(*described)) << what;
            } else {
                EXPECT_EQ(Value(std::move(got)), untouched) << what;
            }
        }
        sql::Thing whole;
        EXPECT_EQ(rev::read_plain_thing(*written, whole), id.id.kind() != sql::Id::Kind::Uuid)
            << what;
    }
}

TEST(DirectValueRead, UnusualFormsReadAsTheDescriptionsReadThem) {
    struct Case {
        const char* what;
        Buffer value;  // one stored value, from its revision
    };
    const Buffer long16 = cat({bytes({2, 4, 1, 16}), Buffer(15, 'a'), bytes({0xFF})});
    const Case cases[] = {
        {"value revision 1", bytes({1, 3, 1, 0, 4})},
        {"value revision in a long form", bytes({251, 2, 0, 3, 1, 0, 4})},
        {"value revision 3", bytes({3, 3, 1, 0, 4})},
        {"discriminant in a long form", bytes({2, 251, 3, 0, 1, 0, 4})},
        {"bool 2", bytes({2, 2, 2})},
        {"number revision in a long form", bytes({2, 3, 251, 1, 0, 0, 4})},
        {"number revision 2", bytes({2, 3, 2, 0, 4})},
        {"number form 3", bytes({2, 3, 1, 3, 4})},
        {"int in nine bytes", bytes({2, 3, 1, 0, 253, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"int in three bytes", bytes({2, 3, 1, 0, 251, 0, 1})},
        {"int of invalid form", bytes({2, 3, 1, 0, 254, 0})},
        {"float cut short", bytes({2, 3, 1, 1, 0, 0, 0})},
        {"decimal", bytes({2, 3, 1, 2, 0, 0, 1, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"decimal of scale 31",
         bytes({2, 3, 1, 2, 0, 0, 31, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"strand revision 2", bytes({2, 4, 2, 1, 'a'})},
        {"strand revision in a long form", bytes({2, 4, 251, 1, 0, 1, 'a'})},
        {"text length in a long form", bytes({2, 4, 1, 251, 2, 0, 'a', 'b'})},
        {"text past the input", bytes({2, 4, 1, 3, 'a'})},
        {"short text not UTF-8", bytes({2, 4, 1, 2, 'a', 0xC3})},
        {"short text of UTF-8", bytes({2, 4, 1, 3, 'a', 0xC3, 0xA9})},
        {"sixteen bytes not UTF-8", long16},
        {"duration whose nanoseconds carry", bytes({2, 5, 1, 1, 252, 0x05, 0xCA, 0x9A, 0x3B})},
        {"duration carrying past its seconds",
         bytes({2, 5, 1, 253, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 252, 0x05, 0xCA, 0x9A,
                0x3B})},
        {"duration nanoseconds past 32 bits", bytes({2, 5, 1, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0})},
        {"datetime past its range",
         bytes({2, 6, 1, 253, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"datetime nanoseconds that carry", bytes({2, 6, 1, 0, 252, 0x05, 0xCA, 0x9A, 0x3B})},
        {"record id under key revision 1", bytes({2, 12, 1, 1, 't', 1, 1, 1, 'k'})},
        {"record id of key revision 1 index 2, an array", bytes({2, 12, 1, 1, 't', 1, 2, 1, 0})},
        {"record id of key revision 2 index 2, a uuid",
         cat({bytes({2, 12, 1, 1, 't', 2, 2, 1}), Buffer(16, 7)})},
        {"record id of key revision 3", bytes({2, 12, 1, 1, 't', 3, 0, 2})},
        {"record id of thing revision 2", bytes({2, 12, 2, 1, 't', 2, 0, 2})},
        {"record id of key index 9", bytes({2, 12, 1, 1, 't', 2, 9})},
        {"record id table not UTF-8", bytes({2, 12, 1, 1, 0xFF, 2, 0, 2})},
        {"old range of revision 1", bytes({1, 20, 1, 1, 't', 0, 0})},
        {"none then more", bytes({2, 0, 7})},
    };
    for (const Case& c : cases) {
        // Alone, as an array's element, as an object's value, and inside a record id's key.
        expect_same(c.value, c.what);
        expect_same(cat({bytes({2, 8, 1, 2}), c.value, bytes({2, 1})}),
                    std::string(c.what) + " in an array");
        expect_same(cat({bytes({2, 9, 1, 2, 1, 'a'}), c.value, bytes({1, 'b', 2, 1})}),
                    std::string(c.what) + " in an object");
        expect_same(cat({bytes({2, 12, 1, 1, 't', 2, 3, 1, 1}), c.value}),
                    std::string(c.what) + " in a record id's key");
    }
}

TEST(DirectValueRead, ABadByteAnywhereInAShortTextIsFound) {
    // A lone continuation byte at each position of texts around the short-text length, as a
    // text value, a record id's table and an object's key.
    for (size_t n = 1; n <= 18; ++n) {
        for (size_t at = 0; at < n; ++at) {
            Buffer text(n, 'a');
            text[at] = 0x80;
            const uint8_t len = static_cast<uint8_t>(n);
            const std::string what = std::to_string(n) + " bytes, bad at " + std::to_string(at);
            const Buffer inputs[] = {
                cat({bytes({2, 4, 1, len}), text}),
                cat({bytes({2, 12, 1, len}), text, bytes({2, 0, 2})}),
                cat({bytes({2, 9, 1, 1, len}), text, bytes({2, 0})}),
            };
            for (const Buffer& in : inputs) {
                EXPECT_FALSE(read_with(in, false, rev::kDepthLimit).ok) << what;
                expect_same(in, what);
            }
        }
    }
}

TEST(DirectValueRead, TheNestingLimitFallsWhereTheDescriptionsPutIt) {
    // Values whose forms nest one, two and three levels, inside objects and arrays, read with
    // every limit around their depth.
    const Value values[] = {
        Value(sql::Object{}),
        Value(sql::Array({Value(1), Value("a"), Value(true)})),
        Value(sql::Array({Value(sql::Array({Value(*sql::Datetime::from_timestamp(5, 0))}))})),
        Value(sql::Array({Value(sql::Duration{1, 2}), Value(sql::Thing{"t", sql::Id::number(3)})})),
        Value(sql::Thing{"t", sql::Id::string("k")}),
        Value(sql::Object{{{"a", Value(1)}, {"b", Value(sql::Thing{"t", sql::Id::number(3)})}}}),
        Value(sql::Object{{{"a", Value(sql::Object{{{"b", Value("c")}}})}}}),
    };
    for (const Value& v : values) {
        const auto written = rev::to_bytes(v);
        ASSERT_TRUE(written.has_value());
        for (uint32_t limit = 0; limit <= 6; ++limit)
            expect_same(*written, v.to_string() + " under limit " + std::to_string(limit), limit);
    }
}

}  // namespace value_direct_test
