#pragma once
// The names of the type descriptor's variants and of the literal kinds, in variant order:
// what the structured form and the diagnostic dump call each one.

#include <array>
#include <string_view>

namespace engine::sql {

inline constexpr std::array<std::string_view, 25> kKindVariantNames = {
    "Any",      "Null",   "Bool",     "Bytes",     "Datetime", "Decimal", "Duration",
    "Float",    "Int",    "Number",   "Object",    "Point",    "String",  "Uuid",
    "Regex",    "Record", "Geometry", "Option",    "Either",   "Set",     "Array",
    "Function", "Range",  "Literal",  "References"};

inline constexpr std::array<std::string_view, 7> kLiteralVariantNames = {
    "String", "Number", "Duration", "Array", "Object", "DiscriminatedObject", "Bool"};

}  // namespace engine::sql
