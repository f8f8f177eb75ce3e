#pragma once
// One change of a count index: the index head, "!iu", an optional pair of ids (0x00 for none,
// or 0x01 and 32 bytes), the sign (1 for an addition, 0 for a removal) and the amount (u64).
// Its value is empty. Readers add the changes of an index up; compaction replaces them by one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/key/index/head.hpp"

namespace engine::key::index {

struct Iu : Record<Iu> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'u';
    std::optional<std::pair<RawUuid, RawUuid>> ids;
    bool pos = true;
    uint64_t count = 0;

    Iu() = default;
    Iu(const Head& head, std::optional<std::pair<RawUuid, RawUuid>> ids, bool pos, uint64_t count)
        : head(head), ids(std::move(ids)), pos(pos), count(count) {}

    // Every change of one index: its "!iu" prefix + 0x00 .. the same + 0xFF.
    static Result<Key> range_begin(const Head& head);
    static Result<Key> range_end(const Head& head);

    static constexpr std::string_view key_name = "IndexCountKey";
    static constexpr auto key_fields() {
        return std::tuple{&Iu::head, &Iu::bang, &Iu::code0, &Iu::code1,
                          &Iu::ids,  &Iu::pos,  &Iu::count};
    }
};

}  // namespace engine::key::index
