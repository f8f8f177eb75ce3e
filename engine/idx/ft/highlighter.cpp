/*
 * Flattens field values into numbered texts, gathers match ranges under those numbers, and splices
 * a prefix and suffix around each range. The two halves meet only through the text number, so the
 * flattening order has to match the one the stored offsets were made with. Matches have to be
 * added before the result is asked for, as it uses the ranges gathered by then.
 */
#include "engine/idx/ft/highlighter.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "engine/exe/stack.hpp"
#include "engine/idx/ft/analyzer/tokenizer.hpp"

namespace engine::idx::ft {

// A value of another kind adds no text and takes no number; accepting a new kind here would shift
// the numbers of the texts after it.
void collect_texts(const sql::Value& v, std::vector<std::string>& out) {
    if (auto* s = v.get_if<sql::Strand>())
        out.push_back(*s);
    else if (auto* n = v.get_if<sql::Number>())
        out.push_back(n->to_string());
    else if (auto* b = v.get_if<bool>())
        out.push_back(*b ? "true" : "false");
    else if (auto* a = v.get_if<sql::Array>()) {
        for (const auto& item : a->items) exe::grow([&] { collect_texts(item, out); });
    } else if (auto* o = v.get_if<sql::Object>()) {
        for (const auto& [k, item] : *o) exe::grow([&] { collect_texts(item, out); });
    }
}

void OffsetCollector::highlight(uint32_t term_len, const OffsetRecords& records) {
    for (const Offset& o : records.offsets) {
        uint32_t s = o.start, e = o.end;
        if (partial_) {
            // With term_start 4, end 10 and term_len 3 the range is 4 to 7; a term_len of 9 stops
            // at 10. The sum is taken in 64 bits so it cannot wrap before it is capped.
            s = std::min(o.term_start, o.end);
            e = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s} + term_len, o.end));
        }
        auto& ranges = offsets_[o.index];
        auto [it, added] = ranges.try_emplace(s, e);
        // Of ranges with the same start the longest stays: 2 to 5 and then 2 to 8 leaves 2 to 8.
        if (!added && e > it->second) it->second = e;
    }
}

const std::map<uint32_t, uint32_t>* OffsetCollector::ranges(uint32_t index) const {
    auto it = offsets_.find(index);
    return it == offsets_.end() ? nullptr : &it->second;
}

sql::Value OffsetCollector::to_value() const {
    if (offsets_.empty()) return sql::Value();
    sql::Object out;
    for (const auto& [index, ranges] : offsets_) {
        std::vector<sql::Value> list;
        for (auto [s, e] : ranges) {
            sql::Object r;
            r.insert("e", sql::Value(sql::Number(static_cast<int64_t>(e))));
            r.insert("s", sql::Value(sql::Number(static_cast<int64_t>(s))));
            list.emplace_back(std::move(r));
        }
        out.insert(std::to_string(index), sql::Value(sql::Array(std::move(list))));
    }
    return sql::Value(std::move(out));
}

Highlighter::Highlighter(const sql::Value& prefix, const sql::Value& suffix, bool partial,
                         std::vector<sql::Value> fields)
    : prefix_(code_points(prefix.as_string())),
      suffix_(code_points(suffix.as_string())),
      fields_(std::move(fields)),
      offsets_(partial) {}

Result<sql::Value> Highlighter::to_value() const {
    if (fields_.empty()) return sql::Value();
    std::vector<std::string> texts;
    for (const auto& f : fields_) collect_texts(f, texts);
    std::vector<sql::Value> out;
    for (uint32_t i = 0; i < texts.size(); ++i) {
        const auto* ranges = offsets_.ranges(i);
        if (!ranges) {
            out.emplace_back(sql::Strand(std::move(texts[i])));
            continue;
        }
        std::u32string t = code_points(texts[i]);
        size_t shift = 0;
        auto insert = [&](uint32_t p, const std::u32string& what) -> Status {
            // Positions refer to the unmarked text, so each is moved by what was inserted before
            // it. Marking 1 to 3 of "abcd" with "[" and "]" inserts at 1, then at 3 + 1, giving
            // "a[bc]d".
            size_t at = p + shift;
            // A position equal to the length passes, since a match may end with the text.
            if (at > t.size())
                return Error::make(ErrorKind::HighlightError,
                                   fmt::format("position overflow: {} - len: {}", p, t.size()));
            t.insert(at, what);
            shift += what.size();
            return {};
        };
        for (auto [s, e] : *ranges) {
            QVR_CHECK(insert(s, prefix_));
            QVR_CHECK(insert(e, suffix_));
        }
        out.emplace_back(sql::Strand(to_utf8(t)));
    }
    if (out.empty()) return sql::Value();
    // One text comes back as a plain string, even when it came from an array.
    if (out.size() == 1) return std::move(out.front());
    return sql::Value(sql::Array(std::move(out)));
}

}  // namespace engine::idx::ft
