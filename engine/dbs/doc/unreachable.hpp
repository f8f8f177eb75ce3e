#pragma once
// The Unreachable error of the pipeline: a broken internal expectation, reported as a value
// with the file and line of the check in front of its fixed text.

#include <fmt/format.h>

#include <string_view>

#include "engine/err/error.hpp"

namespace engine::doc {

inline Error unreachable_at(std::string_view file, int line, std::string_view what) {
    return Error::make(ErrorKind::Unreachable, fmt::format("{}:{}: {}", file, line, what));
}

}  // namespace engine::doc

#define QVR_DOC_UNREACHABLE(file, what) ::engine::doc::unreachable_at(file, __LINE__, what)
