// What the datastore knows of indexes holding arrays only ever spares a read when no write of
// a mark can have begun: a write heard of before, or while, a read found nothing keeps every
// later plan reading the marks.

#include "engine/idx/fan_out_watch.hpp"

#include <gtest/gtest.h>

namespace fan_out_watch_test {

using engine::idx::FanOutWatch;
using State = FanOutWatch::State;

TEST(FanOutWatch, NoneIsLearntOnlyWhereNoMarkWasEverAnnounced) {
    FanOutWatch w;
    const std::string a = FanOutWatch::name("n", "d", "t", "a");
    const std::string b = FanOutWatch::name("n", "d", "t", "b");
    EXPECT_EQ(w.state(a), State::Unknown);
    w.found_none(a);
    EXPECT_EQ(w.state(a), State::None);
    EXPECT_EQ(w.state(b), State::Unknown);
    // A mark after the read: the index goes back to being read.
    w.may_hold(a);
    EXPECT_EQ(w.state(a), State::May);
    // A read that saw Unknown and found nothing while a write announced its mark: the write wins.
    w.may_hold(b);
    w.found_none(b);
    EXPECT_EQ(w.state(b), State::May);
    w.found_none(a);
    EXPECT_EQ(w.state(a), State::May);
}

TEST(FanOutWatch, NamesOfDifferentIndexesNeverMeet) {
    EXPECT_NE(FanOutWatch::name("n", "d", "tx", "y"), FanOutWatch::name("n", "d", "t", "xy"));
    EXPECT_NE(FanOutWatch::name("n", "dt", "", "x"), FanOutWatch::name("n", "d", "t", "x"));
}

}  // namespace fan_out_watch_test
