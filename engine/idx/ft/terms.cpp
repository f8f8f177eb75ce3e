#include "engine/idx/ft/terms.hpp"

#include <algorithm>

namespace engine::idx::ft {

using trees::TreeNodeKind;

Result<Terms> Terms::open(kvs::Transaction& tx, IndexStores& stores,
                          const key::index::IndexKeyBase& base, trees::StoreMode mode,
                          uint32_t order, uint32_t cache_size) {
    key::Key sk = QVR_TRY(key::index::Bt::encode(base, std::nullopt));
    auto ids = QVR_TRY(IdsTree<trees::FstKeys>::open(tx, stores, std::move(sk),
                                                     TreeNodeKind(TreeNodeKind::Kind::Terms, base),
                                                     mode, order, cache_size));
    IdKeys texts = QVR_TRY(IdKeys::make<key::index::Bu>(base));
    // Its writer writes the index's totals, checked at commit, whenever it changes it.
    ids.write_untracked();
    return Terms(std::move(texts), std::move(ids));
}

namespace {

// The term ids a writer left, in the transaction's map of pending index writes under the key of
// the term texts: a later writer of the index in the transaction starts from them, never from
// those registered for the terms generation it sees, which another transaction may have
// committed too.
struct WrittenTermIds final : kvs::TreeCache {
    explicit WrittenTermIds(std::shared_ptr<const TermIdsGeneration> g) : ids(std::move(g)) {}
    std::shared_ptr<const TermIdsGeneration> ids;
};

std::string texts_key(const IdKeys& texts) {
    return std::string(texts.prefix().begin(), texts.prefix().end());
}

}  // namespace

void Terms::start_from(std::shared_ptr<TermDocsCaches> caches,
                       std::shared_ptr<kvs::TreeCacheMap> pending, uint64_t max_ids) {
    caches_ = std::move(caches);
    pending_ = std::move(pending);
    max_ids_ = max_ids;
    const std::string key = texts_key(texts_);
    const uint64_t generation = ids_.state.btree.generation;
    if (auto written = std::static_pointer_cast<WrittenTermIds>(pending_->get(key))) {
        if (written->ids && written->ids->terms_generation == generation) from_ = written->ids;
    } else {
        from_ = caches_->get_term_ids(key, generation);
    }
}

Result<TermId> Terms::resolve_term_id(kvs::Transaction& tx, std::string_view term, bool* fresh) {
    if (fresh) *fresh = false;
    const HashedText text(term);
    if (auto it = resolved_.find(text); it != resolved_.end()) return it->second;
    if (from_)
        if (std::optional<TermId> id = from_->find(text)) return *id;
    IdResolution r =
        QVR_TRY(ids_.resolve(tx, std::string(term), [&](uint64_t id) { return texts_.of(id); }));
    if (fresh) *fresh = r.fresh;
    resolved_.emplace(std::string(term), r.id);
    return r.id;
}

Result<std::optional<TermId>> Terms::get_term_id(kvs::Transaction& tx, std::string_view term) {
    return ids_.handle.tree.search(tx, ids_.handle.store, term);
}

Status Terms::remove_term_id(kvs::Transaction& tx, TermId id) {
    const key::Key k = texts_.of(id);
    std::optional<std::string> term = QVR_TRY(tx.get(k));
    if (!term) return {};
    resolved_.clear();
    from_.reset();
    QVR_CHECK(ids_.remove(tx, std::move(*term)));
    QVR_CHECK(tx.del_untracked(k));
    ids_.free_id(id);
    return {};
}

Result<trees::BTreeStatistics> Terms::statistics(kvs::Transaction& tx) {
    return ids_.handle.tree.statistics(tx, ids_.handle.store);
}

Status Terms::finish(kvs::Transaction& tx) {
    QVR_CHECK(ids_.finish(tx));
    if (!caches_) return {};
    // The ids found or made here become a map of their own beside those started from, as long
    // as there are few maps; else all go into one. Over the limit, those started from go.
    constexpr size_t kMostLevels = 8;
    auto next = std::make_shared<TermIdsGeneration>();
    next->terms_generation = ids_.state.btree.generation;
    if (resolved_.size() > max_ids_) {
        auto level = std::make_shared<TextMap<uint64_t>>();
        for (const auto& [text, id] : resolved_) {
            if (level->size() >= max_ids_) break;
            level->emplace(text, id);
        }
        resolved_.clear();
        next->count = level->size();
        next->levels.push_back(std::move(level));
    } else {
        next->count = resolved_.size();
        if (from_ && from_->count + next->count <= max_ids_) {
            next->count += from_->count;
            next->levels = from_->levels;
        }
        if (!resolved_.empty())
            next->levels.push_back(std::make_shared<TextMap<uint64_t>>(std::move(resolved_)));
        resolved_ = {};
        if (next->levels.size() > kMostLevels) {
            auto whole = std::make_shared<TextMap<uint64_t>>();
            whole->reserve(next->count);
            for (const auto& level : next->levels) whole->insert(level->begin(), level->end());
            next->levels = {std::move(whole)};
        }
        std::stable_sort(next->levels.begin(), next->levels.end(),
                         [](const auto& a, const auto& b) { return a->size() > b->size(); });
    }
    std::string key = texts_key(texts_);
    auto written = std::make_shared<WrittenTermIds>(std::move(next));
    pending_->insert(key, written);
    // Registered only if the transaction ends with them: a rollback to a savepoint or a later
    // writer may have replaced them.
    const uint64_t forgets = caches_->forgets();
    tx.on_end([caches = caches_, pending = pending_, key = std::move(key),
               written = std::move(written), forgets](bool committed) {
        if (committed && pending->get(key) == written)
            caches->committed_term_ids(key, written->ids, forgets);
    });
    return {};
}

Result<std::optional<IdSet>> TermDocs::read(kvs::Transaction& tx, TermId term) {
    std::optional<std::string> v = QVR_TRY(tx.get(keys_.of(term)));
    if (!v) return std::optional<IdSet>();
    return std::optional<IdSet>(QVR_TRY(IdSet::read(as_bytes(*v))));
}

uint64_t ChangingSet::max() const {
    if (!base_) return whole_.empty() ? 0 : whole_.ids().back();
    return added_.empty() ? base_->max : added_.back();
}

Status ChangingSet::decode() {
    if (!base_) return {};
    IdSet whole = QVR_TRY(IdSet::read(base_->form));
    for (uint64_t id : added_) whole.insert(id);
    whole_ = std::move(whole);
    base_.reset();
    added_.clear();
    return {};
}

Result<bool> ChangingSet::insert(uint64_t id) {
    if (base_) {
        if (id > max()) {
            // Room for a few at once: most sets gain several documents a transaction.
            if (added_.empty()) added_.reserve(8);
            added_.push_back(id);
            return true;
        }
        if (id == max() || std::binary_search(added_.begin(), added_.end(), id)) return false;
        QVR_CHECK(decode());
    }
    return whole_.insert(id);
}

Result<bool> ChangingSet::remove(uint64_t id) {
    if (base_) {
        if (id > max()) return false;
        // An id added last, as a rollback takes back the documents just added.
        if (!added_.empty() && id >= added_.front()) {
            auto it = std::lower_bound(added_.begin(), added_.end(), id);
            if (it == added_.end() || *it != id) return false;
            added_.erase(it);
            return true;
        }
        QVR_CHECK(decode());
    }
    return whole_.remove(id);
}

Result<IdSet> ChangingSet::ids() const {
    if (!base_) return whole_;
    IdSet whole = QVR_TRY(IdSet::read(base_->form));
    for (uint64_t id : added_) whole.insert(id);
    return whole;
}

Status ChangingSet::write(std::vector<uint8_t>& out) const {
    if (!base_) {
        whole_.write(out);
        return {};
    }
    if (IdSet::write_appended(base_->form, added_, out)) return {};
    // A committed form that `write` would not have made: the set is encoded whole.
    IdSet whole = QVR_TRY(ids());
    whole.write(out);
    return {};
}

Result<std::optional<IdSet>> TermDocs::get_docs(kvs::Transaction& tx, TermId term) {
    if (auto it = changed_.find(term); it != changed_.end()) {
        if (it->second.empty()) return std::optional<IdSet>();
        return std::optional<IdSet>(QVR_TRY(it->second.ids()));
    }
    return read(tx, term);
}

Result<ChangingSet*> TermDocs::changing(kvs::Transaction& tx, TermId term, bool fresh) {
    if (auto it = changed_.find(term); it != changed_.end()) return &it->second;
    if (logging()) log_.push_back(Change{Change::Kind::Read, term, 0, nullptr});
    ChangingSet& c = changed_.emplace(term, ChangingSet{}).first->second;
    if (fresh) return &c;
    if (from_)
        if (std::shared_ptr<const TermDocsSet> set = from_->find(term)) {
            c = ChangingSet(std::move(set));
            return &c;
        }
    if (std::optional<std::string> v = QVR_TRY(tx.get(keys_.of(term)))) {
        const IdSet stored = QVR_TRY(IdSet::read(as_bytes(*v)));
        if (!stored.empty())
            c = ChangingSet(std::make_shared<const TermDocsSet>(TermDocsSet{
                std::vector<uint8_t>(v->begin(), v->end()), stored.size(), stored.ids().back()}));
    }
    return &c;
}

Status TermDocs::set_doc(kvs::Transaction& tx, TermId term, DocId doc, bool fresh) {
    ChangingSet* docs = QVR_TRY(changing(tx, term, fresh));
    if (QVR_TRY(docs->insert(doc)) && logging())
        log_.push_back(Change{Change::Kind::Added, term, doc, nullptr});
    return {};
}

Result<uint64_t> TermDocs::remove_doc(kvs::Transaction& tx, TermId term, DocId doc) {
    ChangingSet* docs = QVR_TRY(changing(tx, term));
    if (QVR_TRY(docs->remove(doc)) && logging())
        log_.push_back(Change{Change::Kind::Removed, term, doc, nullptr});
    return docs->size();
}

Status TermDocs::finish(kvs::Transaction& tx) {
    save_whole();
    // Without sets kept for the next writer, every set is encoded into one buffer, which the
    // write copies.
    std::vector<uint8_t> bytes;
    for (auto& [term, c] : changed_) {
        const key::Key k = keys_.of(term);
        if (c.empty()) {
            QVR_CHECK(tx.del_untracked(k));
            if (max_ids_ > 0) written_.insert_or_assign(term, TermDocsSet{});
            continue;
        }
        bytes.clear();
        QVR_CHECK(c.write(bytes));
        QVR_CHECK(tx.set_untracked(k, bytes));
        if (max_ids_ > 0)
            written_.insert_or_assign(term, TermDocsSet{std::move(bytes), c.size(), c.max()});
    }
    changed_.clear();
    return {};
}

std::shared_ptr<const TermDocsGeneration> TermDocs::next(uint64_t postings_generation) {
    save_whole();
    // The sets of the generation started from are taken over, not copied: it has a set of
    // every term the index holds, and this writer changed few of them.
    uint64_t from_ids = 0;
    TermDocsGeneration::Sets sets;
    if (from_) sets = from_->hand_over(from_ids);
    // The sets just written are those the next writes most likely change again: they take the
    // place of those they replace, room first, and sets taken over leave while the ids are
    // over the limit.
    uint64_t ids = 0;
    for (auto& [term, set] : written_) {
        auto it = sets.find(term);
        if (it != sets.end()) from_ids -= it->second->size;
        const bool kept = set.size > 0 && ids + set.size <= max_ids_;
        if (kept) ids += set.size;
        if (it == sets.end()) {
            if (kept) sets.emplace(term, std::make_shared<const TermDocsSet>(std::move(set)));
        } else if (kept) {
            it->second = std::make_shared<const TermDocsSet>(std::move(set));
        } else {
            sets.erase(it);
        }
    }
    if (ids + from_ids > max_ids_)
        for (auto it = sets.begin(); it != sets.end() && ids + from_ids > max_ids_;) {
            if (written_.contains(it->first)) {
                ++it;
                continue;
            }
            from_ids -= it->second->size;
            it = sets.erase(it);
        }
    written_.clear();
    from_.reset();
    if (sets.empty()) return nullptr;
    return std::make_shared<const TermDocsGeneration>(postings_generation, std::move(sets),
                                                      ids + from_ids);
}

void TermDocs::save_whole() {
    if (!logging()) return;
    log_.push_back(Change{Change::Kind::Whole, 0, 0,
                          std::make_unique<Whole>(Whole{changed_, written_, from_})});
}

void TermDocs::savepoint_rolled_back() {
    if (marks_.empty()) return;
    const size_t from = marks_.back();
    marks_.pop_back();
    // Newest first, so that each change meets the sets as it left them.
    while (log_.size() > from) {
        Change c = std::move(log_.back());
        log_.pop_back();
        switch (c.kind) {
            case Change::Kind::Read:
                changed_.erase(c.term);
                break;
            case Change::Kind::Added:
                if (auto it = changed_.find(c.term); it != changed_.end())
                    (void)it->second.remove(c.doc);
                break;
            case Change::Kind::Removed:
                if (auto it = changed_.find(c.term); it != changed_.end())
                    (void)it->second.insert(c.doc);
                break;
            case Change::Kind::Whole:
                changed_ = std::move(c.whole->changed);
                written_ = std::move(c.whole->written);
                from_ = std::move(c.whole->from);
                break;
        }
    }
}

}  // namespace engine::idx::ft
