#pragma once
// Rendering without secrets, for text that leaves the engine's hands (the slow-query log).
//
// While a `Redacting` scope is open on a thread, the renderers write no secret they can tell
// apart: the value of an object field, a SET assignment, a LET or a DEFINE PARAM whose name says
// it holds a secret, a user's password hash, and the keys an access method keeps secret
// (`redacted`). What cannot be told apart by a name (a string literal handed to a function, say)
// is written as it stands.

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
