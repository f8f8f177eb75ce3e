#include "engine/idx/vector/hnsw/index.hpp"

#include "engine/idx/vector/knn_results.hpp"
#include "engine/kvs/transaction.hpp"

namespace engine::idx::vector::hnsw {

Result<std::shared_ptr<HnswIndex>> HnswIndex::open(Transaction& tx,
                                                   const key::index::IndexKeyBase& ikb,
                                                   const sql::HnswParams& p) {
    std::unique_ptr<HnswGraphBase> graph = QVR_TRY(new_graph(ikb, p));
    HnswDocs docs = QVR_TRY(HnswDocs::open(tx, ikb.tb(), ikb));
    return std::shared_ptr<HnswIndex>(new HnswIndex(ikb, std::move(graph), std::move(docs), p));
}

template <typename F>
Status HnswIndex::guarded(Transaction& tx, F&& change) {
    QVR_CHECK(check_state(tx));
    const std::shared_ptr<LayerWrites> out = QVR_TRY(writes_for(tx));
    committed_->unverified();
    Status st = change(out);
    if (!st) stale_ = true;
    return st;
}

uint64_t HnswIndex::clean_sequence(const Transaction& tx) const {
    return writes_if_any(tx) ? 0 : tx.snapshot_sequence();
}

std::shared_ptr<LayerWrites> HnswIndex::writes_if_any(const Transaction& tx) const {
    std::lock_guard guard(pending_->mu);
    const auto it = pending_->by_tx.find(&tx);
    return it == pending_->by_tx.end() ? nullptr : it->second;
}

Result<std::shared_ptr<LayerWrites>> HnswIndex::writes_for(Transaction& tx) {
    const key::Key state_key = QVR_TRY(key::index::Hs::encode(ikb_));
    std::lock_guard guard(pending_->mu);
    std::shared_ptr<LayerWrites>& slot = pending_->by_tx[&tx];
    if (slot && !slot->detached()) return slot;
    const bool first = slot == nullptr;
    slot = std::make_shared<LayerWrites>(&tx, ikb_);
    tx.follow_savepoints(slot);
    tx.before_commit([w = slot, state_key] { return w->finish(state_key); });
    // Once per transaction: the entry goes when it ends, so that no later transaction at the
    // same address finds it; and the committed documents learn of its commit.
    if (first) {
        auto counted = std::make_shared<bool>(false);
        tx.before_commit([docs = committed_, counted]() -> Status {
            docs->committing();
            *counted = true;
            return {};
        });
        tx.on_end([p = pending_, docs = committed_, counted, t = &tx](bool committed) {
            {
                std::lock_guard g(p->mu);
                p->by_tx.erase(t);
            }
            if (*counted)
                docs->ended(committed ? std::optional(t->latest_sequence()) : std::nullopt);
        });
    }
    return slot;
}

void HnswIndex::witness(const std::shared_ptr<LayerWrites>& by, ElementId element,
                        std::optional<revision::Buffer> vector) {
    witness_ = Witness{graph_->state().serialize(), element, std::move(vector), by};
}

Result<bool> HnswIndex::witness_holds(Transaction& tx) const {
    const std::optional<std::string> st = QVR_TRY(tx.get(QVR_TRY(key::index::Hs::encode(ikb_))));
    if (!same_bytes(st, witness_->state)) return false;
    const std::optional<std::string> v =
        QVR_TRY(tx.get(QVR_TRY(key::index::He::encode(ikb_, witness_->element))));
    return witness_->vector ? same_bytes(v, *witness_->vector) : !v;
}

Status HnswIndex::check_state(Transaction& tx) {
    const std::shared_ptr<LayerWrites> mine = writes_if_any(tx);
    // A rollback to a savepoint undid some of this transaction's changes: which ones the
    // graph in memory still holds is not known.
    if (mine && mine->take_rolled_back()) stale_ = true;
    // This transaction made the last change and holds it still: graph and document ids are
    // what it sees.
    if (witness_ && !stale_ && mine && witness_->by == mine) return {};
    // Until the check below ends well, the graph may be none of the stored ones.
    committed_->unverified();
    // The layers are read back below: they must find what this transaction held back.
    if (mine) QVR_CHECK(mine->write_held_back());
    if (witness_ && !stale_) {
        // The last change is not what this transaction sees: not committed yet, rolled back,
        // or failed at commit. Only a reload from the store is sure to drop it.
        if (!QVR_TRY(witness_holds(tx))) stale_ = true;
    }
    witness_.reset();
    if (stale_) {
        // What a failed change did to the graph in memory is not known layer by layer: start
        // again from the store.
        graph_ = QVR_TRY(new_graph(ikb_, params_));
        stale_ = false;
    }
    // The document ids another transaction (or a rolled-back one) left behind are the
    // store's, so the state is read again with the graph's.
    docs_ = QVR_TRY(HnswDocs::open(tx, ikb_.tb(), ikb_));
    Status st = graph_->check_state(tx);
    if (!st)
        stale_ = true;
    else
        committed_->verified(mine ? 0 : tx.snapshot_sequence());
    return st;
}

Result<Vector> HnswIndex::vector_of(const sql::Value& v) const {
    Vector vec = QVR_TRY(Vector::try_from_value(vector_type_, dimension_, v));
    QVR_CHECK(check_dimension(vec, dimension_));
    return vec;
}

Result<SharedVector> HnswIndex::query_vector(const std::vector<sql::Number>& numbers) const {
    Vector vec = QVR_TRY(Vector::try_from_vector(vector_type_, numbers));
    QVR_CHECK(check_dimension(vec, dimension_));
    return SharedVector(std::move(vec));
}

Status HnswIndex::insert_vector(Transaction& tx, const std::shared_ptr<LayerWrites>& out,
                                const Vector& v, DocId doc) {
    const key::Key k = QVR_TRY(vector_docs_key(ikb_, v));
    ElementDocs ed;
    if (const std::optional<std::string> val = QVR_TRY(tx.get(k))) {
        const auto* p = reinterpret_cast<const uint8_t*>(val->data());
        ed = QVR_TRY(ElementDocs::deserialize({p, val->size()}));
        if (!ed.docs.insert(doc)) return {};
    } else {
        ed.element_id = QVR_TRY(graph_->insert(tx, *out, v));
        witness(out, ed.element_id, serialize_vector(v));
        ed.docs.insert(doc);
    }
    return tx.set(k, ed.serialize());
}

Status HnswIndex::remove_vector(Transaction& tx, const std::shared_ptr<LayerWrites>& out,
                                const Vector& v, DocId doc) {
    const key::Key k = QVR_TRY(vector_docs_key(ikb_, v));
    const std::optional<std::string> val = QVR_TRY(tx.get(k));
    if (!val) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(val->data());
    ElementDocs ed = QVR_TRY(ElementDocs::deserialize({p, val->size()}));
    if (!ed.docs.remove(doc)) return {};
    if (ed.docs.empty()) {
        QVR_CHECK(tx.del(k));
        (void)QVR_TRY(graph_->remove(tx, *out, ed.element_id));
        witness(out, ed.element_id, std::nullopt);
        return {};
    }
    return tx.set(k, ed.serialize());
}

Status HnswIndex::index_document(Transaction& tx, const sql::Id& rid,
                                 const std::vector<sql::Value>& values) {
    return guarded(tx, [&](const std::shared_ptr<LayerWrites>& out) -> Status {
        const DocId doc = QVR_TRY(docs_.resolve(tx, rid));
        for (const sql::Value& v : values) {
            if (v.is_nullish()) continue;
            QVR_CHECK(insert_vector(tx, out, QVR_TRY(vector_of(v)), doc));
        }
        return docs_.finish(tx);
    });
}

Status HnswIndex::remove_document(Transaction& tx, const sql::Id& rid,
                                  const std::vector<sql::Value>& values) {
    return guarded(tx, [&](const std::shared_ptr<LayerWrites>& out) -> Status {
        const std::optional<DocId> doc = QVR_TRY(docs_.remove(tx, rid));
        if (!doc) return {};
        for (const sql::Value& v : values) {
            if (v.is_nullish()) continue;
            QVR_CHECK(remove_vector(tx, out, QVR_TRY(vector_of(v)), *doc));
        }
        return docs_.finish(tx);
    });
}

Result<bool> HnswIndex::is_current(Transaction& tx) const {
    // A change not yet checked against the store, or one that failed, needs `check_state`.
    if (stale_ || witness_) return false;
    const uint64_t seq = clean_sequence(tx);
    if (committed_->current(seq)) return true;
    const bool current = QVR_TRY(graph_->is_current(tx));
    if (current) committed_->verified(seq);
    return current;
}

Result<std::optional<Ids64>> HnswIndex::element_docs(Transaction& tx, uint64_t seq, ElementId e,
                                                     Point p) {
    if (std::optional<Ids64> hit = committed_->get(e, seq)) return hit;
    std::optional<ElementDocs> ed =
        QVR_TRY(get_element_docs(tx, ikb_, graph_->elements().numbers_at(p)));
    if (!ed) return std::optional<Ids64>();
    committed_->put(e, seq, ed->docs);
    return std::optional(std::move(ed->docs));
}

Result<KnnList> HnswIndex::search(Transaction& tx, const SharedVector& q, uint32_t k, uint32_t ef,
                                  DocumentChecker* checker) {
    HnswElements& el = graph_->elements();
    const uint64_t seq = clean_sequence(tx);
    // Elements, not records, fill a walk: where records hold several of the elements found,
    // k records may need a wider one, until it finds fewer elements than its breadth.
    for (uint64_t breadth = std::max<uint64_t>(ef, k);; breadth *= 2) {
        AdmittedDocs admitted;
        Neighbours found;
        if (checker == nullptr)
            found = QVR_TRY(graph_->search_unfiltered(tx, q, k, breadth));
        else
            found = QVR_TRY(
                graph_->search_filtered(tx, q, k, breadth, docs_, ikb_, *checker, admitted));
        // Nearest first, equal distances in the order the walk met them.
        KnnResults results(k);
        for (const auto& [ordered, e] : found) {
            const double d = el.finish(ordered);
            if (!results.check_add(d)) continue;
            std::optional<Ids64> docs;
            if (checker != nullptr) {
                if (auto it = admitted.find(e); it != admitted.end()) docs = std::move(it->second);
            } else if (const Point v = QVR_TRY(el.point(tx, e)); v != nullptr) {
                docs = QVR_TRY(element_docs(tx, seq, e, v));
            }
            if (!docs) continue;
            if (std::optional<Ids64> evicted = results.add(d, *docs))
                if (checker != nullptr) checker->expire_documents(*evicted);
        }
        if (results.len() >= k || found.size() < breadth || breadth >= el.next_element_id())
            return std::move(results).build();
    }
}

}  // namespace engine::idx::vector::hnsw
