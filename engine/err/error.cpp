#include "engine/err/error.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace engine {
namespace {

struct Entry {
    std::string_view name;
    std::string_view fields;  // comma-separated names
    std::string_view message;
};

constexpr Entry kCatalogue[] = {
#define QVR_ERROR(name, fields, message) {#name, fields, message},
#include "engine/err/error_catalogue.inc"
#undef QVR_ERROR
};

const Entry& entry(ErrorKind k) {
    return kCatalogue[static_cast<size_t>(k)];
}

// Position of a field name in an entry's comma-separated list, or -1.
int field_index(std::string_view list, std::string_view name) {
    int idx = 0;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos) end = list.size();
        std::string_view f = list.substr(pos, end - pos);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        if (f == name) return idx;
        ++idx;
        pos = end + 1;
    }
    return -1;
}

// Shortest decimal text that reads back as the same double, never with an exponent.
void append_plain_double(std::string& out, double d) {
    if (d != d) {
        out += "NaN";
        return;
    }
    if (d == __builtin_inf()) {
        out += "inf";
        return;
    }
    if (d == -__builtin_inf()) {
        out += "-inf";
        return;
    }
    std::string s = fmt::format("{}", d);
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos) {
        out += s;
        return;
    }
    // Expand d.ddddde±x into plain notation.
    std::string mant = s.substr(0, e);
    int exp = std::atoi(s.c_str() + e + 1);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    size_t dot = mant.find('.');
    std::string digits = mant;
    int int_len = static_cast<int>(mant.size());
    if (dot != std::string::npos) {
        digits = mant.substr(0, dot) + mant.substr(dot + 1);
        int_len = static_cast<int>(dot);
    }
    int point = int_len + exp;
    std::string r;
    if (point <= 0) {
        r = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        r = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        r = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
    }
    if (neg) out += '-';
    out += r;
}

void append_field(std::string& out, const ErrorField& f) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                out += v;
            else if constexpr (std::is_same_v<V, uint64_t>)
                out += fmt::format("{}", v);
            else if constexpr (std::is_same_v<V, double>)
                append_plain_double(out, v);
            else if constexpr (std::is_same_v<V, bool>)
                out += v ? "true" : "false";
            else
                out += v ? v->render() : std::string();
        },
        f);
}

}  // namespace

void dump_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

Error::Error(ErrorKind kind, std::vector<ErrorField> fields)
    : kind_(kind),
      fields_(fields.empty() ? nullptr : std::make_unique<Fields>(std::move(fields))) {}

std::string_view Error::text(size_t i) const {
    if (!fields_ || i >= fields_->size()) return {};
    if (auto* s = std::get_if<std::string>(&(*fields_)[i])) return *s;
    return {};
}

const ErrorDetail* Error::detail(size_t i) const {
    if (!fields_ || i >= fields_->size()) return nullptr;
    if (auto* d = std::get_if<std::shared_ptr<const ErrorDetail>>(&(*fields_)[i])) return d->get();
    return nullptr;
}

std::string_view Error::kind_name(ErrorKind k) {
    return entry(k).name;
}

void Error::fmt(std::string& out) const {
    const Entry& e = entry(kind_);
    std::string_view m = e.message;
    size_t i = 0;
    while (i < m.size()) {
        size_t open = m.find('{', i);
        if (open == std::string_view::npos) {
            out.append(m.substr(i));
            break;
        }
        out.append(m.substr(i, open - i));
        size_t close = m.find('}', open);
        std::string_view name = m.substr(open + 1, close - open - 1);
        int idx = field_index(e.fields, name);
        if (kind_ == ErrorKind::TableCheck && name == "not") {
            // "not " when the record is not a relation.
            int rel = field_index(e.fields, "relation");
            if (fields_ && rel >= 0 && static_cast<size_t>(rel) < fields_->size()) {
                if (auto* b = std::get_if<bool>(&(*fields_)[static_cast<size_t>(rel)]); b && !*b)
                    out += "not ";
            }
        } else if (idx >= 0 && fields_ && static_cast<size_t>(idx) < fields_->size()) {
            if (kind_ == ErrorKind::InvalidRegex)
                dump_quoted(out, text(static_cast<size_t>(idx)));
            else
                append_field(out, (*fields_)[static_cast<size_t>(idx)]);
        }
        i = close + 1;
    }
}

std::string Error::message() const {
    std::string out;
    fmt(out);
    return out;
}

std::string Error::dump() const {
    const Entry& e = entry(kind_);
    std::string out(e.name);
    if (!fields_ || fields_->empty()) return out;
    bool positional = e.fields.substr(0, 1) == "0";
    out += positional ? "(" : " { ";
    for (size_t i = 0; i < fields_->size(); ++i) {
        if (i) out += ", ";
        if (!positional) {
            // i-th name of the list
            size_t pos = 0;
            for (size_t k = 0; k < i; ++k) pos = e.fields.find(',', pos) + 1;
            size_t end = e.fields.find(',', pos);
            std::string_view n =
                e.fields.substr(pos, end == std::string_view::npos ? end : end - pos);
            while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
            out += n;
            out += ": ";
        }
        const ErrorField& f = (*fields_)[i];
        if (auto* s = std::get_if<std::string>(&f))
            dump_quoted(out, *s);
        else if (auto* d = std::get_if<std::shared_ptr<const ErrorDetail>>(&f))
            out += *d ? (*d)->dump() : "";
        else
            append_field(out, f);
    }
    out += positional ? ")" : " }";
    return out;
}

namespace detail {
void result_misuse(const char* what, const Error* err) {
    std::string msg = what;
    if (err) msg += ": " + err->dump();
    fatal(msg);
}
}  // namespace detail

void fatal(std::string_view what) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace engine
