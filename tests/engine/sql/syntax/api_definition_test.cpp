// API path templates: parsing into segments, its failures, and the text form that keys the
// stored endpoint.

#include "engine/sql/syntax/api_definition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/err/error.hpp"

namespace engine::sql {
namespace {

// A stand-in for the query parser's type grammar, which lives above this library: it knows
// three texts and otherwise fails as the parser does, and it records what it was handed.
std::vector<std::string> kinds_seen;

// Compares the whole text, so "array<int>" fails just as "bogus" does. The failure is an
// InvalidQuery error, which lets the Failures test see that Path::parse turns it into an
// InvalidPath one with "Parse error: " before the message.
Result<Kind> test_kind(std::string_view text) {
    // Recorded before the text is matched, so rejected texts are kept too. The list outlives each
    // test and keeps growing until one clears it.
    kinds_seen.emplace_back(text);
    if (text == "int") return Kind{Kind::Int{}};
    if (text == "string") return Kind{Kind::String{}};
    if (text == "array<string>")
        return Kind{Kind::Array{Box<Kind>(Kind{Kind::String{}}), std::nullopt}};
    return fail(
        Error::make(ErrorKind::InvalidQuery, "Unexpected token `" + std::string(text) + "`"));
}

// Hands over test_kind as the callback for the text between a segment's angle brackets.
Result<Path> parse(std::string_view text) {
    return Path::parse(text, &test_kind);
}

Segment fixed(std::string text) {
    return Segment{Segment::Fixed{std::move(text)}};
}
// Without a kind the segment stands for a bare ":name"; a kind makes it a different segment, as
// the equality test below relies on.
Segment dynamic(std::string name, std::optional<Kind> kind = std::nullopt) {
    return Segment{Segment::Dynamic{std::move(name), std::move(kind)}};
}
Segment rest(std::string name) {
    return Segment{Segment::Rest{std::move(name)}};
}

TEST(ApiPath, ParsesSegmentsAndRendersThem) {
    struct Case {
        std::string text;
        std::vector<Segment> segments;
        std::string rendered;
    };
    // Empty segments vanish: "/a//b/" parses to a and b and renders as "/a/b". A colon or star has
    // a special meaning only at the start of a segment, so "/a:b*" is one fixed segment and
    // "/:a:b" is one dynamic segment named "a:b".
    const std::vector<Case> cases = {
        {"/", {}, "/"},
        {"//", {}, "/"},
        {"/a//b/", {fixed("a"), fixed("b")}, "/a/b"},
        {"//a", {fixed("a")}, "/a"},
        {"/:id<int>/*rest", {dynamic("id", Kind{Kind::Int{}}), rest("rest")}, "/:id<int>/*rest"},
        {"/users/:id", {fixed("users"), dynamic("id")}, "/users/:id"},
        // The escape makes a fixed segment that renders like the dynamic one.
        {"/\\:x", {fixed(":x")}, "/:x"},
        {"/\\*x", {fixed("*x")}, "/*x"},
        {"/:a:b", {dynamic("a:b")}, "/:a:b"},
        {"/a:b*", {fixed("a:b*")}, "/a:b*"},
        {"/!$&'()*+,-.:;=@_~", {fixed("!$&'()*+,-.:;=@_~")}, "/!$&'()*+,-.:;=@_~"},
        {"/:tags<array<string>>/x",
         {dynamic("tags", Kind{Kind::Array{Box<Kind>(Kind{Kind::String{}}), std::nullopt}}),
          fixed("x")},
         "/:tags<array<string>>/x"},
    };
    for (const Case& c : cases) {
        Result<Path> got = parse(c.text);
        // Must be fatal, since the lines below dereference got. The streamed error is evaluated
        // only when the check fails, so a good result is never asked for its error.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
        EXPECT_EQ(got->segments, c.segments) << c.text;
        EXPECT_EQ(got->to_string(), c.rendered) << c.text;
    }
}

TEST(ApiPath, KindTextIsCollectedUpToTheMatchingBracket) {
    // Other tests in this program may have added texts through the same list, and the comparison
    // below is of the whole list.
    kinds_seen.clear();
    ASSERT_TRUE(parse("/:tags<array<string>>").has_value());
    // The first closing bracket ends the inner array<string>, and only the second ends the
    // segment's kind. One entry also shows that the callback ran once, with the full text.
    EXPECT_EQ(kinds_seen, std::vector<std::string>{"array<string>"});
}

TEST(ApiPath, Failures) {
    const std::string escape =
        "Expected an instruction symbol `:` or `*` to follow after an escape character";
    struct Case {
        std::string text;
        std::string reason;
    };
    // Where the fault sits picks the reason. In "/a b" the segment a has ended at the blank, so a
    // slash is due; in "/%20" nothing has begun after the slash, so the path counts as not
    // finished.
    const std::vector<Case> cases = {
        {"", "Path cannot be empty"},
        {"abc", "Segment should start with /"},
        {"/a b", "Segment should start with /"},
        {"/a%20", "Segment should start with /"},
        {"/a\\b", "Segment should start with /"},
        {"/a>", "Segment should start with /"},
        {"/a\xC3\xA9", "Segment should start with /"},
        {"/:id<int>x", "Segment should start with /"},
        {"/a<int>", "Segment should start with /"},
        {"/%20", "Path not finished"},
        {"/<int>", "Path not finished"},
        {"/\xC3\xA9", "Path not finished"},
        {"/*rest/x", "Path not finished"},
        {"/*rest/", "Path not finished"},
        {"/*rest<int>", "Path not finished"},
        {"/:id<int", "Kind segment did not close"},
        {"/:id<array<int>", "Kind segment did not close"},
        {"/:<int>", "Encountered a type, but expected a name or content for this segment first"},
        {"/:", "Expected a name or content for this segment"},
        {"/*", "Expected a name or content for this segment"},
        {"/:/a", "Expected a name or content for this segment"},
        {"/\\a", escape},
        {"/\\", escape},
        {"/:id<bogus>", "Parse error: Unexpected token `bogus`"},
    };
    for (const Case& c : cases) {
        Result<Path> got = parse(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        // The kind is the same for every row, the one whose fault comes from the type callback
        // included.
        EXPECT_EQ(got.error().kind(), ErrorKind::InvalidPath) << c.text;
        EXPECT_EQ(got.error().message(), "The string could not be parsed into a path: " + c.reason)
            << c.text;
    }
}

TEST(ApiPath, AtMostEightyFiveSegments) {
    std::string text;
    // Each "/s" is one segment, so this text has exactly 85, the largest accepted count.
    for (int i = 0; i < 85; ++i) text += "/s";
    Result<Path> most = parse(text);
    ASSERT_TRUE(most.has_value()) << most.error().message();
    EXPECT_EQ(most->segments.size(), 85u);

    // The 86th segment is the smallest excess, which pins the limit from the other side.
    Result<Path> over = parse(text + "/s");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
              "The string could not be parsed into a path: Path cannot have more than 85 segments");
    // A fault further on is reported rather than the count.
    EXPECT_EQ(parse(text + "/s/a b").error().message(),
              "The string could not be parsed into a path: Segment should start with /");
}

// Before each change b is set back to a, so an inequality can come only from the one member
// changed last.
TEST(ApiDefinition, EqualityCoversEveryMember) {
    ApiDefinition a;
    a.path = *parse("/a/:b");
    ApiDefinition b = a;
    EXPECT_EQ(a, b);
    b.id = 1;
    EXPECT_NE(a, b);
    b = a;
    // The last segment is ":b" without a kind. The name stays the same here, so the comparison has
    // to look at the kind.
    b.path.segments.back() = dynamic("b", Kind{Kind::Int{}});
    EXPECT_NE(a, b);
    b = a;
    b.fallback = Value(true);
    EXPECT_NE(a, b);
    b = a;
    b.auth_limit.role = Role::Owner;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace engine::sql
