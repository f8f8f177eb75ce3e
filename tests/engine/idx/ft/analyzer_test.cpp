// Analyzers token by token: tokenizers with byte and character positions, each filter, the
// pipeline with its function, and mapper files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "engine/idx/ft/analyzer/analyzer.hpp"

namespace {

using namespace engine;
using namespace engine::idx::ft;
using sql::Tokenizer;

// Reads each token through t.text, which a token without a string of its own needs, and copies the
// result. The returned strings therefore outlive a temporary Tokens, which is what most callers
// pass.
std::vector<std::string> terms(const Tokens& t) {
    std::vector<std::string> out;
    for (const auto& tok : t.list) out.emplace_back(tok.term(t.text).value());
    return out;
}

// With no tokenizer, "Hello world" stays whole, blank included, yet the emoji and the check mark
// give no token and part their neighbours. Class keeps "--" as one run where Punct makes a token
// of each mark, and Punct alone leaves a blank inside its token. Camel breaks "fooBar" before the
// capital and "foo2bar" after the digit, but leaves the capitals of "HTTPServer" joined to what
// follows.
TEST(Tokenizer, Splits) {
    using V = std::vector<std::string>;
    // Some texts below are written as two adjacent literals because a hex escape takes in every
    // hex digit after it: a "b" or "12" written straight after the escape would be read as part of
    // it.
    struct Case {
        std::vector<Tokenizer> toks;
        std::string text;
        V expect;
    } cases[] = {
        {{}, "", {}},
        {{}, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {}},
        {{}, "Hello world", {"Hello world"}},
        {{},
         "a\xE2\x9C\x93"
         "b",
         {"a", "b"}},
        {{Tokenizer::Blank}, "  two  words ", {"two", "words"}},
        {{Tokenizer::Punct}, "hello world", {"hello world"}},
        {{Tokenizer::Class}, "v2.0", {"v", "2", ".", "0"}},
        {{Tokenizer::Class}, "a--b", {"a", "--", "b"}},
        {{Tokenizer::Class},
         "\xE2\x85\xAB"
         "12",
         {"\xE2\x85\xAB", "12"}},
        {{Tokenizer::Camel}, "iPhone", {"i", "Phone"}},
        {{Tokenizer::Camel}, "ABCdef", {"ABCdef"}},
        {{Tokenizer::Camel}, "HTTPServer", {"HTTPServer"}},
        {{Tokenizer::Camel}, "fooBar", {"foo", "Bar"}},
        {{Tokenizer::Camel}, "foo2bar", {"foo2", "bar"}},
        {{Tokenizer::Punct}, "x,", {"x", ","}},
        {{Tokenizer::Punct}, ",x", {",", "x"}},
        {{Tokenizer::Punct}, "--", {"-", "-"}},
        {{Tokenizer::Punct}, "a--b", {"a", "-", "-", "b"}},
        {{Tokenizer::Blank, Tokenizer::Punct}, "end. Start", {"end", ".", "Start"}},
    };
    // Whole lists are compared, so a missing, extra or misplaced token fails as well as a wrong
    // one. The text names the failing case.
    for (const auto& c : cases) EXPECT_EQ(terms(tokenize(c.toks, c.text)), c.expect) << c.text;
}

TEST(Tokenizer, BytesAndCharactersAreCountedApart) {
    std::vector<Tokenizer> blank{Tokenizer::Blank};
    // The accented letter takes two bytes and counts as one character, so from there on byte
    // positions run one ahead of character positions.
    auto t = tokenize(blank, "caf\xC3\xA9 au lait");
    ASSERT_EQ(t.list.size(), 3u);
    const auto& cafe = t.list[0];
    // The first word covers bytes 0 to 5 but characters 0 to 4, ends exclusive, and term_len is 4
    // because it counts characters. After the blank the next word starts at byte 6, character 5.
    EXPECT_EQ(
        std::tie(cafe.byte_start, cafe.byte_end, cafe.char_start, cafe.char_end, cafe.term_len),
        std::make_tuple(0u, 5u, 0u, 4u, 4u));
    EXPECT_EQ(std::tie(t.list[1].byte_start, t.list[1].char_start), std::make_tuple(6u, 5u));
    // Runs of blanks yield no empty tokens but still count in the positions: "two" lies at 2 to 5
    // and "words" at 7 to 12.
    auto w = tokenize(blank, "  two  words ");
    EXPECT_EQ(std::tie(w.list[0].char_start, w.list[0].char_end, w.list[1].char_start,
                       w.list[1].char_end),
              std::make_tuple(2u, 5u, 7u, 12u));
    // The token has no string of its own, so its term must be cut from the text. That text has 11
    // bytes and the token reaches to 12, so term has to return an error instead of reading past
    // the end.
    TextToken out_of_range{11, 12, 11, 11, 12, 1, std::nullopt};
    auto e = out_of_range.term("hello world");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(),
              "A value can't be analyzed: Unable to extract the token. The offset position (11,12) "
              "is out of range (11).");
}

