// Damaged store files: a read or the open answers an error that names the damage, never fewer
// records in silence; a log cut short at its last record, as a crash leaves it, still opens, and
// so does one damaged in a part no sync covered, with the records before the damage.

#include <rocksdb/file_system.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "damaged_stores.hpp"
#include "engine/exe/crc32c.hpp"
#include "engine/kvs/rocksdb/error.hpp"
#include "engine/kvs/rocksdb/manifest.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "kvs_test_util.hpp"
#include "tests/drawn_seed.hpp"

namespace kvs_test {
namespace {

// The largest file of the store whose name ends in `ext`.
std::string largest(const std::string& dir, std::string_view ext) {
    std::string best;
    uintmax_t size = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ext && e.file_size() > size) {
            size = e.file_size();
            best = e.path();
        }
    return best;
}

// Flips one byte in every 97 between the fractions `from` and `to` of the file.
void flip(const std::string& file, double from, double to) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto n = static_cast<double>(f.tellg());
    for (auto at = static_cast<std::streamoff>(n * from); at < static_cast<std::streamoff>(n * to);
         at += 97) {
        f.seekg(at);
        char c = 0;
        f.get(c);
        f.seekp(at);
        f.put(static_cast<char>(c ^ 0x5a));
    }
}

constexpr int kRecords = 20000;
std::string key_of(int i) {
    return "k" + std::to_string(100000 + i);
}

// Writes the records in batches; with `flush`, the store's shutdown makes table files of them.
void write_records(const std::string& dir, bool flush, const Env& env = {}) {
    auto ds = RocksdbDatastore::open(dir, settings(env)).value();
    for (int b = 0; b < kRecords; b += 1000) {
        auto tx = ds.transaction(true, false);
        for (int i = b; i < b + 1000; ++i)
            ASSERT_OK(
                tx.set(key_of(i), std::string(100 + i % 300, static_cast<char>('a' + i % 26))));
        ASSERT_OK(tx.commit());
    }
    if (flush) ASSERT_OK(ds.shutdown());
}

// Every record there, or an error naming corruption.
template <typename T>
void whole_or_corrupt(const Result<T>& r, size_t size, size_t expected) {
    if (r.has_value()) {
        EXPECT_EQ(size, expected);
        return;
    }
    EXPECT_NE(r.error().message().find("Corruption"), std::string::npos) << r.error().message();
    // With what to do about it, which is no restart.
    EXPECT_NE(r.error().message().find(kDamagedRemedy), std::string::npos) << r.error().message();
}

TEST(DamagedStore, ATableFileWithFlippedBytesIsNeverReadShort) {
    BlockingPool::init_global();
    const uint64_t seed = qvr_test::drawn_seed("QVR_DAMAGED_STORE_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_DAMAGED_STORE_SEED", seed));
    std::mt19937_64 rng(seed);
    TempDir dir;
    write_records(dir.path(), true);
    // Somewhere in the middle of the largest table, where its data blocks are.
    const double from = 0.45 + static_cast<double>(rng() % 30) / 100;
    flip(largest(dir.path(), ".sst"), from, from + 0.01);

    auto ds = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_TRUE(ds.has_value()) << describe(ds);
    auto tx = ds->transaction(false, false);
    const KeyRange all{"", std::nullopt};
    auto forward = tx.scan(all, UINT32_MAX);
    whole_or_corrupt(forward, forward ? forward->size() : 0, kRecords);
    auto backward = tx.keysr(all, UINT32_MAX);
    whole_or_corrupt(backward, backward ? backward->size() : 0, kRecords);
    size_t found = 0;
    bool failed = false;
    for (int i = 0; i < kRecords && !failed; i += 7) {
        auto v = tx.get(key_of(i));
        whole_or_corrupt(v, 1, 1);
        failed = !v.has_value();
        if (v && *v)
            ++found;
        else if (v)
            ADD_FAILURE() << key_of(i) << " read as missing";
    }
    // The damage is found by at least one of them.
    EXPECT_FALSE(forward.has_value() && backward.has_value() && !failed);
}

// The files that say how the store's logs were written, deleted: the store as one made before it
// kept them.
void forget_how_logs_were_written(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (const std::string name = e.path().filename(); name.find("SYNCED-") != std::string::npos)
            std::filesystem::remove(e.path());
}

