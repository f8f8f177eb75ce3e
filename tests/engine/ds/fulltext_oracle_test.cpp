// MATCHES and search::score against a second source: every record read by a table scan, its
// texts analysed with search::analyze, and BM25 worked out here in 32-bit floats from what the
// scan holds (N is every record of the table, a record's length is the number of its tokens,
// a term's frequency its occurrences, its document count the records that hold it).
//
// Generated records and two- and three-term queries, read through the hits in id order, in
// score order, record by record (a scan with the doc-id test), through two indexes at once,
// counted, and through record links (a join, and a link's value analysed); before and after
// random writes: CREATE, UPDATE, UPSERT, DELETE, INSERT IGNORE and ON DUPLICATE KEY UPDATE with
// unique clashes, UPDATE and DELETE through MATCHES (the records they touch), blocks that commit
// (and are searched inside), cancel, throw or hold a failing statement. ANALYZE INDEX counts
// what the scan counts, and after REBUILD INDEX and after reopening the store every query
// answers as before.
//
// Seeds 1 and 2 run by default. QVR_FT_ORACLE_SEEDS=N runs seeds 1..N, QVR_FT_ORACLE_SEED=S
// runs seed S alone (every failure names its seed and the writes before it), and
// QVR_FT_ORACLE_STEPS=W draws W writes per seed (60).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace fulltext_oracle_test {

using namespace engine;

struct Settings {
    std::vector<uint64_t> seeds{1, 2};
    int steps = 60;
};

Settings settings() {
    Settings s;
    if (const char* one = std::getenv("QVR_FT_ORACLE_SEED")) {
        s.seeds = {std::strtoull(one, nullptr, 10)};
    } else if (const char* n = std::getenv("QVR_FT_ORACLE_SEEDS")) {
        s.seeds.clear();
        for (uint64_t i = 1; i <= std::strtoull(n, nullptr, 10); ++i) s.seeds.push_back(i);
    }
    if (const char* w = std::getenv("QVR_FT_ORACLE_STEPS")) s.steps = std::atoi(w);
    return s;
}

// Mismatches reported per seed before the seed stops, so that the output stays readable.
constexpr int kMismatchCap = 12;
// Record ids are drawn from 0..kIds-1, so that writes meet existing records.
constexpr int kIds = 24;

// One full-text index of the table t: its field, analyzer, BM25 parameters and the match
// reference its queries use.
struct Index {
    const char* name;
    const char* field;
    const char* analyzer;
    float k1;
    float b;
    int ref;
    std::vector<std::string> words;
};

const std::vector<Index>& indexes() {
    static const std::vector<Index> ix = {
        {"fa",
         "text",
         "plain",
         1.2f,
         0.75f,
         1,
         {"red", "Red", "green", "blue", "BLUE", "cyan", "plum", "teal", "red,", "x-ray", "ray",
          "(green)", "blue.", "x", "true", "12"}},
        {"fb",
         "title",
         "stem",
         1.5f,
         0.5f,
         2,
         {"run", "running", "Runs", "jump", "jumped", "jumping", "fox", "foxes", "café", "cafe",
          "quick", "Quickly", "the", "False"}},
    };
    return ix;
}

// The BM25 score of one term in one document, every step in 32-bit floats and in this order.
float term_score(float n_docs, float docs_with_term, float tf, float doc_length, float avg_length,
                 float k1, float b) {
    const float idf = std::log(((n_docs - docs_with_term) + 0.5f) / (docs_with_term + 0.5f));
    return ((idf * (k1 + 1.0f)) * (std::log(tf) + 1.0f)) /
           (k1 * ((doc_length / avg_length) * b + (1.0f - b)) + 1.0f);
}

// What one index holds, worked out from the scanned records.
struct Expected {
    struct Doc {
        std::map<std::string, uint64_t> tf;
        uint64_t length = 0;
    };
    std::map<std::string, Doc> docs;  // by record id
    std::map<std::string, uint64_t> df;
    uint64_t total_length = 0;

