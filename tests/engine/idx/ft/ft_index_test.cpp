// A full-text index on a real store: document ids, indexing and removal, BM25 scores against
// values worked out by hand, highlights and offsets, and an index kept true through updates,
// removals and a cancelled transaction.

#include <fmt/format.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>

#include "../../kvs/tx_test_util.hpp"
#include "engine/idx/ft/highlighter.hpp"
#include "engine/idx/ft/search.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/head.hpp"
#include "engine/key/index/head.hpp"
#include "tests/drawn_seed.hpp"

namespace {

using namespace engine;
using namespace engine::idx;
using namespace engine::idx::ft;
using kvs_test::describe;
using trees::StoreMode;

const key::index::IndexKeyBase kBase("ns", "db", "doc", "ft");

sql::Thing rid(int64_t n) {
    return sql::Thing{"doc", sql::Id::number(n)};
}

class FtIndexTest : public tx_test::TxTest {
  protected:
    IndexStores stores;
    sql::SearchParams params;

    void SetUp() override {
        TxTest::SetUp();
        params.az = "simple";
        params.doc_ids_order = params.doc_lengths_order = params.postings_order =
            params.terms_order = 2;
        sql::DefineAnalyzerStatement az;
        az.name = "simple";
        az.tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank};
        az.filters = std::vector<sql::Filter>{sql::Filter{sql::Filter::Lowercase{}}};
        auto t = tx();
        ASSERT_OK(t->set(key::database::Az(key::database::Head("ns", "db"), "simple"),
                         tx_test::stored(az)));
        ASSERT_OK(t->commit());
    }

    std::shared_ptr<FtIndex> open(kvs::Transaction& t, StoreMode mode) {
        auto ix = FtIndex::open(t, stores, "ns", "db", kBase, params, mode);
        EXPECT_TRUE(ix.has_value()) << describe(ix);
        return ix.has_value() ? *ix : nullptr;
    }
    void index(kvs::Transaction& t, int64_t id, std::string text) {
        auto ix = open(t, StoreMode::Write);
        ASSERT_OK(
            ix->index_document(t, rid(id), {sql::Value(sql::Strand(std::move(text)))}, nullptr));
        ASSERT_OK(ix->finish(t));
    }
    // Indexes through the transaction's writer, leaving the writing to it.
    void write(kvs::Transaction& t, int64_t id, std::string text) {
        auto ix = open(t, StoreMode::Write);
        ASSERT_OK(
            ix->index_document(t, rid(id), {sql::Value(sql::Strand(std::move(text)))}, nullptr));
    }
    // How many keys of the index the transaction sees, its totals included.
    size_t index_keys(kvs::Transaction& t) {
        auto prefix = key::index::encode("ns", "db", "doc", "ft").value();
        auto n = t.keys(kvs::KeyRange::prefix(tx_test::bytes(prefix)), UINT32_MAX).value().size();
        return n + (t.get(key::table::Bs::encode(kBase).value()).value() ? 1 : 0);
    }
    void remove(kvs::Transaction& t, int64_t id) {
        auto ix = open(t, StoreMode::Write);
        ASSERT_OK(ix->remove_document(t, rid(id)));
        ASSERT_OK(ix->finish(t));
    }
    // The records that match `query`, in hit order, with their scores.
    std::vector<std::pair<int64_t, float>> search(kvs::Transaction& t, std::string query) {
        auto ix = open(t, StoreMode::Read);
        auto e = FtEntry::make(t, ix, std::move(query), nullptr).value();
        std::vector<std::pair<int64_t, float>> out;
        auto it = e->new_hits_iterator();
        if (!it) return out;
        while (auto hit = it->next(t).value()) {
            EXPECT_TRUE(e->matches(hit->second));
            out.emplace_back(std::get<int64_t>(hit->first.id.v), e->score(t, hit->second).value());
        }
        return out;
    }
    std::vector<int64_t> ids(kvs::Transaction& t, std::string query) {
        std::vector<int64_t> out;
        for (auto [id, s] : search(t, std::move(query))) out.push_back(id);
        return out;
    }
    // One random change through `t`, kept in `model`: one time in four a removal of one of
    // `records` records (which finishes the writer), else a text of one to `max_words` of
    // `words`, written with the writer finished when `finish`.
    void random_change(kvs::Transaction& t, std::mt19937& rng, int64_t records,
                       std::span<const char* const> words, int max_words, bool finish,
                       std::map<int64_t, std::string>& model) {
        const int64_t id = rng() % records;
        if (rng() % 4 == 0) {
            remove(t, id);
            model.erase(id);
            return;
        }
        std::string text;
        for (int w = 0, n = 1 + rng() % max_words; w < n; ++w)
            text += std::string(words[rng() % words.size()]) + " ";
        if (finish)
            index(t, id, text);
        else
            write(t, id, text);
        model[id] = text;
    }
    // Each word's hits are the records of `model` (record to text, words each followed by a
    // space) that hold it.
    void expect_hits(kvs::Transaction& t, std::span<const char* const> words,
                     const std::map<int64_t, std::string>& model) {
        for (const char* w : words) {
            std::vector<int64_t> expect;
            for (const auto& [id, text] : model)
                if (text.find(std::string(w) + " ") != std::string::npos) expect.push_back(id);
            auto got = ids(t, w);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expect) << w;
        }
    }
};

