// Reading rules the description-driven readers keep whatever a member's own default is, the
// plain identifiers of table definitions, the datetime text reader, long chains of members
// through values, and the texts of refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_syntax.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_reading_rules_test {

using namespace structured_test;
using testing::HasSubstr;
using testing::StartsWith;

// Each refusal expected below is this prefix followed by its own part.
const std::string p = "Serialization error: ";

// The field `name` of a written record, to replace or inspect.
SD& field(SD& record, std::string_view name) {
    // std::get throws if the node is not a struct with named fields, so this works on written
    // records and not on the map form. The reference points into `record` and lives no longer than
    // it does.
    auto& fields = std::get<SD::RecordData>(std::get<SD::Struct>(record.v).data).fields;
    for (auto& [k, v] : fields)
        if (k == name) return v;
    // Marks the test as failed but does not leave it, so there must still be something to refer
    // to. The static outlives the call; it is shared, so what one failed lookup assigns stays
    // there for the next.
    ADD_FAILURE() << "no field " << name;
    static SD none;
    return none;
}

// A reader that filled a default-constructed record and merely skipped absent keys would leave the
// defaults in place. Replacing the written duration with an empty map brings that out.
TEST(StructuredReadingRules, AbsentOptionalElementsReadAsNoneNotTheMemberDefault) {
    // Both duration records start with durations of their own; an empty map gives none.
    DefineUserStatement user;
    user.name = "u";
    user.hash = "h";
    user.code = "c";
    user.duration.token = Duration::from_secs(300);
    user.duration.session = Duration::from_secs(60);
    SD u = write_form(user, false).value();
    // Swaps out the whole duration record; the rest of the statement stays as the writer made it.
    field(u, "duration") = map({});
    Result<DefineUserStatement> user_back = read_as<DefineUserStatement>(std::move(u));
    ASSERT_TRUE(user_back) << user_back.error().message();
    EXPECT_FALSE(user_back->duration.token.has_value());
    EXPECT_FALSE(user_back->duration.session.has_value());

    DefineAccessStatement access;
    access.name = "a";
    // Checks the premise: if grant and token had no defaults, finding them empty after the read
    // would prove nothing.
    ASSERT_TRUE(access.duration.grant && access.duration.token);
    SD a = write_form(access, false).value();
    field(a, "duration") = map({});
    Result<DefineAccessStatement> access_back = read_as<DefineAccessStatement>(std::move(a));
    ASSERT_TRUE(access_back) << access_back.error().message();
    EXPECT_FALSE(access_back->duration.grant.has_value());
    EXPECT_FALSE(access_back->duration.token.has_value());
    EXPECT_FALSE(access_back->duration.session.has_value());

    // A duration given stays; one given as an empty option is none.
    Result<UserDuration> some = read_as<UserDuration>(
        map({{str("token"), SD::none()},
             {str("session"), map({{str("secs"), SD{uint64_t{7}}}, {str("nanos"), SD{0u}}})}}));
    ASSERT_TRUE(some) << some.error().message();
    EXPECT_FALSE(some->token.has_value());
    // The session was given as a map of secs and nanos with no option around it, and still counts
    // as present.
    EXPECT_EQ(some->session, Duration::from_secs(7));
}

// The flag picks the form of a stamp: sixteen raw bytes when false, hyphenated text when true. In
// neither form is there a newtype around it, unlike a value that carries the kUuidName wrapper.
TEST(StructuredReadingRules, TableCacheStampsAreBareIdentifiers) {
    DefineTableStatement t;
    t.name = "person";
    // Bytes 1 to 16 are all different, so a swapped or shifted byte would show. In hex they run
    // from 01 to 10, as the hyphenated text below spells them.
    for (size_t i = 0; i < 16; ++i) t.cache_fields_ts.bytes[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> raw(t.cache_fields_ts.bytes.begin(), t.cache_fields_ts.bytes.end());

    SD binary = write_form(t, false).value();
    // Points into `binary`, which must stay alive and unchanged while the bytes are compared.
    const auto* bytes = std::get_if<SD::ByteString>(&field(binary, "cache_fields_ts").v);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->data, raw);
    SD text = write_form(t, true).value();
    const auto* hyphenated = std::get_if<std::string>(&field(text, "cache_fields_ts").v);
    ASSERT_NE(hyphenated, nullptr);
    EXPECT_EQ(*hyphenated, "01020304-0506-0708-090a-0b0c0d0e0f10");
    for (const bool hr : {false, true}) {
        Result<DefineTableStatement> back =
            read_as<DefineTableStatement>(write_form(t, hr).value(), hr);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->cache_fields_ts, t.cache_fields_ts);
    }

    // The three stamps are a correct identifier in a newtype, a byte string one short of sixteen,
    // and a correct hyphenated text given to a read that expects bytes.
    struct Case {
        SD stamp;
        // Only the start of the message; StartsWith leaves open what follows it.
        std::string expected;
    } cases[] = {
        {SD::wrapper(kUuidName, SD{SD::ByteString{raw}}),
         p + "failed to deserialize; expected a byte array, found newtype struct"},
        {SD{SD::ByteString{std::vector<uint8_t>(15, 1)}}, p + "UUID parsing failed: "},
        {str("01020304-0506-0708-090a-0b0c0d0e0f10"), p + "failed to deserialize; expected a "
                                                          "byte array"},
    };
    for (Case& c : cases) {
        SD node = write_form(t, false).value();
        // Uses the other stamp of the record, so the rule is shown to hold for both. The node is
        // written afresh for each case because the reader is handed the previous one.
        field(node, "cache_events_ts") = std::move(c.stamp);
        EXPECT_THAT(failure(read_as<DefineTableStatement>(std::move(node))),
                    StartsWith(c.expected));
    }
}

