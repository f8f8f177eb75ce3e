/*
 * Lets a test spell a tree as one nested expression: small builders make values, parts, operators
 * and kinds, and larger ones take those results by value and move them into a node. Nodes too big
 * for a Value go through boxed, which picks the held alternative from the node's own type. The
 * finished tree is handed to compact or pretty, whose strings are what a test compares.
 */
#pragma once
// Builders of syntax trees for the rendering tests, and the two texts the tables compare.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql::rt {

// ---- Values ----

inline Value arr(std::initializer_list<Value> items) {
    // Elements of an initializer list are const, so the items are copied into the vector, deep
    // trees included.
    return Value(Array(std::vector<Value>(items)));
}
inline Value obj(std::initializer_list<std::pair<std::string, Value>> entries) {
    Object o;
    for (const auto& [k, v] : entries) o.insert(k, v);
    return Value(std::move(o));
}
inline Value str(std::string s) {
    return Value(Strand(std::move(s)));
}
// The parse result is dereferenced unchecked, so text must be a valid decimal; this builder is no
// place to try bad input.
inline Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}
inline Value param(std::string name) {
    return Value(Param{std::move(name)});
}
inline Value table(std::string name) {
    return Value(Table{std::move(name)});
}
inline Value thing(std::string tb, Id id) {
    return Value(Thing{std::move(tb), std::move(id)});
}
// Wraps the integer as a numeric Id and hands over to the overload above, so thing("t", 1) needs
// no explicit Id.
inline Value thing(std::string tb, int64_t id) {
    return thing(std::move(tb), Id::number(id));
}
// As with dec, text must parse, because the result is dereferenced at once.
inline Value uuid(std::string_view text) {
    return Value(*Uuid::parse(text));
}
// T is deduced from the argument, so passing a Cast yields a Value holding Box<Cast> without
// naming the type.
template <typename T>
Value boxed(T node) {
    return Value(Box<T>(std::move(node)));
}

inline Part field_part(std::string name) {
    return Part{Part::Field{std::move(name)}};
}
inline Idiom idiom(std::vector<Part> parts) {
    return Idiom(std::move(parts));
}
// The idiom of a dotted path of field names: field("a", "b") is a.b.
template <typename... N>
Idiom path(N... names) {
    // Braces evaluate the pack from left to right, which keeps the steps in argument order; no
    // arguments give an idiom without steps.
    return Idiom(std::vector<Part>{field_part(std::string(names))...});
}
// A bare field name as an expression operand.
inline Value field(std::string name) {
    return Value(path(name));
}

// The operator is named only as a template argument, so O must be constructible from empty braces.
template <typename O>
Operator op() {
    return Operator{O{}};
}
inline Value bin(Value l, Operator o, Value r) {
    return boxed(Expression{Expression::Binary{std::move(l), std::move(o), std::move(r)}});
}
inline Value unary(Operator o, Value v) {
    return boxed(Expression{Expression::Unary{std::move(o), std::move(v)}});
}
inline Value cast(Kind k, Value v) {
    return boxed(Cast{std::move(k), std::move(v)});
}
inline Value range(Bound<Value> beg, Bound<Value> end) {
    return boxed(Range{std::move(beg), std::move(end)});
}
inline Value call(std::string name, std::vector<Value> args) {
    return boxed(Function{Function::Normal{std::move(name), std::move(args)}});
}
inline Value closure(std::vector<std::pair<Ident, Kind>> args, std::optional<Kind> returns,
                     Value body) {
    return boxed(Closure{std::move(args), std::move(returns), std::move(body)});
}

// ---- Kinds ----

template <typename K>
Kind kind() {
    return Kind{K{}};
}
inline Kind k_either(std::vector<Kind> ks) {
    return Kind{Kind::Either{std::move(ks)}};
}
inline Kind k_record(std::vector<std::string> tables) {
    Kind::Record r;
    // The list was taken by value, so its names can be moved out; an empty list adds no table.
    for (auto& t : tables) r.tables.push_back(Table{std::move(t)});
    return Kind{std::move(r)};
}

// ---- Statements and blocks ----

inline Block block(std::vector<Entry> entries) {
    return Block(std::move(entries));
}
inline Value block_value(std::vector<Entry> entries) {
    return boxed(block(std::move(entries)));
}
template <typename S>
Value subquery(S s) {
    return boxed(Subquery{std::move(s)});
}
inline Values targets(std::initializer_list<Value> items) {
    return Values{std::vector<Value>(items)};
}
inline Fields all_fields() {
    return Fields{{Field{Field::All{}}}, false};
}
inline Fields fields(std::initializer_list<Value> exprs) {
    Fields f;
    for (const Value& e : exprs) f.items.push_back(Field{Field::Single{e, std::nullopt}});
    return f;
}

// ---- Texts ----

template <typename T>
std::string compact(const T& item) {
    return to_text(item);
}
template <typename T>
std::string pretty(const T& item) {
    return to_pretty_text(item);
}

}  // namespace engine::sql::rt
