#include "engine/idx/ft/ft_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/kvs/transaction.hpp"
#include "engine/kvs/tree_cache_map.hpp"
#include "engine/revision/value.hpp"

namespace engine::idx::ft {

using TreeCacheMapRef = std::shared_ptr<kvs::TreeCacheMap>;

namespace {

sql::Value stats_value(const trees::BTreeStatistics& s) {
    sql::Object o;
    o.insert("keys_count", sql::Value(sql::Number(static_cast<int64_t>(s.keys_count))));
    o.insert("max_depth", sql::Value(sql::Number(static_cast<int64_t>(s.max_depth))));
    o.insert("nodes_count", sql::Value(sql::Number(static_cast<int64_t>(s.nodes_count))));
    o.insert("total_size", sql::Value(sql::Number(static_cast<int64_t>(s.total_size))));
    return sql::Value(std::move(o));
}

}  // namespace

sql::Value FtStatistics::to_value() const {
    sql::Object o;
    o.insert("doc_ids", stats_value(doc_ids));
    o.insert("doc_lengths", stats_value(doc_lengths));
    o.insert("postings", stats_value(postings));
    o.insert("terms", stats_value(terms));
    return sql::Value(std::move(o));
}

FtIndex::FtIndex(Analyzer az, key::index::IndexKeyBase base, DocIds d, DocLengths l, Postings p,
                 Terms t, IdKeys term_docs, IdKeys term_lists)
    : analyzer_(std::move(az)),
      base_(base),
      doc_ids_(new Locked<DocIds>{{}, std::move(d)}),
      doc_lengths_(new Locked<DocLengths>{{}, std::move(l)}),
      postings_(new Locked<Postings>{{}, std::move(p)}),
      terms_(new Locked<Terms>{{}, std::move(t)}),
      term_docs_(std::move(term_docs)),
      term_lists_(std::move(term_lists)),
      offsets_(base) {}

Result<std::string> FtIndex::record_key(const sql::Thing& rid) {
    // Room for the usual form up front: written byte by byte, it would grow several times.
    revision::Buffer b;
    b.reserve(32 + rid.tb.size());
    QVR_CHECK(revision::serialize_revisioned(rid, b));
    return std::string(b.begin(), b.end());
}

namespace {

// The transaction's writers of its indexes, in the transaction's map of pending index writes,
// all under one key: a record's write finds its index's writer by the index's names, without
// encoding a key. A list is replaced, never changed in place, so that the map's savepoints keep
// each list as it was.
constexpr size_t kPendingMap = 1;
constexpr std::string_view kWritersKey;

bool same_index(const key::index::IndexKeyBase& a, const key::index::IndexKeyBase& b) {
    return a.ix() == b.ix() && a.tb() == b.tb() && a.db() == b.db() && a.ns() == b.ns();
}

struct PendingWriters final : kvs::TreeCache {
    std::vector<std::shared_ptr<FtIndex>> writers;

