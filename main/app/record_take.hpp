#pragma once
// The tracker's only way of reading rows: the records of one statement (statement 0 unless
// said otherwise) of a query's response.

#include <cstdint>
#include <vector>

#include "client/error.hpp"
#include "client/response.hpp"
#include "main/records.hpp"

namespace tracker {

// Removes the statement's result from `response` and reads its rows as records, in the order
// returned. No result there (a second call included) gives an empty list; a failed statement
// gives its own error; rows that do not convert give the Serialization error of the first one.
client::ClientResult<std::vector<Execution>> take_executions(client::Response& response,
                                                             uint64_t statement = 0);
client::ClientResult<std::vector<Suite>> take_suites(client::Response& response,
                                                     uint64_t statement = 0);
client::ClientResult<std::vector<Test>> take_tests(client::Response& response,
                                                   uint64_t statement = 0);

}  // namespace tracker
