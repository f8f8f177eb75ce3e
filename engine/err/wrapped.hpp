#pragma once
// Engine errors around faults of other layers whose text is fixed here: an operating-system
// I/O error, bytes that are not UTF-8, a stored versionstamp that cannot be read, a fault of a
// finite-state-transducer map. Raisers use these instead of writing the inner text themselves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "engine/err/error.hpp"

namespace engine {

// Where bytes stop being UTF-8: the length of the valid prefix, and the length of the invalid
// sequence after it (none when the input ends inside a sequence).
struct Utf8Fault {
    size_t valid_up_to = 0;
    std::optional<uint8_t> error_len;
    bool operator==(const Utf8Fault&) const = default;
};

// "invalid utf-8 sequence of N bytes from index I", or "incomplete utf-8 byte sequence from
// index I" when the sequence is cut off by the end of the input.
std::string utf8_fault_text(const Utf8Fault& f);

// What went wrong inside a finite-state-transducer map.
enum class FstFault : uint8_t { Map, Io };

// Io with the system's description of `ec`.
Error io_error(const std::error_code& ec);
// Utf8Error ("Utf8 error: " and the fault's text).
Error utf8_error(const Utf8Fault& f);
// CorruptedVersionstampInKey; the inserted text does not depend on what was stored.
Error corrupted_versionstamp_in_key();
// FstError ("FstError error: FST error" or "... I/O error").
Error fst_error(FstFault f);

}  // namespace engine
