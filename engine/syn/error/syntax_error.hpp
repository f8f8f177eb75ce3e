#pragma once
// The failure of a lexer or parser step: a chain of diagnostics, newest first, ending in
// exactly one message. Spans are put in front as the error travels up; the parse entry
// renders the chain against the source text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/sql/ctx/watch.hpp"
#include "engine/syn/error/rendered_error.hpp"
#include "engine/syn/error/severity.hpp"
#include "engine/syn/lexer/span.hpp"

namespace engine::syn {

struct DiagnosticMessage {
    std::string text;
};

struct DiagnosticMarker {
    std::optional<std::string> label;
    Span span;
    Severity kind = Severity::Error;
};

using DiagnosticBody = std::variant<DiagnosticMessage, DiagnosticMarker>;

struct Diagnostic {
    DiagnosticBody body;
    std::unique_ptr<Diagnostic> next;
};

class SyntaxError {
  public:
    explicit SyntaxError(std::string message);
    SyntaxError(const SyntaxError& o);
    SyntaxError(SyntaxError&&) noexcept = default;
    SyntaxError& operator=(const SyntaxError& o);
    SyntaxError& operator=(SyntaxError&& o) noexcept;
    // Link by link, so a long chain cannot exhaust the stack.
    ~SyntaxError();

    SyntaxError with_span(Span span, Severity kind) &&;
    SyntaxError with_labeled_span(Span span, Severity kind, std::string label) &&;
    // The failure is due only to the input ending early; more input could remove it.
    SyntaxError with_input_exhausted() &&;

    bool input_exhausted() const noexcept { return input_exhausted_; }
    const Diagnostic& chain() const noexcept { return *chain_; }
    // The message at the tail of the chain.
    std::string_view message() const noexcept;

    // The message first, then a snippet per span in the order the spans were attached.
    RenderedError render_on(std::string_view source) const;
    // The same, where the passes over a long source count on `watch`: none once the statement
    // must stop.
    std::optional<RenderedError> render_on(std::string_view source, sql::Watch& watch) const;

  private:
    std::unique_ptr<Diagnostic> chain_;
    bool input_exhausted_ = false;
};

}  // namespace engine::syn
