#include "main/http_header.hpp"

#include "main/http.hpp"

namespace tracker::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The value of the first `name` field: from past the blanks after its colon to the line end
// that is not followed by a continuation line.
struct Span {
    size_t begin;
    size_t end;
};

std::optional<Span> find_field(std::string_view block, std::string_view name) {
    size_t line = block.find(kCrlf);
    if (line == std::string_view::npos) return std::nullopt;
    line += kCrlf.size();  // past the request line
    while (line < block.size()) {
        size_t eol = block.find(kCrlf, line);
        if (eol == std::string_view::npos) eol = block.size();
        if (eol == line) return std::nullopt;  // the empty line that ends the fields
        const std::string_view text = block.substr(line, eol - line);
        const size_t colon = text.find(':');
        if (!blank(text.front()) && colon != std::string_view::npos &&
            iequals(text.substr(0, colon), name)) {
            size_t begin = line + colon + 1;
            while (begin < eol && blank(block[begin])) ++begin;
            size_t end = eol;
            while (end + kCrlf.size() < block.size() && blank(block[end + kCrlf.size()])) {
                end = block.find(kCrlf, end + kCrlf.size());
                if (end == std::string_view::npos) end = block.size();
            }
            return Span{begin, end};
        }
        line = eol + kCrlf.size();
    }
    return std::nullopt;
}

}  // namespace

std::optional<size_t> header_block_end(std::string_view bytes) {
    constexpr std::string_view kEnd = "\r\n\r\n";
    const size_t at = bytes.find(kEnd);
    if (at == std::string_view::npos) return std::nullopt;
    return at + kEnd.size();
}

std::optional<std::string_view> raw_field_value(std::string_view block, std::string_view name) {
    const auto span = find_field(block, name);
    if (!span) return std::nullopt;
    return block.substr(span->begin, span->end - span->begin);
}

std::string_view request_path(std::string_view block) {
    const std::string_view line = block.substr(0, block.find(kCrlf));
    const size_t start = line.find(' ');
    if (start == std::string_view::npos) return {};
    const std::string_view target = line.substr(start + 1, line.find(' ', start + 1) - start - 1);
    return target.substr(0, target.find('?'));
}

bool mask_control_bytes(std::string& block, std::string_view name) {
    const auto span = find_field(block, name);
    if (!span) return false;
    bool masked = false;
    for (size_t i = span->begin; i < span->end; ++i) {
        const auto b = static_cast<unsigned char>(block[i]);
        // Every line end inside the value introduces a continuation line.
        if (block.compare(i, kCrlf.size(), kCrlf) == 0) {
            ++i;
            continue;
        }
        if ((b < 32 && b != '\t') || b == 127) {
            block[i] = '?';
            masked = true;
        }
    }
    return masked;
}

}  // namespace tracker::http