TEST(StructuredReadingRules, DatetimeTextIsReadAsTheRfc3339Parser) {
    const Datetime expected =
        Datetime::from_timestamp(1714972089, 0).value();  // 2024-05-06 05:08:09Z
    // All of these name one instant: 07:08:09 at +02:00 is 05:08:09 in UTC. The date and time may
    // be joined by `T`, `t` or a space, and UTC may be written as `Z`, `z` or the three letters in
    // any case.
    for (const char* text :
         {"2024-05-06T07:08:09+02:00", "2024-05-06t07:08:09+02:00", "2024-05-06 07:08:09+02:00",
          "2024-05-06T05:08:09Z", "2024-05-06T05:08:09z", "2024-05-06T05:08:09UTC",
          "2024-05-06T05:08:09utc", "2024-05-06T05:08:09uTc"}) {
        // The text may come bare or inside the datetime newtype, with the same result.
        for (SD node : {str(text), SD::wrapper(kDatetimeName, str(text))}) {
            Result<Datetime> d = read_as<Datetime>(std::move(node));
            ASSERT_TRUE(d) << text << ": " << d.error().message();
            EXPECT_EQ(*d, expected) << text;
        }
    }
    // A text that merely stops too soon is told apart from one with a wrong character: `UT` could
    // still become `UTC`, `UTX` cannot. The 30th of February is well formed but out of range, and
    // one space after a complete text is already too much.
    struct Case {
        const char* text;
        const char* why;
    } refused[] = {
        {"2024-05-06", "premature end of input"},
        {"2024-05-06T05:08", "premature end of input"},
        {"2024-05-06T05:08:09", "premature end of input"},
        {"2024-05-06T05:08:09UT", "premature end of input"},
        {"2024-05-06X05:08:09Z", "input contains invalid characters"},
        {"2024-05-06T05:08:09UTX", "input contains invalid characters"},
        {"2024-05-06T05:08:09GMT", "input contains invalid characters"},
        {"2024-13-06T05:08:09Z", "input is out of range"},
        {"2024-02-30T05:08:09Z", "input is out of range"},
        {"2024-05-06T05:08:09Z ", "trailing input"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(failure(read_as<Datetime>(str(c.text))), p + c.why) << c.text;
    // An integer is not taken for a timestamp.
    EXPECT_THAT(failure(read_as<Datetime>(SD{int64_t{5}})),
                StartsWith(p + "failed to deserialize; expected a string"));
}

// A chain of `depth` members of one kind, each holding the next through a value.
using Link = std::function<Value(Value)>;
// Builds from the inside out: the integer 1 is the innermost value, and depth 0 returns just that.
// The value is moved through each link, so a round adds one layer without copying those below.
Value chain(const Link& link, size_t depth) {
    Value v(int64_t{1});
    for (size_t i = 0; i < depth; ++i) v = link(std::move(v));
    return v;
}

// With 1500 links the chains go past the 1024 levels at which the readers refuse a chain that has
// no value in it. The reads would fail if the count ran on through the values.
TEST(StructuredReadingRules, LongChainsThroughValuesCrossWhole) {
    const struct {
        const char* name;
        Link link;
    } links[] = {
        {"cast",
         [](Value v) {
             return Value(Box<Cast>(Cast{Kind{}, std::move(v)}));
         }},
        {"range",
         [](Value v) {
             // Only the lower bound carries the chain; the upper one stays open.
             return Value(Box<Range>(
                 Range{Bound<Value>::included(std::move(v)), Bound<Value>::unbounded()}));
         }},
        {"model",
         [](Value v) {
             std::vector<Value> args;
             // An initializer list could only be copied from; push_back lets the value, with the
             // chain below it, be moved in. The record id link does the same.
             args.push_back(std::move(v));
             return Value(Box<Model>(Model{"m", "1", std::move(args)}));
         }},
        {"record id",
         [](Value v) {
             std::vector<Value> key;
             key.push_back(std::move(v));
             return Value(Thing{"t", Id{Array(std::move(key))}});
         }},
    };
    for (const auto& l : links) {
        // Adds the kind of link to each failure, since all four run through the same checks.
        SCOPED_TRACE(l.name);
        // Each link is written once: the chain is as cheap to write as it is long, and a value
        // between the links starts the reader's count afresh.
        const Value deep = chain(l.link, 1500);
        for (const bool hr : {false, true}) {
            Result<Value> back = Value::read_structured(deep.write_structured(hr).value(), hr);
            ASSERT_TRUE(back) << back.error().message();
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would try to print both values on a
            // mismatch, 1500 links deep.
            EXPECT_TRUE(*back == deep);
        }
        // Converts a copy, as `deep` is needed for the comparison after it.
        Result<Value> bridged = Value::from_structured(Value(deep).into_structured().value());
        ASSERT_TRUE(bridged) << bridged.error().message();
        EXPECT_TRUE(*bridged == deep);
    }
}

TEST(StructuredReadingRules, RefusalTexts) {
    const std::string mismatch = p + "failed to deserialize; expected ";
    // A good duration record. It is refused inside a newtype and accepted bare at the end, so the
    // wrapper alone makes the difference.
    const SD duration = map({{str("secs"), SD{uint64_t{1}}}, {str("nanos"), SD{0u}}});
    struct Case {
        const char* name;
        // The readers return different types, so each case hides its read behind a function that
        // gives back text. Nothing is read until the loop calls it.
        std::function<std::string()> read;
        std::string expected;
    } cases[] = {
        // A variant that needs a payload, named alone.
        {"bare mock", [] { return failure(read_as<Mock>(str("Count"))); },
         mismatch + "a newtype enum variant of $nimbraldb::private::sql::Mock, found unit value"},
        {"bare function", [] { return failure(read_as<Function>(str("Normal"))); },
         mismatch +
             "a newtype enum variant of $nimbraldb::private::sql::Function, found unit value"},
        {"bare analyze", [] { return failure(read_as<AnalyzeStatement>(str("Idx"))); },
         mismatch + "a newtype enum variant of AnalyzeStatement, found unit value"},
        // A payload of the wrong shape still names the tuple.
        {"mock of a map",
         [] {
             // `Count` with a map reaches the payload and is refused for its shape, whereas the
             // bare name above has no payload at all; hence "tuple" here and "newtype" there.
             return failure(read_as<Mock>(map({{str("Count"), map({})}})));
         },
         mismatch + "a tuple enum variant of $nimbraldb::private::sql::Mock, found map"},
        // A pattern the compiler refuses, a NUL in it included.
        {"regex with NUL",
         [] {
             return failure(
                 Value::from_structured(SD::wrapper(kRegexName, str(std::string("a\0b", 3)))));
         },
         p + "invalid regex"},
        {"regex unbalanced",
         [] {
             // Goes through the tagged Value enum, while the NUL case goes through the bridge;
             // both must end in the same text.
             return failure(Value::read_structured(
                 SD{SD::Enum{kValueName, "Regex", 17, SD::Newtype(str("(a"))}}));
         },
         p + "invalid regex"},
        // A closure argument that is no tuple.
        {"closure argument",
         [] {
             return failure(read_as<Closure>(map({{str("args"), seq({map({})})},
                                                  {str("returns"), SD::none()},
                                                  {str("body"), str("None")}})));
         },
         mismatch + "a tuple of size 2, found map"},
        // A change feed's expiry is the bare duration record, in every reader of it.
        {"wrapped expiry",
         [&] {
             // Refers to the `duration` above by reference, which holds because the cases run
             // inside this test.
             return failure(
                 read_as<ChangeFeed>(map({{str("expiry"), SD::wrapper("Duration", duration)},
                                          {str("store_diff"), SD{false}}})));
         },
         mismatch + "an object-like struct named Duration, found newtype struct"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
    // The counterpart of the wrapped expiry: the same fields with the bare record read without
    // error.
    EXPECT_EQ(failure(read_as<ChangeFeed>(
                  map({{str("expiry"), duration}, {str("store_diff"), SD{false}}}))),
              "ok");
}

}  // namespace structured_reading_rules_test
}  // namespace engine::sql::structured