    uint64_t postings() const {
        uint64_t n = 0;
        for (const auto& [id, d] : docs) n += d.tf.size();
        return n;
    }
    // The records that hold every term, with their scores.
    std::map<std::string, float> matches(const std::vector<std::string>& terms,
                                         const Index& ix) const {
        std::map<std::string, float> out;
        if (terms.empty()) return out;
        const float n = static_cast<float>(docs.size());
        const float avg = static_cast<float>(total_length) / n;
        for (const auto& [id, d] : docs) {
            bool all = true;
            for (const std::string& t : terms) all = all && d.tf.contains(t);
            if (!all) continue;
            float s = 0.0f;
            for (const std::string& t : terms)
                s += term_score(n, static_cast<float>(df.at(t)), static_cast<float>(d.tf.at(t)),
                                static_cast<float>(d.length), avg, ix.k1, ix.b);
            out.emplace(id, s);
        }
        return out;
    }
};

struct Reply {
    std::optional<sql::Value> value;
    std::string error;
    bool ok() const { return value.has_value(); }
    std::string text() const { return value ? value->to_string() : "error: " + error; }
};

class FullTextOracle : public ::testing::Test {
  public:
    void SetUp() override {
        open();
        session_.ns = "n";
        session_.db = "d";
    }
    void open() { ds_.emplace(ds::Datastore::open("rocksdb://" + dir_.path()).value()); }

    std::vector<Reply> run(const std::string& text) {
        auto r = ds_->execute(text, session_, sql::Object());
        std::vector<Reply> out;
        if (!r) return {Reply{std::nullopt, "call failed: " + r.error().message()}};
        for (auto& resp : *r) {
            if (resp.result)
                out.push_back(Reply{std::move(*resp.result), {}});
            else
                out.push_back(Reply{std::nullopt, resp.result.error().message()});
        }
        return out;
    }
    Reply one(const std::string& text) {
        std::vector<Reply> out = run(text);
        return out.empty() ? Reply{std::nullopt, "no response"} : out.back();
    }

    // The terms of `text` under `az`, from search::analyze; each text is analysed once.
    const std::vector<std::string>& terms(const std::string& az, const std::string& text) {
        const auto key = std::make_pair(az, text);
        if (auto it = analysed_.find(key); it != analysed_.end()) return it->second;
        EXPECT_EQ(text.find_first_of("'\\"), std::string::npos) << text;
        const Reply r = one(fmt::format("RETURN search::analyze('{}', '{}')", az, text));
        std::vector<std::string> out;
        const sql::Array* a = r.value ? r.value->array() : nullptr;
        EXPECT_NE(a, nullptr) << r.text();
        if (a)
            for (const sql::Value& t : a->items)
                if (const sql::Strand* s = t.strand()) out.push_back(*s);
        return analysed_.emplace(key, std::move(out)).first->second;
    }

    // Every text of a record's field value, in the order the index analyses them.
    void texts_of(const sql::Value& v, std::vector<std::string>& out) {
        if (const sql::Strand* s = v.strand()) out.push_back(*s);
        if (const bool* b = v.get_if<bool>()) out.push_back(*b ? "true" : "false");
        if (const sql::Number* n = v.number()) {
            EXPECT_TRUE(n->is_int()) << v.to_string();
            out.push_back(std::to_string(n->int_value()));
        }
        if (const sql::Array* a = v.array())
            for (const sql::Value& e : a->items) texts_of(e, out);
        if (const sql::Object* o = v.object())
            for (const auto& [k, e] : *o) texts_of(e, out);
    }