// Damage in the log before its last record: written with NIMBRAL_SYNC_DATA=true, every record
// before the last was synced before the next was written, and the open refuses; written under the
// defaults none was synced, the damage is what a power cut can leave, and the store opens with the
// batches before it, as a cut there would (it was refused for good). Whatever the setting of the
// start: the log is judged by how it was written (a store written under the defaults was refused
// by a start with NIMBRAL_SYNC_DATA=true, one written with it served short by a start under the
// defaults). A store made before it kept how its logs were written opens as one written under the
// defaults.
TEST(DamagedStore, TheWriteAheadLogDamagedBeforeItsEndRefusesTheOpenWhereASyncCoveredIt) {
    BlockingPool::init_global();
    struct Case {
        const char* name;
        double from, to;
        bool written_synced, started_synced;
        bool older_store = false;
    };
    for (const Case c :
         {Case{"in the middle, synced", 0.5, 0.5001, true, true},
          Case{"near its start, synced", 0.1, 0.1001, true, true},
          Case{"in the middle, unsynced", 0.5, 0.5001, false, false},
          Case{"near its start, unsynced", 0.1, 0.1001, false, false},
          Case{"synced, started under the defaults", 0.5, 0.5001, true, false},
          Case{"unsynced, started with sync on", 0.5, 0.5001, false, true},
          Case{"unsynced near its start, started with sync on", 0.1, 0.1001, false, true},
          Case{"synced by an older store, started with sync on", 0.5, 0.5001, true, true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Env synced{{"NIMBRAL_SYNC_DATA", "true"}};
        write_records(dir.path(), false, c.written_synced ? synced : Env{});
        if (c.older_store) forget_how_logs_were_written(dir.path());
        flip(largest(dir.path(), ".log"), c.from, c.to);
        auto ds = RocksdbDatastore::open(dir.path(), settings(c.started_synced ? synced : Env{}));
        if (c.written_synced && !c.older_store) {
            ASSERT_FALSE(ds.has_value()) << "opened with records missing";
            const std::string text = ds.error().message();
            EXPECT_NE(text.find("Corruption"), std::string::npos) << text;
            EXPECT_NE(text.find("restore"), std::string::npos) << text;
            continue;
        }
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto tx = ds->transaction(false, false);
        auto keys = tx.keys(KeyRange{"", std::nullopt}, UINT32_MAX);
        ASSERT_TRUE(keys.has_value()) << describe(keys);
        // The whole batches before the damage, and none after it.
        ASSERT_EQ(keys->size() % 1000, 0u);
        EXPECT_LT(keys->size(), size_t{kRecords});
        for (size_t i = 0; i < keys->size(); ++i)
            ASSERT_EQ((*keys)[i], key_of(static_cast<int>(i)));
    }
}

// The offset of a whole record (its first or only fragment) that begins a block of the log `bytes`
// past its first, with a whole record of its own in the block before: where RocksDB, reading zeros
// in that block, goes on. The offsets of that block's record and of the one before; none if no
// block begins so.
std::optional<std::pair<size_t, size_t>> record_after_a_block(const std::string& bytes) {
    constexpr size_t kBlock = 32768;
    const auto whole = [&bytes](size_t at, bool first) {
        if (at + 7 > bytes.size()) return size_t{0};
        const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const size_t length = h[4] | (size_t{h[5]} << 8);
        if (at % kBlock + 7 + length > kBlock || at + 7 + length > bytes.size()) return size_t{0};
        if (first && h[6] != 1 && h[6] != 2) return size_t{0};
        const uint32_t sum =
            h[0] | (uint32_t{h[1]} << 8) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 24);
        if (exe::mask_crc32c(exe::crc32c({h + 6, length + 1})) != sum) return size_t{0};
        return 7 + length;
    };
    for (size_t block = kBlock; block < bytes.size(); block += kBlock) {
        if (whole(block, true) == 0) continue;
        // The records of the block before, read in turn: the second to begin there.
        std::optional<size_t> before;
        int begun = 0;
        for (size_t at = block - kBlock, n = 0; at + 7 <= block && (n = whole(at, false)) != 0;
             at += n)
            if (bytes[at + 6] == 1 && ++begun == 2) before = at;
        if (before) return std::make_pair(block, *before);
    }
    return std::nullopt;
}

// Every key the store at `dir` serves, started with `env`, or its refusal.
Result<std::vector<Key>> served_keys(const std::string& dir, const Env& env) {
    auto ds = RocksdbDatastore::open(dir, settings(env));
    if (!ds) return ds.error();
    return ds->transaction(false, false).keys(KeyRange{"", std::nullopt}, UINT32_MAX);
}

// Pages of a log reach the disk in no order: a power cut can keep a block of it where the end of
// the block before read as zeros. RocksDB reads a zero header as the rest of a block left empty
// and goes on at the next: the writes there do not follow the last one replayed, and the replay
// must stop before them (they were served without the ones the zeros held). Written under the
// defaults nothing there was promised, and the store opens with the transactions before the
// zeros, also when the next start has NIMBRAL_SYNC_DATA=true, as a user turns it on after a power
// cut (that start refused it, taking its own setting for the log's); written with
// NIMBRAL_SYNC_DATA=true the record after them was written after they were synced, and the store
// is refused by a start of either setting.
TEST(DamagedStore, ALogWhoseRecordsBeforeABlockReadAsZerosOpensWithTheRecordsBeforeThem) {
    BlockingPool::init_global();
    for (const bool written_synced : {false, true}) {
        SCOPED_TRACE(written_synced ? "written with NIMBRAL_SYNC_DATA=true"
                                    : "written under the defaults");
        TempDir dir;
        const Env synced{{"NIMBRAL_SYNC_DATA", "true"}};
        // Each a record of its own, as NIMBRAL_SYNC_DATA=true writes them too.
        constexpr int txns = 20000;
        const auto log_bytes = [&dir] {
            std::ifstream in(largest(dir.path(), ".log"), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        };
        {
            auto ds = RocksdbDatastore::open(dir.path(), settings(written_synced ? synced : Env{}))
                          .value();
            for (int i = 0; i < txns; ++i) {
                auto tx = ds.transaction(true, false);
                ASSERT_OK(tx.set(key_of(i), std::string(40 + i * 37 % 200, 'v')));
                ASSERT_OK(tx.commit());
                // A sync each: synced ones only until a block of the log begins with a record.
                if (written_synced && i % 500 == 499 && record_after_a_block(log_bytes())) break;
            }
        }
        const std::string log = largest(dir.path(), ".log");
        std::string bytes = log_bytes();
        const auto found = record_after_a_block(bytes);
        ASSERT_TRUE(found.has_value()) << "no block of the log begins with a record";
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(found->second),
                  bytes.begin() + static_cast<ptrdiff_t>(found->first), '\0');
        std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;
        // A copy for each setting of the start: the first start writes the replay into a table.
        TempDir copy;
        std::filesystem::copy(dir.path(), copy.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        const auto under_defaults = served_keys(dir.path(), {});
        const auto with_sync = served_keys(copy.path(), synced);
        if (written_synced) {
            for (const auto* refused : {&under_defaults, &with_sync}) {
                ASSERT_FALSE(refused->has_value()) << "opened with records missing";
                EXPECT_NE(refused->error().message().find("Corruption"), std::string::npos)
                    << refused->error().message();
            }
            continue;
        }
        ASSERT_TRUE(under_defaults.has_value()) << describe(under_defaults);
        EXPECT_GT(under_defaults->size(), 0u);
        EXPECT_LT(under_defaults->size(), size_t{txns});
        for (size_t i = 0; i < under_defaults->size(); ++i)
            ASSERT_EQ((*under_defaults)[i], key_of(static_cast<int>(i)))
                << "no prefix of the transactions";
        ASSERT_TRUE(with_sync.has_value())
            << "a start with sync on refused what the defaults serve: " << describe(with_sync);
        EXPECT_TRUE(*with_sync == *under_defaults) << "served otherwise than under the defaults";
    }
}

// The setting can change between starts, and each start writes logs of its own: a log is judged
// by the setting of the start that wrote it, through any course of starts, whatever the setting of
// the start that finds the damage. Each start of the course writes batches of its own, and the
// newest log, the last start's, is damaged before its end: refused where that start synced its
// writes; else the batches of the starts before and the whole batches of the last one before the
// damage.
TEST(DamagedStore, ALogIsJudgedByTheSettingOfTheStartThatWroteIt) {
    BlockingPool::init_global();
    const Env synced{{"NIMBRAL_SYNC_DATA", "true"}};
    constexpr int kBatches = 20;
    constexpr int kBatch = 500;
    for (const std::vector<bool>& course : std::vector<std::vector<bool>>{
             {true, false}, {false, true}, {true, false, true}, {false, true, false, true}}) {
        std::string name;
        for (bool on : course) name += on ? "synced " : "unsynced ";
        SCOPED_TRACE(name);
        TempDir dir;
        for (size_t start = 0; start < course.size(); ++start) {
            auto ds = RocksdbDatastore::open(dir.path(), settings(course[start] ? synced : Env{}));
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            for (int b = 0; b < kBatches; ++b) {
                auto tx = ds->transaction(true, false);
                for (int i = 0; i < kBatch; ++i)
                    ASSERT_OK(tx.set(std::to_string(start) + "/" + key_of(b * kBatch + i),
                                     std::string(100 + i % 300, 'v')));
                ASSERT_OK(tx.commit());
            }
        }
        // One file says how each start's logs were written, of the starts whose logs are left.
        size_t marks = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().find("SYNCED-") != std::string::npos) ++marks;
        EXPECT_LE(marks, 2u);
        flip(largest(dir.path(), ".log"), 0.5, 0.5001);
        for (const bool sync_start : {false, true}) {
            SCOPED_TRACE(sync_start ? "started with sync on" : "started under the defaults");
            TempDir copy;
            std::filesystem::copy(dir.path(), copy.path(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
            auto keys = served_keys(copy.path(), sync_start ? synced : Env{});
            if (course.back()) {
                ASSERT_FALSE(keys.has_value()) << "opened with records missing";
                EXPECT_NE(keys.error().message().find("Corruption"), std::string::npos)
                    << keys.error().message();
                continue;
            }
            ASSERT_TRUE(keys.has_value()) << describe(keys);
            const size_t before = (course.size() - 1) * kBatches * kBatch;
            ASSERT_GT(keys->size(), before);
            EXPECT_LT(keys->size(), before + kBatches * kBatch);
            EXPECT_EQ(keys->size() % kBatch, 0u) << "a batch served in part";
            const std::string last = std::to_string(course.size() - 1) + "/";
            EXPECT_EQ(std::count_if(keys->begin(), keys->end(),
                                    [&last](const Key& k) { return !k.starts_with(last); }),
                      static_cast<ptrdiff_t>(before));
        }
    }
}

TEST(DamagedStore, ALogCutShortInItsLastRecordOpensWithTheRecordsBefore) {
    BlockingPool::init_global();
    TempDir dir;
    write_records(dir.path(), false);
    const std::string log = largest(dir.path(), ".log");
    // The last batch's record, cut in its middle, as a crash while it was written leaves it.
    std::filesystem::resize_file(log, std::filesystem::file_size(log) - 50000);
    auto ds = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_TRUE(ds.has_value()) << describe(ds);
    auto tx = ds->transaction(false, false);
    auto keys = tx.keys(KeyRange{"", std::nullopt}, UINT32_MAX);
    ASSERT_TRUE(keys.has_value()) << describe(keys);
    EXPECT_EQ(keys->size(), size_t{kRecords - 1000});
}

// The MANIFEST cut short of the records of its last tables: the tables are there and their logs
// are gone, so a store that opened would lack their records, though the log after them has newer
// ones. Refused at every start, with the tables kept for a restore.
TEST(DamagedStore, AManifestCutShortOfItsLastTablesRefusesTheOpenAndKeepsThem) {
    BlockingPool::init_global();
    // With a limit on the table files' space too, whose file manager deletes files as well.
    for (const Env& env : {Env{}, Env{{"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1g"}}})
        for (ManifestCut cut :
             {ManifestCut::LastTables, ManifestCut::Last40Bytes, ManifestCut::Last60Bytes,
              ManifestCut::FirstTable, ManifestCut::LastTablesIdle}) {
            SCOPED_TRACE(env.empty() ? "no space limit" : "a space limit");
            SCOPED_TRACE(cut_name(cut));
            TempDir dir;
            make_cut_manifest_store(dir.path(), cut, env);
            const auto tables = [&dir] {
                std::set<std::string> found;
                for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                    if (e.path().extension() == ".sst") found.insert(e.path().filename());
                return found;
            };
            const std::set<std::string> before = tables();
            for (int attempt = 0; attempt < 2; ++attempt) {
                SCOPED_TRACE(attempt);
                expect_refused_as_damaged(RocksdbDatastore::open(dir.path(), settings(env)));
            }
            EXPECT_EQ(tables(), before);
            EXPECT_TRUE(std::filesystem::exists(dir.path() + "/DAMAGED"));
        }
}

// A start's MANIFEST cut back to before its last first record, the one that retired the log the
// shutdown before it left empty: the replay begins at that empty log again. With no flush in the
// start's run it opens with every write, also where a compaction to the last level set the
// tables' sequence numbers to 0 (only the start's records then show that nothing is missing
// before its log). With a flush in that run whose log is gone (its record was synced) while the
// empty log is left, that log would pass for the flush's own emptied by a power cut, and the
// flush's table be deleted: refused as damaged.
TEST(DamagedStore, AStartsManifestCutBackToItsFirstRecordsOpensWholeOrIsRefused) {
    BlockingPool::init_global();
    struct Case {
        const char* name;
        bool compacted;
        bool flushed;
    };
    for (const Case c : {Case{"nothing flushed in the run", false, false},
                         Case{"the tables compacted to the last level", true, false},
                         Case{"a flush in the run", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto so = store_options(settings());
        ASSERT_TRUE(so.has_value()) << describe(so);
        so->options.disable_auto_compactions = true;
        {
            auto db = open_database(dir.path(), *so);
            ASSERT_TRUE(db.has_value()) << describe(db);
            flush_table(**db, "before/", 500);
            if (c.compacted) {
                ::rocksdb::CompactRangeOptions all;
                all.bottommost_level_compaction = ::rocksdb::BottommostLevelCompaction::kForce;
                ASSERT_TRUE((*db)->CompactRange(all, nullptr, nullptr).ok());
            }
        }
        std::vector<std::filesystem::path> empty_logs;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".log" && e.file_size() == 0)
                empty_logs.push_back(e.path());
        ASSERT_EQ(empty_logs.size(), 1u) << "the shutdown left no empty log";
        std::string manifest;
        uint64_t cut = 0;
        {
            auto db = open_database(dir.path(), *so);
            ASSERT_TRUE(db.has_value()) << describe(db);
            manifest = current_manifest(dir.path());
            std::ifstream in(manifest, std::ios::binary);
            const std::vector<uint64_t> ends = manifest_record_ends(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            ASSERT_GE(ends.size(), 3u);
            cut = ends[ends.size() - 2];
            if (c.flushed) {
                flush_table(**db, "run/", 500);
            } else {
                ::rocksdb::WriteBatch batch;
                for (int i = 0; i < 500; ++i)
                    ASSERT_TRUE(batch.Put("run/" + std::to_string(100000 + i), "v").ok());
                ASSERT_TRUE((*db)->Write(::rocksdb::WriteOptions(), &batch).ok());
            }
            ASSERT_TRUE((*db)->Put(::rocksdb::WriteOptions(), "last", "x").ok());
        }
        ASSERT_EQ(manifest, current_manifest(dir.path()));
        // The flush deletes the logs the start's records let go of, the newest first: a kill
        // before the last leaves the empty one.
        if (c.flushed) std::ofstream(empty_logs.front(), std::ios::binary | std::ios::app);
        ASSERT_TRUE(std::filesystem::exists(empty_logs.front()));
        std::filesystem::resize_file(manifest, cut);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto ds = RocksdbDatastore::open(dir.path(), settings());
            if (c.flushed) {
                expect_refused_as_damaged(ds);
                continue;
            }
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            auto tx = ds->transaction(false, false);
            auto keys = tx.keys(KeyRange{"", std::nullopt}, UINT32_MAX);
            ASSERT_TRUE(keys.has_value()) << describe(keys);
            EXPECT_EQ(keys->size(), 1001u);
        }
        EXPECT_EQ(std::filesystem::exists(dir.path() + "/DAMAGED"), c.flushed);
    }
}

// The tables a compaction let go of, left by a kill before their deletion, are no damage: their
// writes are in the compaction's table, under sequence numbers it may have set to 0.
TEST(DamagedStore, TablesACompactionLetGoOfAndAKillLeftStillOpen) {
    BlockingPool::init_global();
    TempDir dir;
    const std::string aside = dir.path() + "-aside";
    std::filesystem::create_directory(aside);
    {
        auto ds = RocksdbDatastore::open(dir.path(), settings()).value();
        const auto tables = [&dir] {
            std::vector<std::filesystem::path> found;
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.path().extension() == ".sst") found.push_back(e.path());
            return found;
        };
        // Four tables of the same keys, as many as start a compaction.
        for (int b = 0; b < 4; ++b) {
            if (b == 3)
                for (const auto& t : tables()) std::filesystem::copy_file(t, aside / t.filename());
            auto tx = ds.transaction(true, false);
            for (int i = 0; i < 500; ++i)
                ASSERT_OK(tx.set("k" + std::to_string(i), std::to_string(b)));
            ASSERT_OK(tx.commit());
            ASSERT_OK(ds.shutdown());
        }
        for (int i = 0; i < 200 && tables().size() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(tables().size(), 1u) << "no compaction";
    }
    for (const auto& e : std::filesystem::directory_iterator(aside))
        std::filesystem::copy_file(e.path(), dir.path() + "/" + e.path().filename().string());
    std::filesystem::remove_all(aside);
    auto ds = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_TRUE(ds.has_value()) << describe(ds);
    auto tx = ds->transaction(false, false);
    auto got = tx.get("k7");
    ASSERT_TRUE(got.has_value()) << describe(got);
    EXPECT_EQ(got->value_or(""), "3");
}

// CURRENT naming a MANIFEST that is not there (a byte of its number changed) is damage too,
// not a disk's error.
TEST(DamagedStore, ACurrentFileNamingAMissingManifestIsDamage) {
    BlockingPool::init_global();
    TempDir dir;
    write_records(dir.path(), true);
    std::ofstream(dir.path() + "/CURRENT", std::ios::trunc) << "MANIFEST-999999\n";
    auto ds = RocksdbDatastore::open(dir.path(), settings());
    ASSERT_FALSE(ds.has_value());
    const std::string text = ds.error().message();
    EXPECT_NE(text.find("Corruption"), std::string::npos) << text;
    EXPECT_NE(text.find("from a copy"), std::string::npos) << text;
}

// A blob file that the MANIFEST lists gone, as a MANIFEST cut back before the records that let go
// of it leaves it after its deletion, is damage at every start: RocksDB's open reads no blob file,
// and the store served every read of its values with an error.
TEST(DamagedStore, ABlobFileTheManifestListsGoneIsDamage) {
    BlockingPool::init_global();
    TempDir dir;
    // Of the records' values, 100 to 399 bytes long, the longer ones in blob files.
    const Env env{{"NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", "300"}};
    write_records(dir.path(), true, env);
    std::set<std::filesystem::path> blobs;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".blob") blobs.insert(e.path());
    ASSERT_FALSE(blobs.empty());
    std::filesystem::remove(*blobs.begin());
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        auto ds = RocksdbDatastore::open(dir.path(), settings(env));
        ASSERT_FALSE(ds.has_value()) << "opened a store without a blob file its MANIFEST lists";
        const std::string text = ds.error().message();
        EXPECT_NE(text.find("Corruption"), std::string::npos) << text;
        EXPECT_NE(text.find("from a copy"), std::string::npos) << text;
    }
}

// CURRENT gone from a store that holds tables, with writes in the log after them, with none, or
// with the logs gone too: an open would make a new, empty store beside the tables and delete
// them. Refused at every start, the tables kept.
TEST(DamagedStore, ACurrentFileGoneFromAStoreWithTablesIsDamage) {
    BlockingPool::init_global();
    struct Case {
        const char* name;
        bool in_log;
        bool logs_gone;
    };
    for (const Case c :
         {Case{"writes in the log", true, false}, Case{"none in the log", false, false},
          Case{"the logs gone too", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_records(dir.path(), true);
        if (c.in_log) {
            auto ds = RocksdbDatastore::open(dir.path(), settings()).value();
            auto tx = ds.transaction(true, false);
            ASSERT_OK(tx.set("last", "x"));
            ASSERT_OK(tx.commit());
        }
        std::filesystem::remove(dir.path() + "/CURRENT");
        if (c.logs_gone)
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.path().extension() == ".log") std::filesystem::remove(e.path());
        const std::string table = largest(dir.path(), ".sst");
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            expect_refused_as_damaged(RocksdbDatastore::open(dir.path(), settings()));
        }
        EXPECT_TRUE(std::filesystem::exists(table));
    }
}

}  // namespace
}  // namespace kvs_test

