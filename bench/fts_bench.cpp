// Full-text search, the engine next to SQLite FTS5 on the same corpus and the same queries:
// (a) indexing: N short documents of the tracker's shape (a test name and its failure message
// in one text field) written 1,000 to a transaction into a fresh store whose SEARCH index (or
// FTS5 table) exists beforehand, timed per document, with the store's size on disk afterwards;
// (b) queries: two-term searches over the N documents, the ten best by BM25 score.
//
// The corpus is generated with a fixed seed: words drawn from a Zipf-like distribution over a
// vocabulary of common words and made-up identifiers, so that some terms are in most documents
// and most terms in few. Each query takes two distinct terms from one corpus document, so it
// always matches something. Both sides tokenize the same way: the texts hold lowercase words
// and numbers separated by single spaces, which the engine's blank tokenizer and FTS5's
// unicode61 split alike.
//
// The engine stores each document as a record and its SEARCH index keeps BM25 statistics
// without offsets (no HIGHLIGHTS); FTS5 keeps its content table and full positional detail.
// Each of the index's trees may cache 16,384 decoded nodes, enough for the whole index at
// 100,000 documents, as FTS5's page cache gets 256 MiB: the default of 100 nodes holds a
// fraction of the postings past a few thousand documents.
// The size on disk is the engine's table and blob files after its memtables are flushed
// (compressed as the store compresses them; values of 4 KiB or more, such as the document
// sets of common terms, go to blob files) and SQLite's database file after a checkpoint.
// Both hold the documents' texts as well as the index.
//
// (c) the floor under the engine's load: RocksDB alone taking the very writes the engine's
// load handed it, batch by batch. While the engine loads, its store's write-ahead log files
// are kept (hard-linked aside between transactions, outside the timing, before RocksDB can
// delete one); afterwards each batch is read back from them and written, as a WriteBatch made
// with WriteBatch::Put and Delete, into a fresh RocksDB database opened with the engine's own
// options. What the engine's load costs beyond this row is the engine's, not RocksDB's.
//
// N is 10,000 by default, to keep a run short; FTS_BENCH_DOCS=100000 in the environment gives
// the full-size corpus (or any other size). Each engine
// benchmark reports `vs_fts5`, its time per item over that of the FTS5 benchmark of the same
// case, which runs first. Wall time.
//
// Instructions, where wall time is too noisy: under `valgrind --tool=callgrind
// --instr-atstart=no` only the load's transactions are instrumented, and of those only the ones
// from document FTS_BENCH_MEASURE_FROM on (0 by default), so that a window late in a large load
// is measured without running the whole of it under instrumentation. Each side's window is
// dumped as "fts5:index:DOCS", "engine:index:DOCS" and "rocksdb:index:DOCS", DOCS the
// documents it wrote; add `--toggle-collect` for `sqlite3_step`, `Datastore::process` and
// `raw_batch_commit` to count those alone.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rocksdb/write_batch.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/sqlite_file.hpp"
#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/rocksdb/settings.hpp"
#include "engine/kvs/rocksdb/store_options.hpp"
#include "engine/syn/parser/entry.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QVR_BENCH_CALLGRIND 1
#endif