    // The records of t by a scan, each index's expected content worked out from them.
    std::vector<Expected> expected_from(const sql::Value& scan) {
        std::vector<Expected> out(indexes().size());
        const sql::Array* rows = scan.array();
        EXPECT_NE(rows, nullptr) << scan.to_string();
        if (!rows) return out;
        for (const sql::Value& row : rows->items) {
            const sql::Object* o = row.object();
            if (!o || !o->get("id")) continue;
            const std::string id = o->get("id")->to_string();
            for (size_t i = 0; i < indexes().size(); ++i) {
                const Index& ix = indexes()[i];
                Expected::Doc d;
                std::vector<std::string> texts;
                if (const sql::Value* f = o->get(ix.field)) texts_of(*f, texts);
                for (const std::string& t : texts)
                    for (const std::string& term : terms(ix.analyzer, t)) {
                        ++d.length;
                        ++d.tf[term];
                    }
                for (const auto& [term, n] : d.tf) ++out[i].df[term];
                out[i].total_length += d.length;
                out[i].docs.emplace(id, std::move(d));
            }
        }
        return out;
    }
    std::vector<Expected> expected() { return expected_from(scan()); }
    sql::Value scan() {
        const Reply r = one("SELECT id, text, title FROM t");
        EXPECT_TRUE(r.ok()) << r.error;
        return r.value.value_or(sql::Value());
    }

    // Reports one mismatch; false once the seed has reported enough.
    bool mismatch(const std::string& what) {
        ADD_FAILURE() << what << "\nwrites so far:\n" << log_;
        return ++mismatches_ < kMismatchCap;
    }

    kvs_test::TempDir dir_;
    std::optional<ds::Datastore> ds_;
    iam::Session session_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> analysed_;
    std::string log_;
    int mismatches_ = 0;
};

// (record id, the numbers of the named fields) of each row of a SELECT's answer.
using Rows = std::map<std::string, std::vector<double>>;

std::optional<Rows> rows_of(const Reply& r, const std::vector<const char*>& fields) {
    const sql::Array* a = r.value ? r.value->array() : nullptr;
    if (!a) return std::nullopt;
    Rows out;
    for (const sql::Value& row : a->items) {
        const sql::Object* o = row.object();
        if (!o || !o->get("id")) return std::nullopt;
        std::vector<double> nums;
        for (const char* f : fields) {
            const sql::Value* v = o->get(f);
            const sql::Number* n = v ? v->number() : nullptr;
            if (!n) return std::nullopt;
            nums.push_back(n->to_float());
        }
        if (!out.emplace(o->get("id")->to_string(), std::move(nums)).second) return std::nullopt;
    }
    return out;
}

std::string render(const Rows& rows) {
    std::string s;
    for (const auto& [id, nums] : rows) {
        s += id;
        for (double d : nums) s += fmt::format(" {}", d);
        s += "; ";
    }
    return s;
}

