/*
 * Checks the result store that keeps its rows in files, both against the in-memory store and down
 * to the bytes on disk. Rows go in through push, then the ordering and the START and LIMIT are
 * set, and take reads the rows back. The file store cuts START and LIMIT inside take, while the
 * rows of a memory store are cut afterwards by apply_start_limit. Most rows carry their arrival
 * number beside the sort key, so that tests can tell equal keys apart. Each store works in a
 * directory of its own, which must vanish with it, even after a failed write.
 */
#include "engine/dbs/file_collector.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "engine/dbs/group.hpp"
#include "engine/dbs/results.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::dbs {
namespace {

namespace fs = std::filesystem;
using sql::Object;
using sql::Value;

// A temporary directory of the test's own, removed with it.
class TempDir {
  public:
    // mkdtemp overwrites the six X characters in place with a unique suffix and creates the
    // directory, so it needs the writable buffer of a string, not a literal.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "collect-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    // Removes whatever is still inside as well. A test declares its TempDir before its stores, so
    // the stores are destroyed first and clean up while the directory still exists.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // The entries inside, by name.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        // Does not descend, so the directory of one store counts as one entry however many files
        // it holds. The order of iteration is unspecified; the tests here look only at the number
        // of entries.
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
        return out;
    }

  private:
    fs::path path_;
};

// k is the sort key and i the arrival number, which identifies the row once it has been sorted.
Value row(int64_t k, int64_t i) {
    Object o;
    o.insert("i", Value(i));
    o.insert("k", Value(k));
    return Value(std::move(o));
}

// Reduces rows to their arrival numbers. Each row must be an object with an integer i, as row()
// builds them, since the pointers are followed without a check.
std::vector<int64_t> arrivals(const Rows& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.object()->get("i")->number()->int_value());
    return out;
}

// Sorts by k alone. Rows with equal k then show, through i, in which order a store leaves ties.
sql::OrderList by_k(bool ascending) {
    return sql::OrderList{
        {sql::Order{sql::Idiom({sql::Part{sql::Part::Field{"k"}}}), false, false, ascending}}};
}

// The tempfiles flag asks for the file store, but Results::prepare grants it only if the
// configuration names a temporary directory.
sql::SelectStatement select_with(std::optional<sql::Ordering> order, bool tempfiles) {
    sql::SelectStatement s;
    s.order = std::move(order);
    s.tempfiles = tempfiles;
    return s;
}

// The collector's rows, read back under a watch that never stops.
Result<std::vector<Value>> take_all(FileCollector& fc) {
    const sql::Context ctx;
    sql::Watch watch(ctx);
    return fc.take(watch);
}

// The output stage's steps for one store: push, ordering, START and LIMIT, take.
Rows collect(Results& store, const std::vector<int64_t>& keys, const sql::SelectStatement& s,
             std::optional<uint32_t> start, std::optional<uint32_t> limit) {
    // The index becomes the arrival number. The checks in this helper are EXPECT and not ASSERT,
    // because an ASSERT can only be used in a function that returns void.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(store.push(row(keys[i], static_cast<int64_t>(i))).has_value());
    if (s.order) store.set_ordering(*s.order);
    store.set_start_limit(start, limit);
    auto out = store.take(sql::Context());
    EXPECT_TRUE(out.has_value()) << out.error().message();
    if (!out.has_value()) return {};
    // The file store has already applied both bounds in take. Cutting again would drop rows twice:
    // five rows with START 1 come back as four, and a second cut would leave three.
    if (store.kind() != ResultsKind::TempFiles) Results::apply_start_limit(*out, start, limit);
    return std::move(*out);
}

