/*
 * Applies configured API middleware to the settings of one invocation. MiddlewareChain::try_from
 * flattens the given lists, in order, into pointers to their entries, and invoke matches each name
 * to a handler that checks the arguments and writes to InvocationSettings. The entries share that
 * one object, so a later entry can override what an earlier one set. The lists must outlive the
 * chain unchanged, because it does not own the entries.
 */
#include "engine/api/middleware.hpp"

#include "engine/sql/value/value_cast.hpp"

namespace engine::api {

namespace {

using sql::Value;

engine::Error invalid(std::string_view name, std::string message) {
    return engine::Error::make(ErrorKind::InvalidArguments, std::string(name), std::move(message));
}
engine::Error wrong_type(std::string_view name, const engine::Error& e) {
    return invalid(name, "Argument 1 was the wrong type. " + e.message());
}
engine::Error unreachable(std::string_view text) {
    return engine::Error::make(ErrorKind::Unreachable, std::string(text));
}

Status timeout(InvocationSettings& s, std::string_view name, std::vector<Value> args) {
    if (args.size() != 1) return invalid(name, "Expected 1 argument.");
    // The argument has to be a duration already; text that spells one is not converted.
    const sql::Duration* d = args[0].get_if<sql::Duration>();
    if (!d) return wrong_type(name, sql::coerce_to_error(std::move(args[0]), "duration"));
    s.timeout = *d;
    return {};
}

Status header(InvocationSettings& s, std::string_view name, std::vector<Value> args) {
    if (args.size() != 2) return invalid(name, "Expected 2 arguments.");
    Result<std::string> key = sql::coerce_to_string(std::move(args[0]));
    if (!key) return wrong_type(name, key.error());
    return s.set_header(*key, std::move(args[1]));
}

Status headers(InvocationSettings& s, std::string_view name, std::vector<Value> args) {
    if (args.size() != 1) return invalid(name, "Expected 1 argument.");
    const sql::Object* o = args[0].object();
    if (!o) return wrong_type(name, sql::coerce_to_error(std::move(args[0]), "object"));
    // Entries are gathered and checked here first, so a bad one fails the call with the settings
    // untouched.
    HeaderMap fresh;
    std::vector<std::string> removals;
    for (const auto& [key, value] : o->entries) {
        if (value.is_none()) {
            removals.push_back(key);
            continue;
        }
        std::optional<std::string> n = header_name(key);
        if (!n) return unreachable("invalid HTTP header name");
        // NULL and bytes are refused here, since to_raw_string below is applied to whatever gets
        // past this test.
        if (value.is_null() || value.get_if<sql::Bytes>())
            return sql::convert_to_error(Value(value), "string");
        std::string text = Value(value).to_raw_string();
        if (!settable_header_value(text)) return unreachable("failed to parse header value");
        fresh.set(std::move(*n), std::move(text));
    }
    if (!s.res_headers) {
        s.res_headers = std::move(fresh);
        return {};
    }
    // Names already set are replaced and the others kept. Removals follow, and a key that is no
    // valid header name is passed over.
    s.res_headers->extend(fresh);
    for (const std::string& r : removals)
        if (std::optional<std::string> n = header_name(r)) s.res_headers->remove(*n);
    return {};
}

Status max_body(InvocationSettings& s, std::string_view name, std::vector<Value> args) {
    if (args.size() != 1) return invalid(name, "Expected 1 argument.");
    Result<std::string> text = sql::coerce_to_string(std::move(args[0]));
    if (!text) return wrong_type(name, text.error());
    Result<uint64_t> size = parse_bytesize(*text);
    // A size that does not parse is reported as a wrong argument type; "1kb" stores 1024.
    if (!size) return wrong_type(name, size.error());
    s.req_max_body = *size;
    return {};
}

Status flag(bool& into, std::string_view name, std::vector<Value> args) {
    if (args.empty()) {
        into = true;
        return {};
    }
    // The type is checked before the count, so two arguments with a non-bool first report the
    // type.
    const bool* b = args[0].get_if<bool>();
    if (!b) return wrong_type(name, sql::coerce_to_error(std::move(args[0]), "bool"));
    if (args.size() > 1) return invalid(name, "Expected 0 or 1 arguments.");
    into = *b;
    return {};
}

bool is_white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Status InvocationSettings::set_header(std::string_view name, Value value) {
    std::optional<std::string> n = header_name(name);
    if (!n) return unreachable("invalid HTTP header name");
    // The name has been checked by now, so removing a header needs a valid name too.
    if (value.is_none()) {
        if (res_headers) res_headers->remove(*n);
        return {};
    }
    std::string text = QVR_TRY(sql::coerce_to_string(std::move(value)));
    if (!settable_header_value(text)) return unreachable("failed to parse header value");
    // The map is created after the checks, so a refused value does not leave an empty map behind.
    if (!res_headers) res_headers.emplace();
    res_headers->set(std::move(*n), std::move(text));
    return {};
}

Result<MiddlewareChain> MiddlewareChain::try_from(
    const std::vector<const sql::RequestMiddleware*>& lists) {
    MiddlewareChain chain;
    for (const sql::RequestMiddleware* list : lists) {
        for (const auto& entry : list->items) {
            const std::string_view name = entry.first;
            const size_t sep = name.find("::");
            const std::string_view head = name.substr(0, sep);
            // Without a separator substr returns the whole name, so a plain "api" would pass if
            // sep were not tested. The rest of the name is not checked: "api::x" is accepted here
            // and fails in invoke.
            if (sep != std::string_view::npos && head == "api") {
                chain.entries_.push_back(&entry);
            } else if (sep != std::string_view::npos && head == "fn") {
                return unreachable("Custom middleware are not yet supported");
            } else {
                return unreachable("Found a middleware which is unparsable");
            }
        }
    }
    return chain;
}

Status MiddlewareChain::invoke(InvocationSettings& s) const {
    for (const auto* entry : entries_) {
        const std::string& name = entry->first;
        // A copy, because the handlers move values out of their arguments while the chain must
        // stay intact for another call.
        std::vector<Value> args = entry->second;
        if (name == "api::timeout")
            QVR_CHECK(timeout(s, name, std::move(args)));
        else if (name == "api::res::header")
            QVR_CHECK(header(s, name, std::move(args)));
        else if (name == "api::res::headers")
            QVR_CHECK(headers(s, name, std::move(args)));
        else if (name == "api::req::max_body")
            QVR_CHECK(max_body(s, name, std::move(args)));
        else if (name == "api::req::raw_body")
            QVR_CHECK(flag(s.req_raw_body, name, std::move(args)));
        else if (name == "api::res::raw_body")
            QVR_CHECK(flag(s.res_raw_body, name, std::move(args)));
        else
            return engine::Error::make(ErrorKind::InvalidFunction, name, "unknown middleware");
    }
    return {};
}

// Adds up pairs of number and unit: "1kb1b" is 1024 + 1 = 1025. White space is allowed around the
// text but not inside it, and a number without a unit is refused.
Result<uint64_t> parse_bytesize(std::string_view text) {
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    const auto bad = [] { return engine::Error(ErrorKind::InvalidBytesize); };
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') return bad();
        uint64_t n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (__builtin_mul_overflow(n, 10, &n) ||
                __builtin_add_overflow(n, static_cast<uint64_t>(text[i] - '0'), &n))
                return bad();
        if (i == text.size()) return bad();
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "KB" and "kb" read
        // alike.
        const char u = static_cast<char>(text[i] | 0x20);
        unsigned shift = 0;
        if (u == 'b') {
            ++i;
        } else {
            const std::string_view units = "kmgtp";
            const size_t k = units.find(u);
            if (k == std::string_view::npos || i + 1 >= text.size() || (text[i + 1] | 0x20) != 'b')
                return bad();
            // The position in the unit list gives the power of 1024: m is at 1, so the shift is 20
            // and "2mb" becomes 2097152.
            shift = static_cast<unsigned>(10 * (k + 1));
            i += 2;
        }
        // A component too large for its unit is refused rather than cut short.
        if (shift && n > (UINT64_MAX >> shift)) return bad();
        // No bits are lost: UINT64_MAX >> 50 is 16383, so "16383pb" passes the test above and
        // "16384pb" does not.
        const uint64_t part = n << shift;
        uint64_t sum = 0;
        // Parts that fit alone can still overflow together: "16383pb1024tb" comes to 2^64.
        if (__builtin_add_overflow(total, part, &sum))
            return engine::Error::make(ErrorKind::ArithmeticOverflow,
                                       std::to_string(total) + " + " + std::to_string(part));
        total = sum;
    }
    // Empty text ends here as well, along with sums such as "0kb".
    if (total == 0) return bad();
    return total;
}

}  // namespace engine::api