Rows rows_from(const std::map<std::string, float>& m) {
    Rows out;
    for (const auto& [id, s] : m) out.emplace(id, std::vector<double>{static_cast<double>(s)});
    return out;
}

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string words(const Index& ix, int lo, int hi) {
        const int n = lo + pick(hi - lo + 1);
        std::vector<std::string> ws;
        std::string s;
        for (int i = 0; i < n; ++i) {
            ws.push_back(ix.words[pick(int(ix.words.size()))]);
            s += (i ? " " : "") + ws.back();
        }
        // Queries draw on the texts written, so that most of them find records.
        std::vector<std::vector<std::string>>& recent = recent_[&ix - indexes().data()];
        if (n >= 2) recent.push_back(std::move(ws));
        if (recent.size() > 30) recent.erase(recent.begin());
        return s;
    }
    // A field's value as query text, or none for a record without it.
    std::optional<std::string> field(const Index& ix) {
        const int k = pick(20);
        if (k == 0) return std::nullopt;
        if (k == 1) return "NULL";
        if (k == 2) return "''";
        if (k <= 4) return fmt::format("['{}', '{}']", words(ix, 0, 3), words(ix, 1, 3));
        // Numbers and booleans are analysed as their text, an object's values in key order.
        if (k == 5)
            return fmt::format("{{ z: '{}', a: ['{}', 12] }}", words(ix, 1, 2), words(ix, 0, 2));
        if (k == 6) return chance(50) ? "[true, 12, NULL]" : "false";
        return "'" + words(ix, 1, 6) + "'";
    }
    // Emails clash now and then, so that the unique index refuses records.
    std::string email() {
        return !safe_ && chance(30) ? fmt::format("'e{}'", pick(4))
                                    : fmt::format("'u{}'", ++unique_);
    }
    std::string id() { return std::to_string(pick(kIds)); }

    // `a = x, b = y` for SET, or `a: x, b: y` for an object; missing fields left out.
    std::string fields(const char* assign) {
        std::string s = fmt::format("email{}{}", assign, email());
        for (const Index& ix : indexes())
            if (auto f = field(ix)) s += fmt::format(", {}{}{}", ix.field, assign, *f);
        return s;
    }
    std::string record() { return fmt::format("{{ id: {}, {} }}", id(), fields(": ")); }

    // One write that a block may hold; a safe one fails on no record or email.
    std::string simple_write(bool safe = false) {
        const Index& ix = indexes()[pick(int(indexes().size()))];
        safe_ = safe;
        switch (pick(7)) {
            case 0:
            case 1:
                return fmt::format("{} t:{} SET {}", safe ? "UPSERT" : "CREATE", id(),
                                   fields(" = "));
            case 2: {
                auto f = field(ix);
                return fmt::format("UPDATE t:{} SET {} = {}", id(), ix.field, f.value_or("NONE"));
            }
            case 3:
                return fmt::format("UPSERT t:{} CONTENT {{ {} }}", id(), fields(": "));
            case 4:
                return fmt::format("DELETE t:{}", id());
            case 5: {
                // Skips a record on any clash, so it may clash in a safe block too.
                safe_ = false;
                const std::string a = record();
                const std::string b = record();
                const std::string c = record();
                safe_ = safe;
                return fmt::format("INSERT IGNORE INTO t [{}, {}, {}]", a, b, c);
            }
            default:
                return fmt::format("INSERT INTO t {} ON DUPLICATE KEY UPDATE {} = '{}'", record(),
                                   ix.field, words(ix, 1, 3));
        }
    }
    std::string block(bool safe = false) {
        std::string s = "BEGIN;";
        const int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) s += " " + simple_write(safe) + ";";
        safe_ = false;
        return s;
    }

    // A query of two or three words, now and then one the records never hold.
    std::string query(const Index& ix) {
        const std::vector<std::vector<std::string>>& recent = recent_[&ix - indexes().data()];
        std::string q;
        if (!recent.empty() && chance(70)) {
            const std::vector<std::string>& ws = recent[pick(int(recent.size()))];
            const int n = 2 + pick(2);
            for (int i = 0; i < n; ++i) q += (i ? " " : "") + ws[pick(int(ws.size()))];
        } else {
            q = words(ix, 2, 3);
        }
        if (chance(10)) q += " nowhere";
        return q;
    }

  private:
    std::mt19937_64 rng_;
    int unique_ = 0;
    bool safe_ = false;
    std::vector<std::vector<std::vector<std::string>>> recent_ =
        std::vector<std::vector<std::vector<std::string>>>(indexes().size());
};

// A check of the index answers against the expected contents; `where` names the moment.
class Checker {
  public:
    Checker(FullTextOracle& t, const std::function<Reply(const std::string&)>& ask)
        : t_(t), ask_(ask) {}

