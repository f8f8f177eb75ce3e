#pragma once
// The reading rules every typed reader of the structured form follows, once: records (any
// struct name, a map or named fields; unknown keys dropped, repeated ones refused, the first
// missing required element named), tuples ("invalid length n, expected D"), lists, and the
// text elements (plain text: a string node only; names: one wrapper removed, NUL refused).
// Readers consume their node and fail with the engine error `Serialization`.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/structured_value.hpp"

namespace engine::sql {
struct Model;
}

namespace engine::sql::structured {

// An optional element: an empty option is none; an option's content or any other node is the
// element itself.
std::optional<StructuredData> present(StructuredData node);

struct RecordElement {
    std::string_view name;
    bool required = true;
};

// Reads the record `node` of type `type_name`: `element(i, access)` reads the pending value of
// the entry named `elements[i]` (a helper of `access`). An element whose required flag is
// clear that never appears is left to the caller's default.
Status read_record(StructuredData node, std::string_view type_name,
                   std::span<const RecordElement> elements,
                   const std::function<Status(size_t, StructuredAccess&)>& element,
                   bool human_readable = false);

// A unit record: a unit node, or a struct of any name with unit data.
Status read_unit_record(StructuredData node, std::string_view type_name);

// The elements of a tuple: at least `count`, the surplus dropped; fewer fail with
// "invalid length n, expected <description>".
Result<std::vector<StructuredData>> read_tuple_elements(std::vector<StructuredData> items,
                                                        size_t count, std::string_view description);

// A tuple variant's elements: a one-entry map's sequence, or an enum node's tuple data. A
// payload of another shape is not a tuple enum variant of `enum_name`; a bare name is not
// `bare_shape` + " enum variant of " `enum_name`.
Result<std::vector<StructuredData>> tuple_payload(PickedVariant p, std::string_view enum_name,
                                                  std::string_view bare_shape = "a tuple");

// A text element, no wrapper removed.
Result<std::string> read_plain_string(StructuredData node);
// Lists of plain texts and of names (read_string's rule per element).
Result<std::vector<std::string>> read_plain_string_list(StructuredData node);
Result<std::vector<std::string>> read_string_list(StructuredData node);
// An unsigned 64-bit number, bare or in an option; an empty option is none.
Result<std::optional<uint64_t>> read_optional_u64(StructuredData node);

// The pending value as plain text, a name, or an optional name (an empty option is none).
Result<std::string> next_plain_string(StructuredAccess& a);
Result<std::string> next_string(StructuredAccess& a);
Result<std::optional<std::string>> next_optional_name(StructuredAccess& a);

// A model call as the struct "$nimbraldb::private::sql::Model" { name, version, args }: the
// texts as they are, the arguments in the Value form. Read back from that record (any struct
// name, or a map), all three required.
Result<StructuredData> write_model(const Model& m, bool human_readable);
Result<Model> read_model(StructuredData node);

}  // namespace engine::sql::structured
