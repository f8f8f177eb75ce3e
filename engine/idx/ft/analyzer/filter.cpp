#include "engine/idx/ft/analyzer/filter.hpp"

#include <libstemmer.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "engine/cnf/settings.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::idx::ft {
namespace {

// What one filter makes of one term.
struct NewTerm {
    std::string text;
    uint32_t start;
    // Its characters, when already counted.
    std::optional<uint32_t> chars{};
};
struct Unchanged {};
struct Discard {};
using Item = std::variant<Unchanged, NewTerm>;
using Outcome = std::variant<Discard, Unchanged, NewTerm, std::vector<Item>>;

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Whether the text is ASCII without capitals, which lowercasing leaves as it is. Eight bytes at
// a time: a byte at or above 0x80 shows in its top bit, and for ASCII bytes adding 0x3F sets
// the top bit from 'A' up and adding 0x25 from 'Z' + 1 up, without carrying into the next byte.
bool is_plain_lower(std::string_view s) {
    constexpr uint64_t kTop = 0x8080808080808080ull;
    size_t at = 0;
    for (; at + 8 <= s.size(); at += 8) {
        uint64_t x;
        std::memcpy(&x, s.data() + at, 8);
        if (x & kTop) return false;
        if ((x + 0x3F3F3F3F3F3F3F3Full) & ~(x + 0x2525252525252525ull) & kTop) return false;
    }
    for (; at < s.size(); ++at) {
        const auto c = static_cast<uint8_t>(s[at]);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

Outcome from_mapped(std::string result, std::string_view term) {
    if (result.empty()) return Discard{};
    if (result == term) return Unchanged{};
    return NewTerm{std::move(result), 0};
}

constexpr std::array<const char*, 18> kStemmers = {
    "arabic",   "danish",  "dutch",     "english", "finnish",   "french",
    "german",   "greek",   "hungarian", "italian", "norwegian", "portuguese",
    "romanian", "russian", "spanish",   "swedish", "tamil",     "turkish"};

// A stemmer keeps a buffer of its own, as long as the longest term it has stemmed: one is kept
// per thread and language for terms up to this size, and a longer term gets one of its own, let
// go with its buffer once stemmed, so that one huge term leaves no buffer behind on every pool
// thread for every language.
constexpr size_t kKeptStemmerTerm = size_t{4} << 10;

struct StemmerDelete {
    void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};
using Stemmer = std::unique_ptr<sb_stemmer, StemmerDelete>;

std::string stem(sql::Language lang, const std::string& lower) {
    thread_local std::array<Stemmer, kStemmers.size()> kept;
    auto i = static_cast<size_t>(lang);
    if (i >= kStemmers.size()) return lower;
    Stemmer once;
    Stemmer& s = lower.size() <= kKeptStemmerTerm ? kept[i] : once;
    if (!s) s.reset(sb_stemmer_new(kStemmers[i], "UTF_8"));
    if (!s) return lower;
    const sb_symbol* out = sb_stemmer_stem(
        s.get(), reinterpret_cast<const sb_symbol*>(lower.data()), static_cast<int>(lower.size()));
    if (!out) return lower;
    return std::string(reinterpret_cast<const char*>(out),
                       static_cast<size_t>(sb_stemmer_length(s.get())));
}

std::string to_ascii(std::string_view term) {
    thread_local std::unique_ptr<icu::Transliterator> tr = [] {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, st));
        if (U_FAILURE(st)) t.reset();
        return t;
    }();
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(term.data(), static_cast<int32_t>(term.size())));
    if (tr) tr->transliterate(u);
    std::string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += "[?]";
    }
    return out;
}

// The n-grams of a term of `l` code points from `starts` places, each a token and its text,
// refused before any is made once they come to more than one call may build: a long term has
// far more n-grams than characters.
Status check_grams(size_t l, size_t starts, uint16_t min, uint16_t max) {
    const uint64_t limit = cnf::FUNCTION_OUTPUT_LIMIT();
    uint64_t bytes = 0;
    for (size_t s = 0; s < starts && s + min <= l; ++s) {
        const uint64_t longest = std::min<size_t>(max, l - s);
        if (longest < min) break;
        const uint64_t count = longest - min + 1;
        bytes += count * sizeof(TextToken) + count * (min + longest) / 2;
        if (bytes > limit) return Error(ErrorKind::QueryBeyondMemoryThreshold);
    }
    return {};
}

// A long term is read under the watch a stretch at a time.
constexpr size_t kLongTerm = size_t{1} << 16;

// The characters of `term`, as code_points counts them, under `watch`.
Result<size_t> count_code_points(std::string_view term, sql::Watch& watch) {
    const auto* p = reinterpret_cast<const uint8_t*>(term.data());
    const auto len = static_cast<int32_t>(term.size());
    size_t count = 0;
    for (int32_t at = 0, next_look = 0; at < len; ++count) {
        if (at >= next_look) {
            QVR_CHECK(watch.step(1 + kLongTerm / sql::kTextBytesPerStep));
            next_look = at + static_cast<int32_t>(std::min<size_t>(kLongTerm, len - at));
        }
        UChar32 c;
        U8_NEXT(p, at, len, c);
        (void)c;
    }
    return count;
}