    // Each of `queries` (one per index, or empty) through every reading road.
    bool queries(const std::vector<Expected>& exp, const std::vector<std::string>& qs,
                 bool every_road, const std::string& where) {
        for (size_t i = 0; i < indexes().size(); ++i) {
            const Index& ix = indexes()[i];
            const std::string& q = qs[i];
            const std::map<std::string, float> want = exp[i].matches(t_.terms(ix.analyzer, q), ix);
            const std::string match = fmt::format("{} @{}@ '{}'", ix.field, ix.ref, q);
            const std::string score = fmt::format("search::score({}) AS s", ix.ref);
            if (!same(fmt::format("SELECT id, {} FROM t WHERE {}", score, match), {"s"},
                      rows_from(want), where))
                return false;
            if (!every_road) continue;
            // Read record by record: the condition cannot be served by the index.
            if (!same(fmt::format("SELECT id, {} FROM t WHERE {} OR n = -1", score, match), {"s"},
                      rows_from(want), where))
                return false;
            for (const bool descending : {true, false})
                if (!in_score_order(match, score, descending, want, where)) return false;
            if (!counted(match, want.size(), where)) return false;
            if (!linked(ix, q, want, where)) return false;
        }
        if (every_road) {
            // Both indexes in one condition, and two operands on one index: the records both
            // find, each with both scores.
            const Index& a = indexes()[0];
            const Index& b = indexes()[1];
            if (!both(exp[0], a, a.ref, qs[0], exp[1], b, b.ref, qs[1], where)) return false;
            const std::string word = qs[0].substr(0, qs[0].find(' '));
            if (!both(exp[0], a, a.ref, qs[0], exp[0], a, 3, word, where)) return false;
        }
        return true;
    }

    // ANALYZE INDEX counts the documents, terms and postings the records hold.
    bool statistics(const std::vector<Expected>& exp, const std::string& where) {
        for (size_t i = 0; i < indexes().size(); ++i) {
            const Index& ix = indexes()[i];
            const uint64_t docs = exp[i].docs.size();
            const std::map<std::string, uint64_t> want = {{"doc_ids", docs},
                                                          {"doc_lengths", docs},
                                                          {"terms", exp[i].df.size()},
                                                          {"postings", exp[i].postings()}};
            const Reply r = ask_(fmt::format("ANALYZE INDEX {} ON t", ix.name));
            const sql::Object* o = r.value ? r.value->object() : nullptr;
            for (const auto& [tree, n] : want) {
                const sql::Value* tv = o ? o->get(tree) : nullptr;
                const sql::Object* to = tv ? tv->object() : nullptr;
                const sql::Value* kv = to ? to->get("keys_count") : nullptr;
                const sql::Number* got = kv ? kv->number() : nullptr;
                if (!got || got->to_float() != static_cast<double>(n))
                    if (!t_.mismatch(fmt::format("{}: ANALYZE INDEX {}: {} keys_count should be "
                                                 "{}\n  got {}",
                                                 where, ix.name, tree, n, r.text())))
                        return false;
            }
        }
        return true;
    }

    // The checks ask and look at no answer: to gather the queries a block is to run.
    void dry() { dry_ = true; }

  private:
    bool both(const Expected& ea, const Index& a, int ref_a, const std::string& qa,
              const Expected& eb, const Index& b, int ref_b, const std::string& qb,
              const std::string& where) {
        const auto wa = ea.matches(t_.terms(a.analyzer, qa), a);
        const auto wb = eb.matches(t_.terms(b.analyzer, qb), b);
        Rows want;
        for (const auto& [id, s] : wa)
            if (auto it = wb.find(id); it != wb.end())
                want.emplace(id, std::vector<double>{double(s), double(it->second)});
        const std::string q = fmt::format(
            "SELECT id, search::score({}) AS a, search::score({}) AS b FROM t"
            " WHERE {} @{}@ '{}' AND {} @{}@ '{}'",
            ref_a, ref_b, a.field, ref_a, qa, b.field, ref_b, qb);
        return same(q, {"a", "b"}, want, where);
    }

