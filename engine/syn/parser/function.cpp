// Calls: argument lists, custom functions, models, built-in functions and constants, script
// functions, anonymous calls after a value; closures and mocks after a bar.

#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Value;

namespace {

struct BuiltinEntry {
    std::string_view path;
    // Function when absent.
    std::optional<sql::Constant> constant;
};

constexpr BuiltinEntry kBuiltins[] = {
#define QVR_BUILTIN_FN(path) {path, std::nullopt},
#define QVR_BUILTIN_CONST(path, constant) {path, sql::Constant::constant},
#include "engine/syn/parser/builtin_paths.inc"
#undef QVR_BUILTIN_CONST
#undef QVR_BUILTIN_FN
};

constexpr char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct CaseHash {
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 1469598103934665603ull;
        for (const char c : s)
            h = (h ^ static_cast<unsigned char>(lower_char(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
struct CaseEq {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lower_char(a[i]) != lower_char(b[i])) return false;
        return true;
    }
};

const BuiltinEntry* find_builtin(std::string_view path) {
    static const auto* table = [] {
        auto* m = new std::unordered_map<std::string_view, const BuiltinEntry*, CaseHash, CaseEq>();
        for (const BuiltinEntry& e : kBuiltins) m->emplace(e.path, &e);
        return m;
    }();
    const auto it = table->find(path);
    return it == table->end() ? nullptr : it->second;
}

constexpr size_t kLevenshteinArraySize = 53;

// Levenshtein distance with ASCII letters compared without case; past `cut` it gives cut + 1.
uint32_t path_distance(std::string_view a, std::string_view b, uint32_t cut) {
    const size_t la = a.size(), lb = b.size();
    if ((la > lb ? la - lb : lb - la) > cut) return cut + 1;
    if (la >= kLevenshteinArraySize || lb >= kLevenshteinArraySize) return cut + 1;
    std::array<uint8_t, kLevenshteinArraySize> prev{}, row{};
    for (size_t j = 0; j <= lb; ++j) prev[j] = static_cast<uint8_t>(j);
    for (size_t i = 1; i <= la; ++i) {
        row[0] = static_cast<uint8_t>(i);
        uint8_t best = row[0];
        for (size_t j = 1; j <= lb; ++j) {
            const uint8_t cost = lower_char(a[i - 1]) == lower_char(b[j - 1]) ? 0 : 1;
            row[j] = std::min<uint8_t>({static_cast<uint8_t>(prev[j] + 1),
                                        static_cast<uint8_t>(row[j - 1] + 1),
                                        static_cast<uint8_t>(prev[j - 1] + cost)});
            best = std::min(best, row[j]);
        }
        if (best > cut) return cut + 1;
        std::swap(prev, row);
    }
    return prev[lb];
}

std::optional<std::string_view> suggest_builtin(std::string_view path) {
    uint32_t cut = 4;
    uint32_t best_distance = UINT32_MAX;
    std::string_view best;
    for (const BuiltinEntry& e : kBuiltins) {
        const uint32_t d = path_distance(path, e.path, cut);
        if (d < best_distance) {
            best = e.path;
            best_distance = d;
        }
        cut = std::min(cut, d);
    }
    if (cut <= 3) return best;
    return std::nullopt;
}

}  // namespace

ParseResult<std::vector<Value>> Parser::parse_call_arguments() {
    const Span open = last_span_;
    std::vector<Value> args;
    while (true) {
        if (eat(TokenKind::close(Delim::Paren))) break;
        args.push_back(QVR_TRY(parse_expression(BindingStrength::Lowest)));
        if (eat(TokenTag::Comma)) continue;
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), open));
        break;
    }
    return args;
}

ParseResult<std::string> Parser::parse_function_path() {
    const Token sep = next();
    if (!sep.is(TokenTag::PathSeperator)) return unexpected(sep, "::");
    std::string name = QVR_TRY(parse_ident());
    while (eat(TokenTag::PathSeperator)) {
        name += "::";
        name += QVR_TRY(parse_ident());
    }
    return name;
}

ParseResult<sql::Function> Parser::parse_user_function_call() {
    std::string name = QVR_TRY(parse_function_path());
    const Token paren = next();
    if (!paren.is(TokenKind::open(Delim::Paren))) return unexpected(paren, "(");
    auto args = QVR_TRY(parse_call_arguments());
    return sql::Function{sql::Function::Custom{std::move(name), std::move(args)}};
}

ParseResult<std::string> Parser::parse_model_version_number(bool adjacent) {
    const Token t = adjacent ? next_whitespace() : next();
    if (!t.is(TokenTag::Digits)) return unexpected(t, "an integer");
    std::string_view why;
    const auto n = sql::Number::parse_int(span_str(t.span), &why);
    if (!n || *n > UINT32_MAX) {
        if (n) why = "number too large to fit in target type";
        return SyntaxError(fmt::format("Failed to parse model version: {}", why))
            .with_span(t.span, Severity::Error);
    }
    return std::to_string(*n);
}