// Blank alone, whose ASCII bytes are decided without classifying them, splits every text as
// Blank twice over (which classifies each character) does, positions included: generated
// texts of letters, digits, punctuation, spaces, tabs, controls, DEL, multi-byte letters and
// spaces, and bytes that are no UTF-8.
TEST(Tokenizer, BlankAloneSplitsAsTheClassifyingLoopDoes) {
    // The NUL is built with a count, since the literal "\0" would convert to an empty string. The
    // lone \xC3 is a lead byte that stays unfinished in any draw, because no piece begins with a
    // continuation byte. "~!09AZaz" holds both ends of the digits, of the letters and of the
    // printable characters other than space.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "7",
                                             ".",
                                             "-",
                                             " ",
                                             "  ",
                                             "\t",
                                             "\n",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             std::string(1, '\0'),
                                             "caf\xC3\xA9",
                                             "\xE4\xB8\xAD",
                                             "\xC2\xA0",
                                             "\xE2\x80\x83",
                                             "\xF0\x9F\x98\x80",
                                             "\xFF",
                                             "\xC3",
                                             "longer-words.here",
                                             "~!09AZaz"};
    const std::vector<Tokenizer> alone{Tokenizer::Blank}, twice{Tokenizer::Blank, Tokenizer::Blank};
    // Flattens each token's positions into a tuple, so that two lists compare with ==. The tuple
    // leaves out the term's text, which is why the terms are compared separately below.
    auto fields = [](const Tokens& t) {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> out;
        for (const TextToken& k : t.list)
            out.emplace_back(k.byte_start, k.byte_end, k.char_start, k.char_end, k.term_len);
        return out;
    };
    // The seeds are fixed and the standard fixes the output of mt19937, so the seed printed on a
    // failure rebuilds the same text.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        std::string text;
        // Draws 0 to 29 pieces, so the empty text can come up too.
        for (size_t n = rng() % 30; n > 0; --n) text += pieces[rng() % pieces.size()];
        const Tokens a = tokenize(alone, text), b = tokenize(twice, text);
        EXPECT_EQ(fields(a), fields(b)) << "seed " << seed;
        EXPECT_EQ(terms(a), terms(b)) << "seed " << seed;
    }
}

// Tokenizes and filters in one step, by default on blanks and as if indexing. The filters are
// passed on by address, and as a by-value parameter they live until apply_filters has returned. A
// refused input is not handled here: value() is taken directly, so tests of errors need another
// way in.
Tokens run(std::vector<RuntimeFilter> filters, std::string text,
           FilteringStage stage = FilteringStage::Indexing,
           std::vector<Tokenizer> toks = {Tokenizer::Blank}) {
    return apply_filters(tokenize(toks, std::move(text)), &filters, stage).value();
}

