#include "engine/syn/parser/stream.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "engine/exe/stack.hpp"
#include "engine/syn/error/rendered_error.hpp"
#include "engine/syn/utf8.hpp"

namespace engine::syn {

namespace {

constexpr uint64_t kMaxStatementBytes = uint64_t{kMaxSourceLength} + 1;

SyntaxError expected_end(Token t) {
    return SyntaxError(
               fmt::format("Unexpected token `{}` expected the query to end.", t.kind.as_str()))
        .with_labeled_span(t.span, Severity::Error,
                           "maybe forgot a semicolon after the previous statement?");
}

SyntaxError too_long(const Parser& p) {
    return SyntaxError("Cannot parse query, statement exceeded maximum size of 4GB")
        .with_span(p.last_span(), Severity::Error);
}

}  // namespace

ParseStream::ParseStream(StreamReader& reader, const ParserSettings& features,
                         uint64_t object_depth)
    : reader_(reader), settings_(features) {
    settings_.object_recursion_limit = object_depth;
    settings_.query_recursion_limit = 20;
    settings_.loose_record_keys = true;
}

StreamItem ParseStream::poll() {
    while (true) {
        if (!needs_more_ && !reader_done_) {
            if (auto item = attempt()) return std::move(*item);
            if (buffer_.size() >= required_ && required_ < kMaxSourceLength)
                required_ = std::bit_ceil(required_ + 1);
            needs_more_ = true;
        }
        if (!needs_more_ && reader_done_) return final_parse();
        StreamRead r = reader_.read(std::span<char>(read_room_));
        switch (r.kind) {
            case StreamRead::Kind::Pending:
                return StreamPending{};
            case StreamRead::Kind::Failed:
                start_ = StatementStart{line_offset_ + 1, {}};
                return Error::make(ErrorKind::QueryStream, std::move(r.error));
            case StreamRead::Kind::Data:
                if (r.size == 0) {
                    needs_more_ = false;
                    reader_done_ = true;
                } else {
                    buffer_.append(read_room_.data(), std::min(r.size, read_room_.size()));
                    needs_more_ = buffer_.size() < required_;
                }
                break;
        }
    }
}

std::string_view ParseStream::parse_window() const noexcept {
    return std::string_view(buffer_).substr(0, kMaxSourceLength);
}

bool ParseStream::skip_semicolons(Parser& p) {
    while (p.peek().is(TokenTag::SemiColon)) p.pop_peek();
    return !p.peek().is(TokenTag::Eof);
}

ParseResult<sql::Statement> ParseStream::finish_statement(Parser& p) {
    return exe::run_on_big_stack([&p]() { return p.parse_statement(); });
}

std::optional<StreamItem> ParseStream::attempt() {
    std::optional<Parser> p;
    p.emplace(parse_window(), settings_);
    const bool more = skip_semicolons(*p);
    // Past 4 GiB the offsets must start at the statement, so that it may use their whole range.
    if (buffer_.size() > kMaxSourceLength && more && p->peek().span.offset > 0) {
        consume(p->peek().span.offset);
        p.emplace(parse_window(), settings_);
    }
    if (!more) return std::nullopt;
    const uint32_t start = p->peek().span.offset;
    ParseResult<sql::Statement> stmt = finish_statement(*p);
    const Token after = p->peek();
    if (after.is(TokenTag::Eof)) {
        // The statement may go on, or its error may be due only to the missing rest.
        if (buffer_.size() < kMaxStatementBytes) return std::nullopt;
        mark_start(start);
        return report(too_long(*p), parse_window());
    }
    if (after.is(TokenTag::SemiColon)) {
        Span last = after.span;
        p->pop_peek();
        while (p->peek().is(TokenTag::SemiColon)) last = p->pop_peek().span;
        std::optional<RenderedError> shown;
        if (!stmt && !(shown = settled_render(stmt.error()))) return std::nullopt;
        if (!head_arrived(start)) return std::nullopt;
        mark_start(start);
        if (!stmt) {
            Error e = place(std::move(*shown));
            consume(last.end());
            return e;
        }
        consume(last.end());
        return std::move(stmt).value();
    }
    // Another token follows: the statement failed, or it lacks its semicolon. That stands once
    // the parse looked at nothing past what has arrived; where it looked at the end, a literal
    // or a word cut there may have made the failure, or ended the statement, at the cut.
    if (p->lexer().reach() > parse_window().size() && buffer_.size() < kMaxStatementBytes)
        return std::nullopt;
    std::optional<RenderedError> shown =
        settled_render(stmt ? expected_end(after) : stmt.error());
    if (!shown || !head_arrived(start)) return std::nullopt;
    mark_start(start);
    return place(std::move(*shown));
}

StreamItem ParseStream::final_parse() {
    Parser p(parse_window(), settings_);
    if (!skip_semicolons(p)) {
        advance_location(buffer_);
        buffer_.clear();
        start_ = StatementStart{line_offset_ + 1, {}};
        return StreamEnd{};
    }
    mark_start(p.peek().span.offset);
    ParseResult<sql::Statement> stmt = finish_statement(p);
    if (!stmt) return report(stmt.error(), parse_window());
    const Token after = p.peek();
    if (after.is(TokenTag::Eof)) {
        // Only blanks and comments follow the statement, so it goes whole with them: its last
        // token does not tell where it ends (a literal read whole leaves its opening there),
        // and nothing of it may be read again. A window that ends before the buffer does may
        // have cut the statement.
        if (buffer_.size() > parse_window().size()) return report(too_long(p), parse_window());
        consume(parse_window().size());
    } else if (after.is(TokenTag::SemiColon)) {
        p.pop_peek();
        consume(after.span.end());
    } else {
        return report(expected_end(after), parse_window());
    }
    return std::move(stmt).value();
}

bool ParseStream::head_arrived(size_t offset) const noexcept {
    if (buffer_.size() - offset >= kHeadSource || buffer_.size() >= kMaxStatementBytes)
        return true;
    return std::string_view(buffer_).substr(offset).find('\n') != std::string_view::npos;
}

void ParseStream::mark_start(size_t offset) {
    const std::string_view buffer(buffer_);
    const std::string_view before = buffer.substr(0, offset);
    start_.line =
        line_offset_ + 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
    std::string_view line = buffer.substr(offset, kHeadSource);
    line = line.substr(0, line.find('\n'));
    start_.head.clear();
    utf8::append_valid(start_.head, line, StatementStart::kHeadBytes);
}

void ParseStream::consume(size_t n) {
    n = std::min(n, buffer_.size());
    advance_location(std::string_view(buffer_).substr(0, n));
    buffer_.erase(0, n);
}

void ParseStream::advance_location(std::string_view consumed) {
    const size_t last_lf = consumed.rfind('\n');
    if (last_lf != std::string_view::npos) {
        line_offset_ += static_cast<uint64_t>(std::count(consumed.begin(), consumed.end(), '\n'));
        column_offset_ = 0;
        consumed.remove_prefix(last_lf + 1);
    }
    // A rejected sequence counts as one character, as its rendering U+FFFD does.
    column_offset_ += utf8::count_chars(consumed);
}

Error ParseStream::report(const SyntaxError& e, std::string_view source) const {
    return place(e.render_on(source));
}

std::optional<RenderedError> ParseStream::settled_render(const SyntaxError& e) const {
    const std::string_view window = parse_window();
    RenderedError r = e.render_on(window);
    if (buffer_.size() >= kMaxStatementBytes) return r;
    // A snippet's line shows more of itself once more arrives, unless it ends before the end of
    // what has arrived or is already cut short at its end.
    std::optional<uint64_t> line_feeds;
    for (const Snippet& s : r.snippets) {
        if (s.truncation == LineCut::End || s.truncation == LineCut::Both) continue;
        if (!line_feeds)
            line_feeds = static_cast<uint64_t>(std::count(window.begin(), window.end(), '\n'));
        if (s.location.line > *line_feeds) return std::nullopt;
    }
    return r;
}

Error ParseStream::place(RenderedError r) const {
    for (Snippet& s : r.snippets) {
        s.source = utf8::to_valid(s.source);
        if (s.location.line == 1) s.location.column += column_offset_;
        s.location.line += line_offset_;
    }
    return invalid_query(std::move(r));
}

}  // namespace engine::syn