    bool same(const std::string& q, const std::vector<const char*>& fields, const Rows& want,
              const std::string& where) {
        const Reply r = ask_(q);
        if (dry_) return true;
        const std::optional<Rows> got = rows_of(r, fields);
        if (got && *got == want) return true;
        return t_.mismatch(fmt::format("{}: {}\n  want {}\n  got  {}", where, q, render(want),
                                       got ? render(*got) : r.text()));
    }

    // Ordered by the score, the best come first, each with its own score.
    // Ordered by the score, the first come in that order, each with its own score; ties in
    // any order.
    bool in_score_order(const std::string& match, const std::string& score, bool descending,
                        const std::map<std::string, float>& want, const std::string& where) {
        const std::string q = fmt::format("SELECT id, {} FROM t WHERE {} ORDER BY s {} LIMIT 4",
                                          score, match, descending ? "DESC" : "ASC");
        const Reply r = ask_(q);
        if (dry_) return true;
        std::vector<float> first;
        for (const auto& [id, s] : want) first.push_back(s);
        std::sort(first.begin(), first.end());
        if (descending) std::reverse(first.begin(), first.end());
        if (first.size() > 4) first.resize(4);
        const sql::Array* a = r.value ? r.value->array() : nullptr;
        bool ok = a && a->items.size() == first.size();
        for (size_t k = 0; ok && k < first.size(); ++k) {
            const sql::Object* o = a->items[k].object();
            const sql::Value* id = o ? o->get("id") : nullptr;
            const sql::Value* s = o ? o->get("s") : nullptr;
            const auto it = id ? want.find(id->to_string()) : want.end();
            ok = s && s->number() && it != want.end() &&
                 s->number()->to_float() == static_cast<double>(first[k]) && it->second == first[k];
        }
        if (ok) return true;
        return t_.mismatch(fmt::format("{}: {}\n  want the scores {}\n  got  {}", where, q,
                                       fmt::join(first, ", "), r.text()));
    }

    bool counted(const std::string& match, size_t want, const std::string& where) {
        const std::string q = fmt::format("SELECT count() FROM t WHERE {} GROUP ALL", match);
        const std::string expect = want ? fmt::format("[{{ count: {} }}]", want) : "[]";
        const Reply r = ask_(q);
        if (dry_ || r.text() == expect) return true;
        return t_.mismatch(fmt::format("{}: {}\n  want {}\n  got  {}", where, q, expect, r.text()));
    }

    // The link records ln:i point at t:i twice: through an indexed field (a join from the
    // hits) and an unindexed one (the linked value analysed).
    bool linked(const Index& ix, const std::string& q, const std::map<std::string, float>& want,
                const std::string& where) {
        std::set<std::string> expect;
        for (int i = 0; i < kIds; ++i)
            if (want.contains(fmt::format("t:{}", i))) expect.insert(fmt::format("ln:{}", i));
        for (const char* link : {"a", "b"}) {
            const std::string query =
                fmt::format("SELECT VALUE id FROM ln WHERE {}.{} @@ '{}'", link, ix.field, q);
            const Reply r = ask_(query);
            if (dry_) continue;
            std::set<std::string> got;
            const sql::Array* a = r.value ? r.value->array() : nullptr;
            if (a)
                for (const sql::Value& v : a->items) got.insert(v.to_string());
            if (a && got == expect) continue;
            if (!t_.mismatch(fmt::format("{}: {}\n  want {}\n  got  {}", where, query,
                                         fmt::join(expect, ", "), r.text())))
                return false;
        }
        return true;
    }

    FullTextOracle& t_;
    std::function<Reply(const std::string&)> ask_;
    bool dry_ = false;
};