TEST(FtState, StoredForms) {
    using B = std::vector<uint8_t>;
    EXPECT_EQ((State{1000, 10}.serialize_revisioned()), (B{1, 0xFB, 0xE8, 0x03, 0x0A}));
    EXPECT_EQ((State{251, 3}.serialize_revisioned()), (B{1, 0xFB, 0xFB, 0x00, 0x03}));
    EXPECT_EQ((State{0, 0}.serialize_revisioned()), (B{1, 0, 0}));
    State big{static_cast<unsigned __int128>(1) << 64, 2};
    B bytes = big.serialize_revisioned();
    B expect{1, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(State::deserialize(bytes).value(), big);
    EXPECT_ERR(State::deserialize(B{1, 0, 0xFE}), Revision);
    EXPECT_ERR(State::deserialize(B{2, 0, 0}), Revision);
}

TEST(IdKeysForm, KeysAreTheEncodedOnes) {
    namespace ki = key::index;
    const ki::IndexKeyBase other("a namespace", "", "t\x00b", "ix");
    for (const auto& base : {kBase, other}) {
        const auto bc = IdKeys::make<ki::Bc>(base).value();
        const auto bi = IdKeys::make<ki::Bi>(base).value();
        const auto bk = IdKeys::make<ki::Bk>(base).value();
        const auto bu = IdKeys::make<ki::Bu>(base).value();
        for (uint64_t id : {uint64_t{0}, uint64_t{1}, uint64_t{0x0102030405060708}, ~uint64_t{0}}) {
            EXPECT_EQ(bc.of(id), ki::Bc::encode(base, id).value());
            EXPECT_EQ(bi.of(id), ki::Bi::encode(base, id).value());
            EXPECT_EQ(bk.of(id), ki::Bk::encode(base, id).value());
            EXPECT_EQ(bu.of(id), ki::Bu::encode(base, id).value());
        }
    }
}

TEST(IdSetForm, PortableBytesAndRoundTrips) {
    std::vector<uint8_t> expect = {1, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0x3A, 0x30, 0, 0,
                                   1, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 0, 1,    0,    2, 0};
    EXPECT_EQ((IdSet{1, 2}.to_bytes()), expect);
    std::mt19937_64 rng(1);
    for (int round = 0; round < 10; ++round) {
        IdSet s;
        int n = round * 1000;
        for (int i = 0; i < n; ++i)
            s.insert(round % 2 ? rng() % 9000 : rng() % (1ull << (8 * round)));
        s.insert(5ull << 32);
        EXPECT_EQ(IdSet::read(s.to_bytes()).value(), s);
    }
    // Past 4,096 ids a container is a bitmap: 1,024 little-endian words, id n at bit n % 8 of
    // byte n / 8.
    IdSet even;
    for (uint64_t i = 0; i < 4200; ++i) even.insert(2 * i);
    std::vector<uint8_t> dense = {1, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,  0, 0x3A, 0x30,
                                  0, 0, 1, 0, 0, 0, 0, 0, 0x67, 0x10, 16, 0, 0,    0};
    dense.resize(dense.size() + 8192);
    std::fill_n(dense.end() - 8192, 1050, uint8_t{0x55});
    EXPECT_EQ(even.to_bytes(), dense);
    EXPECT_EQ(IdSet::read(dense).value(), even);
    auto bad = IdSet::read(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "I/O error: unknown cookie value");
}

// A set's form with ids appended, built from its earlier form, against the form written whole:
// sets and additions of every shape (arrays that stay arrays or become bitmaps, bitmaps, new
// containers and new groups of upper bits), drawn at random; and with no more room than the
// additions could need.
TEST(IdSetForm, AppendedFormsAreTheWholeForms) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_ID_SET_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_ID_SET_SEED", seed));
    std::mt19937_64 rng(seed);
    auto ids_from = [&](uint64_t from, size_t n, uint64_t spread) {
        std::vector<uint64_t> out;
        uint64_t at = from;
        for (size_t i = 0; i < n; ++i) out.push_back(at += 1 + rng() % spread);
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
        // Gaps from 1 (dense, bitmaps) to far apart (new containers and groups).
        const uint64_t spreads[] = {1, 3, 40, 70000, uint64_t{1} << 33};
        const uint64_t start = rng() % 3 == 0 ? (rng() % 4) << 32 : rng() % 70000;
        std::vector<uint64_t> base = ids_from(start, 1 + rng() % 6000, spreads[rng() % 4]);
        std::vector<uint64_t> added = ids_from(base.back(), rng() % 5000, spreads[rng() % 5]);
        IdSet before, whole;
        for (uint64_t id : base) before.insert(id), whole.insert(id);
        for (uint64_t id : added) whole.insert(id);
        std::vector<uint8_t> out = {7};
        ASSERT_TRUE(IdSet::write_appended(before.to_bytes(), added, out));
        std::vector<uint8_t> expect = {7};
        whole.write(expect);
        ASSERT_EQ(out, expect);
        // The form is kept as the set's committed one: it holds no room beyond what the ids
        // added could have taken (a container header, two bytes and a group header an id).
        EXPECT_LE(out.capacity() - out.size(), 22 * added.size());
    }
    // Ids that do not all follow the set's are not appended, nor is a form `write` never makes.
    const std::vector<uint8_t> form = IdSet{5, 9, 70000}.to_bytes();
    std::vector<uint8_t> out;
    for (const std::vector<uint64_t>& added :
         {std::vector<uint64_t>{70000}, {69999, 80000}, {80000, 75000}, {80000, 80000}})
        EXPECT_FALSE(IdSet::write_appended(form, added, out));
    EXPECT_FALSE(IdSet::write_appended(IdSet{}.to_bytes(), std::vector<uint64_t>{1}, out));
    std::vector<uint8_t> run = form;
    run[12] = 0x3B;  // the cookie of a form with run containers
    EXPECT_FALSE(IdSet::write_appended(run, std::vector<uint64_t>{80000}, out));
    EXPECT_FALSE(IdSet::write_appended(std::span(form).first(form.size() - 1),
                                       std::vector<uint64_t>{80000}, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(FtIndexTest, FreedDocIdsAreReusedSmallestFirst) {
    auto t = tx();
    auto d = DocIds::open(*t, stores, kBase, StoreMode::Write, 2, 100).value();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.resolve_doc_id(*t, "r" + std::to_string(i)).value().id, uint64_t(i));
    EXPECT_TRUE(d.resolve_doc_id(*t, "r2").value().existing);
    EXPECT_EQ(d.remove_doc_id(*t, "r3").value(), 3u);
    EXPECT_EQ(d.remove_doc_id(*t, "r1").value(), 1u);
    EXPECT_EQ(d.remove_doc_id(*t, "never").value(), std::nullopt);
    EXPECT_EQ(d.record_key(*t, 1).value(), std::nullopt);
    EXPECT_EQ(d.resolve_doc_id(*t, "n1").value().id, 1u);
    EXPECT_EQ(d.resolve_doc_id(*t, "n2").value().id, 3u);
    EXPECT_EQ(d.resolve_doc_id(*t, "n3").value().id, 5u);
    EXPECT_EQ(d.record_key(*t, 3).value(), "n2");
    ASSERT_OK(d.finish(*t));
    auto again = DocIds::open(*t, stores, kBase, StoreMode::Read, 50, 100).value();
    EXPECT_EQ(again.state().next_id, 6u);
    EXPECT_FALSE(again.state().freed_ids);
    EXPECT_EQ(again.tree_state().minimum_degree, 2u);
    EXPECT_EQ(again.lookup_doc_id(*t, "n3").value(), 5u);
}

// Document ids against a map of keys to ids, with freed ids handed out smallest first: keys
// come mostly in ascending order, with gaps filled in later, earlier keys asked again and some
// removed, in a tree of small nodes, so that lookups and inserts meet keys on both sides of
// the leaf the last new key went into, and its bounds themselves.
TEST_F(FtIndexTest, DocIdsFollowAModelOfKeysAndFreedIds) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 rng(seed);
        auto t = tx();
        const key::index::IndexKeyBase base("ns", "db", "doc", fmt::format("ids{}", seed));
        auto d = DocIds::open(*t, stores, base, StoreMode::Write, 2 + seed % 3, 100).value();
        std::map<std::string, uint64_t> model;
        std::set<uint64_t> freed;
        uint64_t next = 0;
        uint32_t top = 0;
        const auto key_of = [](uint32_t n) { return fmt::format("k{:06}", n); };
        for (int step = 0; step < 3000; ++step) {
            const uint32_t pick = rng() % 10;
            uint32_t n;
            if (pick < 6 || top == 0) {
                top += 1 + rng() % 3;  // gaps left for later
                n = top;
            } else {
                n = rng() % (top + 2);  // earlier keys, gaps, and one past the last
            }
            const std::string k = key_of(n);
            SCOPED_TRACE(fmt::format("step {} key {}", step, k));
            if (pick == 9) {
                const auto it = model.find(k);
                const std::optional<uint64_t> want =
                    it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second);
                ASSERT_EQ(d.remove_doc_id(*t, k).value(), want);
                if (want) {
                    freed.insert(*want);
                    model.erase(it);
                }
                continue;
            }
            const DocIdResolution r = d.resolve_doc_id(*t, k).value();
            if (const auto it = model.find(k); it != model.end()) {
                ASSERT_TRUE(r.existing);
                ASSERT_EQ(r.id, it->second);
                continue;
            }
            uint64_t want = next;
            if (!freed.empty()) {
                want = *freed.begin();
                freed.erase(freed.begin());
            } else {
                ++next;
            }
            ASSERT_FALSE(r.existing);
            ASSERT_EQ(r.id, want);
            model.emplace(k, want);
        }
        ASSERT_OK(d.finish(*t));
        auto stored = DocIds::open(*t, stores, base, StoreMode::Read, 50, 100).value();
        for (uint32_t n = 0; n <= top + 1; ++n) {
            const auto it = model.find(key_of(n));
            ASSERT_EQ(stored.lookup_doc_id(*t, key_of(n)).value(),
                      it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second))
                << key_of(n);
        }
    }
}

