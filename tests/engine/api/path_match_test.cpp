/*
 * Path templates and requests go through three stages here: text is parsed into a path, a split
 * request is fitted to one template, and a request and method pick one definition out of a list.
 * Results are compared as text, so a captured parameter shows its name, its type and its shape at
 * once. Small helpers turn failures into plain strings, which lets success and failure share one
 * table of cases. The later tests build on parsing and use templates that parse.
 */
#include "engine/api/path_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/syn/parser/entry.hpp"

namespace engine::api {
namespace {

// The parsed path's text form, or the parse error's message.
std::string parsed(const std::string& text) {
    // The second argument parses the kind between `<` and `>`, so `/:id<int>` needs it while
    // `/:id` has nothing to hand over.
    Result<sql::Path> p = sql::Path::parse(text, &syn::kind);
    return p ? p->to_string() : p.error().message();
}

TEST(ApiPaths, TemplatesParseOrFailWithTheirReasons) {
    const std::string bad = "The string could not be parsed into a path: ";
    std::string eighty_five, eighty_six;
    // Each turn adds one segment, which puts the two texts on either side of the limit: 85
    // segments still parse and 86 do not.
    for (int i = 0; i < 85; ++i) eighty_five += "/a";
    eighty_six = eighty_five + "/a";
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a//b/", "/a/b"},
        {"/:id<int>/*rest", "/:id<int>/*rest"},
        {"/\\:x", "/:x"},
        {"//a", "/a"},
        {"/:a:b", "/:a:b"},
        {"/a:b*", "/a:b*"},
        {"/users/:tags<array<string>>", "/users/:tags<array<string>>"},
        {"", bad + "Path cannot be empty"},
        {"abc", bad + "Segment should start with /"},
        {"/a b", bad + "Segment should start with /"},
        {"/a%20", bad + "Segment should start with /"},
        {"/%20", bad + "Path not finished"},
        {"/<int>", bad + "Path not finished"},
        {"/*rest/x", bad + "Path not finished"},
        {"/*rest/", bad + "Path not finished"},
        {"/*rest<int>", bad + "Path not finished"},
        {"/:id<int>x", bad + "Segment should start with /"},
        {"/a<int>", bad + "Segment should start with /"},
        {"/:id<int", bad + "Kind segment did not close"},
        {"/:<int>",
         bad + "Encountered a type, but expected a name or content for this segment first"},
        {"/:", bad + "Expected a name or content for this segment"},
        {"/*", bad + "Expected a name or content for this segment"},
        {"/\\a",
         bad + "Expected an instruction symbol `:` or `*` to follow after an escape character"},
        {"/\\",
         bad + "Expected an instruction symbol `:` or `*` to follow after an escape character"},
        {eighty_five, eighty_five},
        {eighty_six, bad + "Path cannot have more than 85 segments"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parsed(in), out) << in;
    // Only the prefix is compared, because the rest of the message comes from the kind parser and
    // its wording is not fixed here.
    EXPECT_EQ(parsed("/:id<nope>").substr(0, bad.size()), bad);
}

sql::Path path(const std::string& text) {
    return sql::Path::parse(text, &syn::kind).value();
}

// The captured parameters' query text, or "no fit".
std::string fits(const std::string& tmpl, const std::string& request) {
    // The request is split without being parsed as a template, so a `:` or `*` in it has no
    // special role. A fit without captures is an empty object, which differs from no fit at all.
    std::optional<sql::Object> p = fit(path(tmpl), split_path(request));
    return p ? sql::Value(std::move(*p)).to_string() : "no fit";
}

TEST(ApiPaths, RequestSegmentsFitTemplates) {
    // A typed parameter converts its segment, so `42` becomes a number under `<int>` but stays the
    // string '7' without a kind. A rest segment needs at least one segment to take, and a repeated
    // name keeps the last capture.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/users/:id<int>", "/users/42", "{ id: 42 }"},
        {"/users/:id<int>", "/users/abc", "no fit"},
        {"/users/:id<int>", "/users/42/x", "no fit"},
        {"/users/:id", "//users//7/", "{ id: '7' }"},
        {"/files/*path", "/files/a/b", "{ path: ['a', 'b'] }"},
        {"/files/*path", "/files", "no fit"},
        {"/:x/:x", "/a/b", "{ x: 'b' }"},
        {"/a", "/A", "no fit"},
        {"/", "/", "{  }"},
        {"/", "/a", "no fit"},
    };
    for (const auto& [t, r, out] : cases) EXPECT_EQ(fits(t, r), out) << t << " " << r;
    // The scores fit a sum of 3 for a fixed segment, 2 for a parameter and 1 for a rest segment:
    // 3+3, 3+2 and 3+1.
    EXPECT_EQ(specificity(path("/users/me")), 6);
    EXPECT_EQ(specificity(path("/users/:id")), 5);
    EXPECT_EQ(specificity(path("/users/*rest")), 4);
}

sql::ApiDefinition def(const std::string& p, std::vector<sql::Method> methods,
                       bool fallback = false) {
    sql::ApiDefinition d;
    d.path = path(p);
    // An empty method list makes an action that names no method, so such a definition can serve a
    // request only through its fallback.
    d.actions.push_back(sql::ApiAction{std::move(methods), sql::Value(1), std::nullopt});
    if (fallback) d.fallback = sql::Value(2);
    return d;
}

TEST(ApiPaths, TheMostSpecificServingDefinitionIsFound) {
    using M = sql::Method;
    const std::vector<sql::ApiDefinition> defs = {
        def("/users/*rest", {M::Get}), def("/users/:id", {M::Get}), def("/users/me", {M::Get}),
        def("/users/:name", {M::Get}), def("/posts/:id", {M::Put}), def("/posts/*all", {}, true),
        def("/", {M::Get}, true),
    };
    const auto chosen = [&](const std::string& req, M m) -> std::string {
        std::optional<Found> f = find_api(defs, split_path(req), m);
        return f ? f->definition->path.to_string() + " " + sql::Value(f->params).to_string()
                 : "none";
    };
    EXPECT_EQ(chosen("/users/me", M::Get), "/users/me {  }");
    // Of two equally specific definitions, the first listed.
    EXPECT_EQ(chosen("/users/7", M::Get), "/users/:id { id: '7' }");
    // Two segments after `users` are too many for `:id`, `:name` and `me`, which leaves the rest
    // segment despite its lower score.
    EXPECT_EQ(chosen("/users/7/x", M::Get), "/users/*rest { rest: ['7', 'x'] }");
    // A definition that does not serve the method is passed over for one that does.
    EXPECT_EQ(chosen("/posts/1", M::Get), "/posts/*all { all: ['1'] }");
    // Both `/posts` definitions can serve PUT, one by its action and one by its fallback, so the
    // score decides: 5 against 4.
    EXPECT_EQ(chosen("/posts/1", M::Put), "/posts/:id { id: '1' }");
    EXPECT_EQ(chosen("/users/7", M::Post), "none");
    // A path without segments scores nothing and so is never chosen.
    EXPECT_EQ(chosen("/", M::Get), "none");
}

}  // namespace
}  // namespace engine::api
