// An object's keys against a map of the same keys: entries in the order of the keys' bytes
// (bytes from 0x80 up after the others, a key before its extensions), and every insertion,
// lookup and removal finding what the map finds. Keys are drawn from a few bytes, so that
// many share their first byte and many do not.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "engine/sql/value/value.hpp"

namespace engine::sql {
namespace {

TEST(ObjectKeys, FollowTheOrderOfTheirBytes) {
    const char bytes[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto key = [&] {
            std::string k(rng() % 4, 'a');
            for (char& c : k) c = bytes[rng() % sizeof bytes];
            return k;
        };
        Object o;
        std::map<std::string, int64_t> model;
        for (int64_t step = 0; step < 120; ++step) {
            const std::string k = key();
            switch (rng() % 4) {
                case 0:
                case 1:
                    o.insert(k, Value(step));
                    model[k] = step;
                    break;
                case 2:
                    EXPECT_EQ(o.remove(k).has_value(), model.erase(k) == 1);
                    break;
                default: {
                    const Value* found = o.get(k);
                    auto it = model.find(k);
                    ASSERT_EQ(found != nullptr, it != model.end());
                    if (found) {
                        EXPECT_TRUE(found->eq(Value(it->second)));
                    }
                }
            }
        }
        ASSERT_EQ(o.size(), model.size());
        auto it = model.begin();
        for (const auto& [k, v] : o) {
            EXPECT_EQ(k, it->first);
            EXPECT_TRUE(v.eq(Value(it->second)));
            ++it;
        }
    }
}

}  // namespace
}  // namespace engine::sql
