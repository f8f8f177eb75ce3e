// DEFINE USER and DEFINE ACCESS with their levels, JWT settings and lifetimes. Keys and codes
// the text leaves open are drawn here, once per parsed definition.

#include <fmt/format.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"
#include "engine/syn/random_text.hpp"

namespace engine::syn {

namespace {

constexpr size_t kKeyLength = 128;

bool is_symmetric(sql::Algorithm a) {
    return a == sql::Algorithm::Hs256 || a == sql::Algorithm::Hs384 || a == sql::Algorithm::Hs512;
}

// Verify and issue with HS512 under one new key.
sql::JwtAccess fresh_jwt() {
    std::string key = random_alnum_string(kKeyLength);
    return sql::JwtAccess{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, key}},
                          sql::JwtAccessIssue{sql::Algorithm::Hs512, std::move(key)}};
}

// The role names match without regard to case. Full lower-casing maps no character outside
// ASCII onto the letters of these three words, so ASCII folding decides the same.
bool is_role(std::string_view name) {
    static constexpr std::string_view kRoles[] = {"owner", "editor", "viewer"};
    for (std::string_view role : kRoles) {
        if (role.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < role.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            same = c == role[i];
        }
        if (same) return true;
    }
    return false;
}

SyntaxError unexpected_here(Token t, std::string_view what) {
    return SyntaxError(fmt::format("Unexpected token `{}`, expected {}", t.kind.as_str(), what))
        .with_span(t.span, Severity::Error);
}

// DURATION FOR GRANT | TOKEN | SESSION items, commas optional. A user has no grant lifetime
// (`grant` null). A token lifetime cannot be NONE.
ParseResult<void> parse_lifetimes(Parser& p, std::optional<sql::Duration>* grant,
                                  std::optional<sql::Duration>& token,
                                  std::optional<sql::Duration>& session) {
    auto duration_or_none = [&](std::optional<sql::Duration>& into) -> ParseResult<void> {
        if (p.eat(Keyword::None))
            into.reset();
        else
            into = QVR_TRY(p.parse_duration_token());
        return {};
    };
    while (p.eat(Keyword::For)) {
        if (grant && p.eat(Keyword::Grant)) {
            QVR_CHECK(duration_or_none(*grant));
        } else if (p.eat(Keyword::Token)) {
            const Token n = p.peek();
            if (n.is(Keyword::None)) return unexpected_here(n, "a token duration");
            token = QVR_TRY(p.parse_duration_token());
        } else if (p.eat(Keyword::Session)) {
            QVR_CHECK(duration_or_none(session));
        } else {
            break;
        }
        p.eat(TokenTag::Comma);
    }
    return {};
}

}  // namespace

ParseResult<sql::DefineUserStatement> Parser::parse_define_user() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineUserStatement s;
    s.name = QVR_TRY(parse_ident());
    QVR_CHECK(expect(Keyword::On));
    s.base = QVR_TRY(parse_base(false));
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    s.code = random_alnum_string(kKeyLength);
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Comment)) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else if (k.is(Keyword::Passhash)) {
            pop_peek();
            s.hash = QVR_TRY(parse_string());
            s.password.clear();
        } else if (k.is(Keyword::Password)) {
            // Kept, not hashed: hashing waits until the statement may run (or is stored in a
            // body), so a text that fails to parse, or that its session may not run, costs none.
            pop_peek();
            s.password = sql::Secret(QVR_TRY(parse_string()));
            s.hash.clear();
        } else if (k.is(Keyword::Roles)) {
            pop_peek();
            std::vector<sql::Ident> roles;
            do {
                const Token at = peek();
                std::string role = QVR_TRY(parse_ident());
                if (!is_role(role)) return unexpected_here(at, "an existent role");
                roles.push_back(std::move(role));
            } while (eat(TokenTag::Comma));
            s.roles = std::move(roles);
        } else if (k.is(Keyword::Duration)) {
            pop_peek();
            QVR_CHECK(parse_lifetimes(*this, nullptr, s.duration.token, s.duration.session));
        } else {
            return s;
        }
    }
}

