#pragma once
// Index entries of plain and unique indexes, and the ranges that scan them.
//
// An entry is the index head, "*", the indexed values (each in key form, then the end byte
// 0x01) and the record id: 0x00 when absent, 0x01 then the id in key form when present. A
// plain index writes the id, so records with equal values keep apart; a unique index leaves it
// out, so equal values meet on one key whose stored value names the owning record.
//
// Every value's key form begins with 0x00 (its variant index), so after the values the entries
// of exactly those values lie between `values_begin` (0x00) and `values_end` (0xFF), and
// replacing the end byte by 0x00 / 0xFF bounds every entry whose values begin with them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/key/index/head.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct DefineIndexStatement;
class Options;
}  // namespace engine::sql

namespace engine::key::index {

// A begin key (inclusive) and an end key (exclusive).
struct Range {
    Key begin;
    Key end;
};

// The number kind whose entries an unbounded side of a range stops at; none reaches the first
// or last entry of the whole index.
enum class NumberKind : uint8_t { None = 0, Int = 1, Float = 2, Decimal = 3 };

// Appends `values` as a key writes a list of them: each in key form, then the end byte.
Status append_values(Key& out, std::span<const sql::Value> values);

struct Index : Record<Index> {
    Head head;
    uint8_t mark = '*';
    std::vector<sql::Value> values;
    std::optional<sql::Id> id;

    Index() = default;
    Index(const Head& head, std::vector<sql::Value> values, std::optional<sql::Id> id)
        : head(head), values(std::move(values)), id(std::move(id)) {}

    using Record<Index>::encode;
    // The entry of `values`, with the record id when `id` is given. Nothing is copied.
    static Result<Key> encode(std::string_view ns, std::string_view db, std::string_view tb,
                              std::string_view ix, std::span<const sql::Value> values,
                              const sql::Id* id);
    // The unique entry of `values` (no record id) on the index `def`.
    static Result<Key> encode_values(std::string_view ns, std::string_view db,
                                     const sql::DefineIndexStatement& def,
                                     std::span<const sql::Value> values);
    // H "*": the start of every entry of the index.
    static Result<Key> prefix(std::string_view ns, std::string_view db, std::string_view tb,
                              std::string_view ix);
    // H "*" and the values with their end byte; then 0x00 / 0xFF.
    static Result<Key> prefix_values(std::string_view ns, std::string_view db, std::string_view tb,
                                     std::string_view ix, std::span<const sql::Value> values);
    static Result<Key> values_begin(std::string_view ns, std::string_view db, std::string_view tb,
                                    std::string_view ix, std::span<const sql::Value> values);
    static Result<Key> values_end(std::string_view ns, std::string_view db, std::string_view tb,
                                  std::string_view ix, std::span<const sql::Value> values);
    // The key of an unbounded lower / upper side.
    static Result<Key> range_begin(std::string_view ns, std::string_view db, std::string_view tb,
                                   std::string_view ix, NumberKind kind);
    static Result<Key> range_end(std::string_view ns, std::string_view db, std::string_view tb,
                                 std::string_view ix, NumberKind kind);
    // The equality scan of `values` on `def`: the exact values on a one-column index, the
    // values as a prefix on a composite one (which may be given fewer values than columns).
    static Result<Range> range(std::string_view ns, std::string_view db,
                               const sql::DefineIndexStatement& def,
                               std::span<const sql::Value> values);
    // `range` with the namespace and database of the options (NsEmpty / DbEmpty without).
    static Result<Range> equal_range(const sql::Options& opt, const sql::DefineIndexStatement& def,
                                     std::span<const sql::Value> values);
    // A one-column unique index is read at its one key; a composite one is scanned.
    static Result<std::variant<Key, Range>> unique_equal(const sql::Options& opt,
                                                         const sql::DefineIndexStatement& def,
                                                         std::span<const sql::Value> values);

    static constexpr std::string_view key_name = "Index";
    static constexpr auto key_fields() {
        return std::tuple{&Index::head, &Index::mark, &Index::values, &Index::id};
    }
};

}  // namespace engine::key::index