ParseResult<sql::Model> Parser::parse_model_call() {
    std::string name = QVR_TRY(parse_function_path());
    const Token lt = next();
    if (!lt.is(TokenTag::LeftChefron)) return unexpected(lt, "<");
    std::string version = QVR_TRY(parse_model_version_number(false));
    for (int i = 0; i < 2; ++i) {
        const Token dot = next_whitespace();
        if (!dot.is(TokenTag::Dot)) return unexpected(dot, ".");
        version += '.';
        version += QVR_TRY(parse_model_version_number(true));
    }
    QVR_CHECK(expect_closing_delimiter(TokenTag::RightChefron, lt.span));
    const Token paren = next();
    if (!paren.is(TokenKind::open(Delim::Paren))) return unexpected(paren, "(");
    auto args = QVR_TRY(parse_call_arguments());
    return sql::Model{std::move(name), std::move(version), std::move(args)};
}

ParseResult<std::vector<Value>> Parser::parse_builtin_args() {
    const Token paren = next();
    if (!paren.is(TokenKind::open(Delim::Paren))) return unexpected(paren, "(");
    return parse_call_arguments();
}

ParseResult<Value> Parser::parse_builtin(Span first) {
    Span path = first;
    while (eat(TokenTag::PathSeperator)) {
        const Token t = next();
        if (!(t.is(TokenTag::Identifier) || t.kind.is_keyword_like()))
            return unexpected(t, "an identifier");
        path = Span::covering(path, t.span);
    }
    const std::string_view text = span_str(path);
    const BuiltinEntry* e = find_builtin(text);
    if (!e) {
        if (auto s = suggest_builtin(text))
            return SyntaxError(
                       fmt::format("Invalid function/constant path, did you maybe mean `{}`", *s))
                .with_span(path, Severity::Error);
        return SyntaxError("Invalid function/constant path").with_span(path, Severity::Error);
    }
    if (e->constant) return Value(*e->constant);
    if (e->path == "api::invoke" && !settings_.define_api_enabled)
        return SyntaxError(
                   "Cannot use the `api::invoke` method, as the experimental define api capability "
                   "is "
                   "not enabled")
            .with_span(path, Severity::Error);
    auto args = QVR_TRY(parse_builtin_args());
    return Value(sql::Box<sql::Function>(
        sql::Function{sql::Function::Normal{std::string(e->path), std::move(args)}}));
}

ParseResult<std::optional<Value>> Parser::try_parse_inline(const Value& subject) {
    std::optional<Value> out;
    while (peek_whitespace().is(TokenKind::open(Delim::Paren))) {
        pop_peek();
        auto args = QVR_TRY(parse_call_arguments());
        // Spelled out: `out ? std::move(*out) : subject` would copy the chain built so far on
        // every call, as the two branches differ in constness.
        Value callee;
        if (out)
            callee = std::move(*out);
        else
            callee = subject;
        out = Value(sql::Box<sql::Function>(
            sql::Function{sql::Function::Anonymous{std::move(callee), std::move(args), false}}));
    }
    return out;
}

// ---- Script functions ----

ParseResult<sql::Function> Parser::parse_script() {
    const Token paren = next();
    if (!paren.is(TokenKind::open(Delim::Paren))) return unexpected(paren, "(");
    auto args = QVR_TRY(parse_call_arguments());
    const Token brace = next();
    if (!brace.is(TokenKind::open(Delim::Brace))) return unexpected(brace, "{");
    begin_compound_read(brace);
    lexer_.begin_compound(brace);
    const std::string_view src = lexer_.source();
    const auto eof = [&] {
        return SyntaxError("Invalid JavaScript function, encountered unexpected eof")
            .with_span(
                Span{brace.span.offset, static_cast<uint32_t>(src.size()) - brace.span.offset},
                Severity::Error);
    };
    const uint32_t body_start = brace.span.end();
    uint32_t depth = 1;
    while (true) {
        const int b = lexer_.peek_byte();
        if (b < 0) return eof();
        if (b == '"' || b == '\'' || b == '`') {
            lexer_.advance();
            while (true) {
                const int c = lexer_.peek_byte();
                if (c < 0) return eof();
                lexer_.advance();
                if (c == '\\') {
                    if (lexer_.peek_byte() < 0) return eof();
                    lexer_.advance();
                } else if (c == b) {
                    break;
                }
            }
            continue;
        }
        if (b == '/' && lexer_.peek_byte(1) == '*') {
            lexer_.advance(2);
            while (!(lexer_.peek_byte() == '*' && lexer_.peek_byte(1) == '/')) {
                if (lexer_.peek_byte() < 0) return eof();
                lexer_.advance();
            }
            lexer_.advance(2);
            continue;
        }
        if (b == '/' && lexer_.peek_byte(1) == '/') {
            lexer_.advance(2);
            while (true) {
                const int c = lexer_.peek_byte();
                if (c < 0) return eof();
                if (c == '\n' || c == '\r') {
                    lexer_.advance();
                    break;
                }
                if (c >= 0x80) {
                    const char32_t ch = QVR_TRY(lexer_.read_char());
                    if (ch == 0x2028 || ch == 0x2029) break;
                    continue;
                }
                lexer_.advance();
            }
            continue;
        }
        if (b == '{') {
            ++depth;
        } else if (b == '}') {
            if (depth == 1) break;
            --depth;
        } else if (b >= 0x80) {
            QVR_CHECK(lexer_.read_char());
            continue;
        }
        lexer_.advance();
    }
    const uint32_t body_end = lexer_.position();
    lexer_.advance();
    lexer_.set_last_offset(lexer_.position());
    last_span_ = Span{body_end, 1};
    return sql::Function{sql::Function::Script{
        sql::Script{std::string(src.substr(body_start, body_end - body_start))}, std::move(args)}};
}

