#include "engine/iam/password.hpp"

#include <array>
#include <string>

#include <argon2.h>

#include "engine/syn/password_hash.hpp"

namespace engine::iam::verify {

namespace {

struct Variant {
    std::string_view prefix;
    argon2_type type;
};

constexpr std::array<Variant, 3> kVariants = {
    {{"$argon2id$", Argon2_id}, {"$argon2i$", Argon2_i}, {"$argon2d$", Argon2_d}}};

thread_local uint64_t checks_run = 0;
thread_local std::string last_parameters;

// The PHC string up to its salt: variant, version and costs.
std::string parameters_of(std::string_view hash) {
    size_t dollars = 0;
    for (size_t i = 0; i < hash.size(); ++i) {
        if (hash[i] == '$' && ++dollars == 4) return std::string(hash.substr(0, i));
    }
    return std::string(hash);
}

}  // namespace

Status verify_password(std::string_view password, std::string_view hash) {
    // The library reads the string up to a NUL; what follows one must not go unread.
    if (hash.find('\0') != std::string_view::npos) return Error(ErrorKind::InvalidPass);
    for (const Variant& v : kVariants) {
        if (!hash.starts_with(v.prefix)) continue;
        // The library reads the PHC string itself (variant, version, m, t, p, salt, output
        // length), hashes with those, and compares the outputs in constant time.
        const std::string encoded(hash);
        ++checks_run;
        last_parameters = parameters_of(hash);
        if (argon2_verify(encoded.c_str(), password.data(), password.size(), v.type) == ARGON2_OK)
            return {};
        break;
    }
    return Error(ErrorKind::InvalidPass);
}

void verify_against_decoy(std::string_view password) {
    // Made at the first use. What it hashes does not matter: the outcome is never used. A hash
    // that cannot be made (no memory for it) leaves an empty decoy, which fails at once like any
    // string that is no PHC string.
    static const std::string decoy = [] {
        try {
            return syn::argon2id_phc("decoy");
        } catch (const std::bad_alloc&) {
            return std::string();
        }
    }();
    (void)verify_password(password, decoy);
}

uint64_t password_checks_run() {
    return checks_run;
}

std::string last_checked_parameters() {
    return last_parameters;
}

}  // namespace engine::iam::verify
