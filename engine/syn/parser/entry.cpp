/*
 * Turns text into a syntax tree: a whole query, or one value, record id, type, block or duration.
 * Most single-value entries pass their settings and a parse function to run, which checks the
 * size, moves to a big stack, parses, insists on the end of the text and renders a syntax error
 * against the source. parse_query and thing_or_none take similar steps by hand, because they end
 * differently, and datetime needs no Parser at all. A stop signalled through the lexer outranks
 * whatever the parse returned. The depth limits come from the environment.
 */
#include "engine/syn/parser/entry.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Decimal digits with an optional "+", at most 2^32 - 1; anything else gives the default.
uint32_t read_depth_setting(const char* name, uint32_t fallback) {
    const char* raw = std::getenv(name);
    if (!raw) return fallback;
    std::string_view s(raw);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Covers both an empty variable and a lone `+`.
    if (s.empty()) return fallback;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return fallback;
        // The limit is tested after each digit, so v is at most 4294967295 before the next step
        // and the 64-bit product cannot wrap. `4294967295` is accepted, `4294967296` gives the
        // fallback.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return fallback;
    }
    return static_cast<uint32_t>(v);
}

ParserSettings entry_settings() {
    ParserSettings s;
    s.object_recursion_limit = max_object_parsing_depth();
    s.query_recursion_limit = max_query_parsing_depth();
    s.loose_record_keys = true;
    return s;
}

// The shape every entry shares: one parse function, nothing but whitespace after.
template <typename T, typename F>
ParseResult<T> parse_whole(Parser& p, F& parse) {
    ParseResult<T> r = parse(p);
    if (!r) return r;
    // next skips whitespace, so trailing blanks pass, while in `1h 2` the `2` is reported although
    // the duration before it parsed well.
    const Token t = p.next();
    if (!t.is(TokenTag::Eof))
        return SyntaxError(
                   fmt::format("Unexpected token `{}`, expected no more tokens", t.kind.as_str()))
            .with_span(t.span, Severity::Error);
    return r;
}

// The error against the text, rendered under the watch of the built-in call parsing, if any:
// a long text is read through to find the place.
Error rendered(const SyntaxError& e, std::string_view text) {
    sql::Watch watch = sql::call_watch();
    std::optional<RenderedError> r = e.render_on(text, watch);
    // No rendering means the watch ended the work, and its own error is returned in place of the
    // syntax error.
    if (!r) return watch.check_done().error();
    return invalid_query(std::move(*r));
}

// Whether the parse was stopped, by the statement of the built-in call parsing: then nothing it
// made stands, and the statement's error is the answer.
template <typename T>
Result<T> stopped_or(Parser& p, std::string_view text, ParseResult<T>&& r) {
    // Tested before r, since a parse cut short can look like a syntax error or even like a
    // success.
    if (p.lexer().stopped()) return p.lexer().stop_error().error();
    if (!r) return rendered(r.error(), text);
    return std::move(r).value();
}

template <typename T, typename F>
Result<T> run_here(std::string_view text, ParserSettings settings, F& parse) {
    Parser p(text, settings);
    return stopped_or<T>(p, text, parse_whole<T>(p, parse));
}

// The size check first, then the parse on an engine thread, under the watch of the built-in call
// that asks for it.
template <typename R, typename F>
R on_big_stack(F&& f) {
    // Read on the calling thread, because the lambda may run on another one where call_context
    // gives a different answer.
    const sql::Context* call = sql::call_context();
    sql::CallAccount* account = sql::call_account();
    return exe::run_on_big_stack([&]() -> R {
        std::optional<sql::CallScope> scope;
        // Opens the caller's scope only where it is not already in force, so a run that stays
        // within the same call is not entered twice. The optional keeps the scope open until f has
        // returned.
        if (call != nullptr && sql::call_context() != call) scope.emplace(*call, account);
        return f();
    });
}

template <typename T, typename F>
Result<T> run(std::string_view text, ParserSettings settings, F&& parse) {
    if (text.size() > kMaxSourceLength) return Error(ErrorKind::QueryTooLarge);
    return on_big_stack<Result<T>>([&] { return run_here<T>(text, settings, parse); });
}

}  // namespace

uint32_t max_query_parsing_depth() {
    // Read on the first call and fixed from then on; C++ makes the initialisation of a local
    // static thread-safe, so parallel first parses agree on the value.
    static const uint32_t v = read_depth_setting("NIMBRAL_MAX_QUERY_PARSING_DEPTH", 20);
    return v;
}

uint32_t max_object_parsing_depth() {
    static const uint32_t v = read_depth_setting("NIMBRAL_MAX_OBJECT_PARSING_DEPTH", 100);
    return v;
}