// A removed record's term list stays under its doc id; the record that is handed the id next
// reads it, and the terms on it that it lacks are dropped as vanished, finding nothing left.
// A list that no longer reads fails that record's indexing, new doc id or not.
TEST_F(FtIndexTest, AReusedDocIdReadsTheListTheRemovedRecordLeft) {
    auto t = tx();
    index(*t, 1, "alpha beta");
    remove(*t, 1);
    const auto list_key = key::index::Bk::encode(kBase, 0).value();
    ASSERT_TRUE(t->get(list_key).value());
    index(*t, 2, "gamma beta");
    EXPECT_EQ(ids(*t, "alpha"), std::vector<int64_t>{});
    EXPECT_EQ(ids(*t, "beta"), std::vector<int64_t>{2});
    EXPECT_EQ(ids(*t, "gamma"), std::vector<int64_t>{2});
    remove(*t, 2);
    ASSERT_OK(t->set(list_key, std::string("\x01\x02\x03", 3)));
    auto ix = open(*t, StoreMode::Write);
    auto r = ix->index_document(*t, rid(3), {sql::Value(sql::Strand("delta"))}, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().rfind("I/O error: ", 0), 0u) << r.error().message();
}

TEST_F(FtIndexTest, Bm25MatchesHandComputedScores) {
    auto t = tx();
    index(*t, 1, "the quick fox");
    index(*t, 2, "The lazy dog");
    index(*t, 3, "quick Quick dog barks");
    index(*t, 4, "a fox");
    index(*t, 5, "hello world");
    // N = 5, average length 14 / 5; k1 1.2, b 0.75.
    auto quick = search(*t, "quick");
    ASSERT_EQ(quick.size(), 2u);
    EXPECT_EQ(quick[0].first, 1);
    EXPECT_NEAR(quick[0].second, 0.3269194, 1e-5);
    EXPECT_EQ(quick[1].first, 3);
    EXPECT_NEAR(quick[1].second, 0.4847146, 1e-5);
    auto both = search(*t, "Quick FOX");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_NEAR(both[0].second, 2 * 0.3269194, 1e-5);
    auto lazy = search(*t, "lazy");
    ASSERT_EQ(lazy.size(), 1u);
    EXPECT_NEAR(lazy[0].second, 1.0674214, 1e-5);
    EXPECT_TRUE(search(*t, "quick unknown").empty());
    EXPECT_TRUE(search(*t, "").empty());
    Bm25Scorer s{1.0f, 10.0f, 1.2f, 0.75f};
    EXPECT_NEAR(s.term_score(2, 1, 1), 1.2237754, 1e-5);
    // A document without a stored length counts as length 0.
    EXPECT_NEAR(s.term_score(2, 1, 0), 1.2237754 * 2.2 / (1.2 * 0.25 + 1), 1e-5);
}

