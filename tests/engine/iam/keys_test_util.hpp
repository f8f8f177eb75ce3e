#pragma once
// Key pairs of every asymmetric family, made once per test process, as PEM texts.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace iam_test {

// A key pair made for the test, as PEM texts.
struct Pem {
    std::string private_key;
    std::string public_key;
};

inline std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

inline Pem to_pem(EVP_PKEY* key) {
    BIO* priv = BIO_new(BIO_s_mem());
    BIO* pub = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(PEM_write_bio_PUBKEY(pub, key), 1);
    EVP_PKEY_free(key);
    return {bio_text(priv), bio_text(pub)};
}

inline const Pem& rsa_key() {
    static const Pem k = to_pem(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    return k;
}
inline const Pem& ec_key(const char* curve) {
    static std::map<std::string, Pem> keys;
    auto it = keys.find(curve);
    if (it == keys.end())
        it = keys.emplace(curve, to_pem(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve))).first;
    return it->second;
}
inline const Pem& ed_key() {
    static const Pem k = to_pem(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return k;
}

}  // namespace iam_test
