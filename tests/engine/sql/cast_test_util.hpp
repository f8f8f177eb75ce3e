#pragma once
// Builders of kinds and values for the cast and coercion tests, and the one-line outcome the
// tables compare: the query text of the result, or the message of the error.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql::test {

template <typename K>
Kind kind() {
    return Kind{K{}};
}
inline Kind k_any() {
    return kind<Kind::Any>();
}
inline Kind k_int() {
    return kind<Kind::Int>();
}
inline Kind k_float() {
    return kind<Kind::Float>();
}
inline Kind k_string() {
    return kind<Kind::String>();
}
inline Kind k_option(Kind k) {
    return Kind{Kind::Option{Box<Kind>(std::move(k))}};
}
inline Kind k_either(std::vector<Kind> ks) {
    return Kind{Kind::Either{std::move(ks)}};
}
inline Kind k_array(Kind k, std::optional<uint64_t> max = {}) {
    return Kind{Kind::Array{Box<Kind>(std::move(k)), max}};
}
inline Kind k_set(Kind k, std::optional<uint64_t> max = {}) {
    return Kind{Kind::Set{Box<Kind>(std::move(k)), max}};
}
inline Kind k_record(std::vector<std::string> tables = {}) {
    Kind::Record r;
    for (auto& t : tables) r.tables.push_back(Table{std::move(t)});
    return Kind{std::move(r)};
}
inline Kind k_geometry(std::vector<std::string> kinds = {}) {
    return Kind{Kind::Geometry{std::move(kinds)}};
}
inline Kind k_literal(Literal::Variant l) {
    return Kind{Literal{std::move(l)}};
}
inline Kind k_shape(KindFields fields) {
    return k_literal(Literal::Object{std::move(fields)});
}

inline Value arr(std::initializer_list<Value> items) {
    return Value(Array(std::vector<Value>(items)));
}
inline Value obj(std::initializer_list<std::pair<std::string, Value>> entries) {
    Object o;
    for (const auto& [k, v] : entries) o.insert(k, v);
    return Value(std::move(o));
}
inline Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}
inline Value thing(std::string tb, int64_t id) {
    return Value(Thing{std::move(tb), Id::number(id)});
}
inline Value range(Bound<Value> beg, Bound<Value> end) {
    return Value::from_range(Range{std::move(beg), std::move(end)});
}
inline Value point(double x, double y) {
    return Value(Geometry(Point{x, y}));
}
inline Value line() {
    return Value(Geometry(Line{{Coord{0, 0}, Coord{1, 1}}}));
}
inline Value uuid(std::string_view text) {
    return Value(*Uuid::parse(text));
}
inline Value datetime(int y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                      uint32_t ns = 0) {
    return Value(*Datetime::from_civil(y, mo, d, h, mi, s, ns));
}

template <typename T>
std::string outcome(const Result<T>& r) {
    if (!r) return r.error().message();
    if constexpr (std::is_same_v<T, Value>)
        return r.value().to_string();
    else
        return to_text(r.value());
}

}  // namespace engine::sql::test