TEST(Filters, RewriteTerms) {
    using V = std::vector<std::string>;
    using F = RuntimeFilter;
    EXPECT_EQ(terms(run({F{F::Lowercase{}}}, "Hello")), V{"hello"});
    // A filter that leaves a term as it was gives it no string: the token keeps pointing into the
    // text. "Hello" does change, so that token must own its new term.
    EXPECT_FALSE(run({F{F::Lowercase{}}}, "hello").list[0].owned);
    EXPECT_TRUE(run({F{F::Lowercase{}}}, "Hello").list[0].owned);
    // A capital sigma at the end of a word becomes the final form, CF 82. Mapping letter by letter
    // without looking at the position would give CF 83.
    EXPECT_EQ(terms(run({F{F::Lowercase{}}}, "\xCE\x9F\xCE\xA3")),
              V{"\xCE\xBF\xCF\x82"});  // final sigma
    // Plain ASCII, and ASCII beside other letters, map alike; the neighbours of the letters
    // stay.
    EXPECT_EQ(terms(run({F{F::Lowercase{}}},
                        "Id_42@Z[`{ AZaz \xC3\x80"
                        "BC")),
              (V{"id_42@z[`{", "azaz",
                 "\xC3\xA0"
                 "bc"}));
    EXPECT_EQ(terms(run({F{F::Uppercase{}}},
                        "id_42@z[`{ azAZ \xC3\xA0"
                        "bc")),
              (V{"ID_42@Z[`{", "AZAZ",
                 "\xC3\x80"
                 "BC"}));
    // Uppercasing can lengthen a term: six characters become the seven of "STRASSE". term_len
    // follows the new term, while char_start and char_end still span the six characters of the
    // source text, which is what positions in the original must refer to.
    auto up = run({F{F::Uppercase{}}},
                  "stra\xC3\x9F"
                  "e");
    EXPECT_EQ(terms(up), V{"STRASSE"});
    EXPECT_EQ(up.list[0].term_len, 7u);
    EXPECT_EQ(up.list[0].char_end - up.list[0].char_start, 6u);
    // Folding to ASCII may also turn one letter into two, as the first one here becomes "AE", and
    // it keeps the case of the letters.
    EXPECT_EQ(terms(run({F{F::Ascii{}}},
                        "\xC3\x86r\xC3\xB8sk\xC3\xB8"
                        "bing")),
              V{"AEroskobing"});
    EXPECT_FALSE(run({F{F::Ascii{}}}, "plain").list[0].owned);
    // The stemmer lowercases as well: "Run" comes out as "run" with no Lowercase filter before it.
    // That is why, below, "run" owns nothing and "Run" does.
    EXPECT_EQ(terms(run({F{F::Stemmer{sql::Language::English}}}, "Running run Run")),
              (V{"run", "run", "run"}));
    auto stemmed = run({F{F::Stemmer{sql::Language::English}}}, "run Run");
    EXPECT_FALSE(stemmed.list[0].owned);
    EXPECT_TRUE(stemmed.list[1].owned);
    EXPECT_EQ(terms(run({F{F::Stemmer{sql::Language::French}}}, "continuellement")),
              V{"continuel"});
    EXPECT_EQ(terms(run({F{F::Stemmer{sql::Language::German}}}, "katzen")), V{"katz"});
}

// Lowercasing against a byte-by-byte mapping, on texts of words of every printable ASCII byte
// and two accented letters, with capitals anywhere in words of any length: each token's term,
// and whether it is a term of its own, which it is exactly when lowercasing changed it.
TEST(Filters, LowercaseMatchesAByteMapping) {
    // The characters @, [, ` and { sit directly beside A, Z, a and z in ASCII, so a range check
    // that is off by one would change one of them.
    const std::vector<std::string> pieces = {"a", "z", "A", "M", "Z",        "@",       "[",
                                             "`", "{", "~", "0", "\xC3\x89", "\xC3\xA9"};
    // The reference mapping. The capital accented letter is the one two-byte piece that changes,
    // so it is matched first and its second byte skipped. The bytes of its small form lie outside
    // A to Z and pass through untouched.
    auto lower = [](const std::string& w) {
        std::string out;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w.compare(i, 2, "\xC3\x89") == 0) {
                out += "\xC3\xA9";
                ++i;
            } else {
                const char c = w[i];
                out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        return out;
    };
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> words;
        std::string text;
        for (size_t n = 1 + rng() % 6; n > 0; --n) {
            std::string w;
            // Mostly plain lowercase, so that changed words come after unchanged ones.
            const bool plain = rng() % 2 == 0;
            for (size_t k = 1 + rng() % 20; k > 0; --k)
                w += plain ? std::string(1, static_cast<char>('a' + rng() % 26))
                           : pieces[rng() % pieces.size()];
            // Words are joined by one space, and no piece contains a blank, so token i is word i.
            // The size check below guards the indexing that relies on this.
            if (!text.empty()) text += ' ';
            text += w;
            words.push_back(w);
        }
        const Tokens t = run({RuntimeFilter{RuntimeFilter::Lowercase{}}}, text);
        ASSERT_EQ(t.list.size(), words.size()) << "seed " << seed;
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(t.list[i].term(t.text).value(), lower(words[i])) << "seed " << seed;
            EXPECT_EQ(t.list[i].owned.has_value(), lower(words[i]) != words[i])
                << "seed " << seed << " word " << words[i];
        }
    }
}

