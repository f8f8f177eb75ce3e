/*
 * Builds the bare queue prefix of an index and the two bounds of its queue, all through
 * `base_then`, which differs only in the tail it adds.
 */
#include "engine/key/index/ia.hpp"

#include <array>

#include "engine/key/record.hpp"

namespace engine::key::index {
namespace {

// A position takes four bytes, at most FF FF FF FF. A single 0xFF would sort before that key as
// its prefix; five bytes sort after it.
constexpr std::array<uint8_t, 5> kPastPositions{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Result<Key> base_then(std::string_view ns, std::string_view db, std::string_view tb,
                      std::string_view ix, std::span<const uint8_t> tail) {
    // The position is the fifth field, so the 0 given here is not written.
    return prefix_of<4>(Ia(Head(ns, db, tb, ix), 0), tail);
}

}  // namespace

Result<Key> Ia::base(std::string_view ns, std::string_view db, std::string_view tb,
                     std::string_view ix) {
    return base_then(ns, db, tb, ix, {});
}

Result<Key> Ia::prefix(std::string_view ns, std::string_view db, std::string_view tb,
                       std::string_view ix) {
    return base_then(ns, db, tb, ix, kBegin);
}

Result<Key> Ia::suffix(std::string_view ns, std::string_view db, std::string_view tb,
                       std::string_view ix) {
    return base_then(ns, db, tb, ix, kPastPositions);
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Ia>;
