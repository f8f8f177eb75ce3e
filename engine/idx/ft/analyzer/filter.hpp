#pragma once
// The analyzer's filters, run in list order over the tokens: case mapping, ASCII
// transliteration, Snowball stemming, n-grams (at indexing only) and mapper files.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "engine/idx/ft/analyzer/mapper.hpp"
#include "engine/idx/ft/analyzer/tokenizer.hpp"

namespace engine::idx::ft {

enum class FilteringStage : uint8_t { Indexing, Querying };

struct RuntimeFilter {
    struct Stemmer {
        sql::Language language;
    };
    struct Ascii {};
    struct Ngram {
        uint16_t min, max;
    };
    struct EdgeNgram {
        uint16_t min, max;
    };
    struct Lowercase {};
    struct Uppercase {};
    struct Mapper {
        std::shared_ptr<const ft::Mapper> mapper;
    };
    std::variant<Stemmer, Ascii, Ngram, EdgeNgram, Lowercase, Uppercase, Mapper> v;
};

// Each token a filter looks at is a step on `watch`, when given: its error once the statement
// must stop.
Result<Tokens> apply_filters(Tokens tokens, const std::vector<RuntimeFilter>* filters,
                             FilteringStage stage, sql::Watch* watch = nullptr);

// Unicode full case mappings of a whole text.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

}  // namespace engine::idx::ft
