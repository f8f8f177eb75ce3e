#pragma once
// The runtime analyzer of a DEFINE ANALYZER definition: its optional function, tokenizers and
// filters over one text; the walk that finds the texts in a value; and the matching of the
// analysed terms against an index's term dictionary.
//
// Calling the function needs the executor, which lies above this layer: the caller hands in
// how to call it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/idx/ft/analyzer/filter.hpp"

namespace engine::idx::ft {

// Calls the custom function `fn::<name>` with one string argument.
using AnalyzerFunction = std::function<Result<sql::Value>(const std::string& name, sql::Value arg)>;
// Looks a term up in an index's dictionary without adding it.
using TermLookup = std::function<Result<std::optional<uint64_t>>(std::string_view term)>;

struct TermsSet {
    std::unordered_set<uint64_t> ids;
    bool has_unknown_terms = false;

    // Whether every term of `a` is in `b`; a set with unknown terms is a subset of nothing.
    static bool is_subset(const TermsSet& a, const TermsSet& b);
};

struct QueryTerm {
    uint64_t term_id;
    uint32_t term_len;
};

struct QueryTerms {
    std::vector<std::optional<QueryTerm>> list;  // one per query token
    TermsSet set;
    Tokens tokens;
};

// Loads the mapper files of `def`'s filters that are not loaded yet.
Status load_mappers(Mappers& mappers, const sql::DefineAnalyzerStatement& def);
// Drops the mapper files that none of `remaining` names: a file stays loaded while an
// analyzer still uses it.
void retain_mappers(Mappers& mappers, const std::vector<sql::DefineAnalyzerStatement>& remaining);

class Analyzer {
  public:
    // A mapper filter whose file is not loaded is an internal error.
    static Result<Analyzer> make(const Mappers& mappers,
                                 std::shared_ptr<const sql::DefineAnalyzerStatement> def);

    const sql::DefineAnalyzerStatement& definition() const { return *def_; }

    // The filters count each token on `watch`, when given.
    Result<Tokens> generate_tokens(std::string text, FilteringStage stage,
                                   const AnalyzerFunction* fn, sql::Watch* watch = nullptr) const;
    Status analyze_value(const sql::Value& v, FilteringStage stage, std::vector<Tokens>& out,
                         const AnalyzerFunction* fn) const;
    Result<std::vector<Tokens>> analyze_content(const std::vector<sql::Value>& values,
                                                FilteringStage stage,
                                                const AnalyzerFunction* fn) const;
    Result<QueryTerms> extract_querying_terms(const TermLookup& lookup, std::string text,
                                              const AnalyzerFunction* fn) const;
    Result<TermsSet> extract_indexing_terms(const TermLookup& lookup, const sql::Value& v,
                                            const AnalyzerFunction* fn) const;

  private:
    std::shared_ptr<const sql::DefineAnalyzerStatement> def_;
    std::shared_ptr<const std::vector<RuntimeFilter>> filters_;
};

}  // namespace engine::idx::ft
