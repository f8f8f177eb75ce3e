// Opening a store: what it costs before anything is read or written.

#include <malloc.h>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// What the heap holds now, small blocks and mapped ones, over every arena.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A restart pays for the open whatever the store holds: an empty store must open without
// building large tables of its own (the commit validation locks among them).
TEST(StoreOpen, AnEmptyStoreOpensWithoutLargeTables) {
    BlockingPool::init_global();
    TempDir dir;
    const size_t before = heap_in_use();
    auto store = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_TRUE(store) << store.error().message();
    const size_t grown = heap_in_use() - before;
    EXPECT_LT(grown, size_t{16} << 20) << grown << " bytes";
}

}  // namespace
}  // namespace kvs_test
