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
    Status st = change();
    if (!st) stale_ = true;
    return st;
}

void HnswIndex::witness(ElementId element, std::optional<revision::Buffer> vector) {
    witness_ = Witness{graph_->state().serialize(), element, std::move(vector)};
}

namespace {

bool same_bytes(const std::optional<std::string>& stored, const revision::Buffer& b) {
    return stored && std::equal(stored->begin(), stored->end(), b.begin(), b.end(),
                                [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

}  // namespace

Result<bool> HnswIndex::witness_holds(Transaction& tx) const {
    const std::optional<std::string> st = QVR_TRY(tx.get(QVR_TRY(key::index::Hs::encode(ikb_))));
    if (!same_bytes(st, witness_->state)) return false;
    const std::optional<std::string> v =
        QVR_TRY(tx.get(QVR_TRY(key::index::He::encode(ikb_, witness_->element))));
    return witness_->vector ? same_bytes(v, *witness_->vector) : !v;
}

Status HnswIndex::check_state(Transaction& tx) {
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
    if (!st) stale_ = true;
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

Status HnswIndex::insert_vector(Transaction& tx, const Vector& v, DocId doc) {
    const key::Key k = QVR_TRY(vector_docs_key(ikb_, v));
    ElementDocs ed;
    if (const std::optional<std::string> val = QVR_TRY(tx.get(k))) {
        const auto* p = reinterpret_cast<const uint8_t*>(val->data());
        ed = QVR_TRY(ElementDocs::deserialize({p, val->size()}));
        if (!ed.docs.insert(doc)) return {};
    } else {
        ed.element_id = QVR_TRY(graph_->insert(tx, v));
        witness(ed.element_id, serialize_vector(v));
        ed.docs.insert(doc);
    }
    return tx.set(k, ed.serialize());
}

Status HnswIndex::remove_vector(Transaction& tx, const Vector& v, DocId doc) {
    const key::Key k = QVR_TRY(vector_docs_key(ikb_, v));
    const std::optional<std::string> val = QVR_TRY(tx.get(k));
    if (!val) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(val->data());
    ElementDocs ed = QVR_TRY(ElementDocs::deserialize({p, val->size()}));
    if (!ed.docs.remove(doc)) return {};
    if (ed.docs.empty()) {
        QVR_CHECK(tx.del(k));
        (void)QVR_TRY(graph_->remove(tx, ed.element_id));
        witness(ed.element_id, std::nullopt);
        return {};
    }
    return tx.set(k, ed.serialize());
}

Status HnswIndex::index_document(Transaction& tx, const sql::Id& rid,
                                 const std::vector<sql::Value>& values) {
    return guarded(tx, [&]() -> Status {
        const DocId doc = QVR_TRY(docs_.resolve(tx, rid));
        for (const sql::Value& v : values) {
            if (v.is_nullish()) continue;
            QVR_CHECK(insert_vector(tx, QVR_TRY(vector_of(v)), doc));
        }
        return docs_.finish(tx);
    });
}

Status HnswIndex::remove_document(Transaction& tx, const sql::Id& rid,
                                  const std::vector<sql::Value>& values) {
    return guarded(tx, [&]() -> Status {
        const std::optional<DocId> doc = QVR_TRY(docs_.remove(tx, rid));
        if (!doc) return {};
        for (const sql::Value& v : values) {
            if (v.is_nullish()) continue;
            QVR_CHECK(remove_vector(tx, QVR_TRY(vector_of(v)), *doc));
        }
        return docs_.finish(tx);
    });
}

Result<bool> HnswIndex::is_current(Transaction& tx) const {
    // A change not yet checked against the store, or one that failed, needs `check_state`.
    if (stale_ || witness_) return false;
    return graph_->is_current(tx);
}

Result<KnnList> HnswIndex::search(Transaction& tx, const SharedVector& q, uint32_t k, uint32_t ef,
                                  DocumentChecker* checker) {
    AdmittedDocs admitted;
    Neighbours found;
    if (checker == nullptr)
        found = QVR_TRY(graph_->search_unfiltered(tx, q, k, ef));
    else
        found = QVR_TRY(graph_->search_filtered(tx, q, k, ef, docs_, ikb_, *checker, admitted));
    // Nearest first, equal distances in the order the walk met them.
    KnnResults results(k);
    HnswElements& el = graph_->elements();
    for (const auto& [ordered, e] : found) {
        const double d = el.finish(ordered);
        if (!results.check_add(d)) continue;
        std::optional<Ids64> docs;
        if (checker != nullptr) {
            if (auto it = admitted.find(e); it != admitted.end()) docs = std::move(it->second);
        } else if (const Point v = QVR_TRY(el.point(tx, e)); v != nullptr) {
            if (std::optional<ElementDocs> ed =
                    QVR_TRY(get_element_docs(tx, ikb_, el.numbers_at(v))))
                docs = std::move(ed->docs);
        }
        if (!docs) continue;
        if (std::optional<Ids64> evicted = results.add(d, *docs))
            if (checker != nullptr) checker->expire_documents(*evicted);
    }
    return std::move(results).build();
}

}  // namespace engine::idx::vector::hnsw
