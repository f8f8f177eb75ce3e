/*
 * Converts between the HTTP side of an API call and SQL values: headers to and from objects,
 * request bytes to a value, and a result object to a response and back. HeaderMap compares names
 * exactly, so callers must look up lower-case names; convert_headers gets them through
 * header_name. ApiResponse::from_value reads its headers with convert_headers, and to_value writes
 * them with headers_to_value, which accepts fewer bytes.
 */
#include "engine/api/http_objects.hpp"

#include <algorithm>
#include <span>

#include "engine/api/body_read.hpp"
#include "engine/api/cbor.hpp"
#include "engine/api/error.hpp"
#include "engine/api/msgpack.hpp"
#include "engine/cnf/env.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::api {

namespace {

engine::Error unreachable(std::string_view text) {
    return engine::Error::make(ErrorKind::Unreachable, std::string(text));
}

bool token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// The pointer leads into entries, so it is valid only until the map is next changed.
const std::string* HeaderMap::first(std::string_view name) const {
    for (const auto& [n, v] : entries)
        if (n == name) return &v;
    return nullptr;
}

void HeaderMap::set(std::string name, std::string value) {
    // The old entries go first, so a replaced header moves to the end of the order.
    remove(name);
    entries.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::remove(std::string_view name) {
    std::erase_if(entries, [&](const auto& e) { return e.first == name; });
}

void HeaderMap::extend(const HeaderMap& other) {
    // Two passes, so that a name `other` holds twice keeps both values. `other` must be a
    // different map, since this loop erases here while it reads there.
    for (const auto& [n, v] : other.entries) remove(n);
    for (const auto& e : other.entries) entries.push_back(e);
}

std::optional<std::string> header_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // One character outside the token set refuses the whole name: "Content-Type" becomes
        // "content-type", but "a b" gives none.
        if (!token_char(u)) return std::nullopt;
        out += (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
    }
    return out;
}

bool settable_header_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        // Unsigned, because a plain char may be negative above 127 and would then fail the lower
        // bound.
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 32 && u != 127);
    });
}

bool readable_header_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 32 && u <= 126);
    });
}

Result<sql::Value> headers_to_value(const HeaderMap& map) {
    sql::Object o;
    for (const auto& [name, value] : map.entries) {
        if (o.contains(name)) return unreachable("Encountered a header without a name");
        // Bytes 128..255 pass settable_header_value but not this test, so a header that could be
        // set can still fail here.
        if (!readable_header_value(value)) return unreachable("failed to convert header to a str");
        o.insert(name, sql::Value(value));
    }
    return sql::Value(std::move(o));
}

Result<HeaderMap> convert_headers(const sql::Object& object) {
    HeaderMap map;
    for (const auto& [key, value] : object.entries) {
        std::optional<std::string> name = header_name(key);
        if (!name) return unreachable("invalid HTTP header name");
        std::string text = QVR_TRY(sql::coerce_to_string(sql::Value(value)));
        if (!settable_header_value(text)) return unreachable("failed to parse header value");
        // Names that differ just in case fold together, and the entry met last wins: X-A followed
        // by x-a leaves one x-a.
        map.set(std::move(*name), std::move(text));
    }
    return map;
}

Result<BodyFormat> format_from_headers(const HeaderMap& headers) {
    const std::string* v = headers.first("accept");
    // content-type counts only when accept is absent; an accept value that matches no format ends
    // in invalid_format.
    if (!v) v = headers.first("content-type");
    if (!v || !readable_header_value(*v)) return to_engine(Error::missing_format());
    if (*v == "application/json") return BodyFormat::Json;
    if (*v == "application/cbor") return BodyFormat::Cbor;
    if (*v == "application/pack") return BodyFormat::MessagePack;
    if (*v == "application/nimbraldb") return BodyFormat::Versioned;
    return to_engine(Error::invalid_format());
}

Result<sql::Value> decode_body(const HeaderMap& headers, std::string bytes) {
    const std::string* type = headers.first("content-type");
    const auto as_bytes = [&] {
        return sql::Value(sql::Bytes{std::vector<uint8_t>(bytes.begin(), bytes.end())});
    };
    if (!type || !readable_header_value(*type)) return as_bytes();
    const auto failed = [] { return to_engine(Error::body_decode_failure()); };
    const auto from = [&](BodyRead r) -> Result<sql::Value> {
        if (!r.value) return failed();
        return std::move(*r.value);
    };
    // The whole header value is compared, so a type followed by parameters matches none of these
    // and the body stays bytes.
    if (*type == "application/json") {
        if (!cnf::valid_utf8(bytes)) return failed();
        Result<sql::Value> v = syn::value(bytes);
        if (!v) return failed();
        return v;
    }
    if (*type == "application/cbor") return from(cbor::parse_value(bytes));
    if (*type == "application/pack") return from(msgpack::parse_value(bytes));
    if (*type == "application/nimbraldb") {
        Result<sql::Value> v = revision::from_bytes<sql::Value>(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        if (!v) return failed();
        return v;
    }
    return as_bytes();
}

// Each known property is taken out of the object as it is read, so whatever is left at the end is
// unknown and refuses the response.
Result<ApiResponse> ApiResponse::from_value(sql::Value v) {
    sql::Object* o = v.object();
    if (!o) return to_engine(Error::invalid_api_response("Expected an object"));
    ApiResponse r;
    if (std::optional<sql::Value> raw = o->remove("raw"))
        r.raw = QVR_TRY(sql::convert_to_bool(std::move(*raw)));
    if (std::optional<sql::Value> status = o->remove("status")) {
        const int64_t n = QVR_TRY(sql::coerce_to_int(std::move(*status)));
        // The u16 range comes before the HTTP range, so the errors differ: 70000 is an overflow,
        // 42 an invalid status code, and 404 passes both.
        if (n < 0 || n > 65535)
            return engine::Error::make(ErrorKind::ArithmeticOverflow,
                                       std::to_string(n) + " as u16");
        if (n < 100 || n > 999)
            return to_engine(Error::invalid_api_response(std::to_string(n) +
                                                         " is not a valid HTTP status code"));
        r.status = static_cast<uint16_t>(n);
    }
    if (std::optional<sql::Value> headers = o->remove("headers")) {
        const sql::Object* h = headers->object();
        if (!h) return sql::coerce_to_error(std::move(*headers), "object");
        r.headers = QVR_TRY(convert_headers(*h));
    }
    if (std::optional<sql::Value> body = o->remove("body")) r.body = std::move(*body);
    if (!o->empty()) return to_engine(Error::invalid_api_response("Contains invalid properties"));
    return r;
}

Result<sql::Value> ApiResponse::to_value() const {
    sql::Object o;
    // An unset raw is written as false, so reading this object back gives a raw that is set.
    o.insert("raw", sql::Value(raw.value_or(false)));
    o.insert("status", sql::Value(static_cast<int64_t>(status)));
    o.insert("headers", QVR_TRY(headers_to_value(headers)));
    if (body) o.insert("body", *body);
    return sql::Value(std::move(o));
}

}  // namespace engine::api