// ---- Closures and mocks ----

ParseResult<Value> Parser::parse_closure_or_mock(Span bar) {
    if (peek().is(TokenTag::Parameter)) {
        auto args = QVR_TRY(parse_closure_parameters(bar));
        return parse_closure_after_args(std::move(args));
    }
    return parse_mock(bar);
}

ParseResult<Value> Parser::parse_mock(Span bar) {
    std::string table = QVR_TRY(parse_ident());
    QVR_CHECK(expect(TokenTag::Colon));
    const uint64_t first = QVR_TRY(parse_unsigned_token());
    sql::Mock m;
    if (eat(TokenTag::DotDot)) {
        const uint64_t last = QVR_TRY(parse_unsigned_token());
        QVR_CHECK(expect_closing_delimiter(TokenTag::Vert, bar));
        m.v = sql::Mock::Range{std::move(table), first, last};
    } else {
        QVR_CHECK(expect_closing_delimiter(TokenTag::Vert, bar));
        m.v = sql::Mock::Count{std::move(table), first};
    }
    return Value(sql::Box<sql::Mock>(std::move(m)));
}

ParseResult<std::vector<std::pair<std::string, sql::Kind>>> Parser::parse_closure_parameters(
    Span bar) {
    std::vector<std::pair<std::string, sql::Kind>> args;
    while (true) {
        if (eat(TokenTag::Vert)) break;
        std::string name = QVR_TRY(parse_param());
        sql::Kind kind{sql::Kind::Any{}};
        if (eat(TokenTag::Colon)) {
            const Token t = peek();
            if (t.is(TokenTag::LeftChefron)) {
                pop_peek();
                kind = QVR_TRY(parse_cast_kind(t.span));
            } else {
                kind = QVR_TRY(parse_kind_atom());
            }
        }
        args.emplace_back(std::move(name), std::move(kind));
        if (eat(TokenTag::Comma)) continue;
        QVR_CHECK(expect_closing_delimiter(TokenTag::Vert, bar));
        break;
    }
    return args;
}

ParseResult<Value> Parser::parse_closure_after_args(
    std::vector<std::pair<std::string, sql::Kind>> args) {
    sql::Closure c;
    c.args = std::move(args);
    const LoopScope own(*this, false);
    if (eat(TokenTag::ArrowRight)) {
        c.returns = QVR_TRY(parse_kind_alternatives());
        const Token brace = next();
        if (!brace.is(TokenKind::open(Delim::Brace))) return unexpected(brace, "{");
        c.body = Value(sql::Box<sql::Block>(QVR_TRY(parse_block(brace.span))));
    } else {
        c.body = QVR_TRY(parse_expression(BindingStrength::Lowest));
    }
    return Value::from_closure(std::move(c));
}

// ---- Legacy strands ----

namespace {

// Cheap shape tests before any re-read: most strings cannot be any of the three, and a failed
// try would cost a parser and a formatted error.
bool may_be_record_id(std::string_view t) {
    return t.find(':') != std::string_view::npos;
}
// The datetime and uuid forms are their prefixed literals, `d'…'` and `u'…'`.
bool has_prefix_quote(std::string_view t, char prefix) {
    return t.size() > 2 && t[0] == prefix && (t[1] == '\'' || t[1] == '"');
}

}  // namespace

std::optional<Value> Parser::reparse_legacy_strand(std::string_view text) {
    if (text.size() > kMaxSourceLength) return std::nullopt;
    // Each form must take the whole text: `a:b c` stays a string.
    if (may_be_record_id(text)) {
        Parser p(text);
        if (auto t = p.parse_thing(); t && p.next().is(TokenTag::Eof) && !p.lexer().stopped())
            return Value(std::move(*t));
    }
    if (has_prefix_quote(text, 'd')) {
        Parser p(text);
        if (auto d = p.next_datetime(); d && p.next().is(TokenTag::Eof)) return Value(*d);
    }
    if (has_prefix_quote(text, 'u')) {
        Parser p(text);
        if (auto u = p.parse_uuid(); u && p.next().is(TokenTag::Eof)) return Value(*u);
    }
    return std::nullopt;
}

}  // namespace engine::syn
