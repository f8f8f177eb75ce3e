// Engine kinds by scheme and the local storage endpoint's path.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "client/endpoint.hpp"

namespace {

using client::Endpoint;
using client::EngineKind;

// The scheme must match whole and in case, so "RocksDB" and "nimbralkv+" are unsupported. Just an
// unsupported kind keeps the scheme's text.
TEST(EndpointTest, EngineKindBySchemeIsExact) {
    const std::vector<std::tuple<std::string, EngineKind, std::string>> cases = {
        {"rocksdb", EngineKind::RocksDb, ""},
        {"RocksDB", EngineKind::Unsupported, "RocksDB"},
        {"nimbralkv+versioned", EngineKind::NimbralKvVersioned, ""},
        {"nimbralkv+", EngineKind::Unsupported, "nimbralkv+"},
        {"wss", EngineKind::Wss, ""},
        {"tikv", EngineKind::TiKv, ""},
        {"", EngineKind::Unsupported, ""},
    };
    for (const auto& [scheme, kind, kept] : cases) {
        const auto e = Endpoint::engine(scheme);
        EXPECT_EQ(e.kind, kind) << scheme;
        EXPECT_EQ(e.scheme, kept) << scheme;
    }
    EXPECT_TRUE(Endpoint::engine("https").is_network());
    EXPECT_FALSE(Endpoint::engine("rocksdb").is_network());
}

// In "./a/../b" the ".." cancels "a" and leaves "b". With nothing left to cancel, ".." stays in a
// relative path but vanishes at the root.
TEST(EndpointTest, LocalPathIsCleanedByText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qvr_storage", "rocksdb://qvr_storage"},
        {"./a/../b", "rocksdb://b"},
        {"", "rocksdb://."},
        {"a/./b//c/", "rocksdb://a/b/c"},
        {"../../x", "rocksdb://../../x"},
        {"/../x", "rocksdb:///x"},
        {"a/b/../../..", "rocksdb://.."},
        {"/", "rocksdb:///"},
    };
    for (const auto& [in, out] : cases) {
        const auto e = Endpoint::rocksdb(in);
        EXPECT_EQ(e.path, out) << in;
        // The url stays the bare scheme for every path.
        EXPECT_EQ(e.url, "rocksdb://");
    }
}

TEST(EndpointTest, HomeIsExpandedOrDot) {
    const char* saved = getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Endpoint::rocksdb("~/x").path, "rocksdb:///home/u/x");
    // A tilde is expanded only at the start.
    EXPECT_EQ(Endpoint::rocksdb("a~/x").path, "rocksdb://a~/x");
    unsetenv("HOME");
    // Without HOME the tilde becomes ".", which the cleaning then drops.
    EXPECT_EQ(Endpoint::rocksdb("~/x").path, "rocksdb://x");
    // A HOME that was unset at the start stays unset.
    if (saved) setenv("HOME", keep.c_str(), 1);
}

}  // namespace
