#include "main/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tracker {
namespace {

using engine::Error;
using engine::Result;
using engine::Status;
using engine::sql::StructuredData;
using engine::sql::StructuredError;
using SD = StructuredData;

// One field of a record: its JSON key, where it lives, and whether a row must hold it. A field
// that is not required keeps the record's default member value when absent.
template <typename R>
struct Field {
    using Member = std::variant<std::string R::*, double R::*, uint64_t R::*, int64_t R::*>;
    std::string_view name;
    Member member;
    bool required;
};

template <typename R>
struct Layout;

template <>
struct Layout<Execution> {
    static constexpr std::string_view kName = "Execution";
    using E = Execution;
    static constexpr std::array<Field<E>, 15> kFields{{
        {"uid", &E::uid, true},
        {"uuid", &E::uuid, false},
        {"host", &E::host, true},
        {"name", &E::name, true},
        {"project_id", &E::project_id, true},
        {"suites", &E::suites, true},
        {"comment", &E::comment, false},
        {"started", &E::started, true},
        {"duration", &E::duration, true},
        {"status", &E::status, true},
        {"cpu", &E::cpu, false},
        {"mem_used", &E::mem_used, false},
        {"mem_total", &E::mem_total, false},
        {"disk_used", &E::disk_used, false},
        {"disk_total", &E::disk_total, false},
    }};
};

template <>
struct Layout<Suite> {
    static constexpr std::string_view kName = "Suite";
    using S = Suite;
    static constexpr std::array<Field<S>, 6> kFields{{
        {"uid", &S::uid, true},
        {"exec_uid", &S::exec_uid, true},
        {"name", &S::name, true},
        {"status", &S::status, true},
        {"started", &S::started, true},
        {"duration", &S::duration, true},
    }};
};

template <>
struct Layout<Test> {
    static constexpr std::string_view kName = "Test";
    using T = Test;
    static constexpr std::array<Field<T>, 8> kFields{{
        {"uid", &T::uid, true},
        {"suite_uid", &T::suite_uid, true},
        {"name", &T::name, true},
        {"package", &T::package, true},
        {"status", &T::status, true},
        {"started", &T::started, true},
        {"actions", &T::actions, false},
        {"duration", &T::duration, false},
    }};
};

// ---- JSON form ----

template <typename R>
Json to_json(const R& r) {
    Json j = Json::object();
    for (const Field<R>& f : Layout<R>::kFields) {
        std::visit(
            [&](auto member) {
                const auto& v = r.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, double>) {
                    j[std::string(f.name)] = std::isfinite(v) ? Json(v) : Json(nullptr);
                } else {
                    j[std::string(f.name)] = v;
                }
            },
            f.member);
    }
    return j;
}

template <typename R>
void write_json(std::string& out, const R& r) {
    out += '{';
    bool first = true;
    for (const Field<R>& f : Layout<R>::kFields) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, f.name);
        out += ':';
        std::visit(
            [&](auto member) {
                const auto& v = r.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>)
                    append_json_string(out, v);
                else if constexpr (std::is_same_v<V, double>)
                    append_json_float(out, v);
                else
                    out += fmt::format_int(v).c_str();
            },
            f.member);
    }
    out += '}';
}

template <typename R>
size_t text_bytes(const R& r) {
    size_t n = 0;
    for (const Field<R>& f : Layout<R>::kFields)
        std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<std::decay_t<decltype(r.*member)>, std::string>)
                    n += (r.*member).size();
            },
            f.member);
    return n;
}

// ---- Reading ----

Error mismatch(const SD& found, std::string_view expected) {
    return StructuredError::mismatch(found, std::string(expected)).error_to_engine();
}

// Any integer node as a wide integer; an unsigned 128-bit one beyond the signed range is
// pinned just past every range a field accepts.
std::optional<__int128> integer_of(const SD& node) {
    return std::visit(
        [](const auto& x) -> std::optional<__int128> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char32_t>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, unsigned __int128>) {
                constexpr auto kMax =
                    static_cast<unsigned __int128>(std::numeric_limits<__int128>::max());
                return x > kMax ? std::numeric_limits<__int128>::max() : static_cast<__int128>(x);
            } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, __int128>) {
                return static_cast<__int128>(x);
            } else {
                return std::nullopt;
            }
        },
        node.v);
}

