// Parsing throughput of whole query texts: the tracker's own queries and one long generated
// query, in bytes of query text per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"
#include "engine/syn/parser/stream.hpp"

namespace {

using namespace engine::syn;

// Each entry is one statement with its parameters left unbound, since the texts are only parsed,
// never run. The list is built on the first call, which happens before the timed loop starts.
const std::vector<std::string>& tracker_queries() {
    static const std::vector<std::string> q = {
        "CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, project_id: "
        "$pid, suites: $suites, comment: $comment, started: time::now(), duration: 0.0, status: "
        "'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }",
        "CREATE suite CONTENT { uid: $uid, exec_uid: $e_uid, name: $name, status: 'running', "
        "started: time::now(), duration: 0.0 }",
        "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, package: $pkg, status: "
        "'running', started: time::now(), actions: 0 }",
        "DELETE execution WHERE started < time::now() - <duration>$dur",
        "SELECT * FROM execution WHERE uid = $uid",
        "SELECT * FROM execution ORDER BY started DESC",
        "UPDATE execution SET status = $status, duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE uid = $uid",
        "UPDATE test SET status = 'canceled', duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE status = 'running' AND suite_uid = $suid",
    };
    return q;
}

// Joins 2,000 rounds of one UPDATE and one SELECT, 4,000 statements in a single text. The numbers
// in the UPDATE follow i, and its parameter name cycles through p0 to p6: round 9 writes t:9 and
// $p2.
std::string long_query() {
    std::string out;
    for (int i = 0; i < 2000; ++i) {
        out += "UPDATE t:" + std::to_string(i) + " SET a = " + std::to_string(i) +
               ", b.c += [1, 2.5, 'x'], d = { e: time::now(), f: $p" + std::to_string(i % 7) +
               " } WHERE g > " + std::to_string(i) + " AND h = 'text' RETURN AFTER;\n";
        out +=
            "SELECT a, b AS c, count() AS n FROM t WHERE x.y[0] = $v GROUP BY a, c, n ORDER BY "
            "a DESC LIMIT 10;\n";
    }
    return out;
}

void parse_all(benchmark::State& state, const std::vector<std::string>& texts) {
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& t : texts) {
            // A parser serves one text only, so its construction is timed along with the parse.
            Parser p(t);
            auto r = p.parse_query();
            // Turns a rejected text into a reported error, so that a parse which gives up early
            // can't pass for a fast one.
            if (!r) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(r);
            bytes += static_cast<int64_t>(t.size());
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_ParseTrackerQueries(benchmark::State& state) {
    parse_all(state, tracker_queries());
}
BENCHMARK(BM_ParseTrackerQueries);

void BM_ParseLongQuery(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the text is then generated only once.
    static const std::vector<std::string> texts = {long_query()};
    parse_all(state, texts);
}
BENCHMARK(BM_ParseLongQuery);

// The long query as an import reads it: through the statement stream, a read of 4 KiB at a time.
void BM_ParseLongQueryAsAStream(benchmark::State& state) {
    // Hands out the text in pieces as large as the caller's room. With 10,000 bytes left and room
    // for 4,096, the reads give 4,096, 4,096, 1,808 and then 0; that empty read is the only sign
    // of the end.
    struct Reader final : StreamReader {
        explicit Reader(const std::string& t) : text(t) {}
        StreamRead read(std::span<char> room) override {
            // The subtraction can't wrap below zero, because at grows by no more than what was
            // left.
            const size_t n = std::min(room.size(), text.size() - at);
            std::copy_n(text.data() + at, n, room.data());
            at += n;
            return {StreamRead::Kind::Data, n, {}};
        }
        // A reference, not a copy: the string must outlive the reader, as the static text below
        // does.
        const std::string& text;
        size_t at = 0;
    };
    static const std::string text = long_query();
    int64_t bytes = 0;
    for (auto _ : state) {
        // A new reader in each turn, since its position only moves forward and a used one would
        // have nothing left to give.
        Reader reader(text);
        ParseStream s(reader, {});
        for (StreamItem item = s.poll(); !std::holds_alternative<StreamEnd>(item);
             item = s.poll()) {
            // Before the end, each item must be a statement; anything else marks the run as
            // failed.
            if (!std::holds_alternative<engine::sql::Statement>(item))
                state.SkipWithError("the stream failed");
            benchmark::DoNotOptimize(item);
        }
        bytes += static_cast<int64_t>(text.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseLongQueryAsAStream);

}  // namespace
