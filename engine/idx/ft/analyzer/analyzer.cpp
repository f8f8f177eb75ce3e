/*
 * Turns text or whole values into filtered tokens, and matches those tokens to term ids through a
 * lookup the caller supplies. Mapper files have to be loaded before an analyzer is built, because
 * building one only looks them up. Text then passes through the definition's function, the
 * tokenizers and the filters, in that order. Values are walked down to their scalars, and each
 * scalar takes that same path. The query and indexing sides both end in a TermsSet, so a subset
 * test can tell whether a value holds all the terms of a query.
 */
#include "engine/idx/ft/analyzer/analyzer.hpp"

#include <fmt/format.h>

#include "engine/exe/stack.hpp"

namespace engine::idx::ft {

// Unknown terms in `b` don't matter: they can't hide an id that `a` needs. An empty `a` without
// unknown terms is a subset of any set.
bool TermsSet::is_subset(const TermsSet& a, const TermsSet& b) {
    if (a.has_unknown_terms) return false;
    if (a.ids.size() > b.ids.size()) return false;
    for (uint64_t id : a.ids)
        if (!b.ids.contains(id)) return false;
    return true;
}

// Stops at the first file that fails to load; files loaded before it stay in `mappers`.
Status load_mappers(Mappers& mappers, const sql::DefineAnalyzerStatement& def) {
    if (def.filters)
        for (const sql::Filter& f : *def.filters)
            if (const auto* m = std::get_if<sql::Filter::Mapper>(&f.v))
                if (!mappers.get(m->path)) QVR_CHECK(mappers.load(m->path));
    return {};
}

void retain_mappers(Mappers& mappers, const std::vector<sql::DefineAnalyzerStatement>& remaining) {
    // These views point into the paths held by `remaining`, so the set must not outlive that
    // vector.
    std::unordered_set<std::string_view> named;
    for (const sql::DefineAnalyzerStatement& def : remaining)
        if (def.filters)
            for (const sql::Filter& f : *def.filters)
                if (const auto* m = std::get_if<sql::Filter::Mapper>(&f.v)) named.insert(m->path);
    mappers.retain([&](std::string_view path) { return named.contains(path); });
}

// Without a filter list `filters_` stays null, which apply_filters takes as nothing to do.
Result<Analyzer> Analyzer::make(const Mappers& mappers,
                                std::shared_ptr<const sql::DefineAnalyzerStatement> def) {
    Analyzer a;
    if (def->filters) {
        auto list = std::make_shared<std::vector<RuntimeFilter>>();
        for (const sql::Filter& f : *def->filters) {
            RuntimeFilter rf = QVR_TRY(std::visit(
                [&](const auto& k) -> Result<RuntimeFilter> {
                    using K = std::decay_t<decltype(k)>;
                    if constexpr (std::is_same_v<K, sql::Filter::Ascii>)
                        return RuntimeFilter{RuntimeFilter::Ascii{}};
                    else if constexpr (std::is_same_v<K, sql::Filter::EdgeNgram>)
                        return RuntimeFilter{RuntimeFilter::EdgeNgram{k.min, k.max}};
                    else if constexpr (std::is_same_v<K, sql::Filter::Lowercase>)
                        return RuntimeFilter{RuntimeFilter::Lowercase{}};
                    else if constexpr (std::is_same_v<K, sql::Filter::Ngram>)
                        return RuntimeFilter{RuntimeFilter::Ngram{k.min, k.max}};
                    else if constexpr (std::is_same_v<K, sql::Filter::Snowball>)
                        return RuntimeFilter{RuntimeFilter::Stemmer{k.language}};
                    else if constexpr (std::is_same_v<K, sql::Filter::Uppercase>)
                        return RuntimeFilter{RuntimeFilter::Uppercase{}};
                    else {
                        // The shared pointer keeps the mapper alive for this analyzer even after
                        // retain_mappers drops its file.
                        auto m = mappers.get(k.path);
                        if (!m)
                            return Error::make(ErrorKind::Internal,
                                               fmt::format("Mapper not found for {}", k.path));
                        return RuntimeFilter{RuntimeFilter::Mapper{std::move(m)}};
                    }
                },
                f.v));
            list->push_back(std::move(rf));
        }
        a.filters_ = std::move(list);
    }
    a.def_ = std::move(def);
    return a;
}

Result<Tokens> Analyzer::generate_tokens(std::string text, FilteringStage stage,
                                         const AnalyzerFunction* fn, sql::Watch* watch) const {
    // The function sees the whole text before tokenizing, even an empty one. Token offsets
    // therefore refer to the string it returned, not to the caller's text.
    if (def_->function) {
        if (!fn)
            return Error::make(ErrorKind::Internal, "analyzer function called without an executor");
        sql::Value r = QVR_TRY((*fn)(*def_->function, sql::Value(sql::Strand(std::move(text)))));
        auto* s = r.get_if<sql::Strand>();
        if (!s)
            return Error::make(ErrorKind::InvalidFunction, *def_->function,
                               "The function should return a string.");
        text = std::move(*s);
    }
    // Tested after the function, which may itself return an empty string.
    if (text.empty()) return Tokens{std::move(text), {}};
    static const std::vector<sql::Tokenizer> kNone;
    const auto& toks = def_->tokenizers ? *def_->tokenizers : kNone;
    if (!watch) return apply_filters(tokenize(toks, std::move(text)), filters_.get(), stage);
    Tokens tokens = QVR_TRY(tokenize(toks, std::move(text), *watch));
    return apply_filters(std::move(tokens), filters_.get(), stage, watch);
}

// Appends one Tokens per scalar, depth first: ["a", [true, "b"]] adds three, for "a", "true" and
// "b". An empty string still adds one, with no tokens, while values of other kinds add nothing and
// are no error. On failure `out` keeps what was already appended.
Status Analyzer::analyze_value(const sql::Value& v, FilteringStage stage, std::vector<Tokens>& out,
                               const AnalyzerFunction* fn) const {
    if (auto* s = v.get_if<sql::Strand>()) {
        out.push_back(QVR_TRY(generate_tokens(*s, stage, fn)));
    } else if (auto* n = v.get_if<sql::Number>()) {
        out.push_back(QVR_TRY(generate_tokens(n->to_string(), stage, fn)));
    } else if (auto* b = v.get_if<bool>()) {
        out.push_back(QVR_TRY(generate_tokens(*b ? "true" : "false", stage, fn)));
    } else if (auto* a = v.get_if<sql::Array>()) {
        // Recursion is as deep as the value is nested, so each descent goes through exe::grow. For
        // objects, the keys are not analysed.
        for (const auto& item : a->items)
            QVR_CHECK(exe::grow([&] { return analyze_value(item, stage, out, fn); }));
    } else if (auto* o = v.get_if<sql::Object>()) {
        for (const auto& [k, item] : *o)
            QVR_CHECK(exe::grow([&] { return analyze_value(item, stage, out, fn); }));
    }
    return {};
}

// Results don't line up with `values` by index, since an array may add several and a null none;
// the reserve is only a first guess.
Result<std::vector<Tokens>> Analyzer::analyze_content(const std::vector<sql::Value>& values,
                                                      FilteringStage stage,
                                                      const AnalyzerFunction* fn) const {
    std::vector<Tokens> out;
    out.reserve(values.size());
    for (const auto& v : values) QVR_CHECK(analyze_value(v, stage, out, fn));
    return out;
}

// `list` keeps a slot for each token, so positions survive unknown and repeated terms. If "red"
// has id 7 and "zzz" is unknown, "red", "zzz", "red" give the list 7, nullopt, 7, the id set {7}
// and has_unknown_terms true.
Result<QueryTerms> Analyzer::extract_querying_terms(const TermLookup& lookup, std::string text,
                                                    const AnalyzerFunction* fn) const {
    QueryTerms q;
    q.tokens = QVR_TRY(generate_tokens(std::move(text), FilteringStage::Querying, fn));
    for (const TextToken& t : q.tokens.list) {
        std::string_view term = QVR_TRY(t.term(q.tokens.text));
        std::optional<uint64_t> id = QVR_TRY(lookup(term));
        if (id) {
            q.list.push_back(QueryTerm{*id, t.term_len});
            q.set.ids.insert(*id);
        } else {
            q.list.push_back(std::nullopt);
            q.set.has_unknown_terms = true;
        }
    }
    return q;
}

// N-grams are made at this stage but skipped for queries, and that is how prefixes match. With an
// edge n-gram filter of 2 to 3, "apple" yields "ap" and "app" here, while a query for "app" stays
// whole and finds its id in this set.
Result<TermsSet> Analyzer::extract_indexing_terms(const TermLookup& lookup, const sql::Value& v,
                                                  const AnalyzerFunction* fn) const {
    std::vector<Tokens> all;
    QVR_CHECK(analyze_value(v, FilteringStage::Indexing, all, fn));
    TermsSet set;
    for (const Tokens& toks : all) {
        for (const TextToken& t : toks.list) {
            std::string_view term = QVR_TRY(t.term(toks.text));
            std::optional<uint64_t> id = QVR_TRY(lookup(term));
            if (id)
                set.ids.insert(*id);
            else
                set.has_unknown_terms = true;
        }
    }
    return set;
}

}  // namespace engine::idx::ft