Status read_text(SD node, std::string& out) {
    if (auto* s = std::get_if<std::string>(&node.v)) {
        out = std::move(*s);
        return {};
    }
    return mismatch(node, "a string");
}

Status read_float(const SD& node, double& out) {
    if (const auto* d = std::get_if<double>(&node.v)) {
        out = *d;
        return {};
    }
    if (const auto* f = std::get_if<float>(&node.v)) {
        out = *f;
        return {};
    }
    // Integers within 32 bits of either sign convert exactly; wider ones are refused rather
    // than rounded.
    if (std::optional<__int128> i = integer_of(node); i &&
                                                      *i >= std::numeric_limits<int32_t>::min() &&
                                                      *i <= std::numeric_limits<uint32_t>::max()) {
        out = static_cast<double>(*i);
        return {};
    }
    return mismatch(node, "a 64-bit float");
}

Status read_unsigned(const SD& node, uint64_t& out) {
    if (std::optional<__int128> i = integer_of(node);
        i && *i >= 0 && *i <= std::numeric_limits<uint64_t>::max()) {
        out = static_cast<uint64_t>(*i);
        return {};
    }
    return mismatch(node, "a 64-bit unsigned integer");
}

Status read_signed(const SD& node, int64_t& out) {
    if (std::optional<__int128> i = integer_of(node); i &&
                                                      *i >= std::numeric_limits<int64_t>::min() &&
                                                      *i <= std::numeric_limits<int64_t>::max()) {
        out = static_cast<int64_t>(*i);
        return {};
    }
    return mismatch(node, "a 64-bit signed integer");
}

Status read_member(SD node, std::string& out) {
    return read_text(std::move(node), out);
}
Status read_member(SD node, double& out) {
    return read_float(node, out);
}
Status read_member(SD node, uint64_t& out) {
    return read_unsigned(node, out);
}
Status read_member(SD node, int64_t& out) {
    return read_signed(node, out);
}

// One entry of a row, into its field; names of no field are skipped unread.
template <typename R>
Status read_entry(R& r, std::array<bool, Layout<R>::kFields.size()>& seen, std::string_view name,
                  SD node) {
    constexpr auto& fields = Layout<R>::kFields;
    size_t i = 0;
    while (i < fields.size() && fields[i].name != name) ++i;
    if (i == fields.size()) return {};
    if (seen[i])
        return StructuredError::custom(fmt::format("duplicate field `{}`", fields[i].name))
            .error_to_engine();
    seen[i] = true;
    return std::visit([&](auto member) { return read_member(std::move(node), r.*member); },
                      fields[i].member);
}

template <typename R>
Status check_required(const std::array<bool, Layout<R>::kFields.size()>& seen) {
    constexpr auto& fields = Layout<R>::kFields;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].required)
            return StructuredError::custom(fmt::format("missing field `{}`", fields[i].name))
                .error_to_engine();
    }
    return {};
}

template <typename R>
Result<R> from_row(SD row) {
    auto* map = std::get_if<SD::Map>(&row.v);
    if (!map) return mismatch(row, fmt::format("struct {}", Layout<R>::kName));
    R r;
    std::array<bool, Layout<R>::kFields.size()> seen{};
    for (auto& [key, value] : map->entries) {
        const auto* name = std::get_if<std::string>(&key.v);
        if (!name) continue;  // not a field name: skipped like any other unknown key
        QVR_CHECK(read_entry(r, seen, *name, std::move(value)));
    }
    QVR_CHECK(check_required<R>(seen));
    return r;
}

// Values whose structured form is one node and cannot fail.
bool plain_kind(engine::sql::ValueKind kind) {
    using engine::sql::ValueKind;
    switch (kind) {
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Number:
        case ValueKind::Strand:
        case ValueKind::Datetime:
            return true;
        default:
            return false;
    }
}

