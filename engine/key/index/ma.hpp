#pragma once
// The mark of a record whose values fan out on a plain or unique index: the index head, "!ma"
// and the record's id; the value is empty. A record holding an array in an indexed column (one
// not flattened) has an entry per element, so the index holds it more than once and under
// values other than its own. The planner reads such an index by equality only while any mark
// is there.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/key/index/entry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::key::index {

struct Ma : Record<Ma> {
    Head head;
    uint8_t bang = '!';
    uint8_t code0 = 'm';
    uint8_t code1 = 'a';
    sql::Id id;

    Ma() = default;
    Ma(const Head& head, sql::Id id) : head(head), id(std::move(id)) {}

    // Every mark of the index: H "!ma" 0x00 .. H "!ma" 0xFF.
    static Result<Range> range(std::string_view ns, std::string_view db, std::string_view tb,
                               std::string_view ix);

    static constexpr std::string_view key_name = "Ma";
    static constexpr auto key_fields() {
        return std::tuple{&Ma::head, &Ma::bang, &Ma::code0, &Ma::code1, &Ma::id};
    }
};

}  // namespace engine::key::index
