/*
 * Builds, copies, frees and renders the linked chain behind a syntax error. An error starts as one
 * message link, and each span call puts a marker in front and hands the error on by move, so the
 * head is the newest link. Rendering walks the chain backwards to give the snippets in the order
 * the spans were attached. Copying and freeing are loops, so their stack use does not grow with
 * the chain.
 */
#include "engine/syn/error/syntax_error.hpp"

#include <vector>

namespace engine::syn {
namespace {

// The successor is moved out before the old head is deleted, so each link dies with an empty
// `next` and its destructor does not recurse. For A, B, C: A is deleted while `head` already owns
// B.
void release(std::unique_ptr<Diagnostic>& head) {
    while (head) head = std::move(head->next);
}

std::unique_ptr<Diagnostic> copy_chain(const Diagnostic* d) {
    std::unique_ptr<Diagnostic> head;
    // Points at the empty slot for the next link: first `head` itself, then the `next` of the link
    // just added. This keeps the order without a special case for the first link.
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
    // The copy is finished before anything here changes, so a failed allocation leaves this error
    // as it was.
    if (this != &o) *this = SyntaxError(o);
    return *this;
}

SyntaxError& SyntaxError::operator=(SyntaxError&& o) noexcept {
    if (this != &o) {
        // Moving straight into `chain_` would destroy the old links recursively, so they are
        // released first.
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
    // The old chain is moved into the new link before `chain_` takes that link as its head.
    chain_ = std::make_unique<Diagnostic>(
        Diagnostic{DiagnosticMarker{std::nullopt, span, kind}, std::move(chain_)});
    // The object called on is left with a null chain; only the returned error may be passed to
    // `chain()`, which dereferences it.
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

namespace {

// The messages and the snippets `snippet` makes of the markers, from the tail of the chain (its
// oldest link) to the head; none once `snippet` makes none.
template <typename Make>
std::optional<RenderedError> render_chain(const Diagnostic* chain, Make snippet) {
    // The links point only towards older ones, so their addresses are gathered first and then read
    // in reverse.
    std::vector<const Diagnostic*> links;
    for (const Diagnostic* d = chain; d; d = d->next.get()) links.push_back(d);
    RenderedError out;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (const auto* m = std::get_if<DiagnosticMessage>(&(*it)->body)) {
            out.errors.push_back(m->text);
            continue;
        }
        const auto& mk = std::get<DiagnosticMarker>((*it)->body);
        std::optional<std::string_view> label;
        if (mk.label) label = *mk.label;
        std::optional<Snippet> sn = snippet(mk, label);
        if (!sn) return std::nullopt;
        out.snippets.push_back(std::move(*sn));
    }
    return out;
}

}  // namespace

RenderedError SyntaxError::render_on(std::string_view source) const {
    // The dereference holds because this callback returns a snippet for every marker, so
    // `render_chain` has no reason to give none.
    return *render_chain(
        chain_.get(), [&](const DiagnosticMarker& mk, std::optional<std::string_view> label) {
            const auto [start, end] = Location::span_range(source, mk.span);
            return std::optional(Snippet::from_source_location(source, start, end, label, mk.kind));
        });
}

std::optional<RenderedError> SyntaxError::render_on(std::string_view source,
                                                    sql::Watch& watch) const {
    // A source up to this size is rendered without asking `watch`, so the result is then always
    // present.
    if (source.size() <= kShortSource) return render_on(source);
    return render_chain(chain_.get(),
                        [&](const DiagnosticMarker& mk,
                            std::optional<std::string_view> label) -> std::optional<Snippet> {
                            const auto range = Location::span_range(source, mk.span, watch);
                            if (!range) return std::nullopt;
                            return Snippet::from_source_location(
                                source, range->first, range->second, label, mk.kind, watch);
                        });
}

}  // namespace engine::syn
