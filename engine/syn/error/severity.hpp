#pragma once

#include <cstdint>

namespace engine::syn {

// Travels from a span marker into its snippet; the rendered text does not show it.
enum class Severity : uint8_t { Suggestion, Error };

// Name used for the same type by the error catalogue's side.
using MessageKind = Severity;

}  // namespace engine::syn
