// Choosing and opening the storage an endpoint text names.

#include "engine/ds/endpoint.hpp"
#include "ds_test_util.hpp"

namespace ds_test {
namespace {

using engine::ds::open_store;
using engine::ds::storage_path;

TEST(Endpoint, StoragePath) {
    const std::pair<const char*, const char*> opened[] = {
        {"rocksdb://qvr_storage", "qvr_storage"},
        {"rocksdb:data", "data"},
        {"rocksdb://data", "data"},
        {"rocksdb://rocksdb://data", "data"},
        {"rocksdb:rocksdb:data", "data"},
        {"rocksdb:///abs/dir", "/abs/dir"},
        {"file://x", "x"},
        {"file:x", "x"},
    };
    for (const auto& [endpoint, path] : opened) {
        auto r = storage_path(endpoint);
        ASSERT_TRUE(r.has_value()) << endpoint << ": " << describe(r);
        EXPECT_EQ(r.value(), path) << endpoint;
    }

    const std::string unload = "Unable to load the specified datastore";
    auto disabled = [](std::string name) {
        return "Cannot connect to the `" + name +
               "` storage engine as it is not enabled in this build of NimbralDB";
    };
    // Two kinds of refusal: a recognised engine is named as not enabled, anything else gets the
    // general text. "memory" counts only as the whole word, schemes are case-sensitive, and a bare
    // path without a scheme is refused. The name reported is the engine's, not always the
    // scheme's: "fdb:x" gives "foundationdb", and the "+versioned" suffix is left out.
    const std::pair<const char*, std::string> refused[] = {
        {"memory", disabled("memory")},
        {"memory2", unload},
        {"mem://", unload},
        {"", unload},
        {"ROCKSDB://x", unload},
        {"/some/dir", unload},
        {"nimbralkv://x", disabled("nimbralkv")},
        {"nimbralkv+versioned://x", disabled("nimbralkv")},
        {"nimbralcs:x", disabled("nimbralcs")},
        {"indxdb:x", disabled("indxdb")},
        {"tikv:x", disabled("tikv")},
        {"fdb:x", disabled("foundationdb")},
    };
    for (const auto& [endpoint, why] : refused) {
        auto r = storage_path(endpoint);
        // Stops the test on an unexpected success, since the checks below read the error.
        ASSERT_FALSE(r.has_value()) << endpoint;
        EXPECT_TRUE(r.error().is(engine::ErrorKind::Ds));
        EXPECT_EQ(r.error().message(), "There was a problem with the underlying datastore: " + why);
    }
}

TEST(Endpoint, OpensTheStoreInTheNamedDirectory) {
    TempDir dir;
    auto where = std::filesystem::path(dir.path()) / "store";
    auto store = open_store("rocksdb://" + where.string());
    ASSERT_TRUE(store.has_value()) << describe(store);
    ASSERT_NE(BlockingPool::global(), nullptr);  // range reads need the pool
    {
        // The block ends the transaction's lifetime before the directory is inspected.
        auto tx = store.value()->transaction(true, false);
        ASSERT_OK(tx.set("k", "v"));
        ASSERT_OK(tx.commit());
    }
    // RocksDB keeps a CURRENT file in its database directory, so finding it here shows the store
    // was created at the path given.
    EXPECT_TRUE(std::filesystem::exists(where / "CURRENT"));
    EXPECT_FALSE(open_store("memory").has_value());
}

}  // namespace
}  // namespace ds_test
