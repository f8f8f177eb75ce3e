/*
 * Converts WebSocket messages between WsMessage and JSON text. Reading parses the text, finds the
 * tag, checks each field against that tag's row in kVariants, moves the values into slots and lets
 * build turn them into the matching alternative. Two shapes are read: an object with a "type" key,
 * and an array holding the tag followed by the field values in table order. Writing produces the
 * object shape and takes just the tag from the table, so a changed field has to be edited in
 * kVariants, build and serialize together.
 */
#include "main/ws_message.hpp"

#include <fmt/format.h>
#include <array>

namespace tracker {
namespace {

// OptU64 is the one kind whose key may be absent from an object. Any takes every JSON value, null
// included, but its key must still be there.
enum class FieldKind { Text, Bool, OptU64, Any };

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
};

// Rows with fewer than four fields leave the tail of the array with empty names and kind Text, so
// loops must stop at `count`, not at the array's size.
struct VariantSpec {
    std::string_view tag;
    std::array<FieldSpec, 4> fields;
    size_t count;
};

// Index i matches the alternative i of WsMessage::body.
constexpr std::array<VariantSpec, 5> kVariants{{
    {"auth", {{{"token", FieldKind::Text}}}, 1},
    {"auth_response", {{{"success", FieldKind::Bool}, {"refresh", FieldKind::OptU64}}}, 2},
    {"request",
     {{{"action", FieldKind::Text}, {"requestId", FieldKind::Text}, {"payload", FieldKind::Any}}},
     3},
    {"response",
     {{{"action", FieldKind::Text},
       {"requestId", FieldKind::Text},
       {"success", FieldKind::Bool},
       {"payload", FieldKind::Any}}},
     4},
    {"push", {{{"action", FieldKind::Text}, {"payload", FieldKind::Any}}}, 2},
}};

// Names the JSON type for error texts. Unsigned integers have a type of their own and reach the
// default branch, so they too read as "integer".
std::string_view json_kind(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::number_float:
            return "floating point";
        case Json::value_t::number_integer:
            return "integer";
        default:
            return "integer";
    }
}

// The field values of one message, in declaration order; absent ones are null.
using Slots = std::array<std::optional<Json>, 4>;

// Writes `err` only on failure. For example, 1.5 given for `refresh` yields "invalid type:
// floating point for field `refresh`, expected u64".
bool check_field(const FieldSpec& f, const Json& v, std::string& err) {
    bool ok = true;
    const char* expected = "";
    switch (f.kind) {
        case FieldKind::Text:
            ok = v.is_string(), expected = "a string";
            break;
        case FieldKind::Bool:
            ok = v.is_boolean(), expected = "a boolean";
            break;
        case FieldKind::OptU64:
            // Null passes here and later becomes an unset value; negative and fractional numbers
            // are refused.
            ok = v.is_null() || v.is_number_unsigned(), expected = "u64";
            break;
        case FieldKind::Any:
            break;
    }
    if (!ok)
        err = fmt::format("invalid type: {} for field `{}`, expected {}", json_kind(v), f.name,
                          expected);
    return ok;
}

// The index returned selects both the row of kVariants and the case in build. Tags match exactly,
// case included.
std::optional<size_t> read_tag(const Json& v, std::string& err) {
    if (!v.is_string()) {
        err = fmt::format("invalid type: {} for `type`, expected a variant name", json_kind(v));
        return std::nullopt;
    }
    const auto& s = v.get_ref<const std::string&>();
    for (size_t i = 0; i < kVariants.size(); ++i)
        if (kVariants[i].tag == s) return i;
    err = fmt::format(
        "unknown variant `{}`, expected one of `auth`, `auth_response`, `request`, "
        "`response`, `push`",
        s);
    return std::nullopt;
}

// Requires slots that passed check_field for this same variant: the slots are dereferenced and
// read as their type without another check. Values are moved out, so each slot can be used once.
WsMessage build(size_t variant, Slots& s) {
    auto text = [&](size_t i) { return std::move(s[i]->get_ref<std::string&>()); };
    auto any = [&](size_t i) { return std::move(*s[i]); };
    switch (variant) {
        case 0:
            return {WsMessage::Auth{text(0)}};
        case 1: {
            WsMessage::AuthResponse r{s[0]->get<bool>(), std::nullopt};
            // An absent key leaves the slot empty and an explicit null fills it with null; both
            // end as an unset refresh.
            if (s[1] && s[1]->is_number_unsigned()) r.refresh = s[1]->get<uint64_t>();
            return {r};
        }
        case 2:
            return {WsMessage::Request{text(0), text(1), any(2)}};
        case 3:
            return {WsMessage::Response{text(0), text(1), s[2]->get<bool>(), any(3)}};
        // Index 4, the push row; a new row would land here too unless it gets a case of its own.
        default:
            return {WsMessage::Push{text(0), any(1)}};
    }
}

}  // namespace

