#include "engine/err/excerpt.hpp"

#include <vector>

namespace engine {
namespace {

constexpr std::string_view kMark = "...";

bool continues_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void append_excerpt(std::string& out, std::string_view text, size_t bytes) {
    if (text.size() <= bytes) {
        out.append(text);
        return;
    }
    size_t cut = bytes;
    while (cut > 0 && continues_character(text[cut])) --cut;
    const std::string_view rest = text.substr(cut);
    if (rest.size() <= kMark.size() && text.ends_with(kMark)) {
        out.append(text);
        return;
    }
    out.append(text.substr(0, cut));
    out.append(kMark);
}

std::string excerpt(std::string_view text, size_t bytes) {
    std::string out;
    append_excerpt(out, text, bytes);
    return out;
}

void excerpt_shares(std::span<const size_t> sizes, size_t bytes, std::span<size_t> shares) {
    const size_t n = sizes.size();
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        shares[i] = sizes[i];
        total += sizes[i];
    }
    if (total <= bytes) return;
    // Shortest first: each text that fits an even share of what is left is shown whole; from
    // the first that does not, every text left is as long or longer and gets that share.
    size_t left = bytes;
    size_t open = n;
    std::vector<bool> settled(n, false);
    while (open > 0) {
        size_t shortest = n;
        for (size_t i = 0; i < n; ++i)
            if (!settled[i] && (shortest == n || sizes[i] < sizes[shortest])) shortest = i;
        const size_t even = left / open;
        if (sizes[shortest] > even) {
            for (size_t i = 0; i < n; ++i)
                if (!settled[i]) shares[i] = even;
            return;
        }
        settled[shortest] = true;
        left -= sizes[shortest];
        --open;
    }
}

}  // namespace engine
