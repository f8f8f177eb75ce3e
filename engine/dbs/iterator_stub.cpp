/*
 * Gives four members of Iterator bodies that do no iterating: the three that have a result to
 * return answer every call with an Unimplemented error naming the feature concerned, while
 * `process`, which has none, drops its record and returns.
 */
#include "engine/dbs/iterator.hpp"

// Placeholder bodies, replaced as the iteration is built.

namespace engine::dbs {

Status Iterator::prepare(QueryPlanner&, const StatementContext&, sql::Value) {
    return Error::make(ErrorKind::Unimplemented, "preparing statement targets");
}

Result<std::optional<uint32_t>> Iterator::setup_limit(const sql::Context&, const sql::Options&,
                                                      const StatementView&) {
    return Error::make(ErrorKind::Unimplemented, "LIMIT");
}

Result<sql::Value> Iterator::output(const sql::Context&, const sql::Options&,
                                    const StatementView&, RecordStrategy) {
    return Error::make(ErrorKind::Unimplemented, "the iterator's output");
}

void Iterator::process(const sql::Context&, const sql::Options&, const StatementView&,
                       ProcessedRecord) {}

}  // namespace engine::dbs
