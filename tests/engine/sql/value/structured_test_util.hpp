#pragma once
// Small builders of structured trees for the reader tests.

#include <string>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/structured.hpp"

namespace engine::sql::structured_test {

using SD = StructuredData;

inline SD str(std::string s) {
    return SD{std::move(s)};
}

inline SD seq(std::vector<SD> items) {
    return SD{SD::Seq{std::move(items)}};
}

inline SD map(std::vector<std::pair<SD, SD>> entries) {
    return SD{SD::Map{std::move(entries)}};
}

// "ok", or the error's message.
template <typename T>
std::string failure(const Result<T>& r) {
    return r ? "ok" : r.error().message();
}

}  // namespace engine::sql::structured_test