// The ranked walk scores each hit as the one-document score does, to the bit: its order is
// that of the hits sorted by those scores, ties in ascending doc id order, either way round.
TEST_F(FtIndexTest, RankedHitsFollowTheOneDocumentScores) {
    params.doc_ids_order = params.doc_lengths_order = params.postings_order = params.terms_order =
        3;
    std::mt19937 rng(12);
    const char* words[] = {"red", "green", "blue", "fail", "pass", "slow"};
    auto t = tx();
    {
        auto ix = open(*t, StoreMode::Write);
        for (int64_t id = 1; id <= 60; ++id) {
            std::string text;
            for (size_t n = 1 + rng() % 7; n > 0; --n) text += std::string(words[rng() % 6]) + " ";
            ASSERT_OK(ix->index_document(*t, rid(id), {sql::Value(sql::Strand(text))}, nullptr));
        }
        ASSERT_OK(ix->finish(*t));
    }
    auto ix = open(*t, StoreMode::Read);
    for (std::string query : {"red", "red green", "fail slow pass", "blue blue"}) {
        for (bool descending : {true, false}) {
            auto e = FtEntry::make(*t, ix, query, nullptr).value();
            std::vector<std::pair<float, DocId>> want;
            auto hits = e->new_hits_iterator();
            ASSERT_TRUE(hits.has_value()) << query;
            while (auto hit = hits->next(*t).value())
                want.emplace_back(e->score(*t, hit->second).value(), hit->second);
            std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
                return descending ? a.first > b.first : a.first < b.first;
            });
            auto it = e->new_ranked_iterator(*t, descending).value();
            ASSERT_TRUE(it.has_value());
            std::vector<DocId> got;
            while (auto hit = it->next(*t).value()) got.push_back(hit->second);
            ASSERT_EQ(got.size(), want.size()) << query;
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i].second) << query << i;
        }
    }
}

TEST_F(FtIndexTest, IndexStaysTrueThroughUpdatesRemovalsAndCancel) {
    std::map<int64_t, std::string> model;
    std::mt19937 rng(4);
    const char* words[] = {"red", "green", "blue", "cyan", "black", "white"};
    auto t = tx();
    for (int step = 0; step < 60; ++step) random_change(*t, rng, 12, words, 4, true, model);
    ASSERT_OK(t->commit());
    auto check = [&](kvs::Transaction& r) {
        expect_hits(r, words, model);
        auto ix = open(r, StoreMode::Read);
        EXPECT_EQ(ix->state().doc_count, model.size());
    };
    {
        auto r = tx(false);
        check(*r);
    }
    // A cancelled write leaves nothing behind, not even in the shared node caches that the
    // next transaction at the same generation reads.
    {
        auto c = tx();
        index(*c, 100, "purple purple");
        remove(*c, model.begin()->first);
        EXPECT_EQ(ids(*c, "purple"), std::vector<int64_t>{100});
        ASSERT_OK(c->cancel());
    }
    {
        auto w = tx();
        index(*w, 101, "orange");
        ASSERT_OK(w->commit());
        model[101] = "orange ";
    }
    auto r = tx(false);
    check(*r);
    EXPECT_TRUE(ids(*r, "purple").empty());
    EXPECT_EQ(ids(*r, "orange"), std::vector<int64_t>{101});
}

// A writer copies a term's set from what the last committed write (or an earlier writer of
// its own transaction) left, when that goes with the index as its transaction sees it.
TEST_F(FtIndexTest, TermSetsAreTakenOverOnlyFromWritesTheTransactionSees) {
    std::map<int64_t, std::string> model;
    const char* words[] = {"red", "green", "blue"};
    auto expect_ids = [&](kvs::Transaction& t, const std::map<int64_t, std::string>& m) {
        expect_hits(t, words, m);
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto t = tx();
        std::map<int64_t, std::string> next = model;
        // A removal finishes the writer: the next one starts from its sets.
        for (int k = 0; k < 6; ++k) random_change(*t, rng, 16, words, 3, false, next);
        if (round % 4 == 3) {
            ASSERT_OK(t->cancel());
            continue;
        }
        ASSERT_OK(t->commit());
        model = std::move(next);
        auto r = tx(false);
        expect_ids(*r, model);
    }
    // Two writers from the same state, each giving its record the same new doc id: the one
    // that commits second made its sets at the postings generation the first committed, and
    // must not take over the first one's (its red set lacks the doc id).
    auto a = tx();
    auto b = tx();
    index(*a, 200, "red");
    index(*b, 201, "green");
    ASSERT_OK(b->commit());
    write(*a, 202, "red");
    auto mine = model;
    mine[200] = mine[202] = "red ";
    expect_ids(*a, mine);
    EXPECT_FALSE(a->commit().has_value());
    model[201] = "green ";
    auto r = tx(false);
    expect_ids(*r, model);
}

