// Versionstamps taken from a counter key, and values written under a key that embeds one.
#include <gtest/gtest.h>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// Taking the bytes as ints lets zeros and values above 0x7F be listed without a cast at each call.
std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// The explicit length keeps the zero bytes, which would otherwise end the string at once.
std::string text(const VersionStamp& vs) {
    return std::string(reinterpret_cast<const char*>(vs.data()), vs.size());
}

class Versionstamps : public StoreTest {};

TEST_F(Versionstamps, CounterStartsAtOneAndRisesWithinTheTransaction) {
    auto tx = begin();
    auto first = tx.get_timestamp("vs");
    ASSERT_OK(first);
    // With no counter stored the count starts from zero. The first eight bytes hold it, most
    // significant first.
    EXPECT_EQ(text(*first), raw({0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    auto second = tx.get_timestamp("vs");
    ASSERT_OK(second);
    EXPECT_EQ(text(*second), raw({0, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
    // Each stamp is stored back under the counter key, so the next call in the same transaction
    // counts on from it.
    EXPECT_EQ(tx.get("vs").value(), text(*second));
}

TEST_F(Versionstamps, IncrementCarriesAcrossTheCounterAndKeepsTheLastTwoBytes) {
    // Adding one turns 00 FF into 01 00 in bytes seven and eight; counting over all ten bytes
    // would change 0x34 to 0x35 instead.
    load({{"vs", raw({0, 0, 0, 0, 0, 0, 0, 0xFF, 0x12, 0x34})}});
    auto tx = begin();
    auto next = tx.get_timestamp("vs");
    ASSERT_OK(next);
    EXPECT_EQ(text(*next), raw({0, 0, 0, 0, 0, 0, 1, 0, 0x12, 0x34}));
}

TEST_F(Versionstamps, UnreadableCountersWriteNothing) {
    // A stamp has ten bytes, so 9 and 11 miss on either side, while the third case has the right
    // length.
    const std::pair<std::string, ErrorKind> cases[] = {
        {std::string(9, '\0'), ErrorKind::CorruptedVersionstampInKey},
        {std::string(11, '\0'), ErrorKind::CorruptedVersionstampInKey},
        // No successor exists for the largest counter: it must not wrap to an earlier stamp.
        {std::string(8, '\xFF') + raw({0, 0}), ErrorKind::Internal},
    };
    for (const auto& [stored, kind] : cases) {
        SCOPED_TRACE(stored.size());
        load({{"vs", stored}});
        auto tx = begin();
        auto r = tx.get_timestamp("vs");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), kind) << r.error().message();
        // Read in the same transaction, so even an uncommitted write would show.
        EXPECT_EQ(tx.get("vs").value(), stored);
    }
}

TEST_F(Versionstamps, SetVersionstampWritesUnderPrefixStampSuffix) {
    const std::string prefix = raw({0x2F, 0x2A, 0x61, 0, 0x2A, 0x62, 0, 0x23});
    const std::string suffix = raw({0x2A, 0x74, 0});
    auto tx = begin();
    ASSERT_OK(tx.set_versionstamp("ts", prefix, suffix, "val"));
    const std::string stamp = raw({0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
    // The key is 8 + 10 + 3 = 21 bytes, with the stamp unescaped.
    EXPECT_EQ(tx.get(prefix + stamp + suffix).value(), "val");
    EXPECT_EQ(tx.get("ts").value(), stamp);
}

TEST_F(Versionstamps, ReadOnlyAndFinishedTransactionsTakeNoStamp) {
    auto ro = begin(false);
    EXPECT_ERR(ro.set_versionstamp("ts", "p", "s", "v"), TxReadonly);
    EXPECT_ERR(ro.get_timestamp("ts"), TxReadonly);
    // Neither refused call left a counter behind.
    EXPECT_EQ(ro.get("ts").value(), std::nullopt);
    auto done = begin();
    ASSERT_OK(done.cancel());
    EXPECT_ERR(done.get_timestamp("ts"), TxFinished);
    EXPECT_ERR(done.set_versionstamp("ts", "p", "s", "v"), TxFinished);
}

}  // namespace
}  // namespace kvs_test