namespace {

using namespace engine;
using bench::fresh_dir;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr int kQueries = 1000;
constexpr size_t kTop = 10;

// A positive number from the environment, else `otherwise`.
int env_count(const char* name, int otherwise) {
    const char* env = std::getenv(name);
    const int v = env ? std::atoi(env) : 0;
    return v > 0 ? v : otherwise;
}

int corpus_size() {
    static const int n = env_count("FTS_BENCH_DOCS", 10000);
    return n;
}

int measure_from() {
    static const int n = env_count("FTS_BENCH_MEASURE_FROM", 0);
    return n;
}

// ---- instruction counts ----

// Instruments the transaction that starts at document `from` when it lies in the window.
void instructions_begin(int from) {
#ifdef QVR_BENCH_CALLGRIND
    if (from >= measure_from()) CALLGRIND_START_INSTRUMENTATION;
#else
    (void)from;
#endif
}

void instructions_pause() {
#ifdef QVR_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

// Dumps the side's window, which covered the documents from the window's start on.
void instructions_end(const char* side) {
#ifdef QVR_BENCH_CALLGRIND
    const int docs = std::max(0, corpus_size() - measure_from());
    const std::string label = fmt::format("{}:index:{}", side, docs);
    CALLGRIND_DUMP_STATS_AT(label.c_str());
#else
    (void)side;
#endif
}

// ---- the corpus ----

// splitmix64: the same sequence on every platform, unlike the standard distributions.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

constexpr std::array kWords = {
    "test",        "should",    "when",       "returns",   "expected",   "but",        "was",
    "error",       "timeout",   "after",      "request",   "response",   "user",       "login",
    "token",       "expired",   "invalid",    "valid",     "database",   "connection", "refused",
    "null",        "pointer",   "exception",  "assertion", "failed",     "status",     "code",
    "not",         "found",     "cart",       "checkout",  "order",      "payment",    "discount",
    "coupon",      "applies",   "rejects",    "creates",   "deletes",    "updates",    "reads",
    "session",     "cache",     "miss",       "hit",       "retry",      "limit",      "exceeded",
    "permission",  "denied",    "file",       "missing",   "parse",      "json",       "field",
    "required",    "value",     "mismatch",   "index",     "out",        "of",         "bounds",
    "socket",      "closed",    "unexpected", "end",       "stream",     "queue",      "full",
    "empty",       "list",      "sorted",     "by",        "date",       "name",       "page",
    "renders",     "button",    "click",      "handler",   "event",      "dispatch",   "service",
    "unavailable", "gateway",   "upstream",   "header",    "body",       "encoding",   "utf8",
    "locale",      "format",    "currency",   "rounding",  "overflow",   "negative",   "zero",
    "division",    "invoice",   "customer",   "account",   "balance",    "transfer",   "schedule",
    "job",         "worker",    "thread",     "deadlock",  "lock",       "acquired",   "released",
    "migration",   "schema",    "column",     "table",     "row",        "duplicate",  "key",
    "constraint",  "violation", "upload",     "download",  "image",      "resize",     "thumbnail",
    "search",      "query",     "filter",     "results",   "pagination", "cursor",     "websocket",
    "message",     "dropped",   "reconnect",  "heartbeat", "missed",
};

// The vocabulary: the common words, then made-up identifiers (module and class names, error
// codes, durations) that make the long tail.
std::vector<std::string> vocabulary(Rng& rng) {
    std::vector<std::string> v(kWords.begin(), kWords.end());
    static constexpr std::string_view kOnset = "bcdfghklmnprstvz";
    static constexpr std::string_view kVowel = "aeiou";
    while (v.size() < 6000) {
        std::string w;
        const size_t syllables = 2 + rng.below(3);
        for (size_t i = 0; i < syllables; ++i) {
            w += kOnset[rng.below(kOnset.size())];
            w += kVowel[rng.below(kVowel.size())];
        }
        if (rng.below(4) == 0) w += std::to_string(rng.below(1000));
        v.push_back(std::move(w));
    }
    std::sort(v.begin() + kWords.size(), v.end());
    v.erase(std::unique(v.begin() + kWords.size(), v.end()), v.end());
    return v;
}

struct Corpus {
    std::vector<std::string> docs;
    std::vector<std::string> queries;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Rng rng{20261216};
        const std::vector<std::string> vocab = vocabulary(rng);
        // Zipf-like ranks: rank r drawn with weight 1 / (r + 1).
        std::vector<double> cdf(vocab.size());
        double total = 0;
        for (size_t r = 0; r < vocab.size(); ++r)
            cdf[r] = total += 1.0 / static_cast<double>(r + 1);
        auto word = [&]() -> const std::string& {
            const double u = rng.unit() * total;
            const size_t r = std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
            return vocab[std::min(r, vocab.size() - 1)];
        };
        Corpus out;
        const int n = corpus_size();
        out.docs.reserve(static_cast<size_t>(n));
        std::vector<std::string> words;
        for (int i = 0; i < n; ++i) {
            // A name of three to six words, a message of five to fourteen.
            const size_t count = 3 + rng.below(4) + 5 + rng.below(10);
            std::string text;
            for (size_t k = 0; k < count; ++k) {
                if (k) text += ' ';
                text += word();
            }
            out.docs.push_back(std::move(text));
        }
        while (out.queries.size() < kQueries) {
            const std::string& doc = out.docs[rng.below(out.docs.size())];
            words.clear();
            for (size_t at = 0; at <= doc.size();) {
                const size_t sp = std::min(doc.find(' ', at), doc.size());
                words.push_back(doc.substr(at, sp - at));
                at = sp + 1;
            }
            const std::string& a = words[rng.below(words.size())];
            const std::string& b = words[rng.below(words.size())];
            if (a != b) out.queries.push_back(a + " " + b);
        }
        return out;
    }();
    return c;
}

uint64_t file_bytes(const std::filesystem::path& dir, std::string_view ext) {
    uint64_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext))
            bytes += e.file_size();
    return bytes;
}

