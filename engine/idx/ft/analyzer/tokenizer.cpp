/*
 * Cuts a text into tokens in one forward pass. A decoded character gets a class, the tokenizers
 * turn the class into verdicts, and the merged verdict decides whether the open token grows or is
 * closed. Tokens are recorded as byte and character ranges of the text, which moves into the
 * result beside them, so a term is read back from the two together. Printable ASCII under a lone
 * Blank tokenizer skips the classes and is taken in runs.
 */
#include "engine/idx/ft/analyzer/tokenizer.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/sql/ctx/watch.hpp"

namespace engine::idx::ft {
namespace {

// Initial is the state before a tokenizer has seen a character; `classify` does not return it.
enum class Class : uint8_t { Initial, Space, Lower, Upper, Digit, Punct, Other };
// Join extends the open token; Split closes it and starts the next at this character; Skip closes
// it and drops the character; Alone closes it and makes the character a token by itself.
enum class Verdict : uint8_t { Join, Split, Skip, Alone };

bool is_letter(Class c) {
    return c == Class::Lower || c == Class::Upper;
}

Class classify(UChar32 c) {
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') return Class::Lower;
        if (c >= 'A' && c <= 'Z') return Class::Upper;
        if (c >= '0' && c <= '9') return Class::Digit;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return Class::Space;
        if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
            (c >= 0x7B && c <= 0x7E))
            return Class::Punct;
        return Class::Other;
    }
    // Tested before the numbers, so the Roman numeral U+2160 is Upper, not Digit. Letters without
    // case, such as U+4E2D, count as Lower.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return u_hasBinaryProperty(c, UCHAR_UPPERCASE) ? Class::Upper : Class::Lower;
    int8_t t = u_charType(c);
    if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER)
        return Class::Digit;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return Class::Space;
    // Punct is only given to ASCII: a dash such as U+2014 ends up here, and `tokenize` drops it.
    return Class::Other;
}

Verdict consult(sql::Tokenizer t, Class c, Class& state) {
    switch (t) {
        case sql::Tokenizer::Blank:
            return c == Class::Space ? Verdict::Skip : Verdict::Join;
        case sql::Tokenizer::Punct:
            return c == Class::Punct ? Verdict::Alone : Verdict::Join;
        // Splits where an upper-case letter follows anything but another, and where a lower-case
        // one follows a non-letter: "parseHTMLText" gives "parse" and "HTMLText", "ab12cd" gives
        // "ab12" and "cd".
        case sql::Tokenizer::Camel: {
            Class s = state;
            state = c;
            switch (c) {
                case Class::Space:
                    return Verdict::Skip;
                case Class::Lower:
                    return is_letter(s) ? Verdict::Join : Verdict::Split;
                case Class::Upper:
                    return s == Class::Upper ? Verdict::Join : Verdict::Split;
                default:
                    return Verdict::Join;
            }
        }
        // Splits at each change of class, with both letter cases as one: "Ab12!!" gives "Ab", "12"
        // and "!!".
        case sql::Tokenizer::Class: {
            Class s = state;
            state = c;
            switch (c) {
                case Class::Space:
                    return Verdict::Skip;
                case Class::Lower:
                case Class::Upper:
                    return is_letter(s) ? Verdict::Join : Verdict::Split;
                default:
                    return s == c ? Verdict::Join : Verdict::Split;
            }
        }
    }
    return Verdict::Join;
}

}  // namespace

Error TextToken::out_of_range(std::string_view text) const {
    return Error::make(
        ErrorKind::AnalyzerError,
        fmt::format(
            "Unable to extract the token. The offset position ({},{}) is out of range ({}).",
            byte_start, byte_end, text.size()));
}

Result<sql::Value> Tokens::to_list(sql::Watch* watch) const {
    std::vector<sql::Value> out;
    out.reserve(list.size());
    for (const auto& t : list) {
        if (watch) QVR_CHECK(watch->step());
        out.emplace_back(sql::Strand(QVR_TRY(t.term(text))));
    }
    return sql::Value(sql::Array(std::move(out)));
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size()), at = 0;
    while (at < len) {
        UChar32 c;
        U8_NEXT(p, at, len, c);
        out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    return out;
}

std::string to_utf8(std::u32string_view cs) {
    std::string out;
    for (char32_t c : cs) {
        uint8_t buf[4];
        int32_t n = 0;
        UBool err = false;
        (void)err;
        // A surrogate or a value above 0x10FFFF cannot be encoded: `n` stays 0 and nothing is
        // appended.
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), err);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

Tokens tokenize(std::span<const sql::Tokenizer> tokenizers, std::string text) {
    sql::Watch unwatched;
    // The watched overload fails only through `watch.step()`, so `value()` relies on a default
    // Watch not stopping it.
    return std::move(tokenize(tokenizers, std::move(text), unwatched)).value();
}