// The transaction's writer holds its changes back until a read of the index or the commit,
// and its transaction sees every write all the same.
TEST_F(FtIndexTest, HeldBackWritesAreReadInTheirTransactionAndKeptByTheCommit) {
    params.doc_ids_cache = params.postings_cache = params.terms_cache = params.doc_lengths_cache =
        3;
    auto t = tx();
    auto first = open(*t, StoreMode::Write);
    for (int i = 0; i < 30; ++i) write(*t, i, "shared w" + std::to_string(i % 7));
    EXPECT_EQ(open(*t, StoreMode::Write), first);
    EXPECT_EQ(ids(*t, "w3").size(), 4u);
    // Writes after a read go to a new writer, over what the first one wrote.
    EXPECT_NE(open(*t, StoreMode::Write), first);
    write(*t, 3, "other");
    write(*t, 40, "w3 shared");
    remove(*t, 10);
    EXPECT_EQ(ids(*t, "w3"), (std::vector<int64_t>{17, 24, 40}));
    // Record 41 takes the doc id record 10 freed: its hit comes first.
    write(*t, 41, "w3 late");
    ASSERT_OK(t->commit());
    auto r = tx(false);
    EXPECT_EQ(ids(*r, "w3"), (std::vector<int64_t>{41, 17, 24, 40}));
    EXPECT_EQ(ids(*r, "shared").size(), 29u);
    EXPECT_EQ(open(*r, StoreMode::Read)->state().doc_count, 31u);
    // A cancel drops what a writer held back.
    {
        auto c = tx();
        write(*c, 50, "w3 cancelled");
        ASSERT_OK(c->cancel());
    }
    auto again = tx(false);
    EXPECT_EQ(ids(*again, "w3"), (std::vector<int64_t>{41, 17, 24, 40}));
}

// Two transactions writing the same terms: the second to commit conflicts and leaves the
// index as the first made it; run again, both are kept.
TEST_F(FtIndexTest, ConcurrentWritersOfTheSameTermsConflictAndLoseNothing) {
    {
        auto t = tx();
        write(*t, 1, "common base");
        ASSERT_OK(t->commit());
    }
    auto a = tx();
    auto b = tx();
    write(*a, 2, "common from a");
    write(*b, 3, "common from b");
    ASSERT_OK(a->commit());
    auto failed = b->commit();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::TxRetryable);
    {
        auto r = tx(false);
        EXPECT_EQ(ids(*r, "common"), (std::vector<int64_t>{1, 2}));
        EXPECT_TRUE(ids(*r, "b").empty());
        EXPECT_EQ(open(*r, StoreMode::Read)->state().doc_count, 2u);
    }
    auto retry = tx();
    write(*retry, 3, "common from b");
    ASSERT_OK(retry->commit());
    auto r = tx(false);
    EXPECT_EQ(ids(*r, "common"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(ids(*r, "from"), (std::vector<int64_t>{2, 3}));
}

// A writer of the index conflicts with any other change of it committed meanwhile, whatever
// keys the two share besides the index's totals: a writer of other terms, a removal, and a
// drop of the whole index. The store keeps the other change alone.
class FtIndexConflictTest : public FtIndexTest, public testing::WithParamInterface<int> {};

TEST_P(FtIndexConflictTest, AWriterConflictsWithEveryOtherChangeOfTheIndex) {
    struct Case {
        const char* name;
        std::function<void(kvs::Transaction&)> other;
        std::vector<int64_t> base_hits;  // the hits of "base" after the other change
        uint64_t docs;                   // documents in the index after it
    };
    const std::vector<Case> cases = {
        {"a writer of other terms",
         [&](kvs::Transaction& t) { write(t, 3, "unrelated words"); },
         {1, 2},
         3},
        {"a removal", [&](kvs::Transaction& t) { remove(t, 2); }, {1}, 1},
        {"a drop of the index",
         [&](kvs::Transaction& t) {
             auto prefix = key::index::encode("ns", "db", "doc", "ft").value();
             ASSERT_OK(t.delp(prefix));
             ASSERT_OK(t.del(key::table::Bs::encode(kBase).value()));
         },
         {},
         0},
    };
    const Case& c = cases.at(static_cast<size_t>(GetParam()));
    SCOPED_TRACE(c.name);
    {
        auto t = tx();
        write(*t, 1, "base one");
        write(*t, 2, "base two");
        ASSERT_OK(t->commit());
    }
    auto writer = tx();
    write(*writer, 4, "fresh text");
    write(*writer, 5, "more fresh text");
    {
        auto other = tx();
        c.other(*other);
        ASSERT_OK(other->commit());
    }
    auto failed = writer->commit();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::TxRetryable);
    auto r = tx(false);
    EXPECT_EQ(ids(*r, "base"), c.base_hits);
    EXPECT_TRUE(ids(*r, "fresh").empty());
    EXPECT_EQ(open(*r, StoreMode::Read)->state().doc_count, c.docs);
}

INSTANTIATE_TEST_SUITE_P(Others, FtIndexConflictTest, testing::Range(0, 3));

// An index removed (or rebuilt) after its writer wrote: the writer's held-back nodes must not
// come back at the commit, and a rebuild in the same transaction starts from nothing.
TEST_F(FtIndexTest, AWriterOfARemovedIndexWritesNothing) {
    auto drop = [&](kvs::Transaction& t) {
        auto prefix = key::index::encode("ns", "db", "doc", "ft").value();
        ASSERT_OK(t.delp(prefix));
        ASSERT_OK(t.del(key::table::Bs::encode(kBase).value()));
    };
    {
        auto t = tx();
        for (int i = 0; i < 10; ++i) write(*t, i, "gone " + std::to_string(i));
        drop(*t);
        ASSERT_OK(t->commit());
        auto r = tx(false);
        EXPECT_EQ(index_keys(*r), 0u);
    }
    auto t = tx();
    for (int i = 0; i < 10; ++i) write(*t, i, "old " + std::to_string(i));
    drop(*t);
    write(*t, 5, "new");
    ASSERT_OK(t->commit());
    auto r = tx(false);
    EXPECT_TRUE(ids(*r, "old").empty());
    EXPECT_EQ(ids(*r, "new"), std::vector<int64_t>{5});
    EXPECT_EQ(open(*r, StoreMode::Read)->state().doc_count, 1u);
}

