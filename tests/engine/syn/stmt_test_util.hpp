#pragma once
// Helpers of the statement parser tests: a whole query parsed the way the engine parses it,
// its rendered text, and the round trip through the renderer.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace stmt_test {

using namespace engine;
using namespace engine::syn;

inline ParserSettings settings() {
    ParserSettings s;
    s.loose_record_keys = true;
    return s;
}

inline ParseResult<std::vector<sql::Statement>> parse_query(std::string_view text,
                                                            ParserSettings s = settings()) {
    Parser p(text, s);
    return p.parse_query();
}

// The one statement of `text`; fails the test when there is not exactly one.
inline sql::Statement one(std::string_view text) {
    auto r = parse_query(text);
    if (!r) {
        ADD_FAILURE() << text << "\n" << r.error().render_on(text).render();
        return sql::Statement{};
    }
    if (r->size() != 1) {
        ADD_FAILURE() << text << ": " << r->size() << " statements";
        return sql::Statement{};
    }
    return std::move((*r)[0]);
}

template <typename T>
T one_of(std::string_view text) {
    sql::Statement s = one(text);
    if (auto* t = std::get_if<T>(&s.v)) return std::move(*t);
    ADD_FAILURE() << text << ": variant " << s.v.index();
    return T{};
}

inline std::string rendered(const std::vector<sql::Statement>& list) {
    std::string out;
    for (const auto& s : list) {
        if (!out.empty()) out += "; ";
        out += sql::to_text(s);
    }
    return out;
}

// The rendered parse error, or "parsed: " and the statements' text.
inline std::string error_of(std::string_view text, ParserSettings s = settings()) {
    auto r = parse_query(text, s);
    if (r) return "parsed: " + rendered(*r);
    return r.error().render_on(text).render();
}

// Just the message of the error, or "ok".
inline std::string message_of(std::string_view text, ParserSettings s = settings()) {
    auto r = parse_query(text, s);
    if (r) return "ok";
    return std::string(r.error().message());
}

// Parses, renders, parses the rendering again: both lists must be equal.
inline void expect_round_trip(std::string_view text) {
    auto first = parse_query(text);
    ASSERT_TRUE(first.has_value()) << text << "\n" << first.error().render_on(text).render();
    const std::string again = rendered(*first);
    auto second = parse_query(again);
    ASSERT_TRUE(second.has_value()) << text << "\nrendered: " << again << "\n"
                                    << second.error().render_on(again).render();
    ASSERT_EQ(first->size(), second->size()) << again;
    for (size_t i = 0; i < first->size(); ++i)
        EXPECT_TRUE((*first)[i] == (*second)[i])
            << text << "\nrendered: " << again << "\nagain:    " << rendered(*second);
}

// Both the plain and the pretty rendering read back as the same statements.
inline void expect_reads_back(std::string_view text) {
    expect_round_trip(text);
    auto first = parse_query(text);
    ASSERT_TRUE(first.has_value()) << text;
    std::string pretty;
    for (const auto& s : *first) pretty += sql::to_pretty_text(s) + ";\n";
    auto again = parse_query(pretty);
    ASSERT_TRUE(again.has_value()) << text << "\npretty:\n"
                                   << pretty << again.error().render_on(pretty).render();
    EXPECT_TRUE(*again == *first) << text << "\npretty:\n" << pretty;
}

// The one definition of kind T that `text` holds; fails the test otherwise.
template <typename T>
T define_of(std::string_view text, ParserSettings s = settings()) {
    auto r = parse_query(text, s);
    if (!r || r->size() != 1) {
        ADD_FAILURE() << text << (r ? "" : "\n" + r.error().render_on(text).render());
        return T{};
    }
    const auto* d = std::get_if<sql::DefineStatement>(&(*r)[0].v);
    if (d == nullptr || !std::holds_alternative<T>(d->v)) {
        ADD_FAILURE() << text << ": another statement";
        return T{};
    }
    return std::get<T>(d->v);
}

struct TextCase {
    const char* text;
    const char* canonical;
};

// Each text renders as `canonical`, and the rendering (plain and pretty) parses back to the
// same statement.
inline void expect_canonical(std::initializer_list<TextCase> cases, ParserSettings s = settings()) {
    for (const TextCase& c : cases) {
        auto first = parse_query(c.text, s);
        ASSERT_TRUE(first.has_value()) << c.text << "\n"
                                       << first.error().render_on(c.text).render();
        EXPECT_EQ(rendered(*first), c.canonical) << c.text;
        for (const bool pretty : {false, true}) {
            std::string again;
            for (const auto& st : *first)
                again += (pretty ? sql::to_pretty_text(st) : sql::to_text(st)) + ";\n";
            auto second = parse_query(again, s);
            ASSERT_TRUE(second.has_value()) << again << second.error().render_on(again).render();
            EXPECT_TRUE(*second == *first) << c.text << "\nrendered:\n" << again;
        }
    }
}

struct ErrorCase {
    const char* text;
    const char* message;
};

// Each text fails with exactly `message`.
inline void expect_messages(std::initializer_list<ErrorCase> cases, ParserSettings s = settings()) {
    for (const ErrorCase& c : cases) EXPECT_EQ(message_of(c.text, s), c.message) << c.text;
}

}  // namespace stmt_test
