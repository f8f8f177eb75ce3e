#pragma once
// Helpers shared by the lexer and error tests.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syn/error/syntax_error.hpp"
#include "engine/syn/lexer/lexer.hpp"
#include "engine/syn/lexer/token.hpp"

namespace engine::syn {

inline void PrintTo(const TokenKind& k, std::ostream* os) {
    *os << name(k.tag) << "(" << k.as_str() << ")";
}
inline void PrintTo(const Token& t, std::ostream* os) {
    PrintTo(t.kind, os);
    *os << "@" << t.span.offset << "+" << t.span.length;
}
inline void PrintTo(const Span& s, std::ostream* os) {
    *os << s.offset << "+" << s.length;
}
inline void PrintTo(const Location& l, std::ostream* os) {
    *os << l.line << ":" << l.column;
}

}  // namespace engine::syn

namespace syn_test {

using namespace engine::syn;

// Every token of `src` up to (not including) Eof.
inline std::vector<Token> lex_all(std::string_view src) {
    Lexer lx(src);
    std::vector<Token> out;
    for (Token t = lx.next_token(); !t.is(TokenTag::Eof); t = lx.next_token()) out.push_back(t);
    return out;
}

inline std::vector<TokenKind> kinds(std::string_view src) {
    std::vector<TokenKind> out;
    for (const Token& t : lex_all(src)) out.push_back(t.kind);
    return out;
}

// The spans of an error's markers, oldest first.
inline std::vector<Span> spans(const SyntaxError& e) {
    std::vector<Span> out;
    for (const Diagnostic* d = &e.chain(); d; d = d->next.get())
        if (const auto* m = std::get_if<DiagnosticMarker>(&d->body))
            out.insert(out.begin(), m->span);
    return out;
}

// Message, markers and flag in one comparable value.
struct ErrorShape {
    std::string message;
    std::vector<Span> spans;
    bool exhausted = false;
    bool operator==(const ErrorShape&) const = default;
};

inline ErrorShape shape(const SyntaxError& e) {
    return {std::string(e.message()), spans(e), e.input_exhausted()};
}

inline void PrintTo(const ErrorShape& s, std::ostream* os) {
    *os << "\"" << s.message << "\" spans [";
    for (const Span& sp : s.spans) *os << sp.offset << "+" << sp.length << " ";
    *os << "] exhausted=" << s.exhausted;
}

}  // namespace syn_test
