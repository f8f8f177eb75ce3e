#pragma once
// The records of a MATCHES operand read from its full-text index: the documents that hold
// every query term, in ascending document id order, or with `by_score` in score order
// (descending when it holds true), ties in document id order.

#include <memory>
#include <optional>

#include "engine/dbs/planner.hpp"

namespace engine::idx::ft {
class FtEntry;
}

namespace engine::dbs {

std::unique_ptr<IndexIterator> make_fulltext_iterator(
    const std::shared_ptr<idx::ft::FtEntry>& entry, std::optional<bool> by_score);

}  // namespace engine::dbs
