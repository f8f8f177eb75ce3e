#pragma once
// A store read back whole as a map, and a wait for its background work to settle: what the kill
// and power-cut sweeps compare a reopened store against.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "engine/kvs/rocksdb/manifest.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {

using Model = std::map<std::string, std::string>;

inline Model read_model(RocksdbDatastore& ds) {
    auto tx = ds.transaction(false, false);
    auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
    EXPECT_TRUE(all.has_value()) << describe(all);
    Model out;
    if (all)
        for (auto& [k, v] : *all) out.emplace(std::move(k), std::move(v));
    return out;
}

// Waits, at most `polls` times `every`, until the tables on the disk are those the MANIFEST lists
// and stay so for three looks: the flushes and compactions the writes set going are done.
inline void wait_for_background_work(const std::string& dir, int polls,
                                     std::chrono::milliseconds every) {
    std::set<uint64_t> last;
    int same = 0;
    for (int i = 0; i < polls && same < 3; ++i) {
        std::this_thread::sleep_for(every);
        std::set<uint64_t> on_disk;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".sst") on_disk.insert(std::stoull(e.path().stem()));
        const bool settled = on_disk == read_manifest_tables(*store_env(nullptr), dir).listed;
        same = settled && on_disk == last ? same + 1 : 0;
        last = std::move(on_disk);
    }
}

}  // namespace kvs_test
