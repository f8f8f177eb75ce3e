#pragma once
// ORDER BY comparison: rows compared along a statement's order list, and the max-heap of the
// bounded ORDER BY ... LIMIT store. Each item follows its idiom into both rows (field names in
// objects; all, first, last and index steps in arrays) and compares what it reaches: strings
// by the COLLATE and NUMERIC text orders when asked, everything else by the value ordering.
// `Value::compare` is the one-item step.
//
// The three text orders are also those of the array sorting functions.

#include <compare>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct OrderList;

// COLLATE: case-insensitive keys (ASCII letters lowered, other letters and digits replaced by
// their ASCII transliteration, combining accents dropped), punctuation and spaces before
// letters and digits; equal keys fall back to the bytes.
std::strong_ordering lexical_cmp(std::string_view a, std::string_view b);
// NUMERIC: runs of ASCII digits compare as numbers (a longer run is greater), everything else
// by code point.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);
// COLLATE and NUMERIC: the keys of `lexical_cmp` with the digit runs of `natural_cmp`.
std::strong_ordering natural_lexical_cmp(std::string_view a, std::string_view b);

// Two rows under an order list: the first item that tells them apart decides; descending items
// swap the rows. Rows that no item tells apart are equivalent.
std::weak_ordering order_cmp(const Value& a, const Value& b, const OrderList& order);

// A row of a bounded result with the order list of its statement, shared by every entry.
struct OrderEntry {
    Value row;
    std::shared_ptr<const OrderList> order;
};

// A max-heap of rows under the order-list comparison, the greatest at the root.
class OrderHeap {
  public:
    void push(OrderEntry entry);
    // Removes and gives the greatest entry; nothing when empty.
    std::optional<OrderEntry> pop();
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

  private:
    bool greater(size_t a, size_t b) const;
    void sift_up(size_t i);

    std::vector<OrderEntry> items_;
};

}  // namespace engine::sql
