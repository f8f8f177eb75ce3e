/*
 * Checks that an identity survives writing and reading back, and that malformed nodes are refused
 * with exact messages. Seeded generators build an Auth from a resource kind, a level and a list of
 * roles; write_auth turns it into a node, read_auth reads that node, and a second write must give
 * the same node. Hand-built nodes then go through read_auth and read_level, and their error text
 * is compared in full.
 */
#include "engine/sql/value/structured_auth.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_auth_test {

using namespace structured_test;

Level generated_level(std::mt19937_64& rng) {
    // The last text ends in a NUL byte and needs its explicit length of 2; built from the literal
    // alone, the string would stop after the a.
    static const std::vector<std::string> texts = {"", "ns", "db", "é", std::string("a\0", 2)};
    const auto t = [&] { return texts[rng() % texts.size()]; };
    switch (rng() % 5) {
        case 0:
            return Level{Level::No{}};
        case 1:
            return Level{Level::Root{}};
        case 2:
            return Level{Level::Namespace{t()}};
        case 3:
            return Level{Level::Database{t(), t()}};
        default:
            return Level{Level::Record{t(), t(), t()}};
    }
}

Auth generated_auth(std::mt19937_64& rng) {
    Auth a;
    a.actor.res.id = rng() % 2 ? "user" : "";
    const size_t kind = rng() % std::variant_size_v<ResourceKind::Variant>;
    // Index 15 gets a Config with a drawn payload; the other indexes take a default-constructed
    // alternative.
    if (kind == 15) {
        a.actor.res.kind.v =
            ResourceKind::Config{rng() % 2 ? ConfigKind::Api : ConfigKind::GraphQL};
    } else {
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((I == kind ? (a.actor.res.kind.v.emplace<I>(), 0) : 0), ...);
        }
        (std::make_index_sequence<std::variant_size_v<ResourceKind::Variant>>());
    }
    a.actor.res.level = generated_level(rng);
    // The count is drawn once, in the initializer, giving zero to three roles that may repeat.
    for (size_t i = rng() % 4; i > 0; --i) a.actor.roles.push_back(static_cast<Role>(rng() % 3));
    return a;
}

TEST(AuthReading, GeneratedIdentitiesRoundTrip) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200; ++i) {
        const SD written = write_auth(generated_auth(rng));
        Result<Auth> back = read_auth(written);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(write_auth(*back), written);
    }
}

TEST(AuthReading, Refusals) {
    const std::string p = "Serialization error: ";
    // A valid resource, listed by position as id, kind and level, so that the cases using it fail
    // over the field under test.
    const SD res = seq({str("id"), str("Any"), str("Root")});
    struct Case {
        SD node;
        std::string error;
    };
    const Case cases[] = {
        {map({}), p + "missing field `actor`"},
        {map({{str("actor"), map({{str("roles"), seq({})}})}}), p + "missing field `res`"},
        {map({{str("actor"), map({{str("res"), res}})}}), p + "missing field `roles`"},
        {map({{str("actor"), str("x")}}),
         p + "failed to deserialize; expected an object-like struct named Actor, found string "
             "\"x\""},
        {map({{str("actor"),
               map({{str("res"), seq({str("id"), str("Any")})}, {str("roles"), seq({})}})}}),
         p + "invalid length 2, expected tuple struct Resource with 3 elements"},
        {map({{str("actor"), map({{str("res"), res}, {str("roles"), seq({str("Admin")})}})}}),
         p + "unknown variant `Admin`, expected one of `Viewer`, `Editor`, `Owner`"},
        {map({{str("actor"), map({{str("res"), seq({str("id"), str("Config"), str("Root")})},
                                  {str("roles"), seq({})}})}}),
         p + "failed to deserialize; expected a newtype enum variant of ResourceKind, found unit "
             "value"},
        {seq({}), p + "failed to deserialize; expected an object-like struct named Auth, found "
                      "sequence"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(read_auth(c.node)), c.error);

    // A bare string names a variant without payload, so Database alone is reported as a unit
    // value; a one-entry map supplies the payload, which Root in turn refuses.
    const Case levels[] = {
        {str("Database"),
         p + "failed to deserialize; expected a newtype enum variant of Level, found unit value"},
        {map({{str("Database"), seq({str("ns")})}}),
         p + "invalid length 1, expected tuple variant Level::Database with 2 elements"},
        {map({{str("Database"), str("ns")}}),
         p + "failed to deserialize; expected a tuple enum variant of Level, found string \"ns\""},
        {map({{str("Namespace"), SD::wrapper("W", str("ns"))}}),
         p + "failed to deserialize; expected a string, found newtype struct"},
        {map({{str("Root"), SD{SD::Unit{}}}}),
         p + "failed to deserialize; expected a unit enum variant of Level, found unit value"},
    };
    for (const Case& c : levels) EXPECT_EQ(failure(read_level(c.node)), c.error);
    // Elements past the third are ignored: x is dropped and id still comes from c.
    Result<Level> rec =
        read_level(map({{str("Record"), seq({str("a"), str("b"), str("c"), str("x")})}}));
    ASSERT_TRUE(rec) << rec.error().message();
    EXPECT_EQ(std::get<Level::Record>(rec->v).id, "c");
}

}  // namespace structured_auth_test
}  // namespace engine::sql::structured
