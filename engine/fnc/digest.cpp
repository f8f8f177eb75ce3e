#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "engine/fnc/bounds.hpp"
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

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A long text read block by block under the statement's watch, so that its end stops the pass
// within a few megabytes; apart, so that a short text's call sets none of it up.
[[gnu::noinline]] Result<sql::Value> hex_digest_long(const EVP_MD* md, std::string_view text) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) std::abort();
    Watch watch = sql::call_watch();
    QVR_CHECK(each_block(text, watch, [&](std::string_view block) {
        if (EVP_DigestUpdate(ctx.get(), block.data(), block.size()) != 1) std::abort();
    }));
    if (EVP_DigestFinal_ex(ctx.get(), buf, &len) != 1) std::abort();
    return to_hex({buf, len});
}

// The digest of the text's UTF-8 bytes as lower-case hexadecimal; a text of one block or less
// in the one-shot call. The library's calls only fail when it cannot run the algorithm at all,
// which no query can cause or recover from.
Result<sql::Value> hex_digest(const EVP_MD* md, std::string_view text) {
    if (md == nullptr) std::abort();
    if (text.size() > kTextBlock) [[unlikely]]
        return hex_digest_long(md, text);
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), buf, &len, md, nullptr) != 1) std::abort();
    return to_hex({buf, len});
}

// BLAKE3 of a long text, the same way.
[[gnu::noinline]] Result<sql::Value> blake3_long(std::string_view text) {
    util::Blake3Hasher h;
    Watch watch = sql::call_watch();
    QVR_CHECK(each_block(text, watch, [&](std::string_view block) { h.update(bytes_of(block)); }));
    return to_hex(h.finalize());
}
}  // namespace

Result<sql::Value> blake3(std::string text) {
    if (text.size() > kTextBlock) [[unlikely]]
        return blake3_long(text);
    return to_hex(util::blake3(bytes_of(text)));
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
