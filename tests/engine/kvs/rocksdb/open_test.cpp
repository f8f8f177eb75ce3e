// Opening a store: what it costs before anything is read or written.

#include <errno.h>
#include <malloc.h>

#include <atomic>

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

namespace kvs_test {
namespace {

// Fails the first open of the store's CURRENT file with EIO, once.
class CurrentOpenFailsOnce final : public FileFaults {
  public:
    int fail(FileCall call, std::string_view path) override {
        if (call != FileCall::Open || !path.ends_with("/CURRENT") || failed_) return 0;
        failed_ = true;
        return EIO;
    }

  private:
    std::atomic<bool> failed_{false};
};

// A read that fails once at the open is refused as the disk's error, never as an option the
// file system cannot honour.
TEST(StoreOpen, AFailedFirstReadOfCurrentIsRefusedAsTheIOErrorItIs) {
    BlockingPool::init_global();
    TempDir dir;
    ASSERT_TRUE(RocksdbDatastore::open(dir.path(), settings()).has_value());
    auto store =
        RocksdbDatastore::open(dir.path(), settings(), std::make_shared<CurrentOpenFailsOnce>());
    ASSERT_FALSE(store.has_value());
    const std::string text = store.error().message();
    EXPECT_NE(text.find("IO error"), std::string::npos) << text;
    EXPECT_NE(text.find("CURRENT"), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid argument"), std::string::npos) << text;
    // The disk answers again: the next start opens the store.
    EXPECT_TRUE(RocksdbDatastore::open(dir.path(), settings()).has_value());
}

}  // namespace
}  // namespace kvs_test