ParseResult<sql::JwtAccess> Parser::parse_jwt() {
    auto algorithm = [&]() -> ParseResult<sql::Algorithm> {
        const Token t = next();
        if (!t.is(TokenTag::Algorithm)) return unexpected(t, "a valid algorithm");
        return static_cast<sql::Algorithm>(t.kind.algorithm());
    };
    // The issuing key when the text names none that could serve.
    std::string spare = random_alnum_string(kKeyLength);
    sql::JwtAccess out;
    sql::JwtAccessIssue candidate;
    std::optional<sql::Algorithm> verify_alg;
    const Token t = peek();
    if (t.is(Keyword::Algorithm)) {
        pop_peek();
        const sql::Algorithm alg = QVR_TRY(algorithm());
        const Token key = next();
        if (!key.is(Keyword::Key)) return unexpected(key, "a key");
        std::string text = QVR_TRY(parse_string());
        candidate = is_symmetric(alg) ? sql::JwtAccessIssue{alg, text}
                                      : sql::JwtAccessIssue{alg, std::move(spare)};
        out.verify.v = sql::JwtAccessVerifyKey{alg, std::move(text)};
        verify_alg = alg;
    } else if (t.is(Keyword::Url)) {
        pop_peek();
        out.verify.v = sql::JwtAccessVerifyJwks{QVR_TRY(parse_string())};
        candidate = sql::JwtAccessIssue{sql::Algorithm::Hs512, std::move(spare)};
    } else {
        return unexpected(t, "`ALGORITHM`, or `URL`");
    }
    const bool symmetric = verify_alg && is_symmetric(*verify_alg);
    if (!eat(Keyword::With)) {
        if (symmetric) out.issue = std::move(candidate);
        return out;
    }
    QVR_CHECK(expect(Keyword::Issuer));
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Algorithm)) {
            pop_peek();
            const Token at = peek();
            const sql::Algorithm alg = QVR_TRY(algorithm());
            if (verify_alg && alg != *verify_alg)
                return unexpected_here(at, "a compatible algorithm or no algorithm");
            candidate.alg = alg;
        } else if (k.is(Keyword::Key)) {
            pop_peek();
            std::string text = QVR_TRY(parse_string());
            // A symmetric method signs with the very key it verifies with.
            if (symmetric && text != std::get<sql::JwtAccessVerifyKey>(out.verify.v).key)
                return unexpected_here(k, "a symmetric key or no key");
            candidate.key = std::move(text);
        } else {
            break;
        }
    }
    out.issue = std::move(candidate);
    return out;
}

ParseResult<sql::DefineAccessStatement> Parser::parse_define_access() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineAccessStatement s;
    s.name = QVR_TRY(parse_ident());
    QVR_CHECK(expect(Keyword::On));
    s.base = QVR_TRY(parse_base(false));
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    s.kind.v = sql::RecordAccess{std::nullopt, std::nullopt, fresh_jwt(), std::nullopt};
    const bool on_db = std::holds_alternative<sql::Base::Db>(s.base.v);
    auto bearer_disabled = [](Token t) {
        return unexpected_here(t, "the experimental bearer access feature to be enabled");
    };
    // The default kind, a record access, belongs to a database: elsewhere a definition that
    // names no other kind would be kept as one that TYPE RECORD could not write, and its text
    // would not read back.
    auto done = [&]() -> ParseResult<sql::DefineAccessStatement> {
        if (!on_db && std::holds_alternative<sql::RecordAccess>(s.kind.v))
            return unexpected(peek(), "a valid access type at this level");
        return std::move(s);
    };
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Type)) {
            pop_peek();
            const Token t = peek();
            if (t.is(Keyword::Bearer)) {
                if (!settings_.bearer_access_enabled) return bearer_disabled(t);
                pop_peek();
                sql::BearerAccess b{sql::BearerAccessType::Bearer, sql::BearerAccessSubject::User,
                                    fresh_jwt()};
                QVR_CHECK(expect(Keyword::For));
                const Token who = peek();
                if (who.is(Keyword::User)) {
                    pop_peek();
                } else if (who.is(Keyword::Record) && on_db) {
                    pop_peek();
                    b.subject = sql::BearerAccessSubject::Record;
                } else {
                    return unexpected(who, on_db ? "either USER or RECORD" : "USER");
                }
                if (eat(Keyword::With)) {
                    QVR_CHECK(expect(Keyword::Jwt));
                    b.jwt = QVR_TRY(parse_jwt());
                }
                s.kind.v = std::move(b);
            } else if (t.is(Keyword::Jwt)) {
                pop_peek();
                s.kind.v = QVR_TRY(parse_jwt());
            } else if (t.is(Keyword::Record)) {
                if (!on_db) {
                    pop_peek();
                    return unexpected_here(t, "a valid access type at this level");
                }
                pop_peek();
                sql::RecordAccess r{std::nullopt, std::nullopt, fresh_jwt(), std::nullopt};
                while (true) {
                    if (eat(Keyword::Signup))
                        r.signup = QVR_TRY(parse_expression_fields());
                    else if (eat(Keyword::Signin))
                        r.signin = QVR_TRY(parse_expression_fields());
                    else
                        break;
                }
                while (eat(Keyword::With)) {
                    const Token w = peek();
                    if (w.is(Keyword::Refresh)) {
                        if (!settings_.bearer_access_enabled) return bearer_disabled(w);
                        pop_peek();
                        r.bearer = sql::BearerAccess{sql::BearerAccessType::Refresh,
                                                     sql::BearerAccessSubject::Record, r.jwt};
                    } else if (w.is(Keyword::Jwt)) {
                        pop_peek();
                        r.jwt = QVR_TRY(parse_jwt());
                        if (r.bearer) r.bearer->jwt = r.jwt;
                    } else {
                        break;
                    }
                    eat(TokenTag::Comma);
                }
                s.kind.v = std::move(r);
            } else {
                return done();
            }
        } else if (k.is(Keyword::Authenticate)) {
            pop_peek();
            s.authenticate = QVR_TRY(parse_expression_fields());
        } else if (k.is(Keyword::Duration)) {
            pop_peek();
            QVR_CHECK(
                parse_lifetimes(*this, &s.duration.grant, s.duration.token, s.duration.session));
        } else if (k.is(Keyword::Comment)) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else {
            return done();
        }
    }
}

