#pragma once
// Value: the engine's one dynamic type. It holds plain data (numbers, text, arrays, objects,
// record ids, ...) and the nodes of parsed expressions (parameters, paths, casts, calls,
// subqueries, ...). The alternative's position is the variant number: it orders values of
// different variants and is the tag of every stored form.
//
// Members larger than a string sit behind a Box so that a Value stays 40 bytes; the boxed
// node types need only be declared here. Destruction of deep trees is iterative.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/box.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/number/number.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::sql {

class Value;
struct Kind;
struct StructuredData;
class PathEvaluator;
class PathDoc;
class Context;
class Options;
struct CursorDoc;
class Watch;
namespace fmt {
class Formatter;
}

// Identifier text: field, parameter and table names.
using Ident = std::string;
using Strand = std::string;

struct None {
    bool operator==(const None&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};

struct Bytes {
    std::vector<uint8_t> data;
};

struct Array {
    std::vector<Value> items;

    Array() = default;
    explicit Array(std::vector<Value> v);
    size_t size() const;
    bool empty() const;
    // Drops every element equal to an earlier one; the first of each stays, in order.
    Array& uniq();
    // The same under a statement's watch, one step per element; once the statement must stop,
    // its error, with the array left as it was.
    Status uniq(Watch& watch);
    // Every element of an array value coerced to `kind`, in order (value_coerce.cpp). A value
    // that is no array is `CoerceTo` "array"; the first element that fails is `CoerceTo`
    // "array<kind>" naming that element; other errors pass unchanged.
    static Result<Array> coerce_elements(Value v, const Kind& kind);
};

// Keys unique, kept sorted by the bytes of the key text.
struct Object {
    std::vector<std::pair<std::string, Value>> entries;

    size_t size() const;
    bool empty() const;
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Inserts or replaces; gives the stored value.
    Value& insert(std::string key, Value v);
    // Removes the entry; gives its value, or none when absent.
    std::optional<Value> remove(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    // Every value in key order is computed data (value_result.cpp); else `NonComputed`.
    Status ensure_computed() const;
    using iterator = std::vector<std::pair<std::string, Value>>::iterator;
    using const_iterator = std::vector<std::pair<std::string, Value>>::const_iterator;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

private:
    // Position of the first entry whose key is not less than `key`.
    size_t lower_bound(std::string_view key) const;
};

template <typename T>
struct Bound {
    enum class Kind : uint8_t { Unbounded = 0, Included = 1, Excluded = 2 };
    Kind kind = Kind::Unbounded;
    // Meaningful for Included and Excluded only.
    Box<T> value;

    static Bound unbounded() { return Bound{}; }
    static Bound included(T v) { return Bound{Kind::Included, Box<T>(std::move(v))}; }
    static Bound excluded(T v) { return Bound{Kind::Excluded, Box<T>(std::move(v))}; }
    bool is_unbounded() const { return kind == Kind::Unbounded; }
};

// Which generator makes a record key still to be made.
enum class Gen : uint8_t { Rand = 0, Ulid = 1, Uuid = 2 };

struct Id;
struct IdRange;

// The key part of a record id.
struct Id {
    enum class Kind : uint8_t { Number = 0, String, Uuid, Array, Object, Generate, Range };
    std::variant<int64_t, std::string, sql::Uuid, sql::Array, sql::Object, Gen, Box<IdRange>> v;

    Kind kind() const { return static_cast<Kind>(v.index()); }
    static Id number(int64_t n);
    static Id string(std::string s);
    // The key a value stands for (id_key.hpp).
    static Result<Id> from_value(Value v);
};

struct IdRange {
    Bound<Id> beg;
    Bound<Id> end;

    // Key ranges from value bounds and from key bounds (id_key.hpp).
    static Result<IdRange> from_bounds(Bound<Value> beg, Bound<Value> end);
    static Result<IdRange> try_new(Bound<Id> beg, Bound<Id> end);
};

// A record id.
struct Thing {
    std::string tb;
    Id id;