// What the process paid the kernel over the timed spans of a load: minor page faults and
// context switches of every thread (RocksDB's own included), and the loading thread's own
// faults and time in the kernel and out of it. On a virtual machine a fault costs
// microseconds, which an instruction count does not show.
struct Usage {
    double faults = 0, thread_faults = 0, switches = 0, user_ns = 0, system_ns = 0;

    struct Span {
        Usage& into;
        rusage at{}, at_thread{};
        explicit Span(Usage& u) : into(u) {
            getrusage(RUSAGE_SELF, &at);
            getrusage(RUSAGE_THREAD, &at_thread);
        }
        ~Span() {
            rusage now{}, now_thread{};
            getrusage(RUSAGE_THREAD, &now_thread);
            getrusage(RUSAGE_SELF, &now);
            into.faults += static_cast<double>(now.ru_minflt - at.ru_minflt);
            into.thread_faults += static_cast<double>(now_thread.ru_minflt - at_thread.ru_minflt);
            into.switches +=
                static_cast<double>(now.ru_nvcsw - at.ru_nvcsw + now.ru_nivcsw - at.ru_nivcsw);
            into.user_ns += ns(now_thread.ru_utime) - ns(at_thread.ru_utime);
            into.system_ns += ns(now_thread.ru_stime) - ns(at_thread.ru_stime);
        }
        static double ns(const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
        }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;
    };
};

// The process's resident set now, in MiB.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// ---- the ratio between the two sides ----

// FTS5's wall time per item, by case, from the FTS5 benchmark that ran last.
std::map<std::string, double>& fts5_times() {
    static std::map<std::string, double> times;
    return times;
}

void record_fts5(const std::string& name, double ns_per_item) {
    fts5_times()[name] = ns_per_item;
}

void report_ratio(benchmark::State& state, const std::string& name, double ns_per_item) {
    auto it = fts5_times().find(name);
    if (it == fts5_times().end() || it->second <= 0.0) {
        state.SetLabel("no FTS5 run of this case to compare with");
        return;
    }
    const double ratio = ns_per_item / it->second;
    state.counters["vs_fts5"] = ratio;
    state.SetLabel(fmt::format("{:.2f}x FTS5", ratio));
}

// ---- the engine's writes, as its store's write-ahead log holds them ----

