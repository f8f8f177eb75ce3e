/*
 * Decides what counts as secret and keeps it out of texts in two ways. The redacted overloads
 * return copies with the key texts replaced, the access-method one passing its token configuration
 * to the other, so the caller's definition stays as it was. A Redacting scope instead sets a
 * per-thread flag, which renderers ask for through redacting() while they write.
 */
#include "engine/sql/render/redact.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/sql/syntax/statements/define_access.hpp"

namespace engine::sql {

bool secret_name(std::string_view name) {
    static constexpr std::string_view kMarks[] = {
        "pass", "pwd",    "secret",  "token",     "key",     "auth", "credential",
        "jwt",  "cookie", "session", "signature", "private", "salt"};
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(std::begin(kMarks), std::end(kMarks),
                       [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

JwtAccess redacted(const JwtAccess& jwt) {
    static constexpr const char* kRedacted = "[REDACTED]";
    JwtAccess out = jwt;
    if (auto* k = std::get_if<JwtAccessVerifyKey>(&out.verify.v)) {
        // An asymmetric algorithm verifies with a public key, which may be shown; an HMAC key also
        // signs, so it is replaced.
        const bool symmetric =
            k->alg == Algorithm::Hs256 || k->alg == Algorithm::Hs384 || k->alg == Algorithm::Hs512;
        if (symmetric) k->key = kRedacted;
    }
    if (out.issue) out.issue->key = kRedacted;
    return out;
}

DefineAccessStatement redacted(const DefineAccessStatement& ac) {
    DefineAccessStatement out = ac;
    std::visit(
        [](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, JwtAccess>)
                k = redacted(k);
            else
                k.jwt = redacted(k.jwt);
        },
        out.kind.v);
    return out;
}

namespace fmt {

namespace {
// Per thread, as renderers may write parts of a text through Formatters of their own.
constinit thread_local bool redacting_now = false;
}  // namespace

bool redacting() noexcept {
    return redacting_now;
}

Redacting::Redacting() noexcept : outer_(redacting_now) {
    redacting_now = true;
}

// Restoring the outer value, not false, keeps an enclosing scope redacting after a nested one
// ends.
Redacting::~Redacting() {
    redacting_now = outer_;
}

}  // namespace fmt
}  // namespace engine::sql