TEST_F(FtIndexTest, RemovingEveryDocumentEmptiesTheTrees) {
    auto t = tx();
    for (int i = 0; i < 8; ++i) index(*t, i, "word" + std::to_string(i) + " shared");
    for (int i = 0; i < 8; ++i) remove(*t, i);
    auto ix = open(*t, StoreMode::Read);
    auto s = ix->statistics(*t).value();
    EXPECT_EQ(s.doc_ids.keys_count + s.terms.keys_count + s.postings.keys_count +
                  s.doc_lengths.keys_count,
              0u);
    EXPECT_EQ(ix->state().doc_count, 0u);
    EXPECT_EQ(ix->state().total_doc_lengths, 0u);
    auto v = s.to_value().to_string();
    EXPECT_NE(v.find("doc_ids: { keys_count: 0, max_depth: 0, nodes_count: 0, total_size: 0 }"),
              std::string::npos)
        << v;
}

TEST_F(FtIndexTest, HighlightsAndOffsets) {
    params.hl = true;
    auto t = tx();
    index(*t, 1, "Hello world hello");
    auto ix = open(*t, StoreMode::Read);
    auto e = FtEntry::make(*t, ix, "hello", nullptr).value();
    DocId doc = e->lookup_doc_id(*t, rid(1)).value().value();
    auto highlighted = [&](bool partial, std::vector<sql::Value> fields) {
        Highlighter h(sql::Value(sql::Strand("<b>")), sql::Value(sql::Strand("</b>")), partial,
                      std::move(fields));
        OffsetCollector c(partial);
        for (const auto& q : e->query().list) {
            auto o = ix->offsets().get_offsets(*t, doc, q->term_id).value();
            h.highlight(q->term_len, *o);
            c.highlight(q->term_len, *o);
        }
        return std::make_pair(h.to_value().value().to_string(), c.to_value().to_string());
    };
    auto [text, offsets] = highlighted(false, {sql::Value(sql::Strand("Hello world hello"))});
    EXPECT_EQ(text, "'<b>Hello</b> world <b>hello</b>'");
    EXPECT_EQ(offsets, "{ \"0\": [{ e: 5, s: 0 }, { e: 17, s: 12 }] }");
    EXPECT_EQ(highlighted(false, {}).first, "NONE");
    // Ranges beyond the text are an error, not a crash.
    Highlighter h(sql::Value(sql::Strand("abc")), sql::Value(sql::Strand("]")), false,
                  {sql::Value(sql::Strand("abc"))});
    h.highlight(3, OffsetRecords{{Offset{0, 2, 2, 9}}});
    EXPECT_EQ(h.to_value().error().message(),
              "A value can't be highlighted: position overflow: 9 - len: 6");
    OffsetCollector partial(true);
    partial.highlight(3, OffsetRecords{{Offset{0, 0, 2, 10}, Offset{1, 0, 12, 10}}});
    EXPECT_EQ(partial.to_value().to_string(),
              "{ \"0\": [{ e: 5, s: 2 }], \"1\": [{ e: 10, s: 10 }] }");
}

// Postings of terms and documents whose ids differ only in their high or low bytes: each reads
// back on its own, by a single lookup and by a walk over its term, and only it is removed.
TEST_F(FtIndexTest, PostingsKeepTermsAndDocumentsApart) {
    const uint64_t ids[] = {0, 1, 255, 256, uint64_t{1} << 56, UINT64_MAX - 1, UINT64_MAX};
    auto t = tx();
    auto postings = [&](StoreMode mode) {
        auto p = Postings::open(*t, stores, kBase, mode, 2, 16);
        EXPECT_TRUE(p.has_value()) << describe(p);
        return std::move(p).value();
    };
    auto tf = [](uint64_t term, uint64_t doc) { return (term % 97) * 1000 + doc % 89 + 1; };
    auto check = [&](std::pair<uint64_t, uint64_t> removed) {
        Postings r = postings(StoreMode::Read);
        for (uint64_t term : ids) {
            auto w = r.walk(term);
            for (uint64_t doc : ids) {
                std::optional<uint64_t> want;
                if (term != doc && std::pair(term, doc) != removed) want = tf(term, doc);
                EXPECT_EQ(r.get_term_frequency(*t, term, doc).value(), want) << term << " " << doc;
                EXPECT_EQ(r.get_term_frequency(*t, doc, w).value(), want) << term << " " << doc;
            }
        }
    };
    Postings p = postings(StoreMode::Write);
    for (uint64_t term : ids)
        for (uint64_t doc : ids)
            if (term != doc) ASSERT_OK(p.update_posting(*t, term, doc, tf(term, doc)));
    ASSERT_OK(p.finish(*t));
    check({1, 1});
    Postings w = postings(StoreMode::Write);
    EXPECT_EQ(w.remove_posting(*t, 256, 1).value(), tf(256, 1));
    ASSERT_OK(w.finish(*t));
    check({256, 1});
}

