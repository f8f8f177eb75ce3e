// Transactions that keep what they read in the block cache, and those that do not: counted by
// the blocks RocksDB reads from the table files on the reading thread.

#include <rocksdb/perf_context.h>
#include <rocksdb/perf_level.h>

#include <string>

#include "engine/exe/stack.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

class CacheFill : public StoreTest {
  protected:
    // The data blocks a scan of the whole store, in a transaction of its own, found in the block
    // cache, and the keys it gave. On an engine thread, where the scan runs on the calling
    // thread rather than the storage pool's, and so is counted in this thread's figures.
    std::pair<uint64_t, size_t> scan_all(bool fill_cache) {
        return exe::run_on_big_stack([&] { return scan_here(fill_cache); });
    }
    std::pair<uint64_t, size_t> scan_here(bool fill_cache) {
        ::rocksdb::SetPerfLevel(::rocksdb::PerfLevel::kEnableCount);
        ::rocksdb::get_perf_context()->Reset();
        auto tx = ds().transaction(false, false, fill_cache);
        auto rows = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
        EXPECT_TRUE(rows.has_value()) << describe(rows);
        EXPECT_OK(tx.cancel());
        const uint64_t hits = ::rocksdb::get_perf_context()->block_cache_hit_count;
        ::rocksdb::SetPerfLevel(::rocksdb::PerfLevel::kDisable);
        return {hits, rows.has_value() ? rows->size() : 0};
    }
};

// The store's blocks are in its table files and none in the cache of a store opened afresh: a
// scan that does not fill the cache leaves it as cold as it found it, and one that fills it
// leaves every block there for the next.
TEST_F(CacheFill, AScanThatDoesNotFillTheCacheLeavesItAsItFoundIt) {
    constexpr size_t kKeys = 20'000;
    // Values of random letters, which the table compression leaves about their size: about
    // 2 MB in blocks of 64 KiB.
    std::vector<KeyVal> kvs;
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < kKeys; ++i) {
        std::string value(100, ' ');
        for (char& c : value) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            c = static_cast<char>('a' + state % 26);
        }
        kvs.emplace_back("k" + std::to_string(100'000 + i), std::move(value));
    }
    load(kvs);
    ASSERT_OK(ds().shutdown());
    open();

    constexpr uint64_t kBlocks = 20;
    const auto [cold, keys] = scan_all(false);
    EXPECT_EQ(keys, kKeys);
    EXPECT_LT(cold, kBlocks);
    EXPECT_LT(scan_all(false).first, kBlocks) << "a scan that does not fill the cache filled it";
    EXPECT_LT(scan_all(true).first, kBlocks);
    EXPECT_GE(scan_all(true).first, kBlocks) << "a scan that fills the cache did not";
    // Blocks in the cache are read from there all the same.
    EXPECT_GE(scan_all(false).first, kBlocks);
}

}  // namespace
}  // namespace kvs_test