// Tries each pair of bounds for unsorted, ascending and descending output, and takes the memory
// store's answer as the right one.
TEST(TempFileResults, MatchMemoryResultsForEveryStartAndLimit) {
    TempDir tmp;
    ResultsConfig files;
    files.temporary_directory = tmp.path();
    files.external_sorting_buffer_limit = 4;  // several sorted chunks to merge
    // A fixed seed gives the same keys for each run of the same build, so a failing combination
    // can be repeated.
    std::mt19937_64 rng(5);
    for (size_t n : {0u, 1u, 5u, 14u}) {
        std::vector<int64_t> keys(n);
        // Only five different keys, so 14 rows must contain ties.
        for (auto& k : keys) k = static_cast<int64_t>(rng() % 5);
        std::vector<std::optional<uint32_t>> cuts = {std::nullopt};
        // Runs from 0 to one past the row count. With the leading nullopt this covers no bound, an
        // empty result, an exact fit and a bound beyond the end.
        for (uint32_t c = 0; c <= n + 1; ++c) cuts.push_back(c);
        for (std::optional<bool> asc :
             {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
            std::optional<sql::Ordering> order;
            if (asc) order = sql::Ordering{by_k(*asc)};
            const sql::SelectStatement on_disk = select_with(order, true);
            const sql::SelectStatement in_memory = select_with(order, false);
            for (auto start : cuts) {
                for (auto limit : cuts) {
                    SCOPED_TRACE(testing::Message()
                                 << "n=" << n << " order=" << (asc ? int(*asc) : -1)
                                 << " start=" << (start ? int(*start) : -1)
                                 << " limit=" << (limit ? int(*limit) : -1));
                    // The unbounded sort: the bounded heap is a different store.
                    auto memory = Results::prepare(&in_memory, start, std::nullopt, files);
                    auto disk = Results::prepare(&on_disk, start, limit, files);
                    ASSERT_TRUE(memory.has_value() && disk.has_value());
                    ASSERT_EQ(disk->kind(), ResultsKind::TempFiles);
                    // The store makes its directory in prepare, before any row is pushed. A count
                    // above one would mean that a store from an earlier round had left its
                    // directory behind.
                    EXPECT_EQ(tmp.entries().size(), 1u);
                    // Compares arrival numbers and not keys, so ties have to fall in the same
                    // order in both stores.
                    EXPECT_EQ(arrivals(collect(*disk, keys, on_disk, start, limit)),
                              arrivals(collect(*memory, keys, in_memory, start, limit)));
                }
            }
        }
    }
    // Every store's directory went with the store.
    EXPECT_TRUE(tmp.entries().empty());
}

// Values of many kinds, nested a few levels.
Value generated(std::mt19937_64& rng, int depth) {
    // At depth 0 only the first seven kinds can be drawn. Arrays and objects, the two that
    // recurse, are left out, which ends the recursion.
    switch (rng() % (depth > 0 ? 9 : 7)) {
        case 0:
            return Value();
        case 1:
            return Value(sql::Null{});
        case 2:
            return Value(rng() % 2 == 0);
        case 3:
            return Value(static_cast<int64_t>(rng()));
        case 4:
            // Dividing by 7 mostly gives values with a full mantissa, so lost precision would
            // show. The result is finite, never NaN, which would not compare equal to itself.
            return Value(static_cast<double>(static_cast<int64_t>(rng() % 100000)) / 7.0);
        case 5: {
            static const char* const kTexts[] = {"", "a", "ünïcödé", "line\nbreak", "日本"};
            return Value(kTexts[rng() % 5]);
        }
        case 6:
            // The byte 255 cannot occur in UTF-8 and 0 would end a C string, so these bytes
            // survive only if they are stored as raw data with a length.
            return Value(sql::Bytes{{0, 1, 255}});
        case 7: {
            std::vector<Value> items;
            for (size_t i = rng() % 4; i > 0; --i) items.push_back(generated(rng, depth - 1));
            return Value(sql::Array(std::move(items)));
        }
        default: {
            Object o;
            // Names come from a pool of ten, so one name can be drawn twice and the object can end
            // up with fewer fields than rounds of the loop.
            for (size_t i = rng() % 4; i > 0; --i)
                o.insert("f" + std::to_string(rng() % 10), generated(rng, depth - 1));
            return Value(std::move(o));
        }
    }
}

TEST(TempFileResults, RowsReadBackEqualTheRowsWritten) {
    TempDir tmp;
    std::mt19937_64 rng(11);
    std::vector<Value> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(generated(rng, 3));
    rows.push_back(Value(std::string(20000, 'x')));  // larger than the buffers
    auto fc = FileCollector::create(tmp.path(), 50000);
    ASSERT_TRUE(fc.has_value()) << fc.error().message();
    for (const Value& r : rows) ASSERT_TRUE((*fc)->push(r).has_value());
    EXPECT_EQ((*fc)->len(), rows.size());
    auto back = take_all(**fc);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    ASSERT_EQ(back->size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((*back)[i], rows[i]) << rows[i].to_string();
    // Taken once: a second take finds nothing.
    EXPECT_TRUE(take_all(**fc)->empty());
}

// Reads eight bytes, most significant first: seven zero bytes but for a final 1, 2 give 1 * 256 +
// 2 = 258. The cast matters where char is signed, since a byte of 128 or more would otherwise be
// sign-extended and set all the higher bits. The caller must make sure that eight bytes follow.
uint64_t be64(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

std::string file_bytes(const fs::path& p) {
    // Binary mode and the stream buffer iterator pass each byte through unchanged, whitespace
    // included. A file that cannot be opened gives an empty string, which the size checks catch.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TempFileResults, RecordsAndIndexLayout) {
    TempDir tmp;
    auto fc = FileCollector::create(tmp.path(), 50000);
    ASSERT_TRUE(fc.has_value());
    const fs::path dir = (*fc)->dir();
    EXPECT_EQ(dir.parent_path(), tmp.path());
    const std::string name = dir.filename();
    // Seven characters of fixed prefix and six random letters or digits.
    ASSERT_EQ(name.size(), 13u);
    EXPECT_EQ(name.substr(0, 7), "NIMBRAL");
    EXPECT_TRUE(std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isalnum(c); }));

    const std::vector<Value> rows = {Value("a"), Value(std::string(100, 'b')), row(1, 2)};
    std::vector<uint64_t> ends;
    uint64_t end = 0;
    for (const Value& r : rows) {
        ASSERT_TRUE((*fc)->push(r).has_value());
        // A record is an eight-byte length followed by the serialized value, and the index holds
        // the offset at which each record ends. Values of 3 and 10 bytes would give the ends 11
        // and 29.
        end += 8 + revision::to_bytes(r)->size();
        ends.push_back(end);
    }
    (*fc)->set_start_limit(2, 5);
    // START 2 skips the first two records, and LIMIT 5 reaches past the single one that is left.
    auto out = take_all(**fc);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front(), rows[2]);

    // Read after take, when the rows have reached the disk. Taking them leaves both files in place
    // until the collector is destroyed.
    const std::string re = file_bytes(dir / "re");
    const std::string ix = file_bytes(dir / "ix");
    ASSERT_EQ(re.size(), end);
    ASSERT_EQ(ix.size(), 24u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(be64(ix, 8 * i), ends[i]);
    // The stored length counts the value alone, without its own eight bytes.
    EXPECT_EQ(be64(re, 0), ends[0] - 8);
    // Destroys the collector, which is what removes the directory.
    fc->reset();
    EXPECT_FALSE(fs::exists(dir));
}

TEST(TempFileResults, RecordsFileCutShortFailsTheRead) {
    TempDir tmp;
    auto fc = FileCollector::create(tmp.path(), 50000);
    ASSERT_TRUE(fc.has_value());
    // Rows larger than the buffer reach the file as they are pushed.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE((*fc)->push(Value(std::string(10000, 'r'))).has_value());
    const fs::path re = (*fc)->dir() / "re";
    // Cuts into the second record, whose length now promises more bytes than the file holds. The
    // take has to fail as a whole and not hand over the first row alone.
    fs::resize_file(re, fs::file_size(re) - 100);
    auto out = take_all(**fc);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), ErrorKind::Io);
    EXPECT_EQ(out.error().message().rfind("I/O error: ", 0), 0u) << out.error().message();
}