// Frequencies held back and put into the tree in key order, against a map of the last one set
// of each posting: documents written in order (each document's terms in any order, some set
// twice), and with an earlier document written again among them; term ids small and large
// (their high bytes alone telling some apart); over an empty tree and over one already full.
TEST_F(FtIndexTest, HeldFrequenciesReachTheTreeAsTheLastOneSetOfEachPosting) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_HELD_FREQUENCY_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_HELD_FREQUENCY_SEED", seed));
    std::mt19937_64 rng(seed);
    const uint64_t far_terms[] = {uint64_t{1} << 11, uint64_t{1} << 22, uint64_t{1} << 40,
                                  uint64_t{1} << 63, UINT64_MAX - 40};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
        auto t = tx();
        IndexStores own;
        std::map<std::pair<uint64_t, uint64_t>, uint64_t> model;
        const uint32_t order = 2 + round % 4;
        const uint64_t far = far_terms[rng() % std::size(far_terms)];
        uint64_t doc = rng() % 1000;
        for (int write = 0; write < 2; ++write) {
            auto p = Postings::open(*t, own, kBase, StoreMode::Write, order, 16);
            ASSERT_TRUE(p.has_value()) << describe(p);
            const int docs = 5 + static_cast<int>(rng() % 60);
            const bool again = round % 3 == 2;
            for (int d = 0; d < docs; ++d) {
                // Now and then a document written before, whose frequencies come again.
                const uint64_t at =
                    again && d % 7 == 6 ? doc - rng() % (d + 1) : (doc += 1 + rng() % 3);
                for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) {
                    const uint64_t term = rng() % 4 == 0 ? far + rng() % 40 : rng() % 300;
                    const uint64_t tf = 1 + rng() % 50;
                    ASSERT_OK(p->update_posting(*t, term, at, tf));
                    model[{term, at}] = tf;
                }
            }
            ASSERT_OK(p->finish(*t));
        }
        Postings r = Postings::open(*t, own, kBase, StoreMode::Read, order, 16).value();
        for (const auto& [posting, tf] : model) {
            const auto [term, d] = posting;
            EXPECT_EQ(r.get_term_frequency(*t, term, d).value(), tf) << term << " " << d;
            EXPECT_EQ(
                r.get_term_frequency(*t, term, d + 1).value(),
                model.contains({term, d + 1}) ? std::optional(model[{term, d + 1}]) : std::nullopt)
                << term << " " << d + 1;
        }
        EXPECT_EQ(r.statistics(*t).value().keys_count, model.size());
        ASSERT_OK(t->cancel());
    }
}

// Frequencies set in a write reach the tree when it finishes, the last one set of each
// posting; a removal sees the ones set before it; and savepoints take back what was set after
// them, whether or not it went into the tree since (a removal puts it in).
TEST_F(FtIndexTest, PostingsSetInAWriteFollowItsSavepoints) {
    using Want = std::vector<std::tuple<uint64_t, uint64_t, std::optional<uint64_t>>>;
    auto t = tx();
    auto check = [&](const Want& want) {
        Postings r = Postings::open(*t, stores, kBase, StoreMode::Read, 2, 16).value();
        for (auto [term, doc, tf] : want)
            EXPECT_EQ(r.get_term_frequency(*t, term, doc).value(), tf) << term << " " << doc;
    };
    auto savepoint = [&](Postings& p) {
        ASSERT_OK(t->set_savepoint());
        p.savepoint_set();
    };
    auto roll_back = [&](Postings& p) {
        ASSERT_OK(t->rollback_to_savepoint());
        p.savepoint_rolled_back();
    };

    Postings p = Postings::open(*t, stores, kBase, StoreMode::Write, 2, 16).value();
    ASSERT_OK(p.update_posting(*t, 1, 1, 10));
    ASSERT_OK(p.update_posting(*t, 2, 1, 20));
    ASSERT_OK(p.update_posting(*t, 1, 1, 11));
    savepoint(p);
    ASSERT_OK(p.update_posting(*t, 3, 1, 30));
    ASSERT_OK(p.update_posting(*t, 1, 2, 12));
    EXPECT_EQ(p.remove_posting(*t, 3, 1).value(), 30u);
    ASSERT_OK(p.update_posting(*t, 4, 1, 40));
    roll_back(p);
    ASSERT_OK(p.update_posting(*t, 2, 2, 22));
    ASSERT_OK(p.finish(*t));
    check({{1, 1, 11},
           {2, 1, 20},
           {2, 2, 22},
           {3, 1, std::nullopt},
           {1, 2, std::nullopt},
           {4, 1, std::nullopt}});

    Postings q = Postings::open(*t, stores, kBase, StoreMode::Write, 2, 16).value();
    savepoint(q);
    ASSERT_OK(q.update_posting(*t, 5, 1, 50));
    EXPECT_EQ(q.remove_posting(*t, 2, 1).value(), 20u);
    roll_back(q);
    ASSERT_OK(q.update_posting(*t, 6, 1, 60));
    savepoint(q);
    ASSERT_OK(q.update_posting(*t, 7, 1, 70));
    ASSERT_OK(t->release_savepoint());
    q.savepoint_released();
    ASSERT_OK(q.finish(*t));
    check({{1, 1, 11}, {2, 1, 20}, {5, 1, std::nullopt}, {6, 1, 60}, {7, 1, 70}});
}

// A writer's terms keep their ids while it runs, and a term that went (removed, or resolved
// after a savepoint that is rolled back) gets a new id when it comes back, never the id the
// term that took its place has. An id is fresh only when it comes new from the counter: a
// freed id handed out again, or a term resolved before, is not.
TEST_F(FtIndexTest, TermsResolvedAgainAfterTheyWentGetNewIds) {
    auto t = tx();
    Terms terms = Terms::open(*t, stores, kBase, StoreMode::Write, 2, 16).value();
    auto resolve = [&](std::string_view term, TermId id, bool fresh) {
        bool got = !fresh;
        EXPECT_EQ(terms.resolve_term_id(*t, term, &got).value(), id) << term;
        EXPECT_EQ(got, fresh) << term;
    };
    resolve("a", 0, true);
    resolve("b", 1, true);
    resolve("a", 0, false);
    ASSERT_OK(terms.remove_term_id(*t, 0));
    resolve("c", 0, false);  // the freed id
    resolve("a", 2, true);

    ASSERT_OK(t->set_savepoint());
    terms.savepoint_set();
    resolve("x", 3, true);
    ASSERT_OK(t->rollback_to_savepoint());
    terms.savepoint_rolled_back();
    resolve("y", 3, true);
    resolve("x", 4, true);
    ASSERT_OK(terms.finish(*t));
    Terms read = Terms::open(*t, stores, kBase, StoreMode::Read, 2, 16).value();
    for (auto [term, id] : std::vector<std::pair<std::string, TermId>>{
             {"a", 2}, {"b", 1}, {"c", 0}, {"y", 3}, {"x", 4}})
        EXPECT_EQ(read.get_term_id(*t, term).value(), id) << term;
}

