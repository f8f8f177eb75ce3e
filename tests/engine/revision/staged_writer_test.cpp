// A staged writer (a cursor into room made at the end of its buffer) against one that appends
// as it goes: the same bytes for any sequence of writes, after what the buffer held, with the
// buffer asked for on the way and a nesting that fails at the depth limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/writer.hpp"
#include "test_util.hpp"

namespace staged_writer_test {

using namespace revtest;

// The lengths where the writers change how they write: the short and the one-byte lengths,
// the room a staged writer makes at first, the three-byte lengths and a block of 64 KiB.
size_t drawn_length(std::mt19937& rng) {
    static const size_t edges[] = {0,   1,   15,  16,    17,    250,   251,   255,
                                   256, 257, 511, 65535, 65536, 65537, 200000};
    if (rng() % 8 != 0) return rng() % 40;
    size_t n = edges[rng() % std::size(edges)];
    // The long ones seldom, so that a run stays short.
    if (n > 1000 && rng() % 8 != 0) n = 1000;
    return n;
}

std::string drawn_text(std::mt19937& rng) {
    std::string s(drawn_length(rng), '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

uint64_t drawn_varint(std::mt19937& rng) {
    static const uint64_t edges[] = {0, 250, 251, 65535, 65536, 4294967295, 4294967296, UINT64_MAX};
    if (rng() % 4 == 0) return edges[rng() % std::size(edges)];
    return rng() % 300;
}

// One drawn write on both writers; a nesting holds a few more, `room` levels deep at most.
void write_both(std::mt19937& rng, rev::Writer& plain, rev::Writer& staged, int room) {
    switch (rng() % 8) {
        case 0: {
            const auto b = static_cast<uint8_t>(rng());
            plain.put(b);
            staged.put(b);
            break;
        }
        case 1: {
            const uint64_t v = drawn_varint(rng);
            rev::write_varint(plain, v);
            rev::write_varint(staged, v);
            break;
        }
        case 2: {
            const std::string s = drawn_text(rng);
            rev::write_string(plain, s);
            rev::write_string(staged, s);
            break;
        }
        case 3: {
            const std::string s = drawn_text(rng);
            const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(s.data()),
                                               s.size());
            plain.put(raw);
            staged.put(raw);
            break;
        }
        case 4: {
            const double d = static_cast<double>(rng()) / 7.0;
            rev::write_f64(plain, d);
            rev::write_f64(staged, d);
            break;
        }
        case 5:
            // Asked for on the way, the staged writer's buffer holds exactly what was written.
            ASSERT_TRUE(staged.buffer() == plain.buffer());
            break;
        default: {
            // A few more writes one level deeper on both.
            if (room == 0) break;
            const int inner = static_cast<int>(rng() % 4);
            const engine::Status st = plain.nest([&] {
                return staged.nest([&] {
                    for (int i = 0; i < inner; ++i) write_both(rng, plain, staged, room - 1);
                    return engine::Status{};
                });
            });
            ASSERT_TRUE(st);
            break;
        }
    }
}

TEST(StagedWriter, WritesWhatAnAppendingWriterWrites) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        Buffer before(rng() % 3 == 0 ? 0 : rng() % 600);
        for (uint8_t& b : before) b = static_cast<uint8_t>(rng());
        Buffer plain = before, staged = before;
        {
            rev::Writer a(plain);
            rev::Writer b(rev::Writer::Staged{}, staged);
            const int ops = static_cast<int>(rng() % 300);
            for (int i = 0; i < ops; ++i) write_both(rng, a, b, 3);
        }
        ASSERT_EQ(staged.size(), plain.size()) << "seed " << seed;
        ASSERT_TRUE(staged == plain) << "seed " << seed;
    }
}

// Past the depth limit both fail alike, and what the staged one wrote before stays, cut back
// to its end: the caller drops the buffer, and nothing past what was written is left in it.
TEST(StagedWriter, AFailedNestingLeavesWhatWasWritten) {
    for (uint32_t limit = 0; limit < 5; ++limit) {
        Buffer plain, staged;
        engine::Status a, b;
        {
            rev::Writer p(plain, limit);
            rev::Writer s(rev::Writer::Staged{}, staged, limit);
            std::function<engine::Status(rev::Writer&, int)> deeper =
                [&](rev::Writer& w, int level) -> engine::Status {
                rev::write_string(w, std::string(static_cast<size_t>(level) * 100, 'x'));
                return w.nest([&] { return deeper(w, level + 1); });
            };
            a = deeper(p, 0);
            b = deeper(s, 0);
        }
        ASSERT_FALSE(a) << limit;
        ASSERT_FALSE(b) << limit;
        EXPECT_EQ(b.error().message(), a.error().message());
        EXPECT_EQ(staged, plain) << limit;
    }
}

}  // namespace staged_writer_test
