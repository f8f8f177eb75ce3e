#pragma once
// The text of an Unreachable error with the line of its check taken out: a test names the
// check by its file and its text, and survives edits above the check.

#include <cctype>
#include <string>

namespace dbs_test {

// "doc/alter:57: Unexpected ..." becomes "doc/alter: Unexpected ...".
inline std::string without_line(std::string text) {
    for (size_t i = text.find(':'); i != std::string::npos; i = text.find(':', i + 1)) {
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i + 1 && j < text.size() && text[j] == ':') {
            text.erase(i, j - i);
            return text;
        }
    }
    return text;
}

}  // namespace dbs_test