TEST_F(FullTextOracle, MatchesAndScoresAnswerAsTheAnalysedRecordsUnderRandomWrites) {
    const Settings cfg = settings();
    for (const uint64_t seed : cfg.seeds) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_FT_ORACLE_SEED={} replays it)", seed, seed));
        mismatches_ = 0;
        log_.clear();
        Generator gen(seed);
        ASSERT_TRUE(one("REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS ln;"
                        " REMOVE ANALYZER IF EXISTS plain; REMOVE ANALYZER IF EXISTS stem;"
                        " DEFINE ANALYZER plain TOKENIZERS blank,class FILTERS lowercase;"
                        " DEFINE ANALYZER stem TOKENIZERS blank,class"
                        " FILTERS lowercase,ascii,snowball(english);"
                        " DEFINE FIELD a ON ln TYPE record<t>;"
                        " DEFINE FIELD b ON ln TYPE record<t>;"
                        " DEFINE INDEX la ON ln FIELDS a;"
                        " DEFINE INDEX fa ON t FIELDS text SEARCH ANALYZER plain BM25 HIGHLIGHTS;"
                        " DEFINE INDEX uq ON t FIELDS email UNIQUE")
                        .ok());
        std::string links;
        for (int i = 0; i < kIds; ++i)
            links += fmt::format("CREATE ln:{0} SET a = t:{0}, b = t:{0};", i);
        for (const Reply& r : run(links)) ASSERT_TRUE(r.ok()) << r.error;
        // Half the records come before the second index, which is then built from them; its
        // trees have nodes of at most three keys.
        for (int i = 0; i < kIds / 2; ++i) {
            const std::string w = fmt::format("CREATE t:{} SET {}", gen.id(), gen.fields(" = "));
            run(w);
            log_ += w + "\n";
        }
        ASSERT_TRUE(one("DEFINE INDEX fb ON t FIELDS title SEARCH ANALYZER stem BM25(1.5,0.5)"
                        " DOC_IDS_ORDER 2 DOC_LENGTHS_ORDER 2 POSTINGS_ORDER 2 TERMS_ORDER 2")
                        .ok());
        Checker check(*this, [this](const std::string& q) { return one(q); });
        auto queries = [&] {
            std::vector<std::string> qs;
            for (const Index& ix : indexes()) qs.push_back(gen.query(ix));
            return qs;
        };
        auto full_check = [&](const std::string& where) {
            const std::vector<Expected> exp = expected();
            if (!check.statistics(exp, where)) return false;
            for (int k = 0; k < 3; ++k)
                if (!check.queries(exp, queries(), true, where)) return false;
            return true;
        };
        if (!full_check("after the first records")) continue;

        bool going = true;
        for (int step = 0; going && step < cfg.steps; ++step) {
            const std::string where = fmt::format("after write {}", step);
            const int kind = gen.pick(10);
            std::string w;
            if (kind <= 3) {
                w = gen.simple_write();
            } else if (kind <= 5) {
                // A block given up: cancelled, thrown, or failed by one of its statements
                // (a record created twice).
                const std::string id = gen.id();
                const char* ends[] = {" CANCEL", " THROW 'no'; COMMIT",
                                      " CREATE t:{0} SET email = NONE; CREATE t:{0}; COMMIT"};
                w = gen.block() + fmt::format(fmt::runtime(ends[gen.pick(3)]), id);
            } else if (kind == 6) {
                // A block that commits, searched inside through every road after its writes,
                // and again after more writes.
                struct Round {
                    std::vector<std::string> qs;
                    size_t scan = 0;  // the scan's answer; the queries' follow it
                };
                std::vector<Round> rounds(2);
                w.clear();
                size_t answers = 0;
                for (Round& round : rounds) {
                    const std::string writes = gen.block(true);
                    // The first round's writes begin the block; BEGIN has no answer.
                    w +=
                        &round == &rounds[0] ? writes : writes.substr(std::string("BEGIN;").size());
                    answers +=
                        static_cast<size_t>(std::count(writes.begin(), writes.end(), ';')) - 1;
                    round.qs = queries();
                    round.scan = answers++;
                    w += " SELECT id, text, title FROM t;";
                    Checker gather(*this, [&](const std::string& q) {
                        w += " " + q + ";";
                        ++answers;
                        return Reply{};
                    });
                    gather.dry();
                    gather.queries(std::vector<Expected>(indexes().size()), round.qs, true, where);
                }
                w += " COMMIT";
                const std::vector<Reply> out = run(w);
                log_ += w + "\n";
                bool all_ok = out.size() == answers;
                for (const Reply& r : out) all_ok = all_ok && r.ok();
                if (!all_ok)
                    going = mismatch(where + ": a block of writes that cannot fail failed");
                for (size_t k = 0; going && all_ok && k < rounds.size(); ++k) {
                    const std::vector<Expected> exp = expected_from(*out[rounds[k].scan].value);
                    size_t next = rounds[k].scan + 1;
                    Checker inner(*this, [&](const std::string&) { return out.at(next++); });
                    going = inner.queries(exp, rounds[k].qs, true,
                                          fmt::format("{} (inside the block, round {})", where, k));
                }
                if (going) going = full_check(where);
                continue;
            } else if (kind == 7) {
                // UPDATE and DELETE through MATCHES touch the records that hold the terms.
                const Index& ix = indexes()[gen.pick(int(indexes().size()))];
                const std::string q = gen.words(ix, 1, 2);
                const std::vector<Expected> exp = expected();
                const size_t i = static_cast<size_t>(&ix - indexes().data());
                std::set<std::string> want;
                for (const auto& [id, s] : exp[i].matches(terms(ix.analyzer, q), ix))
                    want.insert(id);
                const Index& other = indexes()[1 - i];
                w = gen.chance(70)
                        ? fmt::format("UPDATE t SET {} = '{}' WHERE {} @@ '{}' RETURN VALUE id",
                                      other.field, gen.words(other, 1, 4), ix.field, q)
                        : fmt::format("DELETE t WHERE {} @@ '{}' RETURN BEFORE", ix.field, q);
                const Reply r = one(w);
                log_ += w + "\n";
                std::set<std::string> got;
                const sql::Array* a = r.value ? r.value->array() : nullptr;
                for (size_t k = 0; a && k < a->items.size(); ++k) {
                    const sql::Value& v = a->items[k];
                    const sql::Value* id = v.object() ? v.object()->get("id") : &v;
                    got.insert(id ? id->to_string() : "?");
                }
                if (!a || got != want)
                    going = mismatch(fmt::format("{}: {}\n  want {}\n  got  {}", where, w,
                                                 fmt::join(want, ", "), r.text()));
                if (going) going = full_check(where);
                continue;
            } else {
                w = gen.block() + " COMMIT";
            }
            run(w);
            log_ += w + "\n";
            if (step % 4 == 3) {
                going = full_check(where);
            } else {
                going = check.queries(expected(), queries(), false, where);
            }
        }
        if (!going) continue;

        // What the writes left answers as the indexes rebuilt from the records, and as the
        // store reopened.
        std::vector<std::vector<std::string>> qs;
        for (int k = 0; k < 4; ++k) qs.push_back(queries());
        auto answers = [&](const std::vector<Expected>& exp, const std::string& where) {
            bool ok = check.statistics(exp, where);
            for (const auto& q : qs) ok = ok && check.queries(exp, q, true, where);
            return ok;
        };
        const std::vector<Expected> exp = expected();
        if (!answers(exp, "after the writes")) continue;
        for (const Index& ix : indexes())
            ASSERT_TRUE(one(fmt::format("REBUILD INDEX {} ON t", ix.name)).ok());
        if (!answers(exp, "after REBUILD INDEX")) continue;
        run(gen.block() + " COMMIT");
        const std::vector<Expected> later = expected();
        ds_.reset();
        open();
        answers(later, "after a write and reopening the store");
    }
}

}  // namespace fulltext_oracle_test
