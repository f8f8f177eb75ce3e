#pragma once
// DEFINE INDEX with the index kinds and their parameters, and DEFINE ANALYZER with its
// tokenizers and filters. The defaults are those an index clause gets when the text leaves a
// parameter out, so that a stored definition is always complete.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/distance.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// Full-text scoring.
struct Scoring {
    struct Bm {  // BM25
        float k1;
        float b;
    };
    struct Vs {};

    using Variant = std::variant<Bm, Vs>;
    Variant v;
};

struct SearchParams {
    Ident az = "like";  // the analyzer
    bool hl = false;    // HIGHLIGHTS
    Scoring sc{Scoring::Bm{1.2f, 0.75f}};
    uint32_t doc_ids_order = 100;
    uint32_t doc_lengths_order = 100;
    uint32_t postings_order = 100;
    uint32_t terms_order = 100;
    uint32_t doc_ids_cache = 100;
    uint32_t doc_lengths_cache = 100;
    uint32_t postings_cache = 100;
    uint32_t terms_cache = 100;
};

struct MTreeParams {
    uint16_t dimension = 0;
    Distance distance{Distance::Euclidean{}};
    VectorType vector_type = VectorType::F64;
    uint16_t capacity = 40;
    uint32_t doc_ids_order = 100;
    uint32_t doc_ids_cache = 100;
    uint32_t mtree_cache = 100;
};

// The parser derives `m0` (twice `m`) and `ml` (1 / ln m) from the final `m`; these are the
// values for the default `m`.
struct HnswParams {
    uint16_t dimension = 0;
    Distance distance{Distance::Euclidean{}};
    VectorType vector_type = VectorType::F32;
    uint8_t m = 12;
    uint8_t m0 = 24;
    uint16_t ef_construction = 150;
    bool extend_candidates = false;
    bool keep_pruned_connections = false;
    Number ml{1.0 / std::log(12.0)};
};

struct Index {
    struct Idx {};
    struct Uniq {};
    struct Count {};

    using Variant = std::variant<Idx, Uniq, SearchParams, MTreeParams, HnswParams, Count>;
    Variant v;
};

struct DefineIndexStatement {
    Ident name;
    Ident what;  // the table
    Idioms cols;
    Index index;
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
    bool concurrently = false;  // build in the background
    bool defer = false;
};

enum class Tokenizer : uint8_t { Blank, Camel, Class, Punct };

enum class Language : uint8_t {
    Arabic,
    Danish,
    Dutch,
    English,
    Finnish,
    French,
    German,
    Greek,
    Hungarian,
    Italian,
    Norwegian,
    Portuguese,
    Romanian,
    Russian,
    Spanish,
    Swedish,
    Tamil,
    Turkish,
};

struct Filter {
    struct Ascii {};
    struct EdgeNgram {
        uint16_t min = 0;  // the smallest and the largest gram length, as written
        uint16_t max = 0;
    };
    struct Lowercase {};
    struct Ngram {
        uint16_t min = 0;
        uint16_t max = 0;
    };
    struct Snowball {
        Language language = Language::Arabic;
    };
    struct Uppercase {};
    struct Mapper {
        std::string path;  // the mapping file
    };

    using Variant = std::variant<Ascii, EdgeNgram, Lowercase, Ngram, Snowball, Uppercase, Mapper>;
    Variant v;
};

struct DefineAnalyzerStatement {
    Ident name;
    std::optional<Ident> function;  // a defined function, without the "fn::" prefix
    // Absent and empty differ: absent means the clause was not given.
    std::optional<std::vector<Tokenizer>> tokenizers;
    std::optional<std::vector<Filter>> filters;
    std::optional<Strand> comment;
    bool if_not_exists = false;
    bool overwrite = false;
};

}  // namespace engine::sql
