#pragma once
// The revision that opens every stored index record: 1, or the versioned-record error that
// names the record's type.

#include <string_view>

#include "engine/err/result.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"

namespace engine::idx::vector {

inline Status expect_revision_1(revision::Reader& r, std::string_view type) {
    const uint16_t rev = QVR_TRY(revision::read_u16(r));
    if (rev != 1) return revision::to_engine(revision::Error::invalid_revision(rev, type));
    return {};
}

}  // namespace engine::idx::vector
