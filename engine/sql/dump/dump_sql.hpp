#pragma once
// Diagnostic dumps of values and of the syntax tree's members (the forms are engine/err/dump.hpp).
// Each type names its variant and members as it declares them, so a dump shows which
// alternative a node holds and what it holds, to the leaves.

#include <string>
#include <utility>
#include <vector>

#include "engine/err/dump.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Coord;
struct Geometry;
struct Kind;
struct Literal;
struct Operator;
struct Distance;
struct Part;
struct Graph;
struct GraphSubject;
struct GraphSubjects;
struct DestructurePart;
struct Recurse;
struct RecurseInstruction;
struct Field;
struct Fields;
struct Cond;
struct Split;
struct Splits;
struct Group;
struct Groups;
struct Ordering;
struct OrderList;
struct Order;
struct Limit;
struct Start;
struct Values;
struct Idioms;
struct With;
struct Fetch;
struct Fetchs;
struct Version;
struct Timeout;
struct Explain;
struct SelectStatement;
struct Base;
struct UserDuration;
struct DefineStatement;
struct DefineUserStatement;
struct RemoveStatement;
enum class Dir : uint8_t;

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

bool debug_fmt(dump::Sink& s, const Value& v);
bool debug_fmt(dump::Sink& s, const Number& n);
bool debug_fmt(dump::Sink& s, const Duration& d);
bool debug_fmt(dump::Sink& s, const Datetime& d);
bool debug_fmt(dump::Sink& s, const Uuid& u);
bool debug_fmt(dump::Sink& s, const Bytes& b);
bool debug_fmt(dump::Sink& s, const Array& a);
bool debug_fmt(dump::Sink& s, const Object& o);
bool debug_fmt(dump::Sink& s, Constant c);
bool debug_fmt(dump::Sink& s, const Thing& t);
bool debug_fmt(dump::Sink& s, const Id& id);
bool debug_fmt(dump::Sink& s, Gen g);
bool debug_fmt(dump::Sink& s, const IdRange& r);
bool debug_fmt(dump::Sink& s, const Bound<Id>& b);
bool debug_fmt(dump::Sink& s, const Bound<Value>& b);
bool debug_fmt(dump::Sink& s, const Table& t);
bool debug_fmt(dump::Sink& s, const Param& p);
bool debug_fmt(dump::Sink& s, const Range& r);
bool debug_fmt(dump::Sink& s, const Regex& r);
bool debug_fmt(dump::Sink& s, const Query& q);
bool debug_fmt(dump::Sink& s, const Refs& r);
bool debug_fmt(dump::Sink& s, const RefsEntry& r);
bool debug_fmt(dump::Sink& s, const Mock& m);
bool debug_fmt(dump::Sink& s, const Edges& e);
bool debug_fmt(dump::Sink& s, const Cast& c);
bool debug_fmt(dump::Sink& s, const Future& f);
bool debug_fmt(dump::Sink& s, const Function& f);
bool debug_fmt(dump::Sink& s, const Expression& e);
bool debug_fmt(dump::Sink& s, const Model& m);
bool debug_fmt(dump::Sink& s, const Closure& c);

// dump_statement.cpp. A statement record whose fields have no dump yet writes its name and
// the marker of left-out members ("SelectStatement { .. }").
struct Entry;
bool debug_fmt(dump::Sink& s, const Block& b);
bool debug_fmt(dump::Sink& s, const Entry& e);
bool debug_fmt(dump::Sink& s, const Subquery& q);
bool debug_fmt(dump::Sink& s, const Statement& st);

// dump_geometry.cpp
bool debug_fmt(dump::Sink& s, const Geometry& g);
// The shape's well-known text in the compact layout of the dumps (no spaces after commas).
std::string geometry_dump_text(const Geometry& g);

// dump_kind.cpp
bool debug_fmt(dump::Sink& s, const Kind& k);
bool debug_fmt(dump::Sink& s, const Literal& l);

// dump_idiom.cpp
bool debug_fmt(dump::Sink& s, const Idiom& i);
bool debug_fmt(dump::Sink& s, const Part& p);
bool debug_fmt(dump::Sink& s, const DestructurePart& p);
bool debug_fmt(dump::Sink& s, const Recurse& r);
bool debug_fmt(dump::Sink& s, const RecurseInstruction& r);
bool debug_fmt(dump::Sink& s, const Graph& g);
bool debug_fmt(dump::Sink& s, Dir d);
bool debug_fmt(dump::Sink& s, const GraphSubject& g);
bool debug_fmt(dump::Sink& s, const GraphSubjects& g);
bool debug_fmt(dump::Sink& s, const Operator& o);
bool debug_fmt(dump::Sink& s, const Distance& d);
bool debug_fmt(dump::Sink& s, const Field& f);
bool debug_fmt(dump::Sink& s, const Fields& f);
bool debug_fmt(dump::Sink& s, const Cond& c);
bool debug_fmt(dump::Sink& s, const Split& x);
bool debug_fmt(dump::Sink& s, const Splits& x);
bool debug_fmt(dump::Sink& s, const Group& x);
bool debug_fmt(dump::Sink& s, const Groups& x);
bool debug_fmt(dump::Sink& s, const Ordering& o);
bool debug_fmt(dump::Sink& s, const OrderList& o);
bool debug_fmt(dump::Sink& s, const Order& o);
bool debug_fmt(dump::Sink& s, const Limit& l);
bool debug_fmt(dump::Sink& s, const Start& st);

// dump_clauses.cpp
bool debug_fmt(dump::Sink& s, const Values& v);
bool debug_fmt(dump::Sink& s, const Idioms& i);
bool debug_fmt(dump::Sink& s, const With& w);
bool debug_fmt(dump::Sink& s, const Fetch& f);
bool debug_fmt(dump::Sink& s, const Fetchs& f);
bool debug_fmt(dump::Sink& s, const Version& v);
bool debug_fmt(dump::Sink& s, const Timeout& t);
bool debug_fmt(dump::Sink& s, const Explain& e);
bool debug_fmt(dump::Sink& s, const SelectStatement& st);

// dump_define.cpp. Definitions never show a credential: a user's password, hash and key are
// left out and the record ends with the marker of left-out members.
bool debug_fmt(dump::Sink& s, const Base& b);
bool debug_fmt(dump::Sink& s, const UserDuration& d);
bool debug_fmt(dump::Sink& s, const DefineStatement& d);
bool debug_fmt(dump::Sink& s, const DefineUserStatement& d);
bool debug_fmt(dump::Sink& s, const RemoveStatement& r);

}  // namespace engine::sql
