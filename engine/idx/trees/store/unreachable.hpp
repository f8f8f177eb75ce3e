#pragma once
// Internal faults of the index code that are reported, not fatal: the source position of the
// failed check and a label naming it.

#include <fmt/format.h>

#include <source_location>
#include <string_view>

#include "engine/err/error.hpp"

namespace engine::idx {

inline Error unreachable(std::string_view label,
                         std::source_location at = std::source_location::current()) {
    return Error::make(ErrorKind::Unreachable,
                       fmt::format("{}:{}: {}", at.file_name(), at.line(), label));
}

inline Error corrupted(std::string_view label) {
    return Error::make(ErrorKind::CorruptedIndex, std::string(label));
}

}  // namespace engine::idx