TEST(TempFileResults, FailedWriteLosesTheWriter) {
    TempDir tmp;
    fs::path dir;
    {
        auto fc = FileCollector::create(tmp.path(), 50000);
        ASSERT_TRUE(fc.has_value());
        // Copied out because the collector is gone by the time the directory is checked at the
        // end.
        dir = (*fc)->dir();
        // Files may not grow past 64 KiB for a moment: the write fails with EFBIG instead of
        // stopping the process.
        const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit small = old_limit;
        // Lowers only the soft limit, which an unprivileged process may raise back up to the hard
        // limit.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        Status failed;
        // Three rows of 20000 bytes still fit under 65536 and the fourth does not; the further
        // rounds allow for bytes that wait in a buffer. The limit and the signal handler are
        // restored right after the loop, before an assertion can leave the test.
        for (int i = 0; i < 10 && failed.has_value(); ++i)
            failed = (*fc)->push(Value(std::string(20000, 'w')));
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
        // Even a tiny row is refused now, and with a different error: the first failure reported
        // the I/O problem, later ones report that the writer is gone.
        const Status later = (*fc)->push(Value(1));
        ASSERT_FALSE(later.has_value());
        EXPECT_EQ(later.error().message(), "Internal database error: No FileWriter available.");
        // A store without a writer reads back nothing.
        auto out = take_all(**fc);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(out->empty());
    }
    EXPECT_FALSE(fs::exists(dir));
}

