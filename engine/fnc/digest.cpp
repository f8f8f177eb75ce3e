#include <openssl/evp.h>

#include <cstdlib>

#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/util/blake3.hpp"

namespace engine::fnc::crypto {

namespace {
sql::Value to_hex(std::span<const unsigned char> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '\0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return sql::Value(std::move(out));
}

// The digest of the text's UTF-8 bytes as lower-case hexadecimal. The one-shot call only fails
// when the library cannot run the algorithm at all, which no query can cause or recover from.
sql::Value hex_digest(const EVP_MD* md, std::string_view text) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (md == nullptr || EVP_Digest(text.data(), text.size(), buf, &len, md, nullptr) != 1)
        std::abort();
    return to_hex({buf, len});
}
}  // namespace

Result<sql::Value> blake3(std::string text) {
    return to_hex(util::blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}
Result<sql::Value> md5(std::string text) {
    return hex_digest(EVP_md5(), text);
}
Result<sql::Value> sha1(std::string text) {
    return hex_digest(EVP_sha1(), text);
}
Result<sql::Value> sha256(std::string text) {
    return hex_digest(EVP_sha256(), text);
}
Result<sql::Value> sha512(std::string text) {
    return hex_digest(EVP_sha512(), text);
}

}  // namespace engine::fnc::crypto
