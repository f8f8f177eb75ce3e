#pragma once
// The records of a MATCHES operand read from its full-text index: the documents that hold
// every query term, in ascending document id order.

#include <memory>

#include "engine/dbs/planner.hpp"

namespace engine::idx::ft {
class FtEntry;
}

namespace engine::dbs {

// None when no document can match.
std::unique_ptr<IndexIterator> make_fulltext_iterator(
    const std::shared_ptr<idx::ft::FtEntry>& entry);

}  // namespace engine::dbs