namespace {

Result<sql::Query> parse_query(std::string_view text, const sql::Capabilities& capabilities) {
    if (text.size() > kMaxSourceLength) return Error(ErrorKind::QueryTooLarge);
    ParserSettings s;
    s.object_recursion_limit = max_object_parsing_depth();
    s.query_recursion_limit = max_query_parsing_depth();
    s.loose_record_keys = true;
    s.record_references_enabled =
        capabilities.allows_experimental(sql::kExperimentalRecordReferences);
    s.bearer_access_enabled = capabilities.allows_experimental(kExperimentalBearerAccess);
    s.define_api_enabled = capabilities.allows_experimental(kExperimentalDefineApi);
    return on_big_stack<Result<sql::Query>>([&]() -> Result<sql::Query> {
        Parser p(text, s);
        sql::Query q;
        q.statements = QVR_TRY(stopped_or(p, text, p.parse_query()));
        return q;
    });
}

}  // namespace

Result<sql::Query> parse_with_capabilities(std::string_view text,
                                           const sql::Capabilities& capabilities) {
    return parse_query(text, capabilities);
}

Result<sql::Query> parse(std::string_view text) {
    return parse_query(text, sql::Capabilities{});
}

Result<sql::Value> value(std::string_view text) {
    ParserSettings s = entry_settings();
    // Only this entry turns on legacy_strands, which json leaves off, so the same quoted text can
    // give a record id here and a string there.
    s.legacy_strands = true;
    return run<sql::Value>(text, s, [](Parser& p) { return p.parse_expression_inherited(); });
}

Result<sql::Value> json(std::string_view text) {
    return run<sql::Value>(text, entry_settings(), [](Parser& p) { return p.parse_json_value(); });
}

Result<sql::Thing> thing(std::string_view text) {
    return run<sql::Thing>(text, entry_settings(), [](Parser& p) { return p.parse_thing(); });
}

Result<std::optional<sql::Thing>> thing_or_none(std::string_view text) {
    using Answer = Result<std::optional<sql::Thing>>;
    // Too long a text is an answer of none here, not QueryTooLarge as in thing.
    if (text.size() > kMaxSourceLength) return std::optional<sql::Thing>();
    const auto parse = [](Parser& p) { return p.parse_thing(); };
    return on_big_stack<Answer>([&]() -> Answer {
        Parser p(text, entry_settings());
        ParseResult<sql::Thing> r = parse_whole<sql::Thing>(p, parse);
        // A stop must not pass for an invalid id, so it is tested before the failure below is
        // turned into none.
        if (p.lexer().stopped()) return p.lexer().stop_error().error();
        if (!r) return std::optional<sql::Thing>();
        return std::optional<sql::Thing>(std::move(r).value());
    });
}

std::optional<sql::Thing> thing_if_valid(std::string_view text) {
    Result<std::optional<sql::Thing>> r = thing_or_none(text);
    // Also turns the stop error into none, so a caller that must tell the two apart needs
    // thing_or_none.
    return r ? std::move(*r) : std::nullopt;
}

Result<sql::Thing> thing_with_range(std::string_view text) {
    return run<sql::Thing>(text, entry_settings(),
                           [](Parser& p) { return p.parse_record_id_or_range(); });
}

Result<sql::Idiom> idiom(std::string_view text) {
    return run<sql::Idiom>(text, entry_settings(), [](Parser& p) { return p.parse_idiom(); });
}

Result<sql::Kind> kind(std::string_view text) {
    return run<sql::Kind>(text, entry_settings(),
                          [](Parser& p) { return p.parse_kind_alternatives(); });
}

Result<sql::Block> block(std::string_view text) {
    return run<sql::Block>(text, entry_settings(), [](Parser& p) -> ParseResult<sql::Block> {
        const Token open = p.peek();
        if (!open.is(TokenKind::open(Delim::Brace)))
            return SyntaxError(
                       fmt::format("Unexpected token `{}` expected `{{`", open.kind.as_str()))
                .with_span(open.span, Severity::Error);
        p.pop_peek();
        return p.parse_block(open.span);
    });
}

Result<sql::Duration> duration(std::string_view text) {
    return run<sql::Duration>(text, entry_settings(),
                              [](Parser& p) { return p.parse_duration_token(); });
}

Result<sql::Datetime> datetime(std::string_view text) {
    if (text.size() > kMaxSourceLength) return Error(ErrorKind::QueryTooLarge);
    const auto r = sql::read_datetime_text(text);
    if (r.ok()) return r.value;
    // The reader reports byte ranges as begin and end, while a Span wants offset and length: 5 to
    // 7 becomes offset 5, length 2. The size check above runs before these casts to 32 bits.
    SyntaxError e(r.error->message);
    if (r.error->span)
        e = std::move(e).with_span(
            Span{static_cast<uint32_t>(r.error->span->begin),
                 static_cast<uint32_t>(r.error->span->end - r.error->span->begin)},
            Severity::Error);
    if (r.error->label_span)
        e = std::move(e).with_labeled_span(
            Span{static_cast<uint32_t>(r.error->label_span->begin),
                 static_cast<uint32_t>(r.error->label_span->end - r.error->label_span->begin)},
            Severity::Error, r.error->label);
    return rendered(e, text);
}

}  // namespace engine::syn
