/*
 * Runs access policies from source text to decision. The decision table parses each policy text,
 * puts one fixed request to it over the small entity family, and compares both the decision and
 * whether errors were recorded. The other tests work at the edges: text the parser must refuse,
 * ids that must survive rendering and parsing byte for byte, and an entity store given the same
 * uid twice.
 */
#include "engine/iam/cedar.hpp"

#include <gtest/gtest.h>

namespace engine::iam::cedar {
namespace {

Value ref(std::string type, std::string id) {
    return Value{Uid{std::move(type), std::move(id)}};
}

// A small family: alice is in group staff, staff in group all; doc belongs to folder f.
Entities family() {
    std::vector<Entity> list;
    // An entry is a uid, its attributes and its direct parents. Each edge is a single step, so
    // alice reaches group all only by way of staff, which is what the transitive case needs.
    list.push_back({{"User", "alice"},
                    {{"age", Value{int64_t{30}}},
                     {"tags", Value{Set{Value{std::string("a")}, Value{std::string("b")}}}}},
                    {{"Group", "staff"}}});
    list.push_back({{"Group", "staff"}, {}, {{"Group", "all"}}});
    list.push_back({{"Group", "all"}, {}, {}});
    // The owner attribute holds a uid value, not a string, so that `resource.owner == principal`
    // can be true for alice.
    list.push_back({{"Doc", "d1"}, {{"owner", ref("User", "alice")}}, {{"Folder", "f"}}});
    return Entities(std::move(list));
}

const Request kRead{{"User", "alice"}, {"Action", "read"}, {"Doc", "d1"}, {}};

TEST(PolicyEvaluator, Decisions) {
    struct Case {
        const char* policies;
        Decision want;
        // Independent of the decision: one rule may fail with an error while another still allows
        // the request.
        bool errors;
    };
    // No policies at all means Deny without an error. Reading an absent attribute is an error, as
    // is a condition that is not a boolean, such as `principal.age`, which is 30. Operands are
    // taken from left to right: `true || principal.missing` stops at true and records nothing,
    // whereas `Group::"nobody".x == 1 || true` meets the unknown entity first and fails before it
    // gets to true.
    const Case cases[] = {
        {"", Decision::Deny, false},
        {R"(permit(principal, action, resource);)", Decision::Allow, false},
        {R"(permit(principal == User::"alice", action == Action::"read", resource in Folder::"f");)",
         Decision::Allow, false},
        {R"(permit(principal == User::"bob", action, resource);)", Decision::Deny, false},
        // Group membership is transitive.
        {R"(permit(principal in Group::"all", action in [Action::"write", Action::"read"], resource);)",
         Decision::Allow, false},
        // A forbid wins over any permit.
        {R"(permit(principal, action, resource);
            forbid(principal, action, resource) when { principal.age == 30 };)",
         Decision::Deny, false},
        {R"(permit(principal, action, resource) unless { principal.tags.contains("a") };)",
         Decision::Deny, false},
        {R"(permit(principal, action, resource) when {
              resource.owner == principal && principal.tags.containsAll(["a"]) &&
              !principal.tags.containsAny(["z"]) && principal has age && !(principal has name)
            };)",
         Decision::Allow, false},
        // An error makes only its own rule not apply.
        {R"(permit(principal, action, resource) when { principal.name == "x" };)", Decision::Deny,
         true},
        {R"(permit(principal, action, resource) when { principal.name == "x" };
            permit(principal, action, resource) when { resource in principal };)",
         Decision::Deny, true},
        {R"(permit(principal, action, resource) when { principal.missing == 1 };
            permit(principal, action, resource) when { principal in Group::"staff" };)",
         Decision::Allow, true},
        {R"(permit(principal, action, resource) when { principal.age };)", Decision::Deny, true},
        {R"(permit(principal, action, resource) when { Group::"nobody".x == 1 || true };)",
         Decision::Deny, true},
        // `||` and `&&` look no further than they must.
        {R"(permit(principal, action, resource) when { true || principal.missing };)",
         Decision::Allow, false},
    };
    const Entities ents = family();
    for (const auto& c : cases) {
        auto set = PolicySet::parse(c.policies);
        // Stops the test on a parse failure, since the next step dereferences the set.
        ASSERT_TRUE(set.has_value()) << c.policies << ": " << set.error().message();
        const Response r = set->is_authorized(kRead, ents);
        EXPECT_EQ(r.decision, c.want) << c.policies;
        EXPECT_EQ(!r.errors.empty(), c.errors) << c.policies;
    }
}

TEST(PolicyEvaluator, RejectsMalformedText) {
    for (const char* bad : {
             "permit(principal, action, resource)",
             "allow(principal, action, resource);",
             "permit(principal, resource, action);",
             R"(permit(principal == User, action, resource);)",
             R"(permit(principal, action, resource) when { "unterminated };)",
             R"(permit(principal, action, resource) when { principal.age == };)",
             R"(permit(principal, action, resource) when { 99999999999999999999 == 1 };)",
             R"(permit(principal, action, resource) when { "\q" == "" };)",
         }) {
        // Only the refusal is pinned, not its message, so the parser's wording may change freely.
        // The long number in the list fails because it does not fit 64 bits.
        EXPECT_FALSE(PolicySet::parse(bad).has_value()) << bad;
    }
}

TEST(PolicyEvaluator, UidsRenderAndReadBack) {
    std::vector<std::string> ids = {"", "plain", "with \"quotes\"", "back\\slash", "\\\"", "üñí"};
    // Every byte, alone and between others, so each escape is read back.
    for (int b = 0; b < 256; ++b) {
        // Values from 128 up are not valid UTF-8 on their own, so rendering and parsing have to
        // work on raw bytes.
        const char c = static_cast<char>(b);
        ids.push_back(std::string(1, c));
        ids.push_back(std::string("a") + c + "\"" + c);
    }
    const Entities none({});
    for (const std::string& id : ids) {
        // The type name has two parts, so the path separator has to survive the trip as well.
        const Uid u{"Config::API", id};
        const std::string text = "permit(principal, action, resource == " + render(u) + ");";
        auto set = PolicySet::parse(text);
        ASSERT_TRUE(set.has_value()) << text << ": " << set.error().message();
        // Parsing alone would not show that the id is right. The rule allows only this exact
        // resource, so an id altered on the way would give Deny. No stored entities are needed, as
        // the rule only compares uids.
        EXPECT_EQ(set->is_authorized({{"A", "a"}, {"Action", "x"}, u, {}}, none).decision,
                  Decision::Allow)
            << text;
    }
}

TEST(PolicyEvaluator, LaterEntityOfAUidWins) {
    std::vector<Entity> list;
    list.push_back({{"User", "u"}, {{"n", Value{int64_t{1}}}}, {}});
    list.push_back({{"User", "u"}, {{"n", Value{int64_t{2}}}}, {{"Group", "g"}}});
    const Entities ents(std::move(list));
    // The parent comes from the second entry, so the later entity supplies the parents as well as
    // the attributes. Group g has no entry of its own, and membership still holds.
    EXPECT_TRUE(ents.in({"User", "u"}, {"Group", "g"}));
    EXPECT_EQ(ents.get({"User", "u"})->attrs.at("n"), Value{int64_t{2}});
    // Membership runs from child to parent only.
    EXPECT_FALSE(ents.in({"Group", "g"}, {"User", "u"}));
}

}  // namespace
}  // namespace engine::iam::cedar
