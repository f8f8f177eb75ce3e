#pragma once
// The two maps an HNSW index keeps beside its graph: records to dense, reusable document ids
// and back (`HnswDocs`), and each distinct vector to its graph element and the documents that
// hold it (`VectorDocs`, over the "!hv" keys).

#include <cstdint>
#include <optional>
#include <string>

#include "engine/err/result.hpp"
#include "engine/idx/vector/bitmap64.hpp"
#include "engine/idx/vector/distance_queue.hpp"
#include "engine/idx/vector/ids64.hpp"
#include "engine/idx/vector/vector.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::idx::vector::hnsw {

using kvs::Transaction;

// The free document ids and the next never-used one; stored under "!hd" without an id.
struct DocIdState {
    Bitmap64 available;
    uint64_t next_doc_id = 0;

    revision::Buffer serialize() const;
    static Result<DocIdState> deserialize(std::span<const uint8_t> bytes);
};

class HnswDocs {
  public:
    static Result<HnswDocs> open(Transaction& tx, std::string table, key::index::IndexKeyBase ikb);

    const std::string& table() const { return table_; }
    const DocIdState& state() const { return state_; }

    // The record's document id, allocated (smallest freed first) and stored both ways when
    // it has none.
    Result<DocId> resolve(Transaction& tx, const sql::Id& record);
    // Deletes both directions and frees the id; none when the record had no id.
    Result<std::optional<DocId>> remove(Transaction& tx, const sql::Id& record);
    Result<std::optional<sql::Thing>> get_thing(Transaction& tx, DocId doc) const;
    // Writes the state when it changed.
    Status finish(Transaction& tx);

  private:
    HnswDocs(std::string table, key::index::IndexKeyBase ikb, key::Key state_key)
        : table_(std::move(table)), ikb_(std::move(ikb)), state_key_(std::move(state_key)) {}
    DocId next_doc_id();

    std::string table_;
    key::index::IndexKeyBase ikb_;
    key::Key state_key_;
    DocIdState state_;
    bool changed_ = false;
};

struct ElementDocs {
    ElementId element_id = 0;
    Ids64 docs;

    revision::Buffer serialize() const;
    static Result<ElementDocs> deserialize(std::span<const uint8_t> bytes);
};

// The "!hv" key of a vector.
Result<key::Key> vector_docs_key(const key::index::IndexKeyBase& ikb, const Vector& v);

// The element and documents of the vector whose numbers these are.
Result<std::optional<ElementDocs>> get_element_docs(Transaction& tx,
                                                    const key::index::IndexKeyBase& ikb,
                                                    key::index::VectorKeyView numbers);

}  // namespace engine::idx::vector::hnsw
