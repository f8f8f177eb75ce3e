// Shared readers of definition statements: the level a definition lives at, the custom
// function name of DEFINE and REMOVE FUNCTION and of analyzer functions, and the table list of
// the GraphQL configuration.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::Base> Parser::parse_base(bool scope_allowed) {
    const Token t = next();
    const std::string_view levels = scope_allowed ? "'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"
                                                  : "'NAMEPSPACE', 'DATABASE' or 'ROOT'";
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            case Keyword::Root:
                return sql::Base{sql::Base::Root{}};
            case Keyword::Namespace:
                return sql::Base{sql::Base::Ns{}};
            case Keyword::Database:
                return sql::Base{sql::Base::Db{}};
            case Keyword::Scope:
                if (!scope_allowed) return unexpected(t, "a scope is not allowed here");
                return sql::Base{sql::Base::Sc{QVR_TRY(parse_ident())}};
            default:
                break;
        }
    }
    return unexpected(t, levels);
}

ParseResult<std::string> Parser::parse_function_name() {
    QVR_CHECK(expect(Keyword::Fn));
    return parse_function_path();
}

ParseResult<std::vector<sql::TableConfig>> Parser::parse_table_configs() {
    std::vector<sql::TableConfig> out;
    do {
        const Token t = peek();
        if (!t.is(TokenTag::Identifier) && !t.kind.is_keyword_like()) {
            pop_peek();
            return unexpected(t, "a table config");
        }
        out.push_back(sql::TableConfig{QVR_TRY(parse_ident())});
    } while (eat(TokenTag::Comma));
    return out;
}

}  // namespace engine::syn