Result<Tokens> tokenize(std::span<const sql::Tokenizer> tokenizers, std::string text,
                        sql::Watch& watch) {
    Tokens out;
    // A token and the separator after it take a few bytes at the least: room for the usual
    // count spares the list's regrowths (each of which moves every token), and a text of many
    // short words grows it once or twice.
    out.list.reserve(text.size() / 5 + 1);
    // Each tokenizer's state; an analyzer names a few of them, so they seldom need the heap.
    std::array<Class, 8> few_states;
    std::vector<Class> many_states;
    Class* states = few_states.data();
    if (tokenizers.size() > few_states.size()) {
        many_states.resize(tokenizers.size());
        states = many_states.data();
    }
    std::fill(states, states + tokenizers.size(), Class::Initial);
    uint32_t i = 0, b = 0, start_i = 0, start_b = 0;
    Verdict prev = Verdict::Join;
    // Ends are exclusive. The empty range is ignored, so a Split on the first character or several
    // separators in a row yield no empty tokens. The caller moves the start.
    auto push = [&](uint32_t end_i, uint32_t end_b) {
        if (start_i < end_i)
            out.list.push_back(
                TextToken{start_b, end_b, start_i, start_i, end_i, end_i - start_i, std::nullopt});
    };
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t at = 0;
    // Blank alone splits ASCII text at spaces and controls, and joins everything else: the
    // common case, decided from the byte without classifying it.
    const bool blank_only = tokenizers.size() == 1 && tokenizers[0] == sql::Tokenizer::Blank;
    while (at < len) {
        QVR_CHECK(watch.step());
        if (blank_only && s[at] < 0x80) {
            if (s[at] < 0x21 || s[at] == 0x7F) {
                push(i, b);
                ++at;
                ++i;
                ++b;
                start_i = i;
                start_b = b;
                prev = Verdict::Skip;
                continue;
            }
            // A run of printable ASCII bytes, each one character joining the token.
            int32_t end = at + 1;
            // The position of the first bad byte is found from the low end of the word, which is
            // the first byte in memory only on little-endian machines; others use the byte loop
            // alone.
            if constexpr (std::endian::native == std::endian::little) {
                // Eight bytes at a time: with the top bits cleared, adding 0x5F sets a byte's
                // top bit from 0x21 up and adding 0x01 from 0x7F up, without carries; a byte
                // whose own top bit is set is not ASCII.
                constexpr uint64_t kTop = 0x8080808080808080ull;
                while (end + 8 <= len) {
                    uint64_t x;
                    std::memcpy(&x, s + end, 8);
                    const uint64_t low = x & ~kTop;
                    const uint64_t outside =
                        (~(low + 0x5F5F5F5F5F5F5F5Full) | (low + 0x0101010101010101ull) | x) & kTop;
                    if (outside) {
                        // Byte k flags bit 8k+7, so dividing by 8 gives k: in "abc defg" the space
                        // sets bit 31, and 31 / 8 = 3 bytes are joined.
                        end += std::countr_zero(outside) / 8;
                        break;
                    }
                    end += 8;
                }
            }
            while (end < len && static_cast<uint8_t>(s[end] - 0x21) < 0x5E) ++end;
            const auto n = static_cast<uint32_t>(end - at);
            at = end;
            i += n;
            b += n;
            prev = Verdict::Join;
            // The token stays open, so a non-ASCII letter can still extend it: "café" is a run of
            // 3 and then a two-byte character, ending at character 4, byte 5.
            continue;
        }
        UChar32 c;
        int32_t before = at;
        U8_NEXT(s, at, len, c);
        uint32_t n = static_cast<uint32_t>(at - before);
        Class cls = c < 0 ? Class::Other : classify(c);
        Verdict v = Verdict::Join;
        if (cls == Class::Other) {
            v = Verdict::Skip;
        } else {
            bool split = false;
            for (size_t k = 0; k < tokenizers.size(); ++k) {
                Verdict r = consult(tokenizers[k], cls, states[k]);
                // The first Skip or Alone outranks any Split and ends the round. Later tokenizers
                // keep their old state, which does no harm: either verdict already puts a token
                // boundary before the next character.
                if (r == Verdict::Skip || r == Verdict::Alone) {
                    v = r;
                    break;
                }
                split = split || r == Verdict::Split;
            }
            if (v == Verdict::Join && split) v = Verdict::Split;
        }
        // A Join right after Alone must still cut. With Punct, "a.b" pushes "a" at the dot, "." at
        // the "b", and "b" after the loop.
        if (!(v == Verdict::Join && prev != Verdict::Alone)) {
            push(i, b);
            if (v == Verdict::Skip) {
                start_i = i + 1;
                start_b = b + n;
            } else {
                start_i = i;
                start_b = b;
            }
        }
        prev = v;
        ++i;
        b += n;
    }
    push(i, b);
    // Moved only now, because `s` points into `text` throughout the loop.
    out.text = std::move(text);
    return out;
}

}  // namespace engine::idx::ft
