#pragma once
// Rendering without secrets, for text that leaves the engine's hands (the slow-query log).
//
// While a `Redacting` scope is open on a thread, the renderers write every string literal and
// byte string as a placeholder, as no name tells every secret apart (a literal handed to a
// function, or compared with a field); the rest of the text keeps its shape. Besides, any value
// whose name says it holds a secret (an object field, a SET assignment, a LET or a DEFINE PARAM),
// a user's password hash, and the keys an access method keeps secret (`redacted`) are written as
// the placeholder whatever their kind.

#include <string_view>

namespace engine::sql {

struct JwtAccess;
struct DefineAccessStatement;

// Whether a name (a field, a parameter) says that its value is a secret: a password, a token, a
// key... Matched anywhere in the name, case ignored; wider than needed on purpose, as a redacted
// harmless value costs nothing.
bool secret_name(std::string_view name);

// A copy whose secret keys read "[REDACTED]": the verification key of a symmetric algorithm
// (HS256, HS384, HS512) and any issuer key. What INFO shows of an access method.
JwtAccess redacted(const JwtAccess& jwt);
// A copy with the one token configuration it holds, whatever its type, redacted.
DefineAccessStatement redacted(const DefineAccessStatement& ac);

namespace fmt {

// What stands in for a secret value.
inline constexpr std::string_view kRedactedValue = "'<redacted>'";

bool redacting() noexcept;

class [[nodiscard]] Redacting {
  public:
    Redacting() noexcept;
    ~Redacting();
    Redacting(const Redacting&) = delete;
    Redacting& operator=(const Redacting&) = delete;

  private:
    bool outer_;
};

}  // namespace fmt
}  // namespace engine::sql