// The store's log files, kept as the engine's load goes: each new one hard-linked into a
// directory of our own, so that RocksDB deleting it after a flush leaves its bytes to us, and
// the log's end noted before and after each transaction, so that each batch read back later
// is known by the transaction that wrote it. A log file appears only when a write switches to
// a new memtable and goes only after a later flush, so linking between transactions misses
// none; the replay checks that the batches' sequence numbers follow on without a gap.
class WalCapture {
  public:
    // A place in the log: a file's number and an offset in it.
    struct Mark {
        uint64_t file = 0;
        uint64_t offset = 0;
        auto operator<=>(const Mark&) const = default;
    };

    explicit WalCapture(std::string store) : store_(std::move(store)) {}
    ~WalCapture() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    WalCapture(const WalCapture&) = delete;
    WalCapture& operator=(const WalCapture&) = delete;

    // Around the transaction that writes the documents from `from` on.
    void before(int from) { spans_.push_back({from, keep(), {}}); }
    void after() { spans_.back().end = keep(); }

    // The documents' first of the transaction whose span holds a batch ending at `end`, or
    // none for a write outside the load's transactions (the schema's, the store's own).
    std::optional<int> transaction_of(Mark end) const {
        for (const Span& t : spans_)
            if (t.start < end && end <= t.end) return t.from;
        return std::nullopt;
    }
    const std::map<uint64_t, std::string>& files() const { return files_; }

  private:
    struct Span {
        int from;
        Mark start, end;
    };

    // Links the log files not yet linked; the end of the newest.
    Mark keep() {
        Mark end;
        for (const auto& e : std::filesystem::directory_iterator(store_)) {
            if (e.path().extension() != ".log") continue;
            const uint64_t n = std::stoull(e.path().stem().string());
            if (!files_.contains(n)) {
                const std::string to = (std::filesystem::path(dir_) / e.path().filename()).string();
                std::filesystem::create_hard_link(e.path(), to);
                files_.emplace(n, to);
            }
            if (n >= end.file) end = {n, std::filesystem::file_size(files_.at(n))};
        }
        return end;
    }

    std::string store_;
    std::string dir_ = fresh_dir("fts-bench-wal");
    std::map<uint64_t, std::string> files_;
    std::vector<Span> spans_;
};

std::unique_ptr<WalCapture>& wal_capture() {
    static std::unique_ptr<WalCapture> c;
    return c;
}

// Calls `batch(end, payload)` for each record of a RocksDB log file in turn: `end` where it
// ends, `payload` its bytes (a write batch). The file is blocks of 32 KiB; a record lies in
// one or more fragments, each after a 7-byte header (checksum, length, type: whole, first,
// middle or last); a block's last few bytes, too few for a header, are zeros, and so is what
// follows the last record. A store opened without log recycling or log compression writes
// nothing else.
template <typename F>
void each_log_record(uint64_t number, const std::string& path, F&& batch) {
    constexpr size_t kBlock = 32768, kHeader = 7;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string record;
    bool open = false;
    size_t at = 0;
    while (at + kHeader <= file.size()) {
        if (kBlock - at % kBlock < kHeader) {
            at += kBlock - at % kBlock;
            continue;
        }
        const auto* h = reinterpret_cast<const unsigned char*>(file.data() + at);
        const size_t length = h[4] | (size_t{h[5]} << 8);
        const int type = h[6];
        if (type == 0 && length == 0) break;
        must(type >= 1 && type <= 4 && at % kBlock + kHeader + length <= kBlock &&
                 at + kHeader + length <= file.size(),
             "a log fragment of a known type inside its block");
        const std::string_view piece(file.data() + at + kHeader, length);
        at += kHeader + length;
        must((type == 1 || type == 2) != open, "log fragments in order");
        if (type == 1 || type == 2) record.clear();
        record.append(piece);
        open = type == 2 || type == 3;
        if (!open) batch(WalCapture::Mark{number, at}, std::string_view(record));
    }
    must(!open, "a whole last log record");
}

// ---- the engine side ----

