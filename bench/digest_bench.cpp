// The digest built-ins against OpenSSL's one-shot call over the same text (and crypto::blake3
// against the hasher called directly), from a few bytes to texts read in many pieces: a short
// text must cost what the one-shot call costs, a long one what a single pass costs.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "engine/fnc/builtins_more.hpp"
#include "engine/fnc/util/blake3.hpp"

namespace {

using namespace engine;

std::string text_of(int64_t n) {
    std::string s(static_cast<size_t>(n), 'a');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The body is handed its own text, as a call is; the peer is given the same copy.
template <Result<sql::Value> (*Body)(std::string)>
void BM_Builtin(benchmark::State& state) {
    const std::string text = text_of(state.range(0));
    for (auto _ : state) {
        Result<sql::Value> r = Body(std::string(text));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <const EVP_MD* (*Md)()>
void BM_OneShot(benchmark::State& state) {
    const std::string text = text_of(state.range(0));
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto _ : state) {
        const std::string copy(text);
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(copy.data(), copy.size(), buf, &len, Md(), nullptr);
        std::string out(len * 2, '\0');
        for (unsigned int i = 0; i < len; ++i) {
            out[2 * i] = kHex[buf[i] >> 4];
            out[2 * i + 1] = kHex[buf[i] & 15];
        }
        sql::Value v(std::move(out));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Blake3Direct(benchmark::State& state) {
    const std::string text = text_of(state.range(0));
    for (auto _ : state) {
        const std::string copy(text);
        auto d = fnc::util::blake3({reinterpret_cast<const uint8_t*>(copy.data()), copy.size()});
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define SIZES Arg(0)->Arg(3)->Arg(15)->Arg(64)->Arg(1000)->Arg(1 << 20)->Arg(64 << 20)

BENCHMARK(BM_Builtin<fnc::crypto::md5>)->SIZES;
BENCHMARK(BM_OneShot<EVP_md5>)->SIZES;
BENCHMARK(BM_Builtin<fnc::crypto::sha1>)->SIZES;
BENCHMARK(BM_OneShot<EVP_sha1>)->SIZES;
BENCHMARK(BM_Builtin<fnc::crypto::sha256>)->SIZES;
BENCHMARK(BM_OneShot<EVP_sha256>)->SIZES;
BENCHMARK(BM_Builtin<fnc::crypto::sha512>)->SIZES;
BENCHMARK(BM_OneShot<EVP_sha512>)->SIZES;
BENCHMARK(BM_Builtin<fnc::crypto::blake3>)->SIZES;
BENCHMARK(BM_Blake3Direct)->SIZES;

}  // namespace

BENCHMARK_MAIN();