std::string WsMessage::serialize() const {
    std::string out = "{\"type\":";
    // Relies on the table rows and the variant's alternatives standing in the same order.
    append_json_string(out, kVariants[body.index()].tag);
    auto text = [&](std::string_view key, std::string_view v) {
        out += ",\"";
        // Keys are appended without escaping, which holds as long as callers pass plain literals;
        // values go through the JSON helpers.
        out += key;
        out += "\":";
        append_json_string(out, v);
    };
    auto boolean = [&](std::string_view key, bool v) {
        out += ",\"";
        out += key;
        out += v ? "\":true" : "\":false";
    };
    auto json = [&](std::string_view key, const Json& v) {
        out += ",\"";
        out += key;
        out += "\":";
        append_json_text(out, v);
    };
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Auth>) {
                text("token", m.token);
            } else if constexpr (std::is_same_v<M, AuthResponse>) {
                boolean("success", m.success);
                // An unset refresh is left out rather than written as null, which the object form
                // reads back as unset.
                if (m.refresh) out += fmt::format(",\"refresh\":{}", *m.refresh);
            } else if constexpr (std::is_same_v<M, Request>) {
                text("action", m.action);
                text("requestId", m.request_id);
                json("payload", m.payload);
            } else if constexpr (std::is_same_v<M, Response>) {
                text("action", m.action);
                text("requestId", m.request_id);
                boolean("success", m.success);
                json("payload", m.payload);
            } else {
                // Takes any alternative not named above, so a new one that also has `action` and
                // `payload` would compile and be written with just those two.
                text("action", m.action);
                json("payload", m.payload);
            }
        },
        body);
    out += '}';
    return out;
}

engine::Result<WsMessage> WsMessage::deserialize(std::string_view text) {
    auto fail = [](std::string err) -> engine::Result<WsMessage> {
        return engine::Error::make(engine::ErrorKind::Serialization, std::move(err));
    };
    std::vector<std::string> repeated;
    Json v = QVR_TRY(parse_json(text, &repeated));
    // A parsed object holds one value per key, so repeats can be seen only in the list the parser
    // filled. Just `type` and the variant's own fields are looked up in it; other keys are
    // ignored, repeated or not.
    auto is_repeated = [&](std::string_view key) {
        for (const auto& k : repeated)
            if (k == key) return true;
        return false;
    };
    Slots slots;

    if (v.is_object()) {
        if (is_repeated("type")) return fail("duplicate field `type`");
        auto tag = v.find("type");
        if (tag == v.end()) return fail("missing field `type`");
        std::string err;
        auto variant = read_tag(*tag, err);
        if (!variant) return fail(std::move(err));
        const VariantSpec& spec = kVariants[*variant];
        for (size_t i = 0; i < spec.count; ++i) {
            const FieldSpec& f = spec.fields[i];
            if (is_repeated(f.name)) return fail(fmt::format("duplicate field `{}`", f.name));
            auto it = v.find(f.name);
            if (it == v.end()) {
                // The slot stays empty, which build accepts for this kind alone; a missing
                // `payload` fails even though a null one passes.
                if (f.kind == FieldKind::OptU64) continue;
                return fail(fmt::format("missing field `{}`", f.name));
            }
            if (!check_field(f, *it, err)) return fail(std::move(err));
            slots[i] = std::move(*it);
        }
        return build(*variant, slots);
    }
    if (v.is_array()) {
        if (v.empty()) return fail("invalid length 0, expected a tagged message");
        std::string err;
        auto variant = read_tag(v[0], err);
        if (!variant) return fail(std::move(err));
        const VariantSpec& spec = kVariants[*variant];
        // The array form has no optional fields: ["auth_response", true] is refused with "invalid
        // length 1, expected 2 fields", while ["auth_response", true, null] is read with refresh
        // unset.
        if (v.size() != spec.count + 1)
            return fail(fmt::format("invalid length {}, expected {} fields for `{}`", v.size() - 1,
                                    spec.count, spec.tag));
        for (size_t i = 0; i < spec.count; ++i) {
            // Element 0 is the tag, so field i sits at i + 1. The check comes before the move
            // because it reads the value.
            if (!check_field(spec.fields[i], v[i + 1], err)) return fail(std::move(err));
            slots[i] = std::move(v[i + 1]);
        }
        return build(*variant, slots);
    }
    // Reached by valid JSON that is neither object nor array, such as a bare string or null.
    return fail(fmt::format("invalid type: {}, expected a tagged message", json_kind(v)));
}

}  // namespace tracker