    std::shared_ptr<FtIndex> find(const key::index::IndexKeyBase& base) const {
        for (const auto& w : writers)
            if (same_index(w->base(), base)) return w;
        return nullptr;
    }
};

std::shared_ptr<FtIndex> pending_writer(const kvs::TreeCacheMap& pending,
                                        const key::index::IndexKeyBase& base) {
    auto held = std::static_pointer_cast<PendingWriters>(pending.get(kWritersKey));
    return held ? held->find(base) : nullptr;
}

// The list of `pending`'s writers with `keep` of them, and `added` if there is one; updated in
// one step, so that writers of two indexes named at once both stay.
template <typename Keep>
void change_pending_writers(kvs::TreeCacheMap& pending, Keep&& keep,
                            const std::shared_ptr<FtIndex>& added) {
    pending.update(kWritersKey, [&](std::shared_ptr<kvs::TreeCache> was) {
        auto next = std::make_shared<PendingWriters>();
        if (auto held = std::static_pointer_cast<PendingWriters>(std::move(was)))
            for (const auto& w : held->writers)
                if (keep(*w)) next->writers.push_back(w);
        if (added) next->writers.push_back(added);
        return next->writers.empty() ? nullptr : std::shared_ptr<kvs::TreeCache>(std::move(next));
    });
}

// `ix` becomes its index's writer, in place of any other.
void add_pending_writer(kvs::TreeCacheMap& pending, const std::shared_ptr<FtIndex>& ix) {
    change_pending_writers(
        pending, [&](const FtIndex& w) { return !same_index(w.base(), ix->base()); }, ix);
}

// `ix` is its index's writer no more, if it still was.
void drop_pending_writer(kvs::TreeCacheMap& pending, const FtIndex& ix) {
    change_pending_writers(
        pending, [&](const FtIndex& w) { return &w != &ix; }, nullptr);
}

std::string map_key(const key::Key& k) {
    return std::string(k.begin(), k.end());
}

// The term document sets an index's writer left in this transaction, in the same map under the
// key of the sets: a later writer in the transaction starts from them, never from the sets
// the datastore registered, which another transaction may have committed at the same
// postings generation.
struct WrittenTermDocs final : kvs::TreeCache {
    explicit WrittenTermDocs(std::shared_ptr<const TermDocsGeneration> g) : sets(std::move(g)) {}
    std::shared_ptr<const TermDocsGeneration> sets;
};

// A term with its first eight bytes as a number, big-endian and zero-padded, so that most
// comparisons in the sort are of numbers: the order is the texts' bytewise order all the same,
// as a text that pads out equal to another's start is compared whole.
struct SortedTerm {
    uint64_t head;
    std::string_view text;

