#pragma once
// The property that the fuzz targets of the versioned record form hold every reader to: it
// fails with a revision error, or what it read writes back, the written bytes read back whole
// to an equal result, and writing that again gives the very same bytes (one form per result).
// Older revisions convert on reading, so the read-back is compared with what was read, not the
// output with the input.
//
// A conversion may nest the result deeper than its input was: near the nesting limit such a
// result may be refused on writing, with the nesting error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"

namespace fuzz {

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

inline bool is_nesting_error(const engine::Error& e) {
    const engine::revision::Error* re = engine::revision::error_of(e);
    return re && re->kind() == engine::revision::Error::Kind::Serialize &&
           re->message().starts_with("nesting deeper than");
}

// Whether writing `v` again gives other bytes than `once`: the form of a value that holds the
// clear text of a PASSWORD clause, kept by an earlier writer, is drawn afresh at each write (the
// text is hashed with a fresh salt), so that such a value is held to its read-back alone.
template <typename T>
bool written_afresh(const T& v, const std::vector<uint8_t>& once) {
    auto again = engine::revision::to_bytes(v);
    return again.has_value() && *again != once;
}

// `comparable(x)`, asked only when the read-back differs, says whether equality may be asked
// of x: a NaN never equals itself, so a result holding one is only held to canonical bytes.
template <typename T, typename Comparable>
void check_round_trip(std::span<const uint8_t> in, Comparable comparable) {
    namespace rev = engine::revision;
    rev::Reader r(in);
    auto v = rev::deserialize_revisioned<T>(r);
    if (!v.has_value()) {
        if (!rev::error_of(v.error())) finding("a failure that is not a revision error");
        return;
    }
    if (r.remaining() > in.size()) finding("the cursor moved past its input");

    auto written = rev::to_bytes(*v);
    if (!written.has_value()) {
        if (is_nesting_error(written.error())) return;
        finding("what was read does not write back");
    }

    rev::Reader again(*written);
    auto back = rev::deserialize_revisioned<T>(again);
    if (!back.has_value()) finding("written bytes do not read back");
    if (!again.empty()) finding("written bytes read back short");
    if (!(*back == *v) && comparable(*v) && !written_afresh(*v, *written))
        finding("what was read back differs");

    auto rewritten = rev::to_bytes(*back);
    if (!rewritten.has_value()) finding("what was read back does not write");
    if (*rewritten != *written) finding("written bytes are not canonical");
}

}  // namespace fuzz
