#include "engine/syn/error/syntax_error.hpp"

#include <vector>

namespace engine::syn {
namespace {

void release(std::unique_ptr<Diagnostic>& head) {
    while (head) head = std::move(head->next);
}

std::unique_ptr<Diagnostic> copy_chain(const Diagnostic* d) {
    std::unique_ptr<Diagnostic> head;
    std::unique_ptr<Diagnostic>* tail = &head;
    for (; d; d = d->next.get()) {
        *tail = std::make_unique<Diagnostic>(Diagnostic{d->body, nullptr});
        tail = &(*tail)->next;
    }
    return head;
}

}  // namespace

SyntaxError::SyntaxError(std::string message)
    : chain_(std::make_unique<Diagnostic>(
          Diagnostic{DiagnosticMessage{std::move(message)}, nullptr})) {}

SyntaxError::SyntaxError(const SyntaxError& o)
    : chain_(copy_chain(o.chain_.get())), input_exhausted_(o.input_exhausted_) {}

SyntaxError& SyntaxError::operator=(const SyntaxError& o) {
    if (this != &o) *this = SyntaxError(o);
    return *this;
}

SyntaxError& SyntaxError::operator=(SyntaxError&& o) noexcept {
    if (this != &o) {
        release(chain_);
        chain_ = std::move(o.chain_);
        input_exhausted_ = o.input_exhausted_;
    }
    return *this;
}

SyntaxError::~SyntaxError() {
    release(chain_);
}

SyntaxError SyntaxError::with_span(Span span, Severity kind) && {
    chain_ = std::make_unique<Diagnostic>(
        Diagnostic{DiagnosticMarker{std::nullopt, span, kind}, std::move(chain_)});
    return std::move(*this);
}

SyntaxError SyntaxError::with_labeled_span(Span span, Severity kind, std::string label) && {
    chain_ = std::make_unique<Diagnostic>(
        Diagnostic{DiagnosticMarker{std::move(label), span, kind}, std::move(chain_)});
    return std::move(*this);
}

SyntaxError SyntaxError::with_input_exhausted() && {
    input_exhausted_ = true;
    return std::move(*this);
}

std::string_view SyntaxError::message() const noexcept {
    for (const Diagnostic* d = chain_.get(); d; d = d->next.get())
        if (const auto* m = std::get_if<DiagnosticMessage>(&d->body)) return m->text;
    return {};
}

RenderedError SyntaxError::render_on(std::string_view source) const {
    // The chain is newest first; rendering goes from the tail to the head.
    std::vector<const Diagnostic*> links;
    for (const Diagnostic* d = chain_.get(); d; d = d->next.get()) links.push_back(d);
    RenderedError out;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (const auto* m = std::get_if<DiagnosticMessage>(&(*it)->body)) {
            out.errors.push_back(m->text);
        } else {
            const auto& mk = std::get<DiagnosticMarker>((*it)->body);
            const auto [start, end] = Location::span_range(source, mk.span);
            std::optional<std::string_view> label;
            if (mk.label) label = *mk.label;
            out.snippets.push_back(
                Snippet::from_source_location(source, start, end, label, mk.kind));
        }
    }
    return out;
}

}  // namespace engine::syn
