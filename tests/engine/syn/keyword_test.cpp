/*
 * The keyword table is checked in both directions, from a word to its token kind and from a
 * keyword to its canonical text. A kind carries a tag, which tells keywords, algorithms,
 * languages, distances and vector types apart, and a payload that picks the member. Hand-written
 * rows pin chosen spellings and near misses, while two loops walk the complete table. The sizes
 * are fixed numbers, so adding or removing an entry means changing the counts here too.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "engine/syn/lexer/keyword_table.hpp"
#include "syn_test_util.hpp"

namespace {

using namespace engine::syn;

TEST(KeywordLookup, MatchesWholeWordsWithoutCase) {
    struct Case {
        std::string_view word;
        std::optional<TokenKind> kind;
    };
    // Several words may share a kind, as `asc` and `ASCENDING` do. Underscores count:
    // `doc_ids_cache` is found but `docidscache` is not. Prefixes and longer words such as `selec`
    // and `selects` give nothing, and so does the empty word.
    const Case cases[] = {
        {"select", Keyword::Select},
        {"Select", Keyword::Select},
        {"SELECT", Keyword::Select},
        {"sElEcT", Keyword::Select},
        {"selects", std::nullopt},
        {"selec", std::nullopt},
        {"asc", Keyword::Ascending},
        {"ASCENDING", Keyword::Ascending},
        {"en", Language::English},
        {"no", Keyword::No},
        {"nor", Language::Norwegian},
        {"es", Language::Spanish},
        {"es256", Algorithm::Es256},
        {"EdDsa", Algorithm::EdDSA},
        {"m0", Keyword::M0},
        {"m", Keyword::M},
        {"i16", VectorType::I16},
        {"F64", VectorType::F64},
        {"true", Keyword::True},
        {"TRUE", Keyword::True},
        {"False", Keyword::False},
        {"or", Keyword::OrKw},
        {"and", Keyword::And},
        {"andkw", Keyword::AndKw},
        {"fn", Keyword::Fn},
        {"FN", Keyword::Fn},
        {"ml", Keyword::ML},
        {"kv", Keyword::Root},
        {"ns", Keyword::Namespace},
        {"db", Keyword::Database},
        {"tb", Keyword::Table},
        {"sc", Keyword::Scope},
        {"columns", Keyword::Fields},
        {"flex", Keyword::Flexible},
        {"flexi", Keyword::Flexible},
        {"schemaful", Keyword::Schemafull},
        {"dist", Keyword::Distance},
        {"desc", Keyword::Descending},
        {"doc_ids_cache", Keyword::DocIdsCache},
        {"docidscache", std::nullopt},
        {"mtree_cache", Keyword::MTreeCache},
        {"mtree", Keyword::MTree},
        {"changefeed", Keyword::ChangeFeed},
        {"change_feed", std::nullopt},
        {"euclidean", DistanceKind::Euclidean},
        {"minkowski", DistanceKind::Minkowski},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"", std::nullopt},
        {"selecté", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"keep_pruned_connections_", std::nullopt},
        {"KEEP_PRUNED_CONNECTIONS", Keyword::KeepPrunedConnections},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup_keyword(c.word), c.kind) << c.word;
}

TEST(KeywordTable, EveryEntryIsFoundInAnyCase) {
    const auto entries = keyword_entries();
    // The sum of the five counts below: 259 + 13 + 53 + 8 + 5 = 338.
    ASSERT_EQ(entries.size(), 338u);
    size_t per_tag[5] = {};
    for (const KeywordEntry& e : entries) {
        std::string upper(e.text), lower(e.text);
        // The cast to unsigned char comes first because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lookup_keyword(e.text), e.kind) << e.text;
        EXPECT_EQ(lookup_keyword(upper), e.kind) << upper;
        EXPECT_EQ(lookup_keyword(lower), e.kind) << lower;
        // The distance from TokenTag::Keyword is the index, so the five tags must follow one
        // another in TokenTag in the order of the checks below. A further tag in the table needs a
        // larger array.
        ++per_tag[static_cast<size_t>(e.kind.tag) - static_cast<size_t>(TokenTag::Keyword)];
    }
    // More than the 248 keywords, since aliases such as `ns` and `desc` have entries of their own.
    EXPECT_EQ(per_tag[0], 259u);  // keywords
    EXPECT_EQ(per_tag[1], 13u);   // algorithms
    EXPECT_EQ(per_tag[2], 53u);   // languages
    EXPECT_EQ(per_tag[3], 8u);    // distances
    EXPECT_EQ(per_tag[4], 5u);    // vector types
}

// Works backwards from the table: it collects the keywords that some word leads to, then compares
// that set with the full range of the enum.
TEST(KeywordTable, EveryKeywordButFnHasAText) {
    std::set<uint8_t> reached;
    for (const KeywordEntry& e : keyword_entries())
        if (e.kind.tag == TokenTag::Keyword) reached.insert(e.kind.payload);
    // Walking the numbers instead of the entries is what finds a keyword that has no word at all.
    for (size_t i = 0; i < kKeywordCount; ++i) {
        const auto k = static_cast<Keyword>(i);
        // FN is the one exception: `fn` in either case looks up Fn, so no text leads to FN.
        EXPECT_EQ(reached.count(static_cast<uint8_t>(i)) == 1, k != Keyword::FN) << as_str(k);
    }
}

TEST(KeywordText, CanonicalTextsForMessages) {
    struct Case {
        Keyword k;
        std::string_view text;
    };
    // The text does not follow one pattern. `true`, `false`, `fn` and `ml` are lower case,
    // MTREE_CACHE has an underscore where CHANGEFEED and TEMPFILES have none, and OrKw gives `OR`
    // while AndKw gives `ANDKW`.
    const Case cases[] = {
        {Keyword::Select, "SELECT"},
        {Keyword::Ascending, "ASCENDING"},
        {Keyword::True, "true"},
        {Keyword::False, "false"},
        {Keyword::Fn, "fn"},
        {Keyword::FN, "fn"},
        {Keyword::ML, "ml"},
        {Keyword::AndKw, "ANDKW"},
        {Keyword::OrKw, "OR"},
        {Keyword::And, "AND"},
        {Keyword::DocIdsCache, "DOC_IDS_CACHE"},
        {Keyword::DocLengthsOrder, "DOC_LENGTHS_ORDER"},
        {Keyword::ExtendCandidates, "EXTEND_CANDIDATES"},
        {Keyword::KeepPrunedConnections, "KEEP_PRUNED_CONNECTIONS"},
        {Keyword::MTreeCache, "MTREE_CACHE"},
        {Keyword::TermsOrder, "TERMS_ORDER"},
        {Keyword::MTree, "MTREE"},
        {Keyword::ChangeFeed, "CHANGEFEED"},
        {Keyword::TempFiles, "TEMPFILES"},
        {Keyword::NoIndex, "NOINDEX"},
        {Keyword::AllInside, "ALLINSIDE"},
        {Keyword::Access, "ACCESS"},
        {Keyword::Trace, "TRACE"},
    };
    for (const auto& c : cases) EXPECT_EQ(as_str(c.k), c.text);
    EXPECT_EQ(kKeywordCount, 248u);
    // Trace is the last keyword, so its number is the count less one. A keyword added after it
    // changes both checks.
    EXPECT_EQ(static_cast<size_t>(Keyword::Trace), 247u);
}

}  // namespace