TEST(Filters, Ngrams) {
    using V = std::vector<std::string>;
    using F = RuntimeFilter;
    // Grams are taken start by start, shortest first: from 0 come "ab" and "abc", from 1 comes
    // "bc", and from 2 nothing of length 2 fits. Each is a slice of the text told apart by
    // term_start and term_len, without a string of its own.
    auto grams = run({F{F::Ngram{2, 3}}}, "abc");
    EXPECT_EQ(terms(grams), (V{"ab", "abc", "bc"}));
    EXPECT_FALSE(grams.list[1].owned);
    EXPECT_EQ(grams.list[2].term_start, 1u);
    EXPECT_EQ(grams.list[2].term_len, 2u);
    // Equal grams are all kept, each with its own start.
    auto ones = run({F{F::Ngram{1, 1}}}, "aaa");
    EXPECT_EQ(terms(ones), (V{"a", "a", "a"}));
    EXPECT_EQ(ones.list[2].term_start, 2u);
    EXPECT_EQ(terms(run({F{F::Lowercase{}}, F{F::EdgeNgram{1, 3}}}, "Hello")),
              (V{"h", "he", "hel"}));
    // When querying, the edge n-gram filter is passed over while Lowercase still runs, so the
    // query term stays whole.
    EXPECT_EQ(
        terms(run({F{F::Lowercase{}}, F{F::EdgeNgram{1, 3}}}, "Hello", FilteringStage::Querying)),
        V{"hello"});
    // A term shorter than the minimum yields no token at all, and a minimum above the maximum, as
    // in {5, 2} below, yields none either instead of an error.
    EXPECT_TRUE(run({F{F::EdgeNgram{2, 5}}}, "a").list.empty());
    EXPECT_FALSE(run({F{F::EdgeNgram{2, 5}}}, "ab").list[0].owned);
    EXPECT_TRUE(run({F{F::EdgeNgram{5, 2}}}, "abcdef").list.empty());
    // An empty term from one filter is dropped by the next, kept when none follows.
    EXPECT_EQ(run({F{F::EdgeNgram{0, 1}}}, "ab").list.size(), 2u);
    // For "ab" the lengths 0 and 1 give an empty term and "a", hence two tokens with the filter
    // alone and one once Lowercase has followed.
    EXPECT_EQ(run({F{F::EdgeNgram{0, 1}}, F{F::Lowercase{}}}, "ab").list.size(), 1u);
}

// A file that exists as long as the object does. The process id and the object's address make the
// name, so test processes running side by side and objects alive together do not share a file.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(std::string_view content) {
        path = std::filesystem::temp_directory_path() /
               ("mapper-" + std::to_string(::getpid()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        // Binary mode keeps "\r\n" as written on every platform. The stream is a temporary, so it
        // is flushed and closed at the end of this statement, before a test loads the file.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path); }
};

TEST(Mappers, FilesAndErrors) {
    Mappers reg;
    // Lookups go from the second column to the first. The lines cover a carriage return and spaces
    // around both words, which must not become part of them, and "cat" given twice, where the
    // later line wins and gives "y".
    TempFile good("a\tb\r\nx\tcat\ny\tcat\n be \t is \n");
    ASSERT_TRUE(reg.load(good.path.string(), {}).has_value());
    auto m = reg.get(good.path.string());
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->find("b"), "a");
    EXPECT_EQ(*m->find("cat"), "y");
    EXPECT_EQ(*m->find("is"), "be");
    // Keys are matched by exact case, and a miss is a null pointer, so a result must be checked
    // before it is dereferenced.
    EXPECT_EQ(m->find("Is"), nullptr);
    struct Bad {
        std::string content, message;
    } bad[] = {
        {"a\tb\tc",
         "A value can't be analyzed: Expected two terms to not contain more then one tab 0: "
         "a\tb\tc"},
        {"a\tb\n\nc\td",
         "A value can't be analyzed: Expected two terms separated by a tab line 1: "},
    };
    for (const auto& b : bad) {
        TempFile f(b.content);
        auto r = reg.load(f.path.string(), {});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), b.message);
        EXPECT_EQ(reg.get(f.path.string()), nullptr);
    }
    EXPECT_EQ(reg.load("/nonexistent/mapper.txt", {}).error().kind(), ErrorKind::Io);
    auto dir = reg.load(std::filesystem::temp_directory_path().string(), {});
    EXPECT_EQ(dir.error().message(), "Internal database error: Invalid mapper path: " +
                                         std::filesystem::temp_directory_path().string());
    // The second argument limits where files may lie, and the empty list used so far set no such
    // limit. The same file that loaded above is refused once only "/proc" is allowed.
    auto denied = reg.load(good.path.string(), {"/proc"});
    EXPECT_EQ(denied.error().kind(), ErrorKind::FileAccessDenied);

    using F = RuntimeFilter;
    // Terms without an entry pass through unchanged, as "Is" does.
    auto mapped = run({F{F::Mapper{m}}}, "b is Is");
    EXPECT_EQ(terms(mapped), (std::vector<std::string>{"a", "be", "Is"}));
}