    Thing clone() const;
    // A record of `tb` under a fresh random 20-character key of digits and lower-case letters,
    // for records created without an id (id_key.hpp).
    static Thing new_random(std::string_view tb);
};

struct Param {
    Ident name;  // without the leading "$"
};

struct Table {
    Ident name;
};

// A compiled regular expression with its source text; copies share the compiled form.
class Regex {
public:
    struct Compiled;
    Regex() = default;
    Regex(std::string source, std::shared_ptr<const Compiled> compiled)
        : source_(std::make_shared<const std::string>(std::move(source))), compiled_(std::move(compiled)) {}
    std::string_view source() const { return source_ ? std::string_view(*source_) : std::string_view(); }
    const Compiled* compiled() const { return compiled_.get(); }

private:
    std::shared_ptr<const std::string> source_;
    std::shared_ptr<const Compiled> compiled_;
};

enum class Constant : uint8_t {
    MathE,
    MathFrac1Pi,
    MathFrac1Sqrt2,
    MathFrac2Pi,
    MathFrac2SqrtPi,
    MathFracPi2,
    MathFracPi3,
    MathFracPi4,
    MathFracPi6,
    MathFracPi8,
    MathInf,
    MathLn10,
    MathLn2,
    MathLog102,
    MathLog10E,
    MathLog210,
    MathLog2E,
    MathNegInf,
    MathPi,
    MathSqrt2,
    MathTau,
    TimeEpoch,
    TimeMin,
    TimeMax,
    DurationMax,
};
inline constexpr size_t kConstantCount = 25;

// The query-text name of a constant, e.g. "math::PI".
std::string_view constant_name(Constant c);

struct Range {
    Bound<Value> beg;
    Bound<Value> end;

    // The run of `items` the range selects, or none when the range is unusable for them.
    std::optional<std::span<const Value>> slice(std::span<const Value> items) const;
};

// Syntax-tree members defined with the parser's types.
struct Geometry;
struct Idiom;
struct Mock;
struct Cast;
struct Block;
struct Edges;
struct Future;
struct Function;
struct Subquery;
struct Expression;
struct Query;
struct Model;
struct Closure;
struct Refs;

// A path into a value: an ordered list of steps.
struct Part;
struct Idiom {
    std::vector<Part> parts;

    Idiom();
    explicit Idiom(std::vector<Part> p);
    Idiom(const Idiom&);
    Idiom(Idiom&&) noexcept;
    Idiom& operator=(const Idiom&);
    Idiom& operator=(Idiom&&) noexcept;
    ~Idiom();
    bool empty() const { return parts.empty(); }
};

// The members that removals along paths named (`Value::del`, `Value::cut`), each as the
// concrete path to it (field steps and element positions), whether or not the object reached
// held it: a caller removing from a view that lacks some members learns which ones it meant.
// Members a wildcard reaches are not named.
struct NamedMembers {
    std::vector<Idiom> paths;
};

// A list of statements used as a value.
struct Statement;
struct Query {
    std::vector<Statement> statements;

    Query();
    Query(const Query&);
    Query(Query&&) noexcept;
    Query& operator=(const Query&);
    Query& operator=(Query&&) noexcept;
    ~Query();
};

// The records that refer to the current record.
struct RefsEntry;
struct Refs {
    std::vector<RefsEntry> entries;

    Refs();
    Refs(const Refs&);
    Refs(Refs&&) noexcept;
    Refs& operator=(const Refs&);
    Refs& operator=(Refs&&) noexcept;
    ~Refs();
};

enum class ValueKind : uint8_t {
    None = 0,
    Null,
    Bool,
    Number,
    Strand,
    Duration,
    Datetime,
    Uuid,
    Array,
    Object,
    Geometry,
    Bytes,
    Thing,
    Param,
    Idiom,
    Table,
    Mock,
    Regex,
    Cast,
    Block,
    Range,
    Edges,
    Future,
    Constant,
    Function,
    Subquery,
    Expression,
    Query,
    Model,
    Closure,
    Refs,
};

class Value {
public:
    using Variant = std::variant<None, Null, bool, Number, Strand, Duration, Datetime, Uuid, Array, Object,
                                 Box<Geometry>, Bytes, Box<Thing>, Param, Idiom, Table, Box<Mock>, Regex,
                                 Box<Cast>, Box<Block>, Box<Range>, Box<Edges>, Box<Future>, Constant,
                                 Box<Function>, Box<Subquery>, Box<Expression>, Query, Box<Model>,
                                 Box<Closure>, Refs>;

    Value() = default;
    Value(const Value& o);
    Value(Value&& o) noexcept : v_(std::move(o.v_)) {}
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;
    ~Value();

    // Typed constructors for the data variants and the nodes.
    Value(None) {}
    Value(Null n) : v_(n) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    Value(int64_t i) : v_(Number(i)) {}
    Value(int i) : v_(Number(static_cast<int64_t>(i))) {}
    Value(double f) : v_(Number(f)) {}
    Value(Strand s) : v_(std::move(s)) {}
    Value(const char* s) : v_(Strand(s)) {}
    Value(Duration d) : v_(d) {}
    Value(Datetime d) : v_(d) {}
    Value(sql::Uuid u) : v_(u) {}
    Value(sql::Array a) : v_(std::move(a)) {}
    Value(sql::Object o) : v_(std::move(o)) {}
    Value(sql::Bytes b) : v_(std::move(b)) {}
    Value(sql::Thing t);
    Value(sql::Geometry g);
    Value(sql::Param p) : v_(std::move(p)) {}
    Value(sql::Idiom i) : v_(std::move(i)) {}
    Value(sql::Table t) : v_(std::move(t)) {}
    Value(sql::Regex r) : v_(std::move(r)) {}
    Value(sql::Constant c) : v_(c) {}
    Value(sql::Query q) : v_(std::move(q)) {}
    Value(sql::Refs r) : v_(std::move(r)) {}
    template <typename T>
    Value(Box<T> b) : v_(std::move(b)) {}

    ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
    size_t index() const { return v_.index(); }
    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }
    template <typename T>
    T* get_if() {
        return std::get_if<T>(&v_);
    }

