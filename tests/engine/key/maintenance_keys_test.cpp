// The exact bytes of the index-compaction queue's entries and of count-index changes, their
// ranges, and their round trip.

#include <gtest/gtest.h>

#include <string>

#include "engine/key/index/iu.hpp"
#include "engine/key/root/ic.hpp"

namespace {

using engine::key::Key;
using engine::key::index::Iu;
using engine::key::root::Ic;

// Encodes queue entries and count changes, compares the keys and range bounds with bytes put
// together by hand, then decodes the same keys and checks chosen fields. Expected keys are joined
// from text pieces and runs of a fill byte standing for ids. Both tests end with a shortened key
// that has to be refused.
Key text(std::string_view s) {
    return Key(s.begin(), s.end());
}
Key operator+(Key a, const Key& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

engine::sql::Uuid filled(uint8_t b) {
    engine::sql::Uuid u;
    u.bytes.fill(b);
    return u;
}

TEST(MaintenanceKeys, QueueEntryLayoutRangeAndRoundTrip) {
    const Ic entry("n", "d", "t", "ix", filled(0x11), filled(0x22));
    // The length 13 covers /!icn with its 0x00 (6), d and t with theirs (4) and ix with its own
    // (3); without it the text would stop at the first 0x00.
    const Key expected =
        text(std::string_view("/!icn\0d\0t\0ix\0", 13)) + Key(16, 0x11) + Key(16, 0x22);
    EXPECT_EQ(entry.encode().value(), expected);
    EXPECT_EQ(Ic::range_begin().value(), text(std::string_view("/!ic\0", 5)));
    EXPECT_EQ(Ic::range_end().value(), text("/!ic\xFF"));

    const Key bytes = entry.encode().value();
    const Ic back = Ic::decode(bytes).value();
    EXPECT_EQ(back.ns, "n");
    EXPECT_EQ(back.ix, "ix");
    EXPECT_EQ(back.uid, filled(0x22).bytes);
    // A key cut inside its ids is refused, not read past its end.
    EXPECT_FALSE(Ic::decode(std::span(bytes).first(bytes.size() - 1)).has_value());
}

TEST(MaintenanceKeys, CountChangeLayoutRangeAndRoundTrip) {
    const Key head = text(std::string_view("/*n\0*d\0*t\0+ix\0!iu", 17));
    const Iu plain({"n", "d", "t", "ix"}, std::nullopt, true, 6);
    // Absent ids take the single byte 0x00; then come 0x01 for pos and the count 6 in eight bytes,
    // highest first.
    const Key tail{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 6};
    EXPECT_EQ(plain.encode().value(), head + tail);

    const Iu with_ids({"n", "d", "t", "ix"}, std::pair{filled(1).bytes, filled(2).bytes}, false, 3);
    const Key amount{0x00, 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(with_ids.encode().value(), head + Key{0x01} + Key(16, 1) + Key(16, 2) + amount);
    EXPECT_EQ(Iu::range_begin({"n", "d", "t", "ix"}).value(), head + Key{0x00});
    // The byte after the head is the tag of the ids, 0x00 or 0x01, so both forms of a change lie
    // between these bounds.
    EXPECT_EQ(Iu::range_end({"n", "d", "t", "ix"}).value(), head + Key{0xFF});

    const Key bytes = with_ids.encode().value();
    const Iu back = Iu::decode(bytes).value();
    EXPECT_FALSE(back.pos);
    EXPECT_EQ(back.count, 3u);
    ASSERT_TRUE(back.ids.has_value());
    EXPECT_EQ(back.ids->second, filled(2).bytes);
    EXPECT_FALSE(Iu::decode(std::span(bytes).first(bytes.size() - 2)).has_value());
}

}  // namespace
