/*
 * Derives a field name of fixed length from a path by hashing its rendered text. The name depends
 * on that text alone, so a change in how paths render would change the names too.
 */
#include "engine/dbs/doc/view_ops.hpp"

#include <openssl/evp.h>

#include "engine/dbs/doc/unreachable.hpp"
#include "engine/sql/render/render.hpp"

namespace engine::doc {

std::string view_counter_name(const sql::Idiom& path) {
    const std::string text = sql::to_text(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
        fatal("the MD5 digest is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    // The high half of each byte comes first: 0x3f gives `3f`.
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

}  // namespace engine::doc