    bool is_none() const { return v_.index() == 0; }
    bool is_null() const { return v_.index() == 1; }
    bool is_nullish() const { return v_.index() <= 1; }
    const Number* number() const { return std::get_if<Number>(&v_); }
    const Strand* strand() const { return std::get_if<Strand>(&v_); }
    const sql::Array* array() const { return std::get_if<sql::Array>(&v_); }
    sql::Array* array() { return std::get_if<sql::Array>(&v_); }
    const sql::Object* object() const { return std::get_if<sql::Object>(&v_); }
    sql::Object* object() { return std::get_if<sql::Object>(&v_); }
    const sql::Thing* thing() const;

    // The name messages use for what was found: "int", "string", "geometry<point>", ...
    std::string_view kind_name() const;

    // Structural equality: same variant and equal contents; numbers by numeric value.
    // Nothing is evaluated, nothing fails, nothing is allocated.
    bool eq(const Value& o) const;
    friend bool operator==(const Value& a, const Value& b) { return a.eq(b); }
    // The value ordering: kinds by rank, then contents; `unordered` is "no order".
    std::partial_ordering partial_cmp(const Value& o) const;
    // A total order for sorting: "no order" counts as equal.
    std::weak_ordering total_cmp(const Value& o) const;
    // Agrees with `eq`: equal values hash equal.
    uint64_t hash() const;
    // ORDER BY: follows `path` into both values, then compares what it reaches, strings as
    // COLLATE and NUMERIC text when asked (order_cmp.hpp).
    std::partial_ordering compare(const Value& o, std::span<const Part> path, bool collate,
                                  bool numeric) const;

    // Along an idiom path (value_path.hpp). `pick` and `put` evaluate nothing and cannot fail;
    // `get`, `set` and `del` evaluate what the steps hold through the evaluator.
    Value pick(std::span<const Part> path) const;
    void put(std::span<const Part> path, Value v);
    Result<Value> get(PathEvaluator& ev, std::span<const Part> path, PathDoc doc) const;
    Status set(PathEvaluator& ev, std::span<const Part> path, Value v);
    Status del(PathEvaluator& ev, std::span<const Part> path, NamedMembers* named = nullptr);

    // NimbralQL text that reads back as the same value.
    void display(fmt::Formatter& f) const;
    std::string to_string() const;
    std::string to_pretty_string() const;

    // A copy under a statement's watch, one step per value and per block of text or bytes:
    // `QueryTimedout` or `QueryCancelled` in place of a copy that would run on past the
    // statement's end.
    Result<Value> copy_watched(Watch& watch) const;

    // Casts (`<kind> value`) and strict coercion to a type descriptor. With a watch, the walks
    // over array elements (sets made unique included) keep to its statement's deadline.
    Result<Value> convert_to(const Kind& kind, Watch* watch = nullptr) &&;
    Result<Value> coerce_to(const Kind& kind, Watch* watch = nullptr) &&;

    // Plain text: a string's own text, a datetime in RFC 3339, a uuid hyphenated, any other
    // value its query text.
    std::string as_string() const;
    // The same, taking the value over so that a string hands its buffer on.
    std::string to_raw_string() &&;
    // The same under a statement's watch: `QueryTimedout` or `QueryCancelled` in place of a
    // query text that would run on past the statement's end.
    Result<std::string> to_raw_string(Watch& watch) &&;
    // That text appended to `out`, for a caller that joins many.
    Status append_raw_string(std::string& out, Watch& watch) const;

    // The generic structured form (structured.hpp): the value taken over, and read back.
    Result<StructuredData> into_structured() &&;
    static Result<Value> from_structured(StructuredData node);
    // The tagged form (structured_value.hpp): the enum "$nimbraldb::private::sql::Value" of the
    // variants, and read back from a bare variant name, a one-entry map or an enum node.
    // `human_readable` chooses a uuid's text (set) or its 16 bytes (clear).
    Result<StructuredData> write_structured(bool human_readable) const;
    static Result<Value> read_structured(StructuredData node, bool human_readable = false);

