/*
 * Turns a token payload into Claims and back into JSON or an engine value. Reading goes through
 * read_members, which takes the top-level members out of the JSON reader as they complete;
 * field_of then sorts each into a known field or a custom claim, and read_field checks its type
 * and stores it. Both writers walk the known fields through for_each_present, so they share one
 * order, and then add the custom claims. The Field enum ties these together: it indexes kWritten
 * and the duplicate flags, and on_member maps it to the struct member.
 */
#include "engine/iam/claims.hpp"

#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/sql/value/value.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::iam {

using nlohmann::json;

// The special members are defaulted here because the header only forward-declares the JSON type,
// and the custom claims map needs it complete to be copied, compared or destroyed.
Claims::Claims() = default;
Claims::~Claims() = default;
Claims::Claims(const Claims&) = default;
Claims::Claims(Claims&&) noexcept = default;
Claims& Claims::operator=(const Claims&) = default;
Claims& Claims::operator=(Claims&&) noexcept = default;
bool Claims::operator==(const Claims&) const = default;

namespace {

// The payload object is the first level.
constexpr int kMaxDepth = 127;

// The order is also the writing order and must match kWritten entry by entry. kFieldCount stays
// last, since it sizes the arrays.
enum Field : uint8_t { Iat, Nbf, Exp, Iss, Sub, Aud, Jti, Ns, Db, Ac, Id, Rl, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kWritten = {
    "iat", "nbf", "exp", "iss", "sub", "aud", "jti", "NS", "DB", "AC", "ID", "RL"};

// The engine's own claims are also accepted in lower case and under two URL forms.
struct Alias {
    Field field;
    // Matched against the whole name; the two URL forms are matched only after kClaimUrlPrefix has
    // been cut off.
    std::string_view lower;
    std::string_view url_short;
    std::string_view url_long;
};
constexpr std::array<Alias, 5> kAliases = {{{Ns, "ns", "ns", "namespace"},
                                            {Db, "db", "db", "database"},
                                            {Ac, "ac", "ac", "access"},
                                            {Id, "id", "id", "record"},
                                            {Rl, "rl", "rl", "roles"}}};

// Matching is exact, case included. "NS", "ns" and the prefix followed by "ns" or "namespace" all
// give Ns, while a bare "namespace" or "Ns" gives nothing and so ends up a custom claim.
std::optional<Field> field_of(std::string_view name) {
    for (size_t i = 0; i < kFieldCount; ++i) {
        if (name == kWritten[i]) return static_cast<Field>(i);
    }
    for (const Alias& a : kAliases) {
        if (name == a.lower) return a.field;
    }
    if (name.starts_with(kClaimUrlPrefix)) {
        std::string_view rest = name.substr(kClaimUrlPrefix.size());
        for (const Alias& a : kAliases) {
            if (rest == a.url_short || rest == a.url_long) return a.field;
        }
    }
    return std::nullopt;
}

Error unreadable(std::string message) {
    return Error::make(ErrorKind::Serialization, std::move(message));
}

// Names the field by its written form, whichever alias the payload used: a number under "ns" is
// reported for field `NS`.
Error wrong_type(Field f, std::string_view expected) {
    return unreadable("invalid type for field `" + std::string(kWritten[f]) + "`, expected " +
                      std::string(expected));
}

// Thrown out of the reader's callback only, to stop the reading early.
struct StopReading {
    std::string message;
};

// Returns the top-level members in payload order, repeats included, so that the caller can tell a
// repeated claim from a single one.
Result<std::vector<std::pair<std::string, json>>> read_members(std::string_view payload) {
    // The reader would skip a byte order mark; a payload does not have one.
    if (payload.starts_with("\xEF\xBB\xBF")) return unreadable("expected value at line 1 column 1");
    std::vector<std::pair<std::string, json>> members;
    // Name of the top-level member being read. Keys of nested objects come at depth 2 or more and
    // leave it alone, so it is still right when a nested value completes.
    std::string key;
    // Members of the payload object are taken out as they complete, so that a member given
    // twice is seen twice; the reader itself keeps only the last.
    auto take = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        // Depth counts the containers around the event. For {"a":{"b":1}} the outer start has
        // depth 0, key a and the inner start 1, key b and its value 2, and the inner end 1 again,
        // which is when a is taken.
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The outermost object starts at depth 0, so a container starting at depth 126 is
                // the 127th level and still passes; one starting at depth 127 is refused.
                if (depth >= kMaxDepth) throw StopReading{"recursion limit exceeded"};
                if (depth == 0 && event == json::parse_event_t::array_start)
                    throw StopReading{"invalid type: sequence, expected struct Claims"};
                return true;
            case json::parse_event_t::key:
                if (depth == 1) key = parsed.get<std::string>();
                return true;
            case json::parse_event_t::value:
                // A scalar at depth 0 means that the whole payload is a bare value such as 5 or
                // null.
                if (depth == 0) throw StopReading{"invalid type: expected struct Claims"};
                if (depth == 1) {
                    members.emplace_back(std::move(key), std::move(parsed));
                    // False makes the reader drop the value from its own tree, which would
                    // otherwise keep the moved-from remains.
                    return false;
                }
                return true;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // A nested object or array that is a top-level member is complete only here;
                // deeper ones stay in the tree as parts of it.
                if (depth == 1) {
                    members.emplace_back(std::move(key), std::move(parsed));
                    return false;
                }
                return true;
        }
        return true;
    };
    try {
        // The tree that comes back is of no use, as the callback has taken its members. On either
        // exception the members collected so far are discarded.
        json rest = json::parse(payload.begin(), payload.end(), take);
        (void)rest;
    } catch (const StopReading& s) {
        return unreadable(s.message);
    } catch (const json::exception& e) {
        return unreadable(e.what());
    }
    return members;
}

