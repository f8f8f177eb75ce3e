#pragma once
// ORDER BY with a small LIMIT keeps few of the records it reads. When the values a row is
// ordered by can be read from a record's stored bytes, a record that the kept rows already
// beat is passed over before it is decoded and run through the document pipeline.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dbs/statement_view.hpp"
#include "engine/revision/object_member.hpp"

namespace engine::sql {
class Options;
}  // namespace engine::sql

namespace engine::dbs {

class MemoryOrderedLimit;

class TopKFilter {
  public:
    // The filter of `stm` feeding `heap`, when a record's output row holds its stored values
    // under every ordered path: a SELECT * without OMIT, whose session checks no permissions,
    // ordered by chains of field names. None otherwise, or without a heap.
    static std::optional<TopKFilter> of(const sql::Options& opt, const StatementView& stm,
                                        MemoryOrderedLimit* heap);

    MemoryOrderedLimit& heap() const { return *heap_; }
    size_t width() const { return items_.size(); }

    // The ordered values of the record stored as `stored`, one per order item, into
    // `out[0 .. width())`; false when some path does not reach a plain value there (a missing
    // field, a computed one, bytes that do not decode), which only the pipeline's row can tell.
    bool read(std::span<const uint8_t> stored, sql::Value* out);

    // Whether the record stored as `stored` and arriving as `seq` may be kept: false only
    // when its values are read and the full heap keeps better rows.
    bool may_keep(std::span<const uint8_t> stored, uint64_t seq);

  private:
    struct Item {
        revision::ObjectMemberReader top;
        std::vector<std::string> rest;
    };
    explicit TopKFilter(MemoryOrderedLimit* heap) : heap_(heap) {}

    MemoryOrderedLimit* heap_;
    std::vector<Item> items_;
    std::vector<sql::Value> probe_;
    std::vector<const sql::Value*> probe_keys_;
};

}  // namespace engine::dbs
