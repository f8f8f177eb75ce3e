// The task lease over a real store, with the clock and the waits in the test's hands: who may
// run the task, when a lease is renewed or taken over, and the give-up after the retries.

#include "engine/ds/task_lease.hpp"

#include <random>

#include "engine/key/root/tl.hpp"
#include "tests/engine/ds/ds_test_util.hpp"

namespace ds_test {
namespace {

using engine::ds::TaskLease;
using engine::ds::TaskLeaseKeeper;
using engine::sql::Datetime;
using engine::sql::Duration;

// The two identities differ, so a lease planted for kOther is never mistaken for one held by kMe.
const Uuid kMe = uuid(1);
const Uuid kOther = uuid(2);

// The result is dereferenced directly, so the seconds and nanoseconds passed must form a valid
// datetime.
Datetime at(int64_t secs, uint32_t nanos = 0) {
    return *Datetime::from_timestamp(secs, nanos);
}

// Expirations in the ownership tests are written against this instant: 1'700'000'020 is 20 s after
// it.
const Datetime kNow = at(1'700'000'000);

// The 1 here must match the task number that keeper() passes to make, or the helpers would read
// and write a different key from the keeper's.
std::string lease_key() {
    return bytes(engine::key::root::Tl(1).encode().value());
}

class TaskLeaseTest : public DsTest {
  protected:
    // With no `begin` the keeper works on the real store; a test passes its own to make
    // transactions fail. The clock callback reads now_at_ on each call, so a test can move time
    // after the keeper is built, and waits are recorded instead of slept. Both callbacks capture
    // the fixture, so a keeper must not outlive it.
    TaskLeaseKeeper keeper(const Uuid& node, engine::ds::TransactionBegin begin = {}) {
        auto k = TaskLeaseKeeper::make(
            node, begin ? std::move(begin) : begin_tx(), 1, Duration::from_secs(10),
            [this] { return now_at_; },
            [this](std::chrono::milliseconds d) { waits_.push_back(d); });
        EXPECT_TRUE(k.has_value());
        return std::move(k).value();
    }
    // Writes the lease without asking a keeper, so a case can start from another node's lease or
    // an expired one.
    void put_lease(const TaskLease& l) {
        load({{lease_key(), engine::ds::encode_lease(l).value()}});
    }
    std::optional<TaskLease> stored_lease() {
        auto v = committed(lease_key());
        if (!v) return std::nullopt;
        return engine::ds::decode_lease(*v).value();
    }

    Datetime now_at_ = kNow;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(TaskLeaseTest, StoredFormOfTheKeyAndTheLease) {
    // The length is given because the key holds a zero byte, at which a plain C string would end.
    EXPECT_EQ(lease_key(), std::string("\x2F\x21\x74\x6C\x00\x01", 6));
    const TaskLease lease{kMe, at(1'704'164'645, 500'000'000)};
    // Eight bytes carry the owner's length, 0x10 = 16, then come the 16 owner bytes, then 24
    // characters of time and a closing zero, 25 in all. The owner part therefore ends at byte 24,
    // where the short form below is cut.
    const std::string expected = std::string("\0\0\0\0\0\0\0\x10", 8) +
                                 std::string(reinterpret_cast<const char*>(kMe.bytes.data()), 16) +
                                 std::string("2024-01-02T03:04:05.500Z\0", 25);
    EXPECT_EQ(engine::ds::encode_lease(lease).value(), expected);
    EXPECT_EQ(engine::ds::decode_lease(expected).value(), lease);

    // The owner alone is no lease.
    auto short_form = engine::ds::decode_lease(expected.substr(0, 24));
    ASSERT_FALSE(short_form.has_value());
    EXPECT_EQ(short_form.error().kind(), engine::ErrorKind::Decode);
}

TEST_F(TaskLeaseTest, GeneratedLeasesReadBackAsWritten) {
    // The fixed seed repeats the same leases on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937_64 random(7);
    // Years 0001 to 9999, any nanosecond.
    std::uniform_int_distribution<int64_t> secs(-62'135'596'800, 253'402'300'799);
    std::uniform_int_distribution<uint32_t> nanos(0, 999'999'999);
    for (int i = 0; i < 500; ++i) {
        TaskLease lease;
        for (auto& b : lease.owner.bytes) b = static_cast<uint8_t>(random());
        // Whole seconds, milliseconds and microseconds take the shorter fraction forms.
        const uint32_t n = nanos(random);
        // Integer division cuts the lower digits: 123'456'789 becomes 123'000'000 for i % 4 == 1
        // and 123'456'000 for i % 4 == 2.
        const uint32_t fraction = i % 4 == 0   ? 0
                                  : i % 4 == 1 ? n / 1'000'000 * 1'000'000
                                  : i % 4 == 2 ? n / 1'000 * 1'000
                                               : n;
        lease.expiration = at(secs(random), fraction);
        const auto encoded = engine::ds::encode_lease(lease);
        ASSERT_TRUE(encoded.has_value());
        const auto decoded = engine::ds::decode_lease(*encoded);
        ASSERT_TRUE(decoded.has_value()) << lease.expiration.to_rfc3339();
        EXPECT_EQ(*decoded, lease) << lease.expiration.to_rfc3339();
    }
}

TEST_F(TaskLeaseTest, WhoGetsTheLease) {
    // A 10 s interval gives a 20 s lease, renewed once fewer than 10 s remain.
    const Datetime mine_renewed = at(1'700'000'020);
    struct Case {
        const char* name;
        std::optional<TaskLease> stored;
        bool holds;
        // What the store must hold afterwards; where it equals `stored`, the call must leave the
        // lease as it was.
        std::optional<TaskLease> after;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, true, TaskLease{kMe, mine_renewed}},
        {"other's, expired a nanosecond ago", TaskLease{kOther, at(1'699'999'999, 999'999'999)},
         true, TaskLease{kMe, mine_renewed}},
        {"other's, expiring now", TaskLease{kOther, kNow}, false, TaskLease{kOther, kNow}},
        {"other's, renewable", TaskLease{kOther, at(1'700'000'005)}, false,
         TaskLease{kOther, at(1'700'000'005)}},
        {"mine, half left", TaskLease{kMe, at(1'700'000'010)}, true,
         TaskLease{kMe, at(1'700'000'010)}},
        {"mine, under half left", TaskLease{kMe, at(1'700'000'009)}, true,
         TaskLease{kMe, mine_renewed}},
        {"mine, expired", TaskLease{kMe, at(1'699'999'000)}, true, TaskLease{kMe, mine_renewed}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty store, so the lease written by the one before cannot
        // decide it.
        reopen_empty();
        if (c.stored) put_lease(*c.stored);
        auto held = keeper(kMe).holds_lease();
        ASSERT_TRUE(held.has_value()) << c.name << ": " << held.error().message();
        EXPECT_EQ(*held, c.holds) << c.name;
        EXPECT_EQ(stored_lease(), c.after) << c.name;
    }
    // Being refused is an answer, not a failure, so not even those cases go through a retry wait.
    EXPECT_TRUE(waits_.empty());
}

TEST_F(TaskLeaseTest, TwoNodesOneLease) {
    // Each call builds a fresh keeper, so what one node knows of the other passes through the
    // store alone.
    EXPECT_EQ(keeper(kMe).holds_lease().value(), true);
    EXPECT_EQ(keeper(kOther).holds_lease().value(), false);
    // Two intervals after the last renewal the lease is free for the other node.
    now_at_ = at(1'700'000'020, 1);
    EXPECT_EQ(keeper(kOther).holds_lease().value(), true);
    // The takeover wrote a new expiration 20 s ahead, so the former owner is now the one refused.
    EXPECT_EQ(keeper(kMe).holds_lease().value(), false);
}

TEST_F(TaskLeaseTest, AStorageThatAlwaysFailsEndsInATimeout) {
    int attempts = 0;
    auto failing = [&](bool) -> engine::Result<std::shared_ptr<Transaction>> {
        ++attempts;
        return engine::Error::make(engine::ErrorKind::Ds, "down");
    };
    auto held = keeper(kMe, failing).holds_lease();
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().message(), "The query was not executed because it exceeded the timeout");
    EXPECT_EQ(attempts, 13);
    // Thirteen waits for thirteen attempts means that the last failure is also followed by a wait.
    ASSERT_EQ(waits_.size(), 13u);
    // Each wait lies between 1 ms and its limit, which doubles from 4 ms.
    for (size_t i = 0; i < waits_.size(); ++i) {
        EXPECT_GE(waits_[i].count(), 1) << i;
        // The limit runs from 4 ms at i = 0 to 4 << 12 = 16'384 ms at i = 12.
        EXPECT_LE(waits_[i].count(), 4 << i) << i;
    }
}

TEST_F(TaskLeaseTest, AnIntervalWhoseDoubleDoesNotFitIsRefused) {
    // In milliseconds this interval still fits an unsigned 64-bit count, but twice it does not.
    // The error comes from make itself, before any lease is asked for.
    auto k = TaskLeaseKeeper::make(kMe, begin_tx(), 1, Duration::from_secs(UINT64_MAX / 1000));
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().message(),
              "Internal database error: Source duration value is out of range for the target type");
}

}  // namespace
}  // namespace ds_test
