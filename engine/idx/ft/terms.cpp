#include "engine/idx/ft/terms.hpp"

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

Result<TermId> Terms::resolve_term_id(kvs::Transaction& tx, std::string_view term, bool* fresh) {
    if (fresh) *fresh = false;
    if (auto it = resolved_.find(term); it != resolved_.end()) return it->second;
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
    QVR_CHECK(ids_.remove(tx, std::move(*term)));
    QVR_CHECK(tx.del_untracked(k));
    ids_.free_id(id);
    return {};
}

Result<trees::BTreeStatistics> Terms::statistics(kvs::Transaction& tx) {
    return ids_.handle.tree.statistics(tx, ids_.handle.store);
}

Status Terms::finish(kvs::Transaction& tx) {
    return ids_.finish(tx);
}

Result<std::optional<IdSet>> TermDocs::read(kvs::Transaction& tx, TermId term) {
    std::optional<std::string> v = QVR_TRY(tx.get(keys_.of(term)));
    if (!v) return std::optional<IdSet>();
    return std::optional<IdSet>(QVR_TRY(IdSet::read(as_bytes(*v))));
}

Result<std::optional<IdSet>> TermDocs::get_docs(kvs::Transaction& tx, TermId term) {
    if (auto it = changed_.find(term); it != changed_.end()) {
        if (it->second.docs.empty()) return std::optional<IdSet>();
        return std::optional<IdSet>(it->second.docs);
    }
    return read(tx, term);
}

Result<IdSet*> TermDocs::changing(kvs::Transaction& tx, TermId term, bool fresh) {
    if (auto it = changed_.find(term); it != changed_.end()) return &it->second.docs;
    if (logging()) log_.push_back(Change{Change::Kind::Read, term, 0, nullptr});
    Changed& c = changed_.emplace(term, Changed{}).first->second;
    if (fresh) return &c.docs;
    if (from_)
        if (auto it = from_->sets.find(term); it != from_->sets.end()) {
            // Copied with room for the documents a transaction adds, which would otherwise
            // copy it again at the first.
            const IdSet& committed = it->second->ids;
            c.docs.reserve(committed.size() + committed.size() / 8 + 16);
            c.docs = committed;
            c.base = it->second;
            return &c.docs;
        }
    std::optional<std::string> v = QVR_TRY(tx.get(keys_.of(term)));
    if (v) {
        TermDocsSet stored{QVR_TRY(IdSet::read(as_bytes(*v))), {}};
        stored.form.assign(v->begin(), v->end());
        c.docs = stored.ids;
        c.base = std::make_shared<const TermDocsSet>(std::move(stored));
    }
    return &c.docs;
}

Status TermDocs::set_doc(kvs::Transaction& tx, TermId term, DocId doc, bool fresh) {
    IdSet* docs = QVR_TRY(changing(tx, term, fresh));
    if (docs->insert(doc) && logging())
        log_.push_back(Change{Change::Kind::Added, term, doc, nullptr});
    return {};
}

Result<uint64_t> TermDocs::remove_doc(kvs::Transaction& tx, TermId term, DocId doc) {
    IdSet* docs = QVR_TRY(changing(tx, term));
    if (docs->remove(doc) && logging())
        log_.push_back(Change{Change::Kind::Removed, term, doc, nullptr});
    return docs->size();
}

namespace {

// Appends the form of `docs`: from the form of the set it was copied from when it holds that
// set's ids followed by larger ones only (as documents new to the index leave it), else whole.
void write_form(const IdSet& docs, const TermDocsSet* base, std::vector<uint8_t>& out) {
    if (base) {
        const std::vector<uint64_t>& was = base->ids.ids();
        const std::vector<uint64_t>& now = docs.ids();
        if (now.size() >= was.size() && std::equal(was.begin(), was.end(), now.begin()) &&
            IdSet::write_appended(base->form, std::span(now).subspan(was.size()), out))
            return;
    }
    docs.write(out);
}

}  // namespace

Status TermDocs::finish(kvs::Transaction& tx) {
    save_whole();
    // Without sets kept for the next writer, every set is encoded into one buffer, which the
    // write copies.
    std::vector<uint8_t> bytes;
    for (auto& [term, c] : changed_) {
        const key::Key k = keys_.of(term);
        if (c.docs.empty()) {
            QVR_CHECK(tx.del_untracked(k));
            if (max_ids_ > 0) written_.insert_or_assign(term, TermDocsSet{});
            continue;
        }
        bytes.clear();
        write_form(c.docs, c.base.get(), bytes);
        QVR_CHECK(tx.set_untracked(k, bytes));
        if (max_ids_ > 0)
            written_.insert_or_assign(term, TermDocsSet{std::move(c.docs), std::move(bytes)});
    }
    changed_.clear();
    return {};
}

std::shared_ptr<const TermDocsGeneration> TermDocs::next(uint64_t postings_generation) {
    save_whole();
    auto g = std::make_shared<TermDocsGeneration>();
    g->postings_generation = postings_generation;
    // The sets just written are those the next writes most likely change again.
    for (auto& [term, set] : written_) {
        if (set.ids.empty() || g->ids + set.ids.size() > max_ids_) continue;
        g->ids += set.ids.size();
        g->sets.emplace(term, std::make_shared<const TermDocsSet>(std::move(set)));
    }
    if (from_)
        for (const auto& [term, set] : from_->sets) {
            if (written_.contains(term) || g->ids + set->ids.size() > max_ids_) continue;
            g->ids += set->ids.size();
            g->sets.emplace(term, set);
        }
    written_.clear();
    from_.reset();
    if (g->sets.empty()) return nullptr;
    return g;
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
                    it->second.docs.remove(c.doc);
                break;
            case Change::Kind::Removed:
                if (auto it = changed_.find(c.term); it != changed_.end())
                    it->second.docs.insert(c.doc);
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
