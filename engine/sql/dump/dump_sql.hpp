#pragma once
// Diagnostic dumps of values and of the syntax tree's members (the forms are engine/err/dump.hpp).
// Each type names its variant and members as it declares them, so a dump shows which
// alternative a node holds and what it holds, to the leaves.

#include <string>
#include <utility>
#include <vector>

#include "engine/err/dump.hpp"
#include "engine/sql/syntax/syntax_types.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Coord;
struct Geometry;
enum class Dir : uint8_t;
enum class Role : uint8_t;
enum class ConfigKind : uint8_t;
enum class Algorithm : uint8_t;
enum class BearerAccessType : uint8_t;
enum class BearerAccessSubject : uint8_t;
enum class Method : uint8_t;
enum class Tokenizer : uint8_t;
enum class Language : uint8_t;
enum class VectorType : uint8_t;

// Identifiers and strings are held as std::string like plain text; these say which one a
// member is, for the dump names it ("Ident", "Strand").
struct IdentDump {
    const std::string& name;
};
struct StrandDump {
    const std::string& text;
};
bool debug_fmt(dump::Sink& s, IdentDump ident);
bool debug_fmt(dump::Sink& s, StrandDump strand);

// A boxed member dumps as the member itself.
template <typename T>
bool debug_fmt(dump::Sink& s, const Box<T>& b) {
    return debug_fmt(s, *b);
}

// The entries of an object or of a literal object kind: keys in text form, in stored order.
template <typename V>
struct EntriesDump {
    const std::vector<std::pair<std::string, V>>& entries;
};
template <typename V>
bool debug_fmt(dump::Sink& s, EntriesDump<V> e) {
    dump::MapDump map(s);
    for (const auto& [k, v] : e.entries) map.entry(k, v);
    return map.finish();
}

// A member held as plain text (or a list or optional of it) that the dump names through the
// wrapper W: `as<IdentDump>(d.roles)` writes [Ident("a"), ...], `as<StrandDump>(d.comment)`
// writes None or Some(Strand("...")), at any depth of optionals and lists.
template <typename W, typename T>
struct As {
    const T& v;
};
template <typename W, typename T>
As<W, T> as(const T& v) {
    return {v};
}
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsVector = false;
template <typename T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <typename W, typename T>
bool debug_fmt(dump::Sink& s, As<W, T> a) {
    if constexpr (kIsOptional<T>) {
        if (!a.v) return s.write_str("None");
        return dump::TupleDump(s, "Some").field(as<W>(*a.v)).finish();
    } else if constexpr (kIsVector<T>) {
        dump::ListDump list(s);
        for (const auto& x : a.v) list.entry(as<W>(x));
        return list.finish();
    } else {
        return debug_fmt(s, W{a.v});
    }
}

// A UUID member written bare, without the "Uuid" around it.
struct BareUuid {
    const Uuid& u;
};
bool debug_fmt(dump::Sink& s, BareUuid u);

// Every named record and union of the syntax tree; each is defined beside its kind's dumps.
#define QVR_DUMP_DECLARE(T) bool debug_fmt(dump::Sink& s, const T& x);
QVR_SYNTAX_TYPES(QVR_DUMP_DECLARE)
#undef QVR_DUMP_DECLARE
bool debug_fmt(dump::Sink& s, const Geometry& g);
bool debug_fmt(dump::Sink& s, Dir d);
bool debug_fmt(dump::Sink& s, Role r);
bool debug_fmt(dump::Sink& s, ConfigKind k);
bool debug_fmt(dump::Sink& s, Algorithm a);
bool debug_fmt(dump::Sink& s, BearerAccessType t);
bool debug_fmt(dump::Sink& s, BearerAccessSubject t);
bool debug_fmt(dump::Sink& s, Method m);
bool debug_fmt(dump::Sink& s, Tokenizer t);
bool debug_fmt(dump::Sink& s, Language l);
bool debug_fmt(dump::Sink& s, VectorType t);

// A function's or closure's parameters: unnamed pairs of the name and its type.
bool debug_fmt(dump::Sink& s, const std::vector<std::pair<Ident, Kind>>& args);

bool debug_fmt(dump::Sink& s, const Value& v);
bool debug_fmt(dump::Sink& s, const Number& n);
bool debug_fmt(dump::Sink& s, const Duration& d);
bool debug_fmt(dump::Sink& s, const Datetime& d);
bool debug_fmt(dump::Sink& s, const Uuid& u);
bool debug_fmt(dump::Sink& s, Constant c);
bool debug_fmt(dump::Sink& s, Gen g);
bool debug_fmt(dump::Sink& s, const Bound<Id>& b);
bool debug_fmt(dump::Sink& s, const Bound<Value>& b);
bool debug_fmt(dump::Sink& s, const Regex& r);

// The shape's well-known text in the compact layout of the dumps (no spaces after commas).
std::string geometry_dump_text(const Geometry& g);

}  // namespace engine::sql
