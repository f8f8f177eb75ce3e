#pragma once
// What a filtered nearest-neighbour search asks of the query: which documents of a set have a
// record that satisfies the rest of the condition. The query layer implements it (it
// fetches records and evaluates conditions); the index only calls it.

#include "engine/err/result.hpp"
#include "engine/idx/vector/ids64.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::idx::vector::hnsw {

class HnswDocs;

class DocumentChecker {
  public:
    virtual ~DocumentChecker() = default;
    // The documents of the set that pass (none: the element is not admitted). Only those count
    // towards k, so that k passing records come back where k pass. Every document of the set
    // is checked and its outcome kept for the conversion of the results.
    virtual Result<Ids64> passing_documents(kvs::Transaction& tx, const HnswDocs& docs,
                                            const Ids64& ids) = 0;
    // The documents left the results: their kept outcomes may go.
    virtual void expire_documents(const Ids64& ids) = 0;
};

}  // namespace engine::idx::vector::hnsw
