// Engine versions: parsing, the supported range and minimum build, and the version reply.

#include <gtest/gtest.h>

#include "client/version.hpp"

namespace version_test {

using client::SemVer;
using K = client::api::ErrorKind;
using engine::sql::Value;

TEST(VersionTest, ParsesSemanticVersions) {
    const std::vector<std::pair<std::string, std::string>> valid = {
        {"2.6.0", "2.6.0"},
        {"2.6.0-beta.1", "2.6.0-beta.1"},
        {"1.9.9+20230701.55918b7c", "1.9.9+20230701.55918b7c"},
        {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
    };
    for (const auto& [text, shown] : valid) {
        auto v = SemVer::parse(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(v->to_string(), shown);
    }
    for (const std::string text : {"2", "2.6", "2.6.0.1", "02.6.0", "2.6.x", "2.6.0-", "2.6.0+",
                                   "2.6.0-01", "2.6.0-a..b", ""}) {
        EXPECT_FALSE(SemVer::parse(text).has_value()) << text;
    }
}

TEST(VersionTest, BuildMetadataOrder) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"1.a", "20230701.55918b7c", -1},
        {"a", "20230701.55918b7c", 1},
        {"20230701.55918b7c", "20230701.55918b7c", 0},
        {"20230701", "20230701.55918b7c", -1},
        {"20230702.0", "20230701.55918b7c", 1},
        {"20230701.5", "20230701.55918b7c", -1},
        {"99999999999999999999999", "100", 1},
        {"007", "7", 0},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(client::compare_build_metadata(a, b), order) << a << " vs " << b;
    }
}

TEST(VersionTest, SupportedVersionsAndBuilds) {
    struct Case {
        std::string reported;
        std::optional<K> error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"2.6.0", std::nullopt, ""},
        {"1.2.0", std::nullopt, ""},
        {"2.6.0-beta.1", std::nullopt, ""},
        {"1.9.9+a", std::nullopt, ""},
        {"3.0.0", K::VersionMismatch,
         "server version `3.0.0` does not match the range supported by the client `>=1.2.0, "
         "<3.0.0`"},
        {"1.1.9-rc.1", K::VersionMismatch,
         "server version `1.1.9` does not match the range supported by the client `>=1.2.0, "
         "<3.0.0`"},
        {"1.9.9+1.a", K::BuildMetadataMismatch,
         "server build `1.a` is older than the minimum supported build `20230701.55918b7c`"},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.reported);
        ASSERT_TRUE(v.has_value()) << c.reported;
        auto r = client::check_supported(*v);
        EXPECT_EQ(r.has_value(), !c.error.has_value()) << c.reported;
        if (r || !c.error) continue;
        EXPECT_TRUE(r.error().is_api(*c.error)) << c.reported;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(VersionTest, EngineVersionReply) {
    auto v = client::parse_engine_version(Value("nimbraldb-nimbraldb-2.6.0"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->to_string(), "2.6.0");

    const std::vector<std::pair<Value, std::string>> refused = {
        {Value(2), "Invalid semantic version: \"2\""},
        {Value("nimbraldb-x"), "Invalid semantic version: \"nimbraldb-x\""},
    };
    for (const auto& [reply, message] : refused) {
        auto r = client::parse_engine_version(reply);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is_api(K::InvalidSemanticVersion));
        EXPECT_EQ(r.error().message(), message);
    }
}

}  // namespace version_test