bool plain(const engine::sql::Value& v) {
    return plain_kind(v.kind());
}

// The same as reading the row's structured form, without building the form of the whole row:
// an object of plain values has a map of the same entries in the same order, each of them one
// node, and only the fields' nodes are made. Any other row takes the whole-row path, so that
// its errors stay the same.
template <typename R>
Result<R> read_value(engine::sql::Value row) {
    engine::sql::Object* obj = row.object();
    if (!obj || !std::all_of(obj->entries.begin(), obj->entries.end(),
                             [](const auto& e) { return plain(e.second); }))
        return from_row<R>(QVR_TRY(std::move(row).into_structured()));
    R r;
    std::array<bool, Layout<R>::kFields.size()> seen{};
    for (auto& [key, value] : obj->entries) {
        const auto& fields = Layout<R>::kFields;
        if (std::none_of(fields.begin(), fields.end(),
                         [&](const Field<R>& f) { return f.name == key; }))
            continue;
        QVR_CHECK(read_entry(r, seen, key, QVR_TRY(std::move(value).into_structured())));
    }
    QVR_CHECK(check_required<R>(seen));
    return r;
}

// A field's value as the writing of a plain row sees it: a text, a time, an integer, a float,
// or another kind (which no field takes as it is).
struct FieldIn {
    enum class Kind : uint8_t { Other, Text, Time, Int, Float };
    Kind kind = Kind::Other;
    std::string_view text;
    engine::sql::Datetime time;
    int64_t i = 0;
    double f = 0;
};

FieldIn field_in(const engine::sql::Value& v) {
    using K = FieldIn::Kind;
    FieldIn in;
    if (const std::string* text = v.strand()) {
        in.kind = K::Text;
        in.text = *text;
    } else if (const auto* time = v.get_if<engine::sql::Datetime>()) {
        in.kind = K::Time;
        in.time = *time;
    } else if (const engine::sql::Number* n = v.number()) {
        if (n->is_int()) {
            in.kind = K::Int;
            in.i = n->int_value();
        } else if (n->is_float()) {
            in.kind = K::Float;
            in.f = n->float_value();
        }
    }
    return in;
}

FieldIn field_in(const engine::revision::PlainMember& m) {
    using K = FieldIn::Kind;
    using VK = engine::sql::ValueKind;
    FieldIn in;
    if (m.kind == VK::Strand) {
        in.kind = K::Text;
        in.text = m.text;
    } else if (m.kind == VK::Datetime) {
        // Read within the range already.
        in.kind = K::Time;
        in.time = *engine::sql::Datetime::from_timestamp(m.secs, m.nanos);
    } else if (m.kind == VK::Number) {
        in.kind = m.is_float ? K::Float : K::Int;
        in.i = m.i;
        in.f = m.f;
    }
    return in;
}

// A field's value when `read_entry` would take it as it is: texts from strings and datetimes,
// floats from engine floats or integers in the exact range, integers from integers in the
// field's range.
template <typename V>
bool plainly_of_kind(const FieldIn& v) {
    using K = FieldIn::Kind;
    if constexpr (std::is_same_v<V, std::string>)
        return v.kind == K::Text || v.kind == K::Time;
    else if constexpr (std::is_same_v<V, double>)
        return v.kind == K::Float ||
               (v.kind == K::Int && v.i >= std::numeric_limits<int32_t>::min() &&
                v.i <= std::numeric_limits<uint32_t>::max());
    else if constexpr (std::is_same_v<V, uint64_t>)
        return v.kind == K::Int && v.i >= 0;
    else
        return v.kind == K::Int;
}

// The room a number or a time takes in JSON, at most: 24 characters for the shortest form of a
// double, 35 for an RFC 3339 time with nanoseconds and a six-digit year.
constexpr size_t kRoomOfOther = 40;