// ---- Legacy forms, read into access methods --------------------------------------------------

ParseResult<sql::DefineAccessStatement> Parser::parse_define_scope() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineAccessStatement s;
    s.name = QVR_TRY(parse_ident());
    s.base.v = sql::Base::Db{};
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    sql::RecordAccess r{std::nullopt, std::nullopt, fresh_jwt(), std::nullopt};
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Session)) {
            pop_peek();
            s.duration.session = QVR_TRY(parse_duration_token());
        } else if (k.is(Keyword::Signin)) {
            pop_peek();
            r.signin = QVR_TRY(parse_expression_fields());
        } else if (k.is(Keyword::Signup)) {
            pop_peek();
            r.signup = QVR_TRY(parse_expression_fields());
        } else if (k.is(Keyword::Comment)) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else {
            break;
        }
    }
    s.kind.v = std::move(r);
    return s;
}

// A token on a scope verifies the scope's records, on the database; elsewhere it is a JWT
// method of its level. Either way it issues nothing itself.
ParseResult<sql::DefineAccessStatement> Parser::parse_define_token() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineAccessStatement s;
    s.name = QVR_TRY(parse_ident());
    QVR_CHECK(expect(Keyword::On));
    s.base = QVR_TRY(parse_base(true));
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    const bool on_scope = std::holds_alternative<sql::Base::Sc>(s.base.v);
    if (on_scope) s.base.v = sql::Base::Db{};
    sql::JwtAccess jwt{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{
                           sql::Algorithm::Hs512, random_alnum_string(kKeyLength)}},
                       std::nullopt};
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Comment)) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else if (k.is(Keyword::Type)) {
            pop_peek();
            const Token t = next();
            if (t.is(TokenTag::Algorithm)) {
                QVR_CHECK(expect(Keyword::Value));
                jwt.verify.v = sql::JwtAccessVerifyKey{
                    static_cast<sql::Algorithm>(t.kind.algorithm()), QVR_TRY(parse_string())};
            } else if (t.is(Keyword::Jwks)) {
                QVR_CHECK(expect(Keyword::Value));
                jwt.verify.v = sql::JwtAccessVerifyJwks{QVR_TRY(parse_string())};
            } else {
                return unexpected(t, "a token algorithm or 'JWKS'");
            }
        } else {
            break;
        }
    }
    if (on_scope)
        s.kind.v = sql::RecordAccess{std::nullopt, std::nullopt, std::move(jwt), std::nullopt};
    else
        s.kind.v = std::move(jwt);
    return s;
}

}  // namespace engine::syn
