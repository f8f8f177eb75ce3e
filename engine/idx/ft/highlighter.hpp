#pragma once
// The matched occurrences of a document's query terms: ranges of characters per text of the
// field, merged by start; turned into the field's texts with a prefix and a suffix around each
// range, or listed as the ranges themselves.

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/idx/ft/postings.hpp"

namespace engine::idx::ft {

class OffsetCollector {
  public:
    explicit OffsetCollector(bool partial) : partial_(partial) {}
    void highlight(uint32_t term_len, const OffsetRecords& records);
    // None when empty; else an object of text index to [{e, s}, ...].
    sql::Value to_value() const;
    const std::map<uint32_t, uint32_t>* ranges(uint32_t index) const;

  private:
    bool partial_;
    std::unordered_map<uint32_t, std::map<uint32_t, uint32_t>> offsets_;
};

class Highlighter {
  public:
    // `fields` are the values the operand's field path reaches in the current document.
    Highlighter(const sql::Value& prefix, const sql::Value& suffix, bool partial,
                std::vector<sql::Value> fields);
    void highlight(uint32_t term_len, const OffsetRecords& records) {
        offsets_.highlight(term_len, records);
    }
    // None, one string, or an array of strings; a range past its text is a highlight error.
    Result<sql::Value> to_value() const;

  private:
    std::u32string prefix_;
    std::u32string suffix_;
    std::vector<sql::Value> fields_;
    OffsetCollector offsets_;
};

// The texts of values as indexing numbers them: strings, numbers and booleans, arrays and
// objects depth first.
void collect_texts(const sql::Value& v, std::vector<std::string>& out);

}  // namespace engine::idx::ft