constexpr const char* kEngineSchema =
    "DEFINE ANALYZER words TOKENIZERS blank FILTERS lowercase;"
    "DEFINE TABLE doc SCHEMALESS;"
    "DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER words BM25 DOC_IDS_CACHE 16384 "
    "DOC_LENGTHS_CACHE 16384 POSTINGS_CACHE 16384 TERMS_CACHE 16384;";

constexpr const char* kEngineQuery =
    "SELECT id, search::score(1) AS score FROM doc WHERE text @1@ $q ORDER BY score DESC "
    "LIMIT 10";

iam::Session session() {
    iam::Session s;
    s.ns = "bench";
    s.db = "fts";
    return s;
}

// The message of the first statement that failed, if any.
std::optional<std::string> failure(const Result<std::vector<dbs::Response>>& r) {
    if (!r) return r.error().message();
    for (const dbs::Response& resp : *r)
        if (!resp.result) return resp.result.error().message();
    return std::nullopt;
}

std::string engine_batch(int from, int to) {
    const Corpus& c = corpus();
    std::string text = "BEGIN;\n";
    for (int n = from; n < to; ++n)
        text += fmt::format("CREATE doc:{} CONTENT {{ text: '{}' }};\n", n, c.docs[n]);
    return text + "COMMIT;";
}

struct Engine {
    std::string dir = fresh_dir("fts-bench");
    std::optional<ds::Datastore> ds;
    iam::Session s = session();

    Engine() {
        ds.emplace(ds::Datastore::open("rocksdb://" + dir).value());
        must(!failure(ds->execute(kEngineSchema, s)), "engine schema");
    }
    ~Engine() {
        ds.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Writes the corpus; the wall time of the writes alone (not their parse), or the failure.
    struct Load {
        double ns = 0;
        Usage usage;
        std::optional<std::string> error;
    };
    // With `wal`, its store's log files are kept for the replay, outside the timing.
    Load load(WalCapture* wal = nullptr) {
        Load out;
        for (int from = 0; from < corpus_size() && !out.error; from += kBatch) {
            Result<sql::Query> q =
                syn::parse(engine_batch(from, std::min(from + kBatch, corpus_size())));
            if (!q) {
                out.error = q.error().message();
                return out;
            }
            if (wal) wal->before(from);
            instructions_begin(from);
            std::optional<Usage::Span> span(out.usage);
            const auto start = Clock::now();
            auto r = ds->process(*q, s, std::nullopt);
            out.ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            span.reset();
            instructions_pause();
            if (wal) wal->after();
            out.error = failure(r);
        }
        instructions_end("engine");
        return out;
    }
};

template <typename F>
auto on_engine(F&& body) {
    return exe::run_on_big_stack([&] { return body(); });
}

// ---- the FTS5 side ----

struct Fts5 : bench::SqliteFile {
    Fts5() : SqliteFile("fts-bench-sqlite") {
        exec("PRAGMA cache_size=-262144");
        exec("CREATE VIRTUAL TABLE doc USING fts5(text)");
    }

