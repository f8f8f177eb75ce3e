#include "engine/fnc/util/blake3.hpp"
#include "tests/drawn_seed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

namespace engine::fnc::util {
namespace {

using blake3_detail::ChainingValue;

std::string hex(const Blake3Digest& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The published test input: byte i is i mod 251, so no two chunks are alike.
std::vector<uint8_t> pattern(size_t len) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(i % 251);
    return v;
}

TEST(Blake3, PublishedVectors) {
    struct Case {
        size_t len;
        const char* digest;
    };
    // Lengths around every chunk and subtree boundary up to several levels of the tree.
    static const Case kCases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
        {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
        {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
        {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
        {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
        {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
        {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
        {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
        {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
        {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
        {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
        {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    for (const auto& c : kCases) {
        const auto input = pattern(c.len);
        EXPECT_EQ(hex(blake3(input)), c.digest) << "length " << c.len;
    }
    const std::string abc = "abc";
    EXPECT_EQ(hex(blake3({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()})),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// The tree by its recursive definition: the left subtree takes the largest power-of-two number
// of whole chunks that leaves at least one byte for the right.
ChainingValue tree(std::span<const uint8_t> input, uint64_t first_chunk, bool root) {
    if (input.size() <= 1024) return blake3_detail::chunk_chaining_value(input, first_chunk, root);
    const uint64_t chunks = (input.size() + 1023) / 1024;
    const uint64_t left_chunks = std::bit_floor(chunks - 1);
    const size_t left_len = static_cast<size_t>(left_chunks) * 1024;
    return blake3_detail::parent_chaining_value(
        tree(input.first(left_len), first_chunk, false),
        tree(input.subspan(left_len), first_chunk + left_chunks, false), root);
}

TEST(Blake3, AgreesWithRecursiveTreeAroundChunkBoundaries) {
    std::mt19937_64 rng(0xb1a3e3);
    std::vector<size_t> lengths;
    for (size_t chunks : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33})
        lengths.insert(lengths.end(), {chunks * 1024 - 1, chunks * 1024, chunks * 1024 + 1});
    for (int i = 0; i < 20; ++i) lengths.push_back(rng() % (70 * 1024));
    for (size_t len : lengths) {
        std::vector<uint8_t> input(len);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(hex(blake3(input)), hex(blake3_detail::to_digest(tree(input, 0, true))))
            << "length " << len;
    }
}

// Fed in pieces, whatever their cuts (a byte, a block less one, a chunk, a chunk and one, the
// blocks of a long text), the hasher gives the digest of the whole: the published vectors, and
// the recursive tree of drawn inputs about chunk and 64 KiB edges.
TEST(Blake3, TheHasherFedInAnyCutsGivesTheDigestOfTheWhole) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_BLAKE3_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_BLAKE3_SEED", seed));
    std::mt19937_64 rng(seed);
    const auto fed = [](std::span<const uint8_t> input, size_t cut) {
        Blake3Hasher h;
        for (size_t at = 0; at < input.size(); at += cut)
            h.update(input.subspan(at, std::min(cut, input.size() - at)));
        return hex(h.finalize());
    };
    const size_t cuts[] = {1, 63, 1023, 1024, 1025, 65536};
    const struct {
        size_t len;
        const char* digest;
    } vectors[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    for (const auto& v : vectors)
        for (size_t cut : cuts)
            EXPECT_EQ(fed(pattern(v.len), cut), v.digest) << "length " << v.len << ", cut " << cut;
    const size_t b = 65536;
    for (size_t len :
         {size_t{1}, size_t{1023}, size_t{1025}, b - 1, b, b + 1, 2 * b + 1024, 3 * b + 1}) {
        std::vector<uint8_t> input(len);
        for (auto& x : input) x = static_cast<uint8_t>(rng());
        const std::string whole = hex(blake3_detail::to_digest(tree(input, 0, true)));
        EXPECT_EQ(hex(blake3(input)), whole) << "length " << len << ", seed " << seed;
        for (size_t cut : cuts)
            EXPECT_EQ(fed(input, cut), whole)
                << "length " << len << ", cut " << cut << ", seed " << seed;
    }
}

TEST(Blake3, EveryByteAndTheLengthChangeTheDigest) {
    // A flipped bit anywhere, including the last byte of the last block and of a full chunk,
    // changes the digest; so does moving the same bytes to another chunk position.
    auto input = pattern(3 * 1024 + 64);
    const auto base = blake3(input);
    for (size_t at : {size_t{0}, size_t{63}, size_t{1023}, size_t{1024}, size_t{3 * 1024 + 63}}) {
        input[at] ^= 0x80;
        EXPECT_NE(blake3(input), base) << "byte " << at;
        input[at] ^= 0x80;
    }
    // Trailing zero bytes are not padding: a shorter block hashes differently.
    EXPECT_NE(blake3(std::vector<uint8_t>(64, 0)), blake3(std::vector<uint8_t>(63, 0)));
    EXPECT_NE(blake3(std::vector<uint8_t>(1)), blake3(std::vector<uint8_t>{}));
}

}  // namespace
}  // namespace engine::fnc::util
