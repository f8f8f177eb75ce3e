#pragma once
// Certain stops for the tests of statements that must stop: a statement runs under its TIMEOUT
// once, where the looks it makes before its deadline are counted, and again with its TIMEOUT
// moved far off and its stop put at a look halfway there (sql::StopAtLook), so that where it
// stops is chosen by the test and no speed of machine lets its work end first.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/sql/ctx/stop_at_look.hpp"

namespace engine::ds::certain_stop {

// The statement with its TIMEOUT moved far past any stop a test puts in its work, so that only
// that stop ends it.
inline std::string with_backstop(const std::string& statement) {
    const size_t at = statement.rfind(" TIMEOUT ");
    return at == std::string::npos ? statement : statement.substr(0, at) + " TIMEOUT 120s";
}

// Where a test puts a certain stop: halfway through the looks the same statement made before
// its deadline (or to its end), so that it falls inside the same work wherever the machine's
// speed put the deadline.
inline uint64_t halfway(uint64_t looks) {
    return std::max<uint64_t>(1, looks / 2);
}

}  // namespace engine::ds::certain_stop