    // Writes the corpus; returns the wall time taken, and adds what it paid the kernel to
    // `usage`.
    double load(Usage& usage) const {
        const Corpus& c = corpus();
        sqlite3_stmt* ins = nullptr;
        must(sqlite3_prepare_v2(db, "INSERT INTO doc (rowid, text) VALUES (?1, ?2)", -1, &ins,
                                nullptr) == SQLITE_OK,
             "prepare insert");
        std::optional<Usage::Span> span(usage);
        const auto start = Clock::now();
        for (int from = 0; from < corpus_size(); from += kBatch) {
            instructions_begin(from);
            exec("BEGIN");
            for (int n = from; n < std::min(from + kBatch, corpus_size()); ++n) {
                sqlite3_bind_int64(ins, 1, n);
                sqlite3_bind_text(ins, 2, c.docs[n].data(), static_cast<int>(c.docs[n].size()),
                                  SQLITE_STATIC);
                must(sqlite3_step(ins) == SQLITE_DONE, "insert");
                sqlite3_reset(ins);
            }
            exec("COMMIT");
            instructions_pause();
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        span.reset();
        sqlite3_finalize(ins);
        instructions_end("fts5");
        return ns;
    }

    uint64_t disk_bytes() const {
        must(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
                 SQLITE_OK,
             "checkpoint");
        return std::filesystem::file_size(dir + "/bench.db");
    }
};

// ---- (a) indexing ----

// The resident set is the whole process's at the end of the load.
void report_indexing(benchmark::State& state, double ns, uint64_t bytes, const Usage& usage) {
    state.SetIterationTime(ns / 1e9);
    state.counters["ns_per_doc"] = ns / corpus_size();
    state.counters["faults_per_doc"] = usage.faults / corpus_size();
    state.counters["thread_faults_per_doc"] = usage.thread_faults / corpus_size();
    state.counters["switches"] = usage.switches;
    state.counters["user_ns_per_doc"] = usage.user_ns / corpus_size();
    state.counters["sys_ns_per_doc"] = usage.system_ns / corpus_size();
    state.counters["rss_mib"] = resident_mib();
    state.counters["disk_bytes"] = static_cast<double>(bytes);
    state.counters["docs"] = corpus_size();
}

// The store of the last indexing run of each side stays for the queries: indexing the corpus
// twice would double the run for nothing.
std::unique_ptr<Fts5>& fts5_store() {
    static std::unique_ptr<Fts5> f;
    return f;
}
std::unique_ptr<Engine>& engine_store() {
    static std::unique_ptr<Engine> e;
    return e;
}

void Fts5_Index(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        fts5_store().reset();
        auto f = std::make_unique<Fts5>();
        Usage usage;
        const double ns = f->load(usage);
        const uint64_t bytes = f->disk_bytes();
        report_indexing(state, ns, bytes, usage);
        record_fts5("index", ns / corpus_size());
        record_fts5("disk", static_cast<double>(bytes));
        fts5_store() = std::move(f);
    }
    state.SetItemsProcessed(state.iterations() * corpus_size());
}

void Engine_Index(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        on_engine([&] {
            engine_store().reset();
            auto e = std::make_unique<Engine>();
            wal_capture() = std::make_unique<WalCapture>(e->dir);
            const Engine::Load load = e->load(wal_capture().get());
            if (load.error) return state.SkipWithError(load.error->c_str());
            // The memtables flushed, so that the table files hold everything written.
            must(e->ds->store().shutdown().has_value(), "flush");
            const uint64_t bytes = file_bytes(e->dir, ".sst") + file_bytes(e->dir, ".blob");
            report_indexing(state, load.ns, bytes, load.usage);
            report_ratio(state, "index", load.ns / corpus_size());
            auto it = fts5_times().find("disk");
            if (it != fts5_times().end())
                state.counters["disk_vs_fts5"] = static_cast<double>(bytes) / it->second;
            engine_store() = std::move(e);
        });
    }
    state.SetItemsProcessed(state.iterations() * corpus_size());
}

// The engine's writes into RocksDB alone: a batch made of one transaction's records, as a
// user of RocksDB would make it, and written. Kept out of line, for `--toggle-collect`.
struct RawRecord {
    enum Kind { Put, Delete, SingleDelete } kind;
    ::rocksdb::Slice key, value;
};

[[gnu::noinline]] void raw_batch_commit(::rocksdb::DB& db, const ::rocksdb::WriteOptions& wo,
                                        const std::vector<RawRecord>& records, size_t bytes) {
    ::rocksdb::WriteBatch batch(bytes);
    for (const RawRecord& r : records) {
        switch (r.kind) {
            case RawRecord::Put:
                must(batch.Put(r.key, r.value).ok(), "batch put");
                break;
            case RawRecord::Delete:
                must(batch.Delete(r.key).ok(), "batch delete");
                break;
            case RawRecord::SingleDelete:
                must(batch.SingleDelete(r.key).ok(), "batch single delete");
                break;
        }
    }
    must(db.Write(wo, &batch).ok(), "raw write");
}

