/*
 * Turns faults of other layers into engine errors that carry one text field each, not the fault
 * object itself.
 */
#include "engine/err/wrapped.hpp"

#include <fmt/format.h>

namespace engine {

std::string utf8_fault_text(const Utf8Fault& f) {
    // A length of 1 after 5 valid bytes gives "invalid utf-8 sequence of 1 bytes from index 5"; no
    // length means the input ended mid-sequence.
    if (f.error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *f.error_len,
                           f.valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", f.valid_up_to);
}

Error io_error(const std::error_code& ec) {
    return Error::make(ErrorKind::Io, ec.message());
}

Error utf8_error(const Utf8Fault& f) {
    return Error::make(ErrorKind::Utf8Error, utf8_fault_text(f));
}

Error corrupted_versionstamp_in_key() {
    return Error::make(ErrorKind::CorruptedVersionstampInKey, "Invalid version stamp conversion");
}

Error fst_error(FstFault f) {
    return Error::make(ErrorKind::FstError, f == FstFault::Map ? "FST error" : "I/O error");
}

}  // namespace engine