// What comes before each field's value: the brace or comma and the key. Field names are plain
// identifiers, with nothing to escape.
template <typename R>
const std::array<std::string, Layout<R>::kFields.size()>& field_prefixes() {
    static const auto prefixes = [] {
        std::array<std::string, Layout<R>::kFields.size()> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (i == 0 ? "{\"" : ",\"") + std::string(Layout<R>::kFields[i].name) + "\":";
        return out;
    }();
    return prefixes;
}

// The index of the field named `key`, -1 for none. Every row's entries are looked up here, so
// a name goes straight to the few fields of its first character and length, most often one.
template <typename R>
int field_index(std::string_view key) {
    constexpr auto& fields = Layout<R>::kFields;
    static_assert(fields.size() < 128);
    struct Table {
        std::array<int8_t, 256 * 16> first;
        std::array<int8_t, fields.size()> next;
    };
    const auto bucket = [](std::string_view name) {
        return static_cast<size_t>(static_cast<unsigned char>(name[0])) << 4 | (name.size() & 15);
    };
    static const Table table = [&] {
        Table t;
        t.first.fill(-1);
        t.next.fill(-1);
        // Chained in reverse, so that a bucket is walked in the fields' order.
        for (size_t i = fields.size(); i-- > 0;) {
            const size_t b = bucket(fields[i].name);
            t.next[i] = t.first[b];
            t.first[b] = static_cast<int8_t>(i);
        }
        return t;
    }();
    if (key.empty()) return -1;
    for (int i = table.first[bucket(key)]; i >= 0; i = table.next[static_cast<size_t>(i)])
        if (fields[static_cast<size_t>(i)].name == key) return i;
    return -1;
}

// The fields of a row whose entries are all of the plain kinds, each from the row's entry of
// its name (`name` and `value` give an entry's), none when it has none.
template <typename R, typename Entries, typename Name, typename Of>
std::array<std::optional<FieldIn>, Layout<R>::kFields.size()> plain_fields(const Entries& entries,
                                                                           Name name, Of of) {
    constexpr auto& fields = Layout<R>::kFields;
    std::array<std::optional<FieldIn>, fields.size()> at{};
    for (const auto& entry : entries)
        if (const int i = field_index<R>(name(entry)); i >= 0) at[i] = of(entry);
    return at;
}

template <typename R>
bool write_plain_fields(const std::array<std::optional<FieldIn>, Layout<R>::kFields.size()>& at,
                        std::string& out) {
    constexpr auto& fields = Layout<R>::kFields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const bool ok = at[i] ? std::visit(
                                    [&](auto member) {
                                        using V = std::decay_t<decltype(R{}.*member)>;
                                        return plainly_of_kind<V>(*at[i]);
                                    },
                                    fields[i].member)
                              : !fields[i].required;
        if (!ok) return false;
    }
    static const R defaults{};
    // Room for the whole text at once: a row is written into a fresh string, which would
    // otherwise grow several times over.
    size_t room = 2;
    for (size_t i = 0; i < fields.size(); ++i) {
        const bool text = at[i] && at[i]->kind == FieldIn::Kind::Text;
        room += fields[i].name.size() + 4 + (text ? at[i]->text.size() + 2 : kRoomOfOther);
    }
    out.reserve(out.size() + room);
    const auto& prefixes = field_prefixes<R>();
    for (size_t i = 0; i < fields.size(); ++i) {
        out += prefixes[i];
        std::visit(
            [&](auto member) {
                using V = std::decay_t<decltype(defaults.*member)>;
                const FieldIn* v = at[i] ? &*at[i] : nullptr;
                if constexpr (std::is_same_v<V, std::string>) {
                    if (!v)
                        append_json_string(out, defaults.*member);
                    else if (v->kind == FieldIn::Kind::Text)
                        append_json_string(out, v->text);
                    else {
                        // Digits, signs and letters only: nothing to escape.
                        out += '"';
                        v->time.write_rfc3339(out);
                        out += '"';
                    }
                } else if constexpr (std::is_same_v<V, double>) {
                    append_json_float(out, !v ? defaults.*member
                                           : v->kind == FieldIn::Kind::Float
                                               ? v->f
                                               : static_cast<double>(v->i));
                } else {
                    out += fmt::format_int(v ? static_cast<V>(v->i) : defaults.*member).c_str();
                }
            },
            fields[i].member);
    }
    out += '}';
    return true;
}

