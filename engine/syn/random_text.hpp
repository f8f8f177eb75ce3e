#pragma once
// Random keys and codes that definitions get when their text gives none.

#include <cstddef>
#include <string>

namespace engine::syn {

// `n` characters drawn uniformly from A-Z, a-z and 0-9 out of the system's secure random
// source.
std::string random_alnum_string(size_t n);

}  // namespace engine::syn
