#pragma once
// The count of a count index, kept as deltas that writers never rewrite: the index head,
// "!iu", the origin (absent for the compacted total; else the writing node's id and a
// time-ordered id made at writing), the sign and the magnitude (u64). The total sorts first,
// then the deltas by node and by time of writing. The value is empty.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/key/index/entry.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::key::index {

struct IndexCountKey : Record<IndexCountKey> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'i';
    uint8_t code1 = 'u';
    std::optional<std::pair<sql::Uuid, sql::Uuid>> origin;
    bool positive = false;
    uint64_t count = 0;

    IndexCountKey() = default;
    IndexCountKey(const Head& head, std::optional<std::pair<sql::Uuid, sql::Uuid>> origin,
                  bool positive, uint64_t count)
        : head(head), origin(std::move(origin)), positive(positive), count(count) {}

    // The signed amount the key adds to the index's total.
    int64_t signed_count() const {
        return positive ? static_cast<int64_t>(count) : -static_cast<int64_t>(count);
    }

    // All count keys of the index: H "!iu" 0x00 .. H "!iu" 0xFF.
    static Result<Range> range(std::string_view ns, std::string_view db, std::string_view tb,
                               std::string_view ix);

    static constexpr std::string_view key_name = "IndexCountKey";
    static constexpr auto key_fields() {
        return std::tuple{&IndexCountKey::head,  &IndexCountKey::bang,   &IndexCountKey::code0,
                          &IndexCountKey::code1, &IndexCountKey::origin, &IndexCountKey::positive,
                          &IndexCountKey::count};
    }
};

}  // namespace engine::key::index