// The first `n` characters of `term` at most, as code_points decodes them, without reading on.
std::u32string first_code_points(std::string_view term, size_t n) {
    std::u32string out;
    const auto* p = reinterpret_cast<const uint8_t*>(term.data());
    const auto len = static_cast<int32_t>(term.size());
    for (int32_t at = 0; at < len && out.size() < n;) {
        UChar32 c;
        U8_NEXT(p, at, len, c);
        out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    return out;
}

Result<Outcome> ngram(std::string_view term, uint16_t min, uint16_t max, sql::Watch& watch) {
    // A long term is counted first: its n-grams are refused before any character is decoded.
    std::u32string cs;
    if (term.size() <= kLongTerm) cs = code_points(term);
    const size_t l = cs.empty() ? QVR_TRY(count_code_points(term, watch)) : cs.size();
    if (l < min) return Discard{};
    QVR_CHECK(check_grams(l, l, min, max));
    if (cs.empty()) cs = code_points(term);
    std::vector<Item> items;
    for (size_t s = 0; s + min <= l; ++s) {
        QVR_CHECK(watch.step(1 + max / 8));
        for (size_t p = s + min; p <= std::min<size_t>(s + max, l); ++p) {
            if (s == 0 && p == l)
                items.emplace_back(Unchanged{});
            else
                items.emplace_back(NewTerm{to_utf8(std::u32string_view(cs).substr(s, p - s)),
                                           static_cast<uint32_t>(s)});
        }
    }
    return items;
}

// Only the first `max` characters matter, and whether the term has more.
Result<Outcome> edge_ngram(std::string_view term, uint16_t min, uint16_t max) {
    std::u32string cs = first_code_points(term, size_t{max} + 1);
    size_t l = cs.size();
    if (l < min) return Discard{};
    QVR_CHECK(check_grams(l, 1, min, max));
    std::vector<Item> items;
    for (size_t p = min; p <= std::min<size_t>(max, l); ++p) {
        if (p == l)
            items.emplace_back(Unchanged{});
        else
            items.emplace_back(NewTerm{to_utf8(std::u32string_view(cs).substr(0, p)), 0});
    }
    return items;
}

Result<Outcome> run(const RuntimeFilter& f, std::string_view term, sql::Watch& watch) {
    return std::visit(
        [&](const auto& k) -> Result<Outcome> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, RuntimeFilter::Lowercase>) {
                // Most terms are lowercase already: nothing to map, nothing to allocate.
                if (is_plain_lower(term)) return Unchanged{};
                return from_mapped(to_lower(term), term);
            } else if constexpr (std::is_same_v<K, RuntimeFilter::Uppercase>) {
                return from_mapped(to_upper(term), term);
            } else if constexpr (std::is_same_v<K, RuntimeFilter::Ascii>) {
                bool plain = std::all_of(term.begin(), term.end(),
                                         [](char c) { return static_cast<uint8_t>(c) < 0x7F; });
                if (plain) return Unchanged{};
                return from_mapped(to_ascii(term), term);
            } else if constexpr (std::is_same_v<K, RuntimeFilter::Stemmer>) {
                return from_mapped(stem(k.language, to_lower(term)), term);
            } else if constexpr (std::is_same_v<K, RuntimeFilter::Ngram>) {
                return ngram(term, k.min, k.max, watch);
            } else if constexpr (std::is_same_v<K, RuntimeFilter::EdgeNgram>) {
                return edge_ngram(term, k.min, k.max);
            } else {
                if (const std::string* m = k.mapper->find(term)) return NewTerm{*m, 0};
                return Unchanged{};
            }
        },
        f.v);
}

// The characters of a term, counted without a copy.
uint32_t code_point_count(std::string_view term) {
    const auto* p = reinterpret_cast<const uint8_t*>(term.data());
    const auto len = static_cast<int32_t>(term.size());
    uint32_t count = 0;
    for (int32_t at = 0; at < len; ++count) {
        UChar32 c;
        U8_NEXT(p, at, len, c);
        (void)c;
    }
    return count;
}

TextToken replaced(const TextToken& src, NewTerm t) {
    TextToken out = src;
    out.term_start = src.term_start + t.start;
    out.term_len = t.chars ? *t.chars : code_point_count(t.text);
    out.owned = std::move(t.text);
    return out;
}

