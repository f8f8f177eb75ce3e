#include "main/json.hpp"

#include <vector>

namespace tracker {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void append_json_text(std::string& out, const Json& j) {
    // Strings are written by our own escaper so that invalid UTF-8 never throws; numbers and
    // literals by the library (shortest round-trip floats).
    switch (j.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, v] : j.items()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, k);
                out += ':';
                append_json_text(out, v);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& v : j) {
                if (!first) out += ',';
                first = false;
                append_json_text(out, v);
            }
            out += ']';
            break;
        }
        case Json::value_t::string: append_json_string(out, j.get_ref<const std::string&>()); break;
        default: out += j.dump(); break;
    }
}

std::string to_json_text(const Json& j) {
    std::string out;
    append_json_text(out, j);
    return out;
}

namespace {

constexpr size_t kMaxDepth = 127;

// Builds the tree itself so that nesting is bounded and "-0" keeps its sign as a float.
class Builder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;
    std::vector<std::string>* root_keys = nullptr;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override {
        // Non-negative integers arrive as unsigned; a signed zero can only be "-0".
        if (v == 0) return put(Json(-0.0));
        return put(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        if (root_keys && stack_.size() == 1) root_keys->push_back(k);
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (auto p = error.find("] "); p != std::string::npos) error.erase(0, p + 2);
        return false;
    }

private:
    bool open(Json j) {
        if (stack_.size() >= kMaxDepth) {
            error = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(std::move(j));
        keys_.emplace_back();
        return true;
    }
    bool close() {
        Json j = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return put(std::move(j));
    }
    bool put(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Json& top = stack_.back();
        if (top.is_array()) top.push_back(std::move(v));
        else top[keys_.back()] = std::move(v);
        return true;
    }

    std::vector<Json> stack_;
    std::vector<std::string> keys_;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string* error,
                               std::vector<std::string>* root_keys) {
    Builder b;
    b.root_keys = root_keys;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        b.error = e.what();
        ok = false;
    }
    if (!ok) {
        if (error) *error = b.error.empty() ? "invalid JSON" : b.error;
        return std::nullopt;
    }
    return std::move(b.root);
}

}  // namespace tracker
