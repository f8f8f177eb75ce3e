#pragma once
// Helpers of the DEFINE parser tests: the one definition of a text, canonical renderings that
// read back as the same statements, and tables of texts with their exact error messages.

#include <initializer_list>

#include "stmt_test_util.hpp"

namespace stmt_test {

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

inline void expect_messages(std::initializer_list<ErrorCase> cases, ParserSettings s = settings()) {
    for (const ErrorCase& c : cases) EXPECT_EQ(message_of(c.text, s), c.message) << c.text;
}

}  // namespace stmt_test