// A long term is mapped, transliterated, stemmed or looked up by routines that cannot be
// stopped part-way: away from the statement (sql::run_unwatched), by a job that holds the text
// the term lies in, handed back once it is done, and counts what it makes.
Result<Outcome> run_long(const RuntimeFilter& f, std::string& holder, size_t from, size_t len,
                         const sql::Context& ctx) {
    using Done = std::pair<Outcome, std::shared_ptr<std::string>>;
    auto held = std::make_shared<std::string>(std::move(holder));
    Result<Result<Done>> r =
        sql::run_unwatched(ctx, [f, held = std::move(held), from, len]() mutable -> Result<Done> {
            std::shared_ptr<std::string> text = std::move(held);
            sql::Watch unwatched;
            Outcome o = QVR_TRY(run(f, std::string_view(*text).substr(from, len), unwatched));
            if (auto* nt = std::get_if<NewTerm>(&o)) nt->chars = code_point_count(nt->text);
            return Done{std::move(o), std::move(text)};
        });
    Result<Done> ran = QVR_TRY(std::move(r));
    Done done = QVR_TRY(std::move(ran));
    holder = std::move(*done.second);
    return std::move(done.first);
}

// One filter's outcome for the term of `t`; a long term with a statement watching is filtered
// as the filter allows it to stop.
Result<Outcome> filtered(const RuntimeFilter& f, Tokens& tokens, TextToken& t, sql::Watch* watch) {
    const std::string_view term = QVR_TRY(t.term(tokens.text));
    sql::Watch unwatched;
    if (term.size() <= kLongTerm || watch == nullptr || watch->context() == nullptr)
        return run(f, term, watch ? *watch : unwatched);
    QVR_CHECK(watch->step(1 + term.size() / sql::kTextBytesPerStep));
    const bool gram = std::holds_alternative<RuntimeFilter::Ngram>(f.v) ||
                      std::holds_alternative<RuntimeFilter::EdgeNgram>(f.v);
    if (gram) return run(f, term, *watch);
    if (t.owned) return run_long(f, *t.owned, 0, term.size(), *watch->context());
    return run_long(f, tokens.text, t.byte_start, term.size(), *watch->context());
}

}  // namespace

std::string to_lower(std::string_view s) {
    // ASCII maps letter by letter, as the root locale maps it.
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    exe::room_ahead(out, exe::utf8_bytes_at_most(static_cast<size_t>(u.length())));
    u.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    exe::room_ahead(out, exe::utf8_bytes_at_most(static_cast<size_t>(u.length())));
    u.toUTF8String(out);
    return out;
}

Result<Tokens> apply_filters(Tokens tokens, const std::vector<RuntimeFilter>* filters,
                             FilteringStage stage, sql::Watch* watch) {
    if (!filters) return tokens;
    for (const RuntimeFilter& f : *filters) {
        bool gram = std::holds_alternative<RuntimeFilter::Ngram>(f.v) ||
                    std::holds_alternative<RuntimeFilter::EdgeNgram>(f.v);
        if (gram && stage == FilteringStage::Querying) continue;
        // Most filters leave most tokens as they are: the list is only copied from the first
        // token that changes or goes.
        const bool lowercase = std::holds_alternative<RuntimeFilter::Lowercase>(f.v);
        // Lowercasing leaves tokens that are ranges of a text without capitals or other
        // letters as they are: one pass over the text instead of one per token.
        if (lowercase && is_plain_lower(tokens.text) &&
            std::none_of(tokens.list.begin(), tokens.list.end(),
                         [](const TextToken& t) { return t.owned || t.is_empty(); }))
            continue;
        std::vector<TextToken> out;
        bool copying = false;
        for (size_t i = 0; i < tokens.list.size(); ++i) {
            if (watch) QVR_CHECK(watch->step());
            TextToken& t = tokens.list[i];
            Outcome o = Unchanged{};
            if (!t.is_empty()) {
                const std::string_view term = QVR_TRY(t.term(tokens.text));
                // The common case decided without making an outcome.
                if (!copying && lowercase && is_plain_lower(term)) continue;
                o = QVR_TRY(filtered(f, tokens, t, watch));
            }
            const bool unchanged = !t.is_empty() && std::holds_alternative<Unchanged>(o);
            if (!copying) {
                if (unchanged) continue;
                copying = true;
                out.reserve(tokens.list.size());
                std::move(tokens.list.begin(), tokens.list.begin() + static_cast<ptrdiff_t>(i),
                          std::back_inserter(out));
            }
            if (t.is_empty()) continue;
            if (unchanged) {
                out.push_back(std::move(t));
            } else if (auto* nt = std::get_if<NewTerm>(&o)) {
                out.push_back(replaced(t, std::move(*nt)));
            } else if (auto* items = std::get_if<std::vector<Item>>(&o)) {
                bool kept = false;
                for (Item& it : *items) {
                    if (auto* n = std::get_if<NewTerm>(&it))
                        out.push_back(replaced(t, std::move(*n)));
                    else if (!kept) {
                        kept = true;
                        out.push_back(t);
                    }
                }
            }
        }
        if (copying) tokens.list = std::move(out);
    }
    return tokens;
}

}  // namespace engine::idx::ft