// Builds an analyzer definition in memory. An empty list leaves its clause unset, as in a
// definition that never named tokenizers or filters.
std::shared_ptr<const sql::DefineAnalyzerStatement> def(std::optional<std::string> fn,
                                                        std::vector<Tokenizer> toks,
                                                        std::vector<sql::Filter> filters) {
    auto d = std::make_shared<sql::DefineAnalyzerStatement>();
    d->name = "az";
    d->function = std::move(fn);
    if (!toks.empty()) d->tokenizers = std::move(toks);
    if (!filters.empty()) d->filters = std::move(filters);
    return d;
}

TEST(Analyzer, Pipeline) {
    Mappers reg;
    auto plain = Analyzer::make(reg, def(std::nullopt, {}, {})).value();
    std::vector<Tokens> out;
    ASSERT_TRUE(plain.analyze_value(sql::Value(sql::Strand("Hello World")),
                                    FilteringStage::Indexing, out, nullptr));
    EXPECT_EQ(terms(out[0]), std::vector<std::string>{"Hello World"});

    auto blank = Analyzer::make(reg, def(std::nullopt, {Tokenizer::Blank}, {})).value();
    // The fields go in as "b" then "a" but come out as x before y: an object's values are analyzed
    // in key order.
    sql::Object o;
    o.insert("b", sql::Value(sql::Strand("y")));
    o.insert("a", sql::Value(sql::Strand("x")));
    std::vector<sql::Value> items{sql::Value(sql::Number(int64_t{1})), sql::Value(true),
                                  sql::Value(sql::Null{}), sql::Value(std::move(o))};
    // Cleared so that the count below covers this call alone. Five values could be expected from
    // the array, but the null yields nothing and the object yields two, which makes 1, true, x and
    // y.
    out.clear();
    ASSERT_TRUE(blank.analyze_value(sql::Value(sql::Array(std::move(items))),
                                    FilteringStage::Indexing, out, nullptr));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "1");
    EXPECT_EQ(out[1].text, "true");
    EXPECT_EQ(out[2].text, "x");
    EXPECT_EQ(out[3].text, "y");

    // The function's string replaces the text; anything else is refused.
    auto with_fn = Analyzer::make(reg, def("shout", {Tokenizer::Blank}, {})).value();
    // Stands in for the database's function call. It receives the name exactly as the definition
    // holds it and the text as a string value, which the unchecked dereference of get_if relies
    // on.
    AnalyzerFunction upper = [](const std::string& name, sql::Value v) -> Result<sql::Value> {
        EXPECT_EQ(name, "shout");
        return sql::Value(sql::Strand(to_upper(*v.get_if<sql::Strand>())));
    };
    EXPECT_EQ(terms(with_fn.generate_tokens("a b", FilteringStage::Indexing, &upper).value()),
              (std::vector<std::string>{"A", "B"}));
    AnalyzerFunction number = [](const std::string&, sql::Value) -> Result<sql::Value> {
        return sql::Value(sql::Number(int64_t{3}));
    };
    auto bad = with_fn.generate_tokens("a", FilteringStage::Indexing, &number);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(
        bad.error().message(),
        "There was a problem running the shout() function. The function should return a string.");
    // An empty string is still a string, so it is accepted and simply leaves no tokens, unlike the
    // number above.
    AnalyzerFunction empty = [](const std::string&, sql::Value) -> Result<sql::Value> {
        return sql::Value(sql::Strand());
    };
    EXPECT_TRUE(
        with_fn.generate_tokens("a", FilteringStage::Indexing, &empty).value().list.empty());

    // A mapper file is looked up among the loaded ones when the analyzer is made, so a path never
    // loaded fails here, before any text is analyzed.
    sql::Filter mapper{sql::Filter::Mapper{"/not/loaded"}};
    auto missing = Analyzer::make(reg, def(std::nullopt, {}, {mapper}));
    EXPECT_EQ(missing.error().message(),
              "Internal database error: Mapper not found for /not/loaded");
}

TEST(Analyzer, TermsSets) {
    // The flag set to true makes the first set a subset of nothing here although it lists no ids,
    // while the unflagged empty set is a subset of {1}. Treating the two alike would let terms
    // that could not be resolved pass as matched.
    TermsSet unknown{{}, true}, empty{}, ab{{1, 2}, false}, a{{1}, false};
    EXPECT_FALSE(TermsSet::is_subset(unknown, ab));
    EXPECT_TRUE(TermsSet::is_subset(empty, a));
    EXPECT_TRUE(TermsSet::is_subset(a, ab));
    EXPECT_FALSE(TermsSet::is_subset(ab, a));
}

}  // namespace