namespace kvs_test {
namespace {

// Fails the deletions of table files while armed, as a kill after a compaction's record and
// before its deletion of the tables it let go of leaves them.
class TableDeletionsFail final : public FileFaults {
  public:
    void arm(bool on) { armed_ = on; }
    int fail(FileCall call, std::string_view path) override {
        return armed_ && call == FileCall::Delete && path.ends_with(".sst") ? EIO : 0;
    }

  private:
    std::atomic<bool> armed_{false};
};

// The store's tables: those its MANIFEST lists, and those on the disk.
struct TableFiles {
    std::set<uint64_t> listed;
    std::set<uint64_t> on_disk;
};
TableFiles table_files(const std::string& dir) {
    TableFiles t;
    t.listed = read_manifest_tables(*store_env(nullptr), dir).listed;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sst") t.on_disk.insert(std::stoull(e.path().stem()));
    return t;
}

// Waits, at most a minute, until `done` holds of the store's tables.
template <typename F>
bool wait_for_tables(const std::string& dir, F done) {
    for (int i = 0; i < 1200; ++i) {
        if (done(table_files(dir))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Writes of keys that are all deleted again leave a compaction nothing to write: its inputs,
// the newest tables, are let go with no output, and none of their writes is in a listed table.
// Left on the disk by a kill before their deletion, they hold nothing the store lacks.
TEST(DamagedStore, TheInputsOfACompactionThatWroteNothingLeftByAKillStillOpen) {
    BlockingPool::init_global();
    TempDir dir;
    const Env env{{"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"}};
    const auto keep = [](int i) { return "a/" + std::to_string(1000 + i); };
    const auto drop = [](int i) { return "z/" + std::to_string(1000 + i); };
    {
        auto fault = std::make_shared<TableDeletionsFail>();
        auto ds = RocksdbDatastore::open(dir.path(), settings(env), fault).value();
        // Kept records in a table of a lower level, apart from the keys below.
        for (int b = 0; b < 2; ++b) {
            auto tx = ds.transaction(true, false);
            for (int i = b; i < 300; i += 2) ASSERT_OK(tx.set(keep(i), "kept"));
            ASSERT_OK(tx.commit());
            ASSERT_OK(ds.shutdown());
        }
        ASSERT_TRUE(wait_for_tables(dir.path(), [](const TableFiles& t) {
            return t.listed.size() == 1 && t.on_disk == t.listed;
        }));
        fault->arm(true);
        // 200 writes and a flush, their deletions and a flush: the compaction of the two has
        // nothing to write.
        auto puts = ds.transaction(true, false);
        for (int i = 0; i < 200; ++i) ASSERT_OK(puts.set(drop(i), std::string(100, 'x')));
        ASSERT_OK(puts.commit());
        ASSERT_OK(ds.shutdown());
        auto dels = ds.transaction(true, false);
        for (int i = 0; i < 200; ++i) ASSERT_OK(dels.del(drop(i)));
        ASSERT_OK(dels.commit());
        ASSERT_OK(ds.shutdown());
        const uint64_t kept_table = *table_files(dir.path()).listed.begin();
        ASSERT_TRUE(wait_for_tables(dir.path(), [kept_table](const TableFiles& t) {
            return t.listed == std::set<uint64_t>{kept_table} && t.on_disk.size() >= 3;
        })) << "no compaction of the deleted writes";
        // And a newer write in the log.
        auto late = ds.transaction(true, false);
        ASSERT_OK(late.set(keep(1000), "late"));
        ASSERT_OK(late.commit());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto ds = RocksdbDatastore::open(dir.path(), settings(env));
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/DAMAGED"));
        auto tx = ds->transaction(false, false);
        auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
        ASSERT_TRUE(all.has_value()) << describe(all);
        ASSERT_EQ(all->size(), 301u);
        for (const auto& [k, v] : *all) EXPECT_EQ(v, k == keep(1000) ? "late" : "kept") << k;
        const TableFiles t = table_files(dir.path());
        EXPECT_EQ(t.on_disk.size(), t.listed.size()) << "the tables let go of are still there";
    }
}

// Fails one call of a kind while armed, the one after `pass` such calls, on a table file not
// among those there when armed (for a directory sync, on any directory): a compaction's step
// after its table was written. And the deletions of the table `number` from when `keep` is
// called, or of every table, as a kill before them leaves the tables.
class NewTableCallFails final : public FileFaults {
  public:
    NewTableCallFails(FileCall call, int err, int pass) : call_(call), err_(err), pass_(pass) {}
    void keep(std::optional<uint64_t> number) {
        std::lock_guard lock(m_);
        keep_ = ".sst";
        if (number) {
            const std::string n = std::to_string(*number);
            keep_ = "/" + std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n + keep_;
        }
    }
    void arm(std::set<uint64_t> tables) {
        std::lock_guard lock(m_);
        before_ = std::move(tables);
        armed_ = true;
    }
    bool failed() {
        std::lock_guard lock(m_);
        return failed_;
    }
    int fail(FileCall call, std::string_view path) override {
        std::lock_guard lock(m_);
        if (call == FileCall::Delete && !keep_.empty() && path.ends_with(keep_)) return EIO;
        if (!armed_ || call != call_) return 0;
        if (call != FileCall::SyncDirectory) {
            const std::string_view name = path.substr(path.rfind('/') + 1);
            if (!name.ends_with(".sst") || before_.contains(std::stoull(std::string(name))))
                return 0;
        }
        if (pass_-- > 0) return 0;
        armed_ = false;
        failed_ = true;
        return err_;
    }

  private:
    const FileCall call_;
    const int err_;
    int pass_;
    std::mutex m_;
    bool armed_ = false;
    bool failed_ = false;
    std::string keep_;
    std::set<uint64_t> before_;
};

// A compaction into the last level that fails after writing its table, at the table's data sync,
// at its open to be read back or at the directory's sync, leaves that table on the disk,
// unrecorded, while the store goes on. Later compactions replace its inputs: a key deleted since
// is gone from every listed table with its deletion, and one deleted and written again is newer
// only in the log. Under a snapshot the table keeps the newer writes' sequence numbers, which the
// later compactions, under none, set to 0; where a new MANIFEST is begun at every edit, the last
// one records none of the tables that held them, nor the tables the compactions let go of, which
// a kill can leave. None of these tables holds anything the store lacks, and every start after a
// kill serves the store whole.
TEST(FailingDisk, TheTableOfACompactionThatFailedOnTheDiskIsNoDamage) {
    BlockingPool::init_global();
    struct Failure {
        const char* name;
        FileCall call;
        int err;
        // The calls of the kind before: a table is opened to be written first.
        int pass;
    };
    struct Course {
        const char* name;
        bool snapshot = false;
        bool new_manifests = false;
        // The tables let go of after the failure left on the disk.
        bool let_go_left = false;
    };
    const Failure sync{"the table's sync fails", FileCall::Sync, EIO, 0};
    const Course plain{"no snapshot"};
    const std::vector<std::pair<Failure, Course>> cases{
        {sync, plain},
        {{"the table's open to be read fails", FileCall::Open, ENOSPC, 1}, plain},
        {{"the directory's sync fails", FileCall::SyncDirectory, ENOSPC, 1}, plain},
        {sync, {"under a snapshot", true}},
        {sync, {"under a snapshot, a new MANIFEST at every edit", true, true}},
        {sync, {"the same, the tables let go of left by a kill", true, true, true}}};
    for (const auto& [f, c] : cases) {
        SCOPED_TRACE(f.name);
        SCOPED_TRACE(c.name);
        TempDir made;
        const std::string store = made.path() + "/store";
        const std::string killed = made.path() + "/killed";
        const auto key = [](int i) { return "k/" + std::to_string(1000 + i); };
        std::map<std::string, std::string> expected;
        uint64_t left = 0;
        {
            auto so = store_options(settings());
            ASSERT_TRUE(so.has_value()) << describe(so);
            so->options.disable_auto_compactions = true;
            if (c.new_manifests) so->options.max_manifest_file_size = 1;
            const auto fault = std::make_shared<NewTableCallFails>(f.call, f.err, f.pass);
            so->env = store_env(fault);
            so->faults = fault;
            auto db = open_database(store, *so);
            ASSERT_TRUE(db.has_value()) << describe(db);
            const auto put = [&](const std::string& k, const std::string& v) {
                ASSERT_TRUE((*db)->Put(::rocksdb::WriteOptions(), k, v).ok());
                expected[k] = v;
            };
            const auto del = [&](const std::string& k) {
                ASSERT_TRUE((*db)->Delete(::rocksdb::WriteOptions(), k).ok());
                expected.erase(k);
            };
            ::rocksdb::CompactRangeOptions all;
            all.bottommost_level_compaction = ::rocksdb::BottommostLevelCompaction::kForce;
            for (int i = 0; i < 300; ++i) put(key(i), std::string(100 + i, 'a'));
            ASSERT_TRUE((*db)->Flush(::rocksdb::FlushOptions()).ok());
            const ::rocksdb::Snapshot* snapshot = c.snapshot ? (*db)->GetSnapshot() : nullptr;
            for (int i = 0; i < 300; i += 3) put(key(i), "b");
            ASSERT_TRUE((*db)->Flush(::rocksdb::FlushOptions()).ok());

            const TableFiles before = table_files(store);
            fault->arm(before.on_disk);
            EXPECT_FALSE((*db)->CompactRange(all, nullptr, nullptr).ok());
            ASSERT_TRUE(fault->failed());
            if (snapshot != nullptr) (*db)->ReleaseSnapshot(snapshot);
            const TableFiles failed = table_files(store);
            ASSERT_EQ(failed.listed, before.listed);
            std::vector<uint64_t> made_now;
            std::ranges::set_difference(failed.on_disk, before.on_disk,
                                        std::back_inserter(made_now));
            ASSERT_EQ(made_now.size(), 1u) << "the failed compaction left no table";
            left = made_now.front();
            // Kept, as a kill before RocksDB looks for the files it does not know leaves it.
            fault->keep(c.let_go_left ? std::nullopt : std::optional(left));
            // The store goes on: its writes resumed, the compaction done, its inputs replaced,
            // and once more, so that a MANIFEST begun anew records only the compacted table.
            ASSERT_TRUE((*db)->GetBaseDB()->Resume().ok());
            for (int i = 0; i < 300; i += 2) del(key(i));
            ASSERT_TRUE((*db)->Flush(::rocksdb::FlushOptions()).ok());
            ASSERT_TRUE((*db)->CompactRange(all, nullptr, nullptr).ok());
            ASSERT_TRUE((*db)->CompactRange(all, nullptr, nullptr).ok());
            // The tables let go of deleted, but where the kill comes before.
            if (!c.let_go_left) {
                ASSERT_TRUE(wait_for_tables(store, [left](const TableFiles& t) {
                    std::set<uint64_t> kept = t.listed;
                    kept.insert(left);
                    return t.on_disk == kept;
                })) << "the tables let go of are still there";
            }
            // Deleted keys written again, and a key written anew, in the log alone.
            for (int i = 0; i < 300; i += 10) put(key(i), "c");
            put(key(7), "d");
            // As a kill leaves it.
            std::filesystem::copy(store, killed, std::filesystem::copy_options::recursive);
        }
        ASSERT_TRUE(table_files(killed).on_disk.contains(left))
            << "the failed compaction's table went";
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto ds = RocksdbDatastore::open(killed, settings());
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            EXPECT_FALSE(std::filesystem::exists(killed + "/DAMAGED"));
            const TableFiles t = table_files(killed);
            EXPECT_EQ(t.on_disk, t.listed);
            auto tx = ds->transaction(false, false);
            auto found = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
            ASSERT_TRUE(found.has_value()) << describe(found);
            ASSERT_EQ(found->size(), expected.size());
            for (const auto& [k, v] : *found) EXPECT_EQ(v, expected[k]) << k;
        }
    }
}

// Fails the calls of one kind on the DAMAGED file (for a directory sync, on any directory).
class DamagedFileFails final : public FileFaults {
  public:
    DamagedFileFails(FileCall call, int err) : call_(call), err_(err) {}
    int fail(FileCall call, std::string_view path) override {
        if (call != call_) return 0;
        return call == FileCall::SyncDirectory || path.ends_with("/DAMAGED") ? err_ : 0;
    }

  private:
    const FileCall call_;
    const int err_;
};

// A store found damaged whose DAMAGED file cannot be written, on a full or failing disk, is
// refused with the disk's error, and so is every start until the disk takes the file: none opens
// the store, which would make a new MANIFEST over the damage.
TEST(FailingDisk, ADamagedStoreWhoseDamagedFileCannotBeWrittenIsNeverOpened) {
    BlockingPool::init_global();
    for (FileCall call : {FileCall::Open, FileCall::Write, FileCall::Sync, FileCall::SyncDirectory})
        for (int err : {ENOSPC, EIO}) {
            SCOPED_TRACE(testing::Message()
                         << "call " << static_cast<int>(call) << ", " << std::strerror(err));
            TempDir dir;
            make_cut_manifest_store(dir.path(), ManifestCut::Last40Bytes);
            const auto fault = std::make_shared<DamagedFileFails>(call, err);
            for (int attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(attempt);
                auto ds = RocksdbDatastore::open(dir.path(), settings(), fault);
                ASSERT_FALSE(ds.has_value()) << "opened a damaged store";
                // A DAMAGED file written but not synced refuses the next start as well.
                if (attempt > 0 && std::filesystem::exists(dir.path() + "/DAMAGED")) continue;
                const std::string text = ds.error().message();
                EXPECT_NE(text.find("IO error"), std::string::npos) << text;
                EXPECT_NE(text.find(std::strerror(err)), std::string::npos) << text;
                EXPECT_NE(text.find("from a copy"), std::string::npos) << text;
            }
            // Once the disk takes it, the file is there and every start is refused for damage.
            for (int attempt = 0; attempt < 2; ++attempt)
                expect_refused_as_damaged(RocksdbDatastore::open(dir.path(), settings()));
            EXPECT_TRUE(std::filesystem::exists(dir.path() + "/DAMAGED"));
        }
}

// A file that answers every read with a device's error, in the words of RocksDB's own reads.
class UnreadableFile final : public ::rocksdb::FSRandomAccessFileOwnerWrapper {
  public:
    UnreadableFile(std::unique_ptr<::rocksdb::FSRandomAccessFile> file, std::string path)
        : FSRandomAccessFileOwnerWrapper(std::move(file)), path_(std::move(path)) {}
    ::rocksdb::IOStatus Read(uint64_t offset, size_t n, const ::rocksdb::IOOptions&,
                             ::rocksdb::Slice*, char*, ::rocksdb::IODebugContext*) const override {
        return ::rocksdb::IOStatus::IOError("While pread offset " + std::to_string(offset) +
                                                " len " + std::to_string(n) + ": " + path_,
                                            std::strerror(EIO));
    }
    ::rocksdb::IOStatus MultiRead(::rocksdb::FSReadRequest* reqs, size_t n,
                                  const ::rocksdb::IOOptions& options,
                                  ::rocksdb::IODebugContext* dbg) override {
        for (size_t i = 0; i < n; ++i)
            reqs[i].status =
                Read(reqs[i].offset, reqs[i].len, options, &reqs[i].result, nullptr, dbg);
        return ::rocksdb::IOStatus::OK();
    }
    // RocksDB's own asynchronous read, which calls the read above.
    ::rocksdb::IOStatus ReadAsync(::rocksdb::FSReadRequest& req, const ::rocksdb::IOOptions& opts,
                                  std::function<void(const ::rocksdb::FSReadRequest&, void*)> cb,
                                  void* cb_arg, void** io_handle,
                                  ::rocksdb::IOHandleDeleter* del_fn,
                                  ::rocksdb::IODebugContext* dbg) override {
        return FSRandomAccessFile::ReadAsync(req, opts, std::move(cb), cb_arg, io_handle, del_fn,
                                             dbg);
    }

  private:
    std::string path_;
};

// The store's files whose names end in `suffix` cannot be read: each is opened, and each read
// of it fails.
class ReadsFail final : public FileFaults {
  public:
    explicit ReadsFail(std::string suffix) : suffix_(std::move(suffix)) {}
    int fail(FileCall, std::string_view) override { return 0; }
    std::shared_ptr<::rocksdb::FileSystem> over(
        std::shared_ptr<::rocksdb::FileSystem> store) override {
        class Unreadable final : public ::rocksdb::FileSystemWrapper {
          public:
            Unreadable(std::shared_ptr<::rocksdb::FileSystem> store, std::string suffix)
                : FileSystemWrapper(std::move(store)), suffix_(std::move(suffix)) {}
            const char* Name() const override { return "QvrTestUnreadable"; }
            ::rocksdb::IOStatus NewRandomAccessFile(
                const std::string& name, const ::rocksdb::FileOptions& options,
                std::unique_ptr<::rocksdb::FSRandomAccessFile>* result,
                ::rocksdb::IODebugContext* dbg) override {
                ::rocksdb::IOStatus s = target()->NewRandomAccessFile(name, options, result, dbg);
                if (s.ok() && name.ends_with(suffix_))
                    *result = std::make_unique<UnreadableFile>(std::move(*result), name);
                return s;
            }
            ::rocksdb::IOStatus NewSequentialFile(
                const std::string& name, const ::rocksdb::FileOptions& options,
                std::unique_ptr<::rocksdb::FSSequentialFile>* result,
                ::rocksdb::IODebugContext* dbg) override {
                if (name.ends_with(suffix_))
                    return ::rocksdb::IOStatus::IOError("While reading " + name,
                                                        std::strerror(EIO));
                return target()->NewSequentialFile(name, options, result, dbg);
            }

          private:
            std::string suffix_;
        };
        return std::make_shared<Unreadable>(std::move(store), suffix_);
    }

  private:
    std::string suffix_;
};

// A store as a kill in a compaction into the last level leaves it: the compaction's table
// written, with sequence numbers 0, and not yet recorded, beside the table it read, whose
// records are long enough to lie in a blob file. Gives the names of the two tables.
std::pair<std::string, std::string> make_killed_compaction_store(const std::string& dir) {
    const std::string aside = dir + "-aside";
    std::string read_table;
    std::string written_table;
    auto so = store_options(settings());
    EXPECT_TRUE(so.has_value()) << describe(so);
    if (!so) return {};
    so->options.disable_auto_compactions = true;
    const auto live = [](::rocksdb::DB& db) {
        std::vector<::rocksdb::LiveFileMetaData> files;
        db.GetLiveFilesMetaData(&files);
        return files;
    };
    {
        auto db = open_database(dir, *so);
        EXPECT_TRUE(db.has_value()) << describe(db);
        if (!db) return {};
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE((*db)
                            ->Put(::rocksdb::WriteOptions(), key_of(i),
                                  std::string(6000, static_cast<char>('a' + i)))
                            .ok());
        EXPECT_TRUE((*db)->Flush(::rocksdb::FlushOptions()).ok());
        const auto files = live(**db);
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) return {};
        EXPECT_GT(files[0].largest_seqno, 0u);
        read_table = files[0].relative_filename;
    }
    std::filesystem::copy(dir, aside);
    {
        auto db = open_database(dir, *so);
        EXPECT_TRUE(db.has_value()) << describe(db);
        if (!db) return {};
        ::rocksdb::CompactRangeOptions all;
        all.bottommost_level_compaction = ::rocksdb::BottommostLevelCompaction::kForce;
        EXPECT_TRUE((*db)->CompactRange(all, nullptr, nullptr).ok());
        const auto files = live(**db);
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1) return {};
        EXPECT_EQ(files[0].largest_seqno, 0u) << "the compaction kept the sequence numbers";
        written_table = files[0].relative_filename;
    }
    std::filesystem::copy_file(dir + "/" + written_table, aside + "/" + written_table);
    std::filesystem::remove_all(dir);
    std::filesystem::rename(aside, dir);
    return {read_table, written_table};
}

// A start whose look at the store, or its open, cannot read a file says it is the disk's error
// and what to do about one, never that the store is damaged; once the disk answers, the store
// opens whole. The look reads the table a killed compaction left, then the records of the table
// it read, their values in a blob file among them.
TEST(FailingDisk, AStartThatCannotReadTheStoreNamesTheDiskNotDamage) {
    BlockingPool::init_global();
    TempDir made;
    const std::string store = made.path() + "/store";
    const auto [read_table, written_table] = make_killed_compaction_store(store);
    ASSERT_FALSE(HasFailure());
    const std::string manifest = std::filesystem::path(current_manifest(store)).filename();
    // What to do about a disk's error.
    const std::string remedy(failure_remedy("IO error: Input/output error"));
    for (const std::string& unreadable :
         {std::string(".blob"), written_table, read_table, std::string("CURRENT"), manifest}) {
        SCOPED_TRACE(unreadable);
        TempDir dir;
        std::filesystem::copy(store, dir.path(), std::filesystem::copy_options::recursive);
        auto refused =
            RocksdbDatastore::open(dir.path(), settings(), std::make_shared<ReadsFail>(unreadable));
        ASSERT_FALSE(refused.has_value()) << "opened a store it cannot read";
        const std::string text = refused.error().message();
        EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << text;
        EXPECT_NE(text.find(remedy), std::string::npos) << text;
        for (const char* damage : {"from a copy", "Restore", "restore", "orruption", "damaged"})
            EXPECT_EQ(text.find(damage), std::string::npos) << damage << " in: " << text;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/DAMAGED"));

        auto ds = RocksdbDatastore::open(dir.path(), settings());
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto tx = ds->transaction(false, false);
        for (int i = 0; i < 20; ++i) {
            auto got = tx.get(key_of(i));
            ASSERT_TRUE(got.has_value()) << describe(got);
            EXPECT_EQ(got->value_or(""), std::string(6000, static_cast<char>('a' + i)));
        }
    }
}

}  // namespace
}  // namespace kvs_test
