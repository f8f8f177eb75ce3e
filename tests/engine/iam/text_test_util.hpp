#pragma once
// Text helpers of the identity tests.

#include <string>
#include <vector>

namespace iam_test {

// The pieces of `text` between occurrences of `sep`, empty ones included.
inline std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace iam_test