TEST(TempFileResults, RandomOrderSamplesDistinctRows) {
    TempDir tmp;
    ResultsConfig files;
    files.temporary_directory = tmp.path();
    const sql::SelectStatement s = select_with(sql::Ordering{sql::Ordering::Random{}}, true);
    const std::vector<int64_t> keys(10, 0);
    struct Case {
        std::optional<uint32_t> start, limit;
        size_t rows;
    };
    // START 8 leaves two of the ten rows although LIMIT allows three, and START 10 leaves none.
    // Which rows come out is random, so only their number, range and distinctness are checked.
    for (const Case& c : {Case{{}, 3, 3}, Case{8, 3, 2}, Case{{}, {}, 10}, Case{10, 3, 0}}) {
        auto store = Results::prepare(&s, c.start, c.limit, files);
        ASSERT_TRUE(store.has_value());
        const auto got = arrivals(collect(*store, keys, s, c.start, c.limit));
        EXPECT_EQ(got.size(), c.rows);
        // A set drops repeats, so equal sizes show that no row was drawn twice.
        const std::set<int64_t> distinct(got.begin(), got.end());
        EXPECT_EQ(distinct.size(), got.size());
        for (int64_t i : got) EXPECT_TRUE(i >= 0 && i < 10);
    }
}

TEST(TempFileResults, SplitTakesTheRowsAndPushesThemBack) {
    TempDir tmp;
    ResultsConfig files;
    files.temporary_directory = tmp.path();
    files.external_sorting_buffer_limit = 2;
    sql::SelectStatement s = select_with(sql::Ordering{by_k(true)}, true);
    const sql::Idiom tag({sql::Part{sql::Part::Field{"k"}}});
    s.split = sql::Splits{{sql::Split{tag}}};
    auto store = Results::prepare(&s, 1, 3, files);
    ASSERT_TRUE(store.has_value());
    ASSERT_EQ(store->kind(), ResultsKind::TempFiles);
    const char* docs[] = {"{ i: 0, k: [3, 1] }", "{ i: 1, k: [] }", "{ i: 2, k: 2 }",
                          "{ i: 3, k: [0, 4] }"};
    for (const char* d : docs) ASSERT_TRUE(store->push(*syn::value(d)).has_value());
    // The SPLIT step: every row taken, split, and pushed back.
    sql::Context ctx;
    const sql::Options opt;
    // Happens before set_start_limit, and all four rows must come back although prepare was given
    // 1 and 3. The bounds belong to the rows after the split, not before it.
    auto taken = store->take(sql::Context());
    ASSERT_TRUE(taken.has_value());
    sql::Watch watch(ctx);
    const auto keep = [&](Value&& x) { return store->push(std::move(x)); };
    for (Value& r : *taken)
        ASSERT_TRUE(split_rows(ctx, opt, {tag}, std::move(r), watch, RowSink(keep)).has_value());
    // The arrays give two rows each, the plain 2 gives one and the empty array none. Sorted by k
    // the five rows have the keys 0, 1, 2, 3, 4; START 1 and LIMIT 3 keep 1, 2 and 3, which came
    // from the documents 0, 2 and 0.
    EXPECT_EQ(store->len(), 5u);
    store->set_ordering(*s.order);
    store->set_start_limit(1, 3);
    auto out = store->take(sql::Context());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(Value(sql::Array(std::move(*out))).to_string(),
              "[{ i: 0, k: 1 }, { i: 2, k: 2 }, { i: 0, k: 3 }]");
}

// Without a configured directory the tempfiles request is quietly dropped. A configured directory
// that does not exist is an error from prepare instead, with no fallback to memory.
TEST(TempFileResults, WithoutATemporaryDirectoryRowsStayInMemory) {
    const sql::SelectStatement s = select_with(std::nullopt, true);
    auto store = Results::prepare(&s, std::nullopt, std::nullopt, ResultsConfig{});
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(store->kind(), ResultsKind::Memory);
    ResultsConfig missing;
    missing.temporary_directory = "/nonexistent/qvr-collect";
    auto refused = Results::prepare(&s, std::nullopt, std::nullopt, missing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace engine::dbs
