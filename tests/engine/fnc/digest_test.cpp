#include <gtest/gtest.h>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

TEST(Digests, PublishedVectorsInLowerCaseHex) {
    Env env;
    expect_cases(
        env, {
                 {"crypto::blake3('')",
                  "'af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262'"},
                 {"crypto::blake3('abc')",
                  "'6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85'"},
                 {"crypto::blake3(5)",
                  "Incorrect arguments for function crypto::blake3(). Argument 1 was the wrong "
                  "type. Expected a string but found 5"},
                 {"crypto::md5('')", "'d41d8cd98f00b204e9800998ecf8427e'"},
                 {"crypto::md5('abc')", "'900150983cd24fb0d6963f7d28e17f72'"},
                 {"crypto::md5('héllo')", "'be50e8478cf24ff3595bc7307fb91b50'"},
                 {"crypto::sha1('')", "'da39a3ee5e6b4b0d3255bfef95601890afd80709'"},
                 {"crypto::sha1('abc')", "'a9993e364706816aba3e25717850c26c9cd0d89d'"},
                 {"crypto::sha256('')",
                  "'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'"},
                 {"crypto::sha256('abc')",
                  "'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'"},
                 {"crypto::sha256('héllo')",
                  "'3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179'"},
                 {"crypto::sha512('')",
                  "'cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b"
                  "0ff8318d2"
                  "877eec2f63b931bd47417a81a538327af927da3e'"},
                 {"crypto::sha512('abc')",
                  "'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a"
                  "836ba3c"
                  "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'"},
                 {"crypto::sha1(d'2024-01-01T00:00:00.500Z') == "
                  "crypto::sha1('2024-01-01T00:00:00.500Z')",
                  "true"},
                 {"crypto::md5(5)",
                  "Incorrect arguments for function crypto::md5(). Argument 1 was the wrong type. "
                  "Expected a string but found 5"},
                 {"crypto::sha256()",
                  "Incorrect arguments for function crypto::sha256(). Expected 1 "
                  "argument."},
             });
}

}  // namespace
}  // namespace engine::fnc::test
