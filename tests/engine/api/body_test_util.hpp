#pragma once
// Byte fixtures for the body readers, and a read's outcome as one text.

#include <initializer_list>
#include <string>

#include "engine/api/body_read.hpp"

namespace engine::api::test {

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// The value's query text, the conversion's message, or "malformed".
inline std::string outcome(const BodyRead& r) {
    if (r.value) return r.value->to_string();
    return r.malformed ? "malformed" : r.message;
}

struct Case {
    std::string in;
    std::string out;
};

}  // namespace engine::api::test
