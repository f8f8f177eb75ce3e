// DEFINE CONFIG and DEFINE API, with the API and GraphQL configuration clauses they share.

#include <unicode/ustring.h>

#include <fmt/format.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

const TokenKind kConfigOpenParen = TokenKind::open(Delim::Paren);

std::optional<Keyword> keyword_of(const Token& t) {
    if (!t.is(TokenTag::Keyword)) return std::nullopt;
    return t.kind.keyword();
}

std::optional<Keyword> peek_config_keyword(Parser& p) {
    return keyword_of(p.peek());
}

// Full Unicode lower-casing (some characters grow), so that a name matches whatever case it
// was written in.
std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out(text);
    if (ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    // UTF-8 -> UTF-16, lower, back. Identifiers come from the lexer, so they are valid UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), &status);
    std::u16string wide(static_cast<size_t>(wide_len), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_len, nullptr, text.data(), static_cast<int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status)) return out;
    status = U_ZERO_ERROR;
    const int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
    std::u16string lower(static_cast<size_t>(lower_len), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return out;
    int32_t utf8_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_len, lower.data(), lower_len, &status);
    out.assign(static_cast<size_t>(utf8_len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), utf8_len, nullptr, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::optional<sql::Method> method_of(const Token& t) {
    if (!t.is(TokenTag::Keyword)) return std::nullopt;
    switch (t.kind.keyword()) {
        case Keyword::Delete:
            return sql::Method::Delete;
        case Keyword::Get:
            return sql::Method::Get;
        case Keyword::Patch:
            return sql::Method::Patch;
        case Keyword::Post:
            return sql::Method::Post;
        case Keyword::Put:
            return sql::Method::Put;
        case Keyword::Trace:
            return sql::Method::Trace;
        default:
            return std::nullopt;
    }
}

// An empty configuration is kept as none at all.
std::optional<sql::ApiConfig> unless_empty(sql::ApiConfig c) {
    if (!c.middleware && !c.permissions) return std::nullopt;
    return c;
}

SyntaxError config_choice_error(Parser& p, Token t) {
    return p.unexpected(t, "`NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`");
}

}  // namespace

ParseResult<sql::RequestMiddleware> Parser::parse_middleware_list() {
    sql::RequestMiddleware list;
    while (true) {
        const auto k = peek_config_keyword(*this);
        if (k == Keyword::Fn) return SyntaxError("Custom middlewares are not yet supported");
        if (k != Keyword::Api) return list;
        pop_peek();
        const Token sep = next();
        if (!sep.is(TokenTag::PathSeperator)) return unexpected(sep, "::");
        std::string name = "api::";
        name += unicode_lower(QVR_TRY(parse_ident()));
        while (eat(TokenTag::PathSeperator)) {
            name += "::";
            name += unicode_lower(QVR_TRY(parse_ident()));
        }
        QVR_CHECK(expect(kConfigOpenParen));
        list.items.emplace_back(std::move(name), QVR_TRY(parse_call_arguments()));
        if (!eat(TokenTag::Comma)) return list;
    }
}

ParseResult<sql::ApiConfig> Parser::parse_api_config() {
    sql::ApiConfig c;
    while (true) {
        const auto k = peek_config_keyword(*this);
        if (k == Keyword::Permissions) {
            pop_peek();
            c.permissions = QVR_TRY(parse_single_permission());
        } else if (k == Keyword::Middleware) {
            pop_peek();
            c.middleware = QVR_TRY(parse_middleware_list());
        } else {
            return c;
        }
    }
}

ParseResult<sql::GraphQLConfig> Parser::parse_graphql_config() {
    sql::GraphQLConfig c{sql::TablesConfig{sql::TablesConfig::None{}},
                         sql::FunctionsConfig{sql::FunctionsConfig::None{}}};
    while (true) {
        const auto k = peek_config_keyword(*this);
        if (k == Keyword::None) {
            pop_peek();
            c.tables.v = sql::TablesConfig::None{};
            c.functions.v = sql::FunctionsConfig::None{};
        } else if (k == Keyword::Auto) {
            pop_peek();
            c.tables.v = sql::TablesConfig::Auto{};
            c.functions.v = sql::FunctionsConfig::Auto{};
        } else if (k == Keyword::Tables) {
            pop_peek();
            const Token t = next();
            const auto choice = keyword_of(t);
            if (choice == Keyword::Auto) {
                c.tables.v = sql::TablesConfig::Auto{};
            } else if (choice == Keyword::None) {
                c.tables.v = sql::TablesConfig::None{};
            } else if (choice == Keyword::Include) {
                c.tables.v = sql::TablesConfig::Include{QVR_TRY(parse_table_configs())};
            } else if (choice == Keyword::Exclude) {
                c.tables.v = sql::TablesConfig::Exclude{QVR_TRY(parse_table_configs())};
            } else {
                return config_choice_error(*this, t);
            }
        } else if (k == Keyword::Functions) {
            pop_peek();
            const Token t = next();
            const auto choice = keyword_of(t);
            if (choice == Keyword::Auto) {
                c.functions.v = sql::FunctionsConfig::Auto{};
            } else if (choice == Keyword::None) {
                c.functions.v = sql::FunctionsConfig::None{};
            } else if (choice != Keyword::Include && choice != Keyword::Exclude) {
                // INCLUDE and EXCLUDE take no list yet and leave the setting as it was.
                return config_choice_error(*this, t);
            }
        } else {
            return c;
        }
    }
}

ParseResult<sql::DefineConfigStatement> Parser::parse_define_config() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineConfigStatement s;
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    const Token t = next();
    if (t.is(Keyword::Graphql)) {
        s.inner.v = QVR_TRY(parse_graphql_config());
    } else if (t.is(Keyword::Api)) {
        s.inner.v = QVR_TRY(parse_api_config());
    } else {
        return unexpected(t, "a type of config");
    }
    return s;
}

ParseResult<sql::DefineApiStatement> Parser::parse_define_api() {
    if (!settings_.define_api_enabled)
        return SyntaxError(
                   "Cannot define an API, as the experimental define api capability is not "
                   "enabled")
            .with_span(last_span_, Severity::Error);
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineApiStatement s;
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    s.path = QVR_TRY(parse_expression_fields());
    while (eat(Keyword::For)) {
        const Token t = peek();
        if (method_of(t)) {
            sql::ApiAction action;
            while (true) {
                action.methods.push_back(*method_of(pop_peek()));
                if (!eat(TokenTag::Comma)) break;
                const Token m = peek();
                if (!method_of(m))
                    return SyntaxError(fmt::format(
                        "Expected one of `delete`, `get`, `patch`, `post`, `put` or `trace`, "
                        "found {}",
                        m.kind.as_str()));
            }
            action.config = unless_empty(QVR_TRY(parse_api_config()));
            QVR_CHECK(expect(Keyword::Then));
            action.action = QVR_TRY(parse_expression_fields());
            s.actions.push_back(std::move(action));
        } else if (t.is(Keyword::Any)) {
            pop_peek();
            s.config = unless_empty(QVR_TRY(parse_api_config()));
            if (eat(Keyword::Then)) s.fallback = QVR_TRY(parse_expression_fields());
        } else {
            return SyntaxError(fmt::format(
                "Expected one of `any`, `delete`, `get`, `patch`, `post`, `put` or `trace`, "
                "found {}",
                t.kind.as_str()));
        }
    }
    return s;
}

}  // namespace engine::syn
