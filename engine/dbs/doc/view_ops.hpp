#pragma once
// What the upkeep of a grouped table view knows of one group, and where a group record keeps
// its hidden counters: min, max and mean keep the number of the group's rows beside their
// field, at `__.<view_counter_name(path)>.c`; count and sum keep none.

#include <span>
#include <string>
#include <vector>

#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct View;
}

namespace engine::doc {

// The group one write reaches in a view.
struct ViewFieldContext {
    // The group idioms' values, one per idiom, in order: the group record's id.
    std::vector<sql::Value> group_values;
    const sql::View* view = nullptr;
    // The view's GROUP BY idioms; empty for GROUP ALL.
    std::span<const sql::Group> groups;
};

// The counter's field name for a path: the MD5 of the path's query text, 32 lower-case hex.
std::string view_counter_name(const sql::Idiom& path);

}  // namespace engine::doc