// The records of a logged write batch, viewing its bytes.
struct RecordsOf final : ::rocksdb::WriteBatch::Handler {
    std::vector<RawRecord>& out;
    explicit RecordsOf(std::vector<RawRecord>& o) : out(o) {}
    ::rocksdb::Status PutCF(uint32_t cf, const ::rocksdb::Slice& k,
                            const ::rocksdb::Slice& v) override {
        return add(cf, RawRecord::Put, k, v);
    }
    ::rocksdb::Status DeleteCF(uint32_t cf, const ::rocksdb::Slice& k) override {
        return add(cf, RawRecord::Delete, k, {});
    }
    ::rocksdb::Status SingleDeleteCF(uint32_t cf, const ::rocksdb::Slice& k) override {
        return add(cf, RawRecord::SingleDelete, k, {});
    }
    ::rocksdb::Status add(uint32_t cf, RawRecord::Kind kind, const ::rocksdb::Slice& k,
                          const ::rocksdb::Slice& v) {
        if (cf != 0) return ::rocksdb::Status::NotSupported("a family other than the default");
        out.push_back({kind, k, v});
        return ::rocksdb::Status::OK();
    }
};

void RocksDB_Index(benchmark::State& state) {
    namespace store = engine::kvs::rocksdb;
    corpus();
    for (auto _ : state) {
        if (!wal_capture()) {
            // The engine's load not yet run: run it for its writes alone.
            on_engine([&] {
                engine_store().reset();
                auto e = std::make_unique<Engine>();
                wal_capture() = std::make_unique<WalCapture>(e->dir);
                must(!e->load(wal_capture().get()).error, "engine load");
                engine_store() = std::move(e);
            });
        }
        const std::string dir = fresh_dir("fts-bench-rocksdb");
        const store::RocksdbSettings& settings = store::RocksdbSettings::get();
        auto db = store::open_database(dir, store::store_options(settings).value()).value();
        ::rocksdb::WriteOptions wo;
        wo.sync = settings.sync_data;
        double ns = 0;
        Usage usage;
        uint64_t next_sequence = 0;
        size_t batches = 0;
        std::vector<RawRecord> records;
        for (const auto& [number, path] : wal_capture()->files()) {
            each_log_record(number, path, [&](WalCapture::Mark end, std::string_view payload) {
                // A batch begins with its sequence number, 8 bytes little-endian, and its
                // count of records, 4 bytes.
                must(payload.size() >= 12, "a logged batch's header");
                uint64_t sequence = 0;
                for (int i = 7; i >= 0; --i)
                    sequence = sequence << 8 | static_cast<unsigned char>(payload[i]);
                const ::rocksdb::WriteBatch logged{std::string(payload)};
                must(next_sequence == 0 || sequence == next_sequence,
                     "logged batches without a gap");
                next_sequence = sequence + logged.Count();
                records.clear();
                RecordsOf handler(records);
                must(logged.Iterate(&handler).ok(), "a logged batch of puts and deletions");
                const std::optional<int> from = wal_capture()->transaction_of(end);
                if (from) instructions_begin(*from);
                std::optional<Usage::Span> span;
                if (from) span.emplace(usage);
                const auto start = Clock::now();
                raw_batch_commit(*db, wo, records, payload.size());
                if (!from) return;
                ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                span.reset();
                instructions_pause();
                ++batches;
            });
        }
        instructions_end("rocksdb");
        const double resident = resident_mib();
        ::rocksdb::FlushOptions flush;
        flush.wait = true;
        must(db->Flush(flush).ok(), "raw flush");
        db.reset();
        const uint64_t bytes = file_bytes(dir, ".sst") + file_bytes(dir, ".blob");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        report_indexing(state, ns, bytes, usage);
        state.counters["rss_mib"] = resident;
        report_ratio(state, "index", ns / corpus_size());
        state.counters["batches"] = static_cast<double>(batches);
    }
    state.SetItemsProcessed(state.iterations() * corpus_size());
}

