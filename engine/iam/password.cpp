#include "engine/iam/password.hpp"

#include <array>
#include <string>

#include <argon2.h>

namespace engine::iam::verify {

namespace {

struct Variant {
    std::string_view prefix;
    argon2_type type;
};

constexpr std::array<Variant, 3> kVariants = {
    {{"$argon2id$", Argon2_id}, {"$argon2i$", Argon2_i}, {"$argon2d$", Argon2_d}}};

}  // namespace

Status verify_password(std::string_view password, std::string_view hash) {
    // The library reads the string up to a NUL; what follows one must not go unread.
    if (hash.find('\0') != std::string_view::npos) return Error(ErrorKind::InvalidPass);
    for (const Variant& v : kVariants) {
        if (!hash.starts_with(v.prefix)) continue;
        // The library reads the PHC string itself (variant, version, m, t, p, salt, output
        // length), hashes with those, and compares the outputs in constant time.
        const std::string encoded(hash);
        if (argon2_verify(encoded.c_str(), password.data(), password.size(), v.type) == ARGON2_OK)
            return {};
        break;
    }
    return Error(ErrorKind::InvalidPass);
}

}  // namespace engine::iam::verify