// A writer's term ids start from those the last committed writer of the index left, or an
// earlier writer of the same transaction: every id a writer hands out is the one its tree holds,
// through terms removed (whose ids are handed out again), rollbacks to savepoints, writers
// finished within the transaction, cancelled transactions and a small limit on the ids kept.
TEST_F(FtIndexTest, TermIdsTakenOverAreTheOnesTheTreeHolds) {
    const char* words[] = {"ash", "birch", "cedar", "elm", "fir", "larch", "oak", "pine", "yew"};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 rng(seed);
        const key::index::IndexKeyBase base("ns", "db", "doc", fmt::format("t{}", seed));
        const uint64_t max_ids = seed % 3 == 0 ? 3 : 1000;
        for (int round = 0; round < 14; ++round) {
            SCOPED_TRACE(fmt::format("round {}", round));
            auto t = tx();
            auto writer = [&] {
                Terms w = Terms::open(*t, stores, base, StoreMode::Write, 2, 16).value();
                w.start_from(stores.term_docs(), t->tree_cache_map(1), max_ids);
                return w;
            };
            std::optional<Terms> w = writer();
            // The ids handed out that nothing since took back.
            std::map<std::string, TermId> handed;
            bool in_savepoint = false;
            for (int step = 0; step < 10; ++step) {
                const std::string word = words[rng() % std::size(words)];
                switch (rng() % 10) {
                    case 0:
                        if (auto it = handed.find(word); it != handed.end()) {
                            ASSERT_OK(w->remove_term_id(*t, it->second));
                            handed.erase(it);
                        }
                        break;
                    case 1:
                        if (in_savepoint) {
                            ASSERT_OK(t->rollback_to_savepoint());
                            w->savepoint_rolled_back();
                            handed.clear();
                        } else {
                            ASSERT_OK(t->set_savepoint());
                            w->savepoint_set();
                        }
                        in_savepoint = !in_savepoint;
                        break;
                    case 2:
                        if (in_savepoint) break;
                        ASSERT_OK(w->finish(*t));
                        w = writer();
                        break;
                    default: {
                        const TermId id = w->resolve_term_id(*t, word).value();
                        if (auto it = handed.find(word); it != handed.end()) {
                            EXPECT_EQ(it->second, id) << word;
                        }
                        handed[word] = id;
                    }
                }
            }
            if (in_savepoint) {
                ASSERT_OK(t->release_savepoint());
                w->savepoint_released();
            }
            ASSERT_OK(w->finish(*t));
            Terms read = Terms::open(*t, stores, base, StoreMode::Read, 2, 16).value();
            std::set<TermId> ids;
            for (const auto& [word, id] : handed) {
                EXPECT_EQ(read.get_term_id(*t, word).value(), id) << word;
                EXPECT_TRUE(ids.insert(id).second) << word << " shares id " << id;
            }
            if (round % 5 == 4)
                ASSERT_OK(t->cancel());
            else
                ASSERT_OK(t->commit());
        }
    }
    // Ids a writer committed after a transaction began are not the ones that transaction sees:
    // there the term is new, and takes the id after the one another new term took.
    auto a = tx();
    auto b = tx();
    auto writer = [&](kvs::Transaction& t) {
        Terms w = Terms::open(t, stores, kBase, StoreMode::Write, 2, 16).value();
        w.start_from(stores.term_docs(), t.tree_cache_map(1), 1000);
        return w;
    };
    Terms later = writer(*b);
    EXPECT_EQ(later.resolve_term_id(*b, "zelkova").value(), 0u);
    ASSERT_OK(later.finish(*b));
    ASSERT_OK(b->commit());
    Terms earlier = writer(*a);
    EXPECT_EQ(earlier.resolve_term_id(*a, "rowan").value(), 0u);
    EXPECT_EQ(earlier.resolve_term_id(*a, "zelkova").value(), 1u);
    ASSERT_OK(a->cancel());
}

TEST(OffsetRecordsForm, CurrentAndOlderLayouts) {
    OffsetRecords one{{Offset{0, 3, 3, 7}}};
    std::vector<uint8_t> expect = {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                   0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(one.to_bytes(), expect);
    EXPECT_EQ(OffsetRecords::try_from(expect).value().offsets, one.offsets);
    auto words = [](std::vector<uint32_t> w) {
        std::vector<uint8_t> out;
        put_le<uint64_t>(out, w.size());
        for (uint32_t x : w) put_le<uint32_t>(out, x);
        return out;
    };
    auto older = OffsetRecords::try_from(words({1, 0, 4, 9})).value();
    EXPECT_EQ(older.offsets, (std::vector<Offset>{{0, 4, 4, 9}}));
    EXPECT_TRUE(OffsetRecords::try_from(std::vector<uint8_t>{}).value().offsets.empty());
    EXPECT_TRUE(OffsetRecords::try_from(words({0})).value().offsets.empty());
    EXPECT_ERR(OffsetRecords::try_from(std::vector<uint8_t>{1, 2, 3}), BinarySerialiser);
    EXPECT_EQ(OffsetRecords::try_from(std::vector<uint8_t>(8, 0)).error().message(),
              "Index is corrupted: OffsetRecords::try_from(1)");
    EXPECT_EQ(OffsetRecords::try_from(words({1, 0})).error().text(0), "OffsetRecords::try_from(3)");
    EXPECT_EQ(OffsetRecords::try_from(words({1, 0, 1})).error().text(0),
              "OffsetRecords::try_from(4)");
    EXPECT_EQ(OffsetRecords::try_from(words({2, 0, 0, 1, 1, 1, 2, 2})).error().text(0),
              "OffsetRecords::try_from(5)");
}

}  // namespace