template <typename R>
bool write_plain_row(const engine::sql::Value& row, std::string& out) {
    const engine::sql::Object* obj = row.object();
    if (!obj || !std::all_of(obj->entries.begin(), obj->entries.end(),
                             [](const auto& e) { return plain(e.second); }))
        return false;
    return write_plain_fields<R>(
        plain_fields<R>(
            obj->entries, [](const auto& e) -> std::string_view { return e.first; },
            [](const auto& e) { return field_in(e.second); }),
        out);
}

// The same for a record's stored members, as for the row they decode to.
template <typename R>
bool write_plain_members(const std::vector<engine::revision::PlainMember>& members,
                         std::string& out) {
    using engine::revision::PlainMember;
    if (!std::all_of(members.begin(), members.end(),
                     [](const PlainMember& m) { return plain_kind(m.kind); }))
        return false;
    return write_plain_fields<R>(plain_fields<R>(
                                     members, [](const PlainMember& m) { return m.key; },
                                     [](const PlainMember& m) { return field_in(m); }),
                                 out);
}

template <typename R>
Result<std::vector<R>> read_rows(Result<engine::sql::Value> statement) {
    if (!statement) return std::move(statement).error();
    engine::sql::Value rows = std::move(statement).value();
    if (!rows.array()) {
        std::vector<engine::sql::Value> one;
        one.push_back(std::move(rows));
        rows = engine::sql::Value(engine::sql::Array(std::move(one)));
    }
    SD list = QVR_TRY(std::move(rows).into_structured());
    auto& items = std::get<SD::Seq>(list.v).items;
    std::vector<R> out;
    out.reserve(items.size());
    for (SD& item : items) out.push_back(QVR_TRY(from_row<R>(std::move(item))));
    return out;
}

}  // namespace

Json Execution::serialize() const {
    return to_json(*this);
}
Json Suite::serialize() const {
    return to_json(*this);
}
Json Test::serialize() const {
    return to_json(*this);
}

void Execution::append_json(std::string& out) const {
    write_json(out, *this);
}
void Suite::append_json(std::string& out) const {
    write_json(out, *this);
}
void Test::append_json(std::string& out) const {
    write_json(out, *this);
}
size_t Execution::text_size() const {
    return text_bytes(*this);
}
size_t Suite::text_size() const {
    return text_bytes(*this);
}
size_t Test::text_size() const {
    return text_bytes(*this);
}

Result<Execution> Execution::deserialize(SD row) {
    return from_row<Execution>(std::move(row));
}
Result<Suite> Suite::deserialize(SD row) {
    return from_row<Suite>(std::move(row));
}
Result<Test> Test::deserialize(SD row) {
    return from_row<Test>(std::move(row));
}

Result<Execution> Execution::from_value(engine::sql::Value row) {
    return read_value<Execution>(std::move(row));
}
Result<Suite> Suite::from_value(engine::sql::Value row) {
    return read_value<Suite>(std::move(row));
}
Result<Test> Test::from_value(engine::sql::Value row) {
    return read_value<Test>(std::move(row));
}

bool Test::append_json_of(const engine::sql::Value& row, std::string& out) {
    return write_plain_row<Test>(row, out);
}

bool Test::append_json_of(const std::vector<engine::revision::PlainMember>& members,
                          std::string& out) {
    return write_plain_members<Test>(members, out);
}

Result<std::vector<Execution>> read_executions(Result<engine::sql::Value> statement) {
    return read_rows<Execution>(std::move(statement));
}
Result<std::vector<Suite>> read_suites(Result<engine::sql::Value> statement) {
    return read_rows<Suite>(std::move(statement));
}
Result<std::vector<Test>> read_tests(Result<engine::sql::Value> statement) {
    return read_rows<Test>(std::move(statement));
}

}  // namespace tracker
