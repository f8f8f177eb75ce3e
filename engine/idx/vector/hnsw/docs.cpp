/*
 * Keeps the stored mapping between records and document ids, and encodes the documents of each
 * graph element. `open` loads the id state, `resolve` and `remove` change it in memory while
 * writing the two directions of the mapping at once, and `finish` stores the state. A caller that
 * changed anything must call `finish` in the same transaction, or the stored state no longer
 * matches the mappings.
 */
#include "engine/idx/vector/hnsw/docs.hpp"

#include "engine/err/error.hpp"
#include "engine/idx/vector/stored_revision.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"

namespace engine::idx::vector::hnsw {

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<DocId> doc_id_of(const std::string& v) {
    if (v.size() != 8) return Error::make(ErrorKind::CorruptedIndex, "Invalid HNSW index id");
    DocId id = 0;
    // The highest byte comes first, matching `doc_id_bytes`: id 258 is stored as six zero bytes,
    // then 1, then 2.
    for (unsigned char c : v) id = id << 8 | c;
    return id;
}

std::string doc_id_bytes(DocId id) {
    std::string out(8, '\0');
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(id >> (8 * (7 - i)));
    return out;
}

}  // namespace

revision::Buffer DocIdState::serialize() const {
    revision::Buffer out;
    revision::Writer w(out);
    revision::write_varint(w, 1);
    // The bitmap goes straight to the buffer between two varints; `deserialize` must read the
    // three in this same order.
    available.write(out);
    revision::write_varint(w, next_doc_id);
    return out;
}

Result<DocIdState> DocIdState::deserialize(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(expect_revision_1(r, "State"));
    DocIdState s;
    size_t used = 0;
    s.available = QVR_TRY(Bitmap64::read(r.rest(), used));
    (void)r.take(used);
    s.next_doc_id = QVR_TRY(revision::read_varint(r));
    return s;
}

Result<HnswDocs> HnswDocs::open(Transaction& tx, std::string table, key::index::IndexKeyBase ikb) {
    key::Key state_key = QVR_TRY(key::index::Hd::encode(ikb, std::nullopt));
    HnswDocs docs(std::move(table), std::move(ikb), std::move(state_key));
    const std::optional<std::string> v = QVR_TRY(tx.get(docs.state_key_));
    // With no stored state the index starts with no free ids and hands out 0 first.
    if (v) docs.state_ = QVR_TRY(DocIdState::deserialize(bytes_of(*v)));
    return docs;
}

DocId HnswDocs::next_doc_id() {
    changed_ = true;
    // With 3 and 7 free and 10 next, successive calls give 3, 7, 10 and then 11. Reusing the
    // smallest keeps the ids dense.
    if (const std::optional<uint64_t> smallest = state_.available.min()) {
        state_.available.remove(*smallest);
        return *smallest;
    }
    return state_.next_doc_id++;
}

Result<DocId> HnswDocs::resolve(Transaction& tx, const sql::Id& record) {
    const key::Key hi = QVR_TRY(key::index::Hi::encode(ikb_, record));
    // A record that already has an id returns here, so resolving it again allocates nothing and
    // leaves the state unchanged.
    if (const std::optional<std::string> v = QVR_TRY(tx.get(hi))) return doc_id_of(*v);
    const DocId id = next_doc_id();
    QVR_CHECK(tx.set(hi, doc_id_bytes(id)));
    const revision::Buffer rid = QVR_TRY(revision::to_bytes(record));
    QVR_CHECK(tx.set(QVR_TRY(key::index::Hd::encode(ikb_, id)), rid));
    return id;
}

Result<std::optional<DocId>> HnswDocs::remove(Transaction& tx, const sql::Id& record) {
    const key::Key hi = QVR_TRY(key::index::Hi::encode(ikb_, record));
    const std::optional<std::string> v = QVR_TRY(tx.get(hi));
    if (!v) return std::optional<DocId>();
    // The id has to be read before the deletes, since it forms the key of the other direction.
    const DocId id = QVR_TRY(doc_id_of(*v));
    QVR_CHECK(tx.del(QVR_TRY(key::index::Hd::encode(ikb_, id))));
    QVR_CHECK(tx.del(hi));
    // The id is freed only after both deletes succeeded, so a failed delete does not make it
    // available for another record.
    state_.available.insert(id);
    changed_ = true;
    return std::optional(id);
}

Result<std::optional<sql::Thing>> HnswDocs::get_thing(Transaction& tx, DocId doc) const {
    const std::optional<std::string> v =
        QVR_TRY(tx.get(QVR_TRY(key::index::Hd::encode(ikb_, doc))));
    if (!v) return std::optional<sql::Thing>();
    sql::Id id = QVR_TRY(revision::from_bytes<sql::Id>(bytes_of(*v)));
    return std::optional(sql::Thing{table_, std::move(id)});
}

Status HnswDocs::finish(Transaction& tx) {
    if (!changed_) return {};
    QVR_CHECK(tx.set(state_key_, state_.serialize()));
    // Cleared only after the write succeeded; after a failure a further call tries again.
    changed_ = false;
    return {};
}

revision::Buffer ElementDocs::serialize() const {
    revision::Buffer out;
    revision::Writer w(out);
    revision::write_varint(w, 1);
    revision::write_varint(w, element_id);
    docs.write(w);
    return out;
}

Result<ElementDocs> ElementDocs::deserialize(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(expect_revision_1(r, "ElementDocs"));
    ElementDocs e;
    e.element_id = QVR_TRY(revision::read_varint(r));
    e.docs = QVR_TRY(Ids64::read(r));
    return e;
}

Result<key::Key> vector_docs_key(const key::index::IndexKeyBase& ikb, const Vector& v) {
    return key::index::Hv::encode(ikb, key::index::view_of(v.elements()));
}

Result<std::optional<ElementDocs>> get_element_docs(Transaction& tx,
                                                    const key::index::IndexKeyBase& ikb,
                                                    key::index::VectorKeyView numbers) {
    // The numbers themselves form the key, so equal vectors share one entry. No entry gives none,
    // while bytes that do not decode give an error.
    const std::optional<std::string> val =
        QVR_TRY(tx.get(QVR_TRY(key::index::Hv::encode(ikb, numbers))));
    if (!val) return std::optional<ElementDocs>();
    return std::optional(QVR_TRY(ElementDocs::deserialize(bytes_of(*val))));
}

}  // namespace engine::idx::vector::hnsw