    static SortedTerm of(std::string_view text) {
        uint64_t head = 0;
        if (text.size() >= 8) {
            std::memcpy(&head, text.data(), 8);
            if constexpr (std::endian::native == std::endian::little)
                head = __builtin_bswap64(head);
        } else if (!text.empty()) {
            for (const char c : text) head = head << 8 | static_cast<uint8_t>(c);
            head <<= 8 * (8 - text.size());
        }
        return {head, text};
    }
    bool operator<(const SortedTerm& o) const {
        return head != o.head ? head < o.head : text < o.text;
    }
    bool operator==(const SortedTerm& o) const { return head == o.head && text == o.text; }
};

}  // namespace

Result<std::shared_ptr<FtIndex>> FtIndex::open(kvs::Transaction& tx, IndexStores& stores,
                                               std::string_view ns, std::string_view db,
                                               const key::index::IndexKeyBase& base,
                                               const sql::SearchParams& p, trees::StoreMode mode) {
    TreeCacheMapRef pending = tx.tree_cache_map(kPendingMap);
    // Taken before anything is read: a catalogue write after it makes the next opening check.
    const uint64_t generation = tx.catalogue_generation();
    key::Key sk;
    std::optional<std::string> sv;
    if (std::shared_ptr<FtIndex> writer = pending_writer(*pending, base)) {
        std::unique_lock w(writer->write_mutex_);
        // Whatever removed, rebuilt or redefined the index in this transaction shows in its
        // stored totals, and only there. Each of those also deletes a range of keys or writes
        // the catalogue, which moves the transaction's catalogue generation on: the totals are
        // read again only when it moved since they were last found as the writer left them.
        bool unchanged = writer->state_checked_at_ == generation;
        if (!unchanged) {
            sv = QVR_TRY(tx.get(writer->state_key_));
            unchanged = writer->stored_state_ == sv;
            if (unchanged) writer->state_checked_at_ = generation;
        }
        if (!unchanged) {
            // The index was removed or rebuilt since: its writer has nothing left to write.
            writer->held_back_ = false;
            writer->term_docs_.discard();
            drop_pending_writer(*pending, *writer);
            sk = writer->state_key_;
        } else if (mode == trees::StoreMode::Write) {
            return writer;
        } else {
            QVR_CHECK(writer->finish_locked(tx));
            // The writer stores its totals at its first change and again when it finishes: a
            // reader takes them as finishing left them, or it would score with stale ones.
            sk = writer->state_key_;
            sv = QVR_TRY(tx.get(sk));
        }
    } else {
        sk = QVR_TRY(key::table::Bs::encode(base));
        sv = QVR_TRY(tx.get(sk));
    }
    auto def = QVR_TRY(tx.get_db_analyzer(ns, db, p.az));
    QVR_CHECK(load_mappers(stores.mappers(), *def));
    State st = sv ? QVR_TRY(State::deserialize(as_bytes(*sv))) : State{};
    DocIds d = QVR_TRY(DocIds::open(tx, stores, base, mode, p.doc_ids_order, p.doc_ids_cache));
    // Every key of the index but its totals is written unchecked for conflicts: a writer
    // stores the totals before it changes anything else, so a concurrent writer, remover or
    // rebuilder of the index meets it on that one key.
    d.write_untracked();
    DocLengths l =
        QVR_TRY(DocLengths::open(tx, stores, base, mode, p.doc_lengths_order, p.doc_lengths_cache));
    Postings ps =
        QVR_TRY(Postings::open(tx, stores, base, mode, p.postings_order, p.postings_cache));
    Terms t = QVR_TRY(Terms::open(tx, stores, base, mode, p.terms_order, p.terms_cache));
    Analyzer az = QVR_TRY(Analyzer::make(stores.mappers(), def));
    IdKeys term_docs = QVR_TRY(IdKeys::make<key::index::Bc>(base));
    IdKeys term_lists = QVR_TRY(IdKeys::make<key::index::Bk>(base));
    std::shared_ptr<FtIndex> ix(new FtIndex(std::move(az), base, std::move(d), std::move(l),
                                            std::move(ps), std::move(t), std::move(term_docs),
                                            std::move(term_lists)));
    ix->highlighting_ = p.hl;
    ix->state_key_ = std::move(sk);
    ix->state_ = st;
    ix->stored_state_ = std::move(sv);
    ix->state_checked_at_ = generation;
    if (auto* bm = std::get_if<sql::Scoring::Bm>(&p.sc.v)) ix->bm25_ = Bm25Params{bm->k1, bm->b};
    if (mode == trees::StoreMode::Write) {
        // The committed sets are kept to about as many ids as the postings cache holds
        // postings.
        const uint64_t max_ids =
            p.postings_cache == 0 ? UINT64_MAX : uint64_t{p.postings_cache} * 2 * p.postings_order;
        const std::string key = map_key(ix->term_docs_.keys().prefix());
        const uint64_t generation = ix->postings_->value.state().generation;
        ix->term_docs_caches_ = stores.term_docs();
        std::shared_ptr<const TermDocsGeneration> from;
        if (auto written = std::static_pointer_cast<WrittenTermDocs>(pending->get(key))) {
            if (written->sets && written->sets->postings_generation == generation)
                from = written->sets;
        } else {
            from = ix->term_docs_caches_->get(key, generation);
        }
        ix->term_docs_.start_from(std::move(from), max_ids);
        const uint64_t max_terms =
            p.terms_cache == 0 ? UINT64_MAX : uint64_t{p.terms_cache} * 2 * p.terms_order;
        ix->terms_->value.start_from(ix->term_docs_caches_, pending, max_terms);
        hold_back(tx, ix);
    }
    return ix;
}

void FtIndex::hold_back(kvs::Transaction& tx, const std::shared_ptr<FtIndex>& ix) {
    ix->held_back_ = true;
    add_pending_writer(*tx.tree_cache_map(kPendingMap), ix);
    tx.before_commit([&tx, ix] { return ix->finish(tx); });
    tx.follow_savepoints(ix);
}

void FtIndex::savepoint_set() {
    std::unique_lock w(write_mutex_);
    marks_.push_back(Mark{state_, held_back_, stored_state_, state_written_});
    doc_ids_->value.savepoint_set();
    doc_lengths_->value.savepoint_set();
    postings_->value.savepoint_set();
    terms_->value.savepoint_set();
    term_docs_.savepoint_set();
}

void FtIndex::savepoint_rolled_back() {
    std::unique_lock w(write_mutex_);
    if (!marks_.empty()) {
        Mark& m = marks_.back();
        state_ = m.state;
        held_back_ = m.held_back;
        stored_state_ = std::move(m.stored_state);
        state_written_ = m.state_written;
        marks_.pop_back();
    }
    // The rollback took back writes of the totals as well: they are read again.
    state_checked_at_ = kNeverChecked;
    doc_ids_->value.savepoint_rolled_back();
    doc_lengths_->value.savepoint_rolled_back();
    postings_->value.savepoint_rolled_back();
    terms_->value.savepoint_rolled_back();
    term_docs_.savepoint_rolled_back();
}

void FtIndex::savepoint_released() {
    std::unique_lock w(write_mutex_);
    if (!marks_.empty()) marks_.pop_back();
    doc_ids_->value.savepoint_released();
    doc_lengths_->value.savepoint_released();
    postings_->value.savepoint_released();
    terms_->value.savepoint_released();
    term_docs_.savepoint_released();
}

void FtIndex::savepoint_abandoned() {
    // Opened after the savepoint: everything it holds went with the rollback, and the
    // transaction's map of writers no longer names it.
    std::unique_lock w(write_mutex_);
    held_back_ = false;
    term_docs_.discard();
}

Status FtIndex::index_document(kvs::Transaction& tx, const sql::Thing& rid,
                               const std::vector<sql::Value>& values, const AnalyzerFunction* fn) {
    std::unique_lock w(write_mutex_);
    QVR_CHECK(check_writable());
    QVR_CHECK(note_state(tx));
    std::string rk = QVR_TRY(record_key(rid));
    DocIdResolution res;
    {
        std::unique_lock lock(doc_ids_->mutex);
        res = QVR_TRY(doc_ids_->value.resolve_doc_id(tx, std::move(rk)));
    }
    DocId doc = res.id;
    std::unique_lock terms_lock(terms_->mutex);
    std::vector<Tokens> lists =
        QVR_TRY(analyzer_.analyze_content(values, FilteringStage::Indexing, fn));
    uint64_t doc_length = 0;
    // The terms view the token lists, which outlive them here: counted by sorting, not
    // hashing a copy of each. New terms take their ids in text order.
    std::vector<SortedTerm> terms;
    if (!highlighting_) {
        size_t count = 0;
        for (const Tokens& toks : lists) count += toks.list.size();
        terms.reserve(count);
    }
    std::unordered_map<std::string, std::vector<Offset>> offs;
    for (uint32_t li = 0; li < lists.size(); ++li) {
        const Tokens& toks = lists[li];
        for (const TextToken& t : toks.list) {
            ++doc_length;
            std::string_view term = QVR_TRY(t.term(toks.text));
            if (highlighting_)
                offs[std::string(term)].push_back(
                    Offset{li, t.char_start, t.term_start, t.char_end});
            else
                terms.push_back(SortedTerm::of(term));
        }
    }
    // Each term's id, its frequency, and whether the id is new from the counter (so that
    // nothing can be stored under it yet).
    struct Frequency {
        TermId term;
        uint64_t tf;
        bool fresh;
    };
    std::vector<Frequency> tfs;
    std::vector<std::pair<TermId, OffsetRecords>> term_offsets;
    if (highlighting_) {
        tfs.reserve(offs.size());
        for (auto& [term, o] : offs) {
            bool fresh = false;
            TermId id = QVR_TRY(terms_->value.resolve_term_id(tx, term, &fresh));
            tfs.push_back(Frequency{id, o.size(), fresh});
            term_offsets.emplace_back(id, OffsetRecords{std::move(o)});
        }
    } else {
        std::sort(terms.begin(), terms.end());
        tfs.reserve(terms.size());
        for (size_t i = 0; i < terms.size();) {
            size_t end = i + 1;
            while (end < terms.size() && terms[end] == terms[i]) ++end;
            bool fresh = false;
            const TermId id = QVR_TRY(terms_->value.resolve_term_id(tx, terms[i].text, &fresh));
            tfs.push_back(Frequency{id, end - i, fresh});
            i = end;
        }
    }
    {
        std::unique_lock lock(doc_lengths_->mutex);
        if (res.existing)
            if (auto old = QVR_TRY(doc_lengths_->value.get_doc_length_mut(tx, doc)))
                state_.total_doc_lengths -= *old;
        QVR_CHECK(doc_lengths_->value.set_doc_length(tx, doc, doc_length));
    }
    const key::Key list_key = term_lists_.of(doc);
    // Read for a reused doc id too: it may have a list left by the removed record, and the
    // terms on it that this record lacks are dropped as vanished (finding nothing left). An id
    // fresh from the counter has none.
    std::optional<IdSet> old_terms;
    if (!res.fresh)
        if (auto v = QVR_TRY(tx.get(list_key))) old_terms = QVR_TRY(IdSet::read(as_bytes(*v)));
    std::vector<uint64_t> term_ids;
    term_ids.reserve(tfs.size());
    {
        std::unique_lock lock(postings_->mutex);
        for (auto [term, tf, fresh] : tfs) {
            QVR_CHECK(postings_->value.update_posting(tx, term, doc, tf));
            if (old_terms) old_terms->remove(term);
            QVR_CHECK(term_docs_.set_doc(tx, term, doc, fresh));
            term_ids.push_back(term);
        }
        if (old_terms) {
            for (TermId term : *old_terms) {
                QVR_CHECK(postings_->value.remove_posting(tx, term, doc));
                uint64_t left = QVR_TRY(term_docs_.remove_doc(tx, term, doc));
                if (left == 0) QVR_CHECK(terms_->value.remove_term_id(tx, term));
            }
        }
    }
    terms_lock.unlock();
    if (highlighting_) {
        for (const auto& [term, o] : term_offsets)
            QVR_CHECK(offsets_.set_offsets(tx, doc, term, o));
        if (old_terms)
            for (TermId term : *old_terms) QVR_CHECK(offsets_.remove_offsets(tx, doc, term));
    }
    QVR_CHECK(tx.set_untracked(list_key, IdSet(std::move(term_ids)).to_bytes()));
    state_.total_doc_lengths += doc_length;
    if (!res.existing) state_.doc_count += 1;
    return {};
}

Status FtIndex::check_writable() const {
    // A finished writer's stores are behind what it wrote; the transaction opens a new one.
    if (!held_back_) return unreachable("FtIndex written after it was finished");
    return {};
}

Status FtIndex::write_state(kvs::Transaction& tx) {
    const std::vector<uint8_t> b = state_.serialize_revisioned();
    QVR_CHECK(tx.set(state_key_, b));
    stored_state_.emplace(b.begin(), b.end());
    state_written_ = true;
    return {};
}

Status FtIndex::note_state(kvs::Transaction& tx) {
    // Stored at the first change, so that a removal or rebuild of the index meanwhile shows,
    // and again when the writer finishes; not at every document.
    return state_written_ ? Status{} : write_state(tx);
}

Status FtIndex::remove_document(kvs::Transaction& tx, const sql::Thing& rid) {
    std::unique_lock w(write_mutex_);
    QVR_CHECK(check_writable());
    std::string rk = QVR_TRY(record_key(rid));
    std::optional<DocId> doc;
    {
        std::unique_lock lock(doc_ids_->mutex);
        doc = QVR_TRY(doc_ids_->value.remove_doc_id(tx, std::move(rk)));
    }
    if (!doc) return {};
    QVR_CHECK(note_state(tx));
    state_.doc_count -= 1;
    {
        std::unique_lock lock(doc_lengths_->mutex);
        if (auto len = QVR_TRY(doc_lengths_->value.remove_doc_length(tx, *doc)))
            state_.total_doc_lengths -= *len;
    }
    const key::Key list_key = term_lists_.of(*doc);
    if (auto v = QVR_TRY(tx.get(list_key))) {
        IdSet terms = QVR_TRY(IdSet::read(as_bytes(*v)));
        {
            std::unique_lock pl(postings_->mutex);
            std::unique_lock tl(terms_->mutex);
            for (TermId term : terms) {
                QVR_CHECK(postings_->value.remove_posting(tx, term, *doc));
                uint64_t left = QVR_TRY(term_docs_.remove_doc(tx, term, *doc));
                if (left == 0) QVR_CHECK(terms_->value.remove_term_id(tx, term));
            }
        }
        if (highlighting_)
            for (TermId term : terms) QVR_CHECK(offsets_.remove_offsets(tx, *doc, term));
    }
    return {};
}

Status FtIndex::finish(kvs::Transaction& tx) {
    std::unique_lock w(write_mutex_);
    return finish_locked(tx);
}

Status FtIndex::finish_locked(kvs::Transaction& tx) {
    if (!held_back_) return {};
    held_back_ = false;
    const TreeCacheMapRef pending = tx.tree_cache_map(kPendingMap);
    drop_pending_writer(*pending, *this);
    // Removed or rebuilt meanwhile: what is held back belongs to an index that is gone.
    if (QVR_TRY(tx.get(state_key_)) != stored_state_) {
        term_docs_.discard();
        return {};
    }
    if (state_written_) QVR_CHECK(write_state(tx));
    QVR_CHECK(term_docs_.finish(tx));
    {
        std::unique_lock l(doc_ids_->mutex);
        QVR_CHECK(doc_ids_->value.finish(tx));
    }
    {
        std::unique_lock l(doc_lengths_->mutex);
        QVR_CHECK(doc_lengths_->value.finish(tx));
    }
    {
        std::unique_lock l(postings_->mutex);
        const uint64_t before = postings_->value.state().generation;
        QVR_CHECK(postings_->value.finish(tx));
        // The sets written go with the postings generation they were written with; once the
        // transaction commits, the next writer copies them instead of reading them.
        const uint64_t after = postings_->value.state().generation;
        if (after != before && term_docs_caches_) {
            std::string key = map_key(term_docs_.keys().prefix());
            std::shared_ptr<const TermDocsGeneration> next = term_docs_.next(after);
            auto written = std::make_shared<WrittenTermDocs>(next);
            pending->insert(key, written);
            if (next) {
                // Registered only if the transaction ends with them: a rollback to a savepoint
                // or a later writer may have replaced them.
                const uint64_t forgets = term_docs_caches_->forgets();
                tx.on_end([caches = term_docs_caches_, pending, key = std::move(key),
                           written = std::move(written), forgets](bool committed) {
                    if (committed && pending->get(key) == written)
                        caches->committed(key, written->sets, forgets);
                });
            }
        }
    }
    std::unique_lock l(terms_->mutex);
    return terms_->value.finish(tx);
}

Result<FtStatistics> FtIndex::statistics(kvs::Transaction& tx) {
    FtStatistics s;
    {
        std::shared_lock l(doc_ids_->mutex);
        s.doc_ids = QVR_TRY(doc_ids_->value.statistics(tx));
    }
    {
        std::shared_lock l(terms_->mutex);
        s.terms = QVR_TRY(terms_->value.statistics(tx));
    }
    {
        std::shared_lock l(doc_lengths_->mutex);
        s.doc_lengths = QVR_TRY(doc_lengths_->value.statistics(tx));
    }
    {
        std::shared_lock l(postings_->mutex);
        s.postings = QVR_TRY(postings_->value.statistics(tx));
    }
    return s;
}

}  // namespace engine::idx::ft