    // The query language's operators on computed values (value_ops.hpp has the contract).
    static Result<Value> try_add(Value l, Value r);
    static Result<Value> try_sub(Value l, Value r);
    static Result<Value> try_mul(Value l, Value r);
    static Result<Value> try_rem(Value l, Value r);
    static Result<Value> try_pow(Value l, Value r);
    static Result<Value> try_neg(Value v);
    static Value div(Value l, Value r);
    bool is_truthy() const;
    bool equal(const Value& o) const;
    bool all_equal(const Value& o) const;
    bool any_equal(const Value& o) const;
    bool fuzzy(const Value& o) const;
    bool all_fuzzy(const Value& o) const;
    bool any_fuzzy(const Value& o) const;
    bool contains(const Value& item) const;
    bool contains_all(const Value& items) const;
    bool contains_any(const Value& items) const;
    bool intersects(const Value& o) const;
    // The same under a statement's watch, which counts the comparisons of arrays, the texts
    // matched and the work of the geometry relations: its error once the statement must stop.
    Result<bool> all_equal(const Value& o, Watch& watch) const;
    Result<bool> any_equal(const Value& o, Watch& watch) const;
    Result<bool> fuzzy(const Value& o, Watch& watch) const;
    Result<bool> all_fuzzy(const Value& o, Watch& watch) const;
    Result<bool> any_fuzzy(const Value& o, Watch& watch) const;
    Result<bool> contains(const Value& item, Watch& watch) const;
    Result<bool> contains_all(const Value& items, Watch& watch) const;
    Result<bool> contains_any(const Value& items, Watch& watch) const;
    Result<bool> intersects(const Value& o, Watch& watch) const;
    Result<std::vector<Number>> to_number_vector() &&;
    Result<std::vector<Number>> to_number_vector() const&;
    // `+=`, `-=` and `+?=` at `path`: a member that is there, reached by fields and positions,
    // is changed where it stands; any other place is read, worked out and written back. The
    // scans and moves of lists they make are counted on `watch`; stopped by it, they leave the
    // value part changed, for a statement that fails and drops it. Two numbers whose sum or
    // difference is out of range fail with `TryAdd` or `TrySub` and leave the value as it was.
    Status increment(PathEvaluator& ev, std::span<const Part> path, Value operand, Watch& watch);
    Status decrement(PathEvaluator& ev, std::span<const Part> path, Value operand, Watch& watch);
    Status extend(PathEvaluator& ev, std::span<const Part> path, Value operand, Watch& watch);

    static Value from_range(sql::Range r);
    static Value from_closure(sql::Closure c);

    // Evaluation in a context (compute.hpp): `compute` gives the value a RETURN carries as the
    // result, `compute_inner` passes the `Return` error on. `doc` is the current document.
    Result<Value> compute(const Context& ctx, const Options& opt, const CursorDoc* doc) const;
    Result<Value> compute_inner(const Context& ctx, const Options& opt, const CursorDoc* doc) const;
    // Removes what `path` names (fields, indexes, all, first, last); evaluates nothing, cannot
    // fail, and leaves the value as it was when the path names nothing.
    void cut(std::span<const Part> path, NamedMembers* named = nullptr);
    // The change object from this value to `to`: for two objects, removed keys as NONE, new
    // keys and changed keys (nested objects by their own changes); otherwise a copy of `to`.
    Value changes_to(const Value& to) const;
    // Writes the record id into the `id` field (`put`): objects, NONE and NULL, array elements.
    void def(const Thing& rid);
    // Whether the value can be used without evaluation.
    bool is_static() const;
    // Query results (value_result.cpp). `ensure_computed`: the value is computed data, else
    // `NonComputed`. `record_id`: the record id of a record id, of an object's "id" field, or of
    // the one element of a one-element array. `is_empty_result`: NONE, NULL, or an array of
    // nothing but NONE and NULL.
    Status ensure_computed() const;
    std::optional<sql::Thing> record_id() &&;
    bool is_empty_result() const;

private:
    Variant v_;
};

Value constant_value(Constant c);

// Members that need Value complete.
inline size_t Array::size() const { return items.size(); }
inline bool Array::empty() const { return items.empty(); }
inline size_t Object::size() const { return entries.size(); }
inline bool Object::empty() const { return entries.empty(); }
inline Object::const_iterator Object::begin() const { return entries.begin(); }
inline Object::const_iterator Object::end() const { return entries.end(); }
inline Object::iterator Object::begin() { return entries.begin(); }
inline Object::iterator Object::end() { return entries.end(); }
inline Id Id::number(int64_t n) { return Id{n}; }
inline Id Id::string(std::string s) { return Id{std::move(s)}; }
inline Thing Thing::clone() const { return *this; }

}  // namespace engine::sql