// ---- (b) two-term top-10 queries ----

const Fts5& fts5_fixture() {
    if (!fts5_store()) {
        fts5_store() = std::make_unique<Fts5>();
        Usage usage;
        fts5_store()->load(usage);
    }
    return *fts5_store();
}

Engine& engine_fixture() {
    if (!engine_store())
        on_engine([] {
            engine_store() = std::make_unique<Engine>();
            must(!engine_store()->load().error, "engine load");
        });
    return *engine_store();
}

// How many rows each query gives on the FTS5 side: the engine's must agree.
std::vector<size_t>& fts5_counts() {
    static std::vector<size_t> counts;
    return counts;
}

void Fts5_Query(benchmark::State& state) {
    const Fts5& f = fts5_fixture();
    const Corpus& c = corpus();
    sqlite3_stmt* q = nullptr;
    must(
        sqlite3_prepare_v2(f.db,
                           "SELECT rowid, bm25(doc) FROM doc WHERE doc MATCH ?1 ORDER BY bm25(doc) "
                           "LIMIT 10",
                           -1, &q, nullptr) == SQLITE_OK,
        "prepare query");
    auto run = [&](size_t i) {
        sqlite3_bind_text(q, 1, c.queries[i].data(), static_cast<int>(c.queries[i].size()),
                          SQLITE_STATIC);
        size_t rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
            benchmark::DoNotOptimize(sqlite3_column_double(q, 1));
            ++rows;
        }
        sqlite3_reset(q);
        return rows;
    };
    fts5_counts().clear();
    for (size_t i = 0; i < c.queries.size(); ++i) fts5_counts().push_back(run(i));
    size_t i = 0;
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(run(i++ % c.queries.size()));
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    sqlite3_finalize(q);
    state.SetItemsProcessed(state.iterations());
    record_fts5("query", ns / static_cast<double>(state.iterations()));
}

void Engine_Query(benchmark::State& state) {
    Engine& e = engine_fixture();
    const Corpus& c = corpus();
    Result<sql::Query> q = syn::parse(kEngineQuery);
    if (!q) return state.SkipWithError(q.error().message().c_str());
    on_engine([&] {
        std::vector<sql::Object> vars(c.queries.size());
        for (size_t i = 0; i < c.queries.size(); ++i)
            vars[i].insert("q", sql::Value(sql::Strand(c.queries[i])));
        // Every query gives as many rows as FTS5's, when FTS5 ran.
        for (size_t i = 0; i < c.queries.size(); ++i) {
            auto r = e.ds->process(*q, e.s, vars[i]);
            if (auto err = failure(r)) return state.SkipWithError(err->c_str());
            const sql::Array* rows = r->back().result->array();
            if (rows == nullptr || rows->size() > kTop ||
                (i < fts5_counts().size() && rows->size() != fts5_counts()[i]))
                return state.SkipWithError(
                    fmt::format("query '{}' gave another number of rows", c.queries[i]).c_str());
        }
        size_t i = 0;
        const auto start = Clock::now();
        for (auto _ : state) {
            auto r = e.ds->process(*q, e.s, vars[i++ % vars.size()]);
            benchmark::DoNotOptimize(r);
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        state.SetItemsProcessed(state.iterations());
        report_ratio(state, "query", ns / static_cast<double>(state.iterations()));
    });
}

}  // namespace

BENCHMARK(Fts5_Index)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_Index)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RocksDB_Index)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Fts5_Query)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_Query)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The stores go before the process ends, while the engine's threads still run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    on_engine([] { engine_store().reset(); });
    wal_capture().reset();
    fts5_store().reset();
    benchmark::Shutdown();
    return 0;
}