Result<int64_t> read_int(Field f, const json& v) {
    // The reader stores non-negative integers as unsigned and negative ones as signed, so both
    // kinds need handling. 9223372036854775807 is accepted, one more is a type error, and so is
    // 1.0, which is read as a float.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    }
    return wrong_type(f, "i64");
}

Result<std::string> read_text(Field f, json& v) {
    if (!v.is_string()) return wrong_type(f, "a string");
    // Moves the text out of the JSON value, so a member can be read only once.
    return std::move(v.get_ref<std::string&>());
}

// Takes no field because RL is the only claim read as a plain list; its errors name that claim.
// One element that is not a string fails the whole list.
Result<std::vector<std::string>> read_texts(json& v) {
    if (!v.is_array()) return wrong_type(Rl, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (json& e : v) {
        if (!e.is_string()) return wrong_type(Rl, "a string");
        out.push_back(std::move(e.get_ref<std::string&>()));
    }
    return out;
}

Result<Audience> read_audience(json& v) {
    if (v.is_string()) return Audience{std::move(v.get_ref<std::string&>())};
    if (v.is_array()) {
        Audience::Multiple texts;
        texts.reserve(v.size());
        for (json& e : v) {
            // Stopping early leaves fewer texts than elements, and the size comparison below turns
            // that into the error. An empty array passes it and gives an empty list.
            if (!e.is_string()) break;
            texts.push_back(std::move(e.get_ref<std::string&>()));
        }
        if (texts.size() == v.size()) return Audience{std::move(texts)};
    }
    return unreadable("data did not match any variant of untagged enum Audience");
}

// The member that holds field `f`, given to `fn`.
template <typename C, typename F>
decltype(auto) on_member(C& c, Field f, F&& fn) {
    switch (f) {
        case Iat:
            return fn(c.iat);
        case Nbf:
            return fn(c.nbf);
        case Exp:
            return fn(c.exp);
        case Iss:
            return fn(c.iss);
        case Sub:
            return fn(c.sub);
        case Aud:
            return fn(c.aud);
        case Jti:
            return fn(c.jti);
        case Ns:
            return fn(c.ns);
        case Db:
            return fn(c.db);
        case Ac:
            return fn(c.ac);
        case Id:
            return fn(c.id);
        case Rl:
        // Rl leaves the switch for the final return, which also gives the function a result on the
        // path that kFieldCount would take.
        case kFieldCount:
            break;
    }
    return fn(c.roles);
}

// `fn(field, value)` for each present field, in writing order.
template <typename F>
void for_each_present(const Claims& c, F&& fn) {
    for (size_t i = 0; i < kFieldCount; ++i) {
        const Field f = static_cast<Field>(i);
        on_member(c, f, [&](const auto& member) {
            if (member) fn(f, *member);
        });
    }
}

// The unnamed pointer in the read_as overloads only selects one by the member's type; it is passed
// as null and never read.
Result<int64_t> read_as(Field f, json& v, const int64_t*) {
    return read_int(f, v);
}
Result<std::string> read_as(Field f, json& v, const std::string*) {
    return read_text(f, v);
}
Result<Audience> read_as(Field, json& v, const Audience*) {
    return read_audience(v);
}
Result<std::vector<std::string>> read_as(Field, json& v, const std::vector<std::string>*) {
    return read_texts(v);
}

Status read_field(Claims& c, Field f, json& v) {
    return on_member(c, f, [&](auto& member) -> Status {
        using T = typename std::decay_t<decltype(member)>::value_type;
        // The member is assigned only after the read succeeded; a failure returns from the lambda
        // and becomes the result of read_field.
        member = QVR_TRY(read_as(f, v, static_cast<const T*>(nullptr)));
        return {};
    });
}

// Texts that are not valid UTF-8 are written with replacement characters rather than failing.
void write_json(std::string& out, const json& v) {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes the separating comma before every key but the first and clears the flag, so known fields
// and custom claims must share one flag.
void write_key(std::string& out, std::string_view key, bool& first) {
    if (!first) out += ',';
    first = false;
    write_json(out, json(key));
    out += ':';
}

// Each array or object uses up one level of depth_left, scalars none: with 1 left, [1] converts
// and [[1]] does not. One part that fails makes the whole value fail, so no claim is converted in
// part.
std::optional<sql::Value> to_engine_value(const json& v, uint32_t depth_left) {
    switch (v.type()) {
        case json::value_t::null:
            return sql::Value(sql::Null{});
        case json::value_t::boolean:
            return sql::Value(v.get<bool>());
        case json::value_t::number_integer:
            return sql::Value(v.get<int64_t>());
        case json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return sql::Value(static_cast<int64_t>(u));
            // Integers above the signed 64-bit range become floats and may lose their low digits.
            return sql::Value(static_cast<double>(u));
        }
        case json::value_t::number_float:
            return sql::Value(v.get<double>());
        case json::value_t::string:
            return sql::Value(v.get<std::string>());
        case json::value_t::array: {
            if (depth_left == 0) return std::nullopt;
            std::vector<sql::Value> items;
            items.reserve(v.size());
            for (const json& e : v) {
                auto item = to_engine_value(e, depth_left - 1);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
            return sql::Value(sql::Array(std::move(items)));
        }
        case json::value_t::object: {
            if (depth_left == 0) return std::nullopt;
            sql::Object obj;
            for (const auto& [k, e] : v.items()) {
                auto item = to_engine_value(e, depth_left - 1);
                if (!item) return std::nullopt;
                obj.insert(k, std::move(*item));
            }
            return sql::Value(std::move(obj));
        }
        case json::value_t::binary:
        case json::value_t::discarded:
            return std::nullopt;
    }
    return std::nullopt;
}

sql::Value texts_value(const std::vector<std::string>& texts) {
    std::vector<sql::Value> items;
    items.reserve(texts.size());
    for (const std::string& t : texts) items.emplace_back(t);
    return sql::Value(sql::Array(std::move(items)));
}

}  // namespace

Result<Claims> Claims::from_json(std::string_view payload) {
    auto members = QVR_TRY(read_members(payload));
    Claims c;
    std::array<bool, kFieldCount> seen{};
    for (auto& [name, v] : members) {
        std::optional<Field> f = field_of(name);
        if (!f) {
            // A repeated custom claim is not an error; the last value wins.
            c.custom_claims.insert_or_assign(std::move(name), std::move(v));
            continue;
        }
        // The flag belongs to the field and not to the spelling, so "NS" together with "ns" is
        // refused.
        if (seen[*f]) return unreadable("duplicate field `" + std::string(kWritten[*f]) + "`");
        seen[*f] = true;
        // A null leaves the claim absent, but it was already marked as seen: {"ns":null,"NS":"a"}
        // still fails as a duplicate.
        if (v.is_null()) continue;
        QVR_CHECK(read_field(c, *f, v));
    }
    return c;
}

std::string Claims::to_json() const {
    std::string out = "{";
    bool first = true;
    for_each_present(*this, [&](Field f, const auto& v) {
        write_key(out, kWritten[f], first);
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int64_t>)
            out += std::to_string(v);
        else if constexpr (std::is_same_v<T, Audience>)
            std::visit([&](const auto& a) { write_json(out, json(a)); }, v.v);
        else
            write_json(out, json(v));
    });
    // The map iterates by name, so custom claims come out sorted and not in the order they were
    // read.
    for (const auto& [name, v] : custom_claims) {
        write_key(out, name, first);
        write_json(out, v);
    }
    out += '}';
    return out;
}

sql::Value Claims::to_value() const {
    sql::Object obj;
    for_each_present(*this, [&](Field f, const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The audience keeps its shape: a single text stays a string, and a list stays an array
        // even with one entry.
        sql::Value value;
        if constexpr (std::is_same_v<T, Audience>) {
            if (const auto* one = std::get_if<Audience::Single>(&v.v))
                value = sql::Value(*one);
            else
                value = texts_value(std::get<Audience::Multiple>(v.v));
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            value = texts_value(v);
        } else {
            value = sql::Value(v);
        }
        obj.insert(std::string(kWritten[f]), std::move(value));
    });
    // The engine's JSON parser would refuse what nests deeper than its object depth limit.
    const uint32_t depth = syn::max_object_parsing_depth();
    for (const auto& [name, v] : custom_claims) {
        if (auto value = to_engine_value(v, depth)) obj.insert(name, std::move(*value));
    }
    return sql::Value(std::move(obj));
}

}  // namespace engine::iam
