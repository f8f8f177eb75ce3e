/*
 * Turns one statement's outcome into typed records. The public functions differ only in the record
 * type and the reader they give `take_rows`, which passes on the statement's error or has the
 * reader convert its value.
 */
#include "main/app/record_take.hpp"

#include <utility>

namespace tracker {
namespace {

template <typename R>
using Reader = engine::Result<std::vector<R>> (*)(engine::Result<engine::sql::Value>);

template <typename R>
client::ClientResult<std::vector<R>> take_rows(client::Response& response, uint64_t statement,
                                               Reader<R> read) {
    // Extracting makes `node` the owner of the outcome, so the moves below leave no emptied entry
    // behind in `response`.
    auto node = response.results.extract(statement);
    if (node.empty()) return std::vector<R>{};
    auto& outcome = node.mapped().second;
    if (!outcome) return std::move(outcome).error();
    return read(std::move(outcome).value());
}

}  // namespace

client::ClientResult<std::vector<Execution>> take_executions(client::Response& response,
                                                             uint64_t statement) {
    return take_rows<Execution>(response, statement, &read_executions);
}

client::ClientResult<std::vector<Suite>> take_suites(client::Response& response,
                                                     uint64_t statement) {
    return take_rows<Suite>(response, statement, &read_suites);
}

client::ClientResult<std::vector<Test>> take_tests(client::Response& response, uint64_t statement) {
    return take_rows<Test>(response, statement, &read_tests);
}

}  // namespace tracker
