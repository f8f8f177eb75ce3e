// Storage version check, bootstrap, the first root user and shutdown.

#include <argon2.h>

#include "ds_test_util.hpp"
#include "engine/ds/startup.hpp"
#include "engine/key/root/us.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"

namespace ds_test {
namespace {

using engine::ErrorKind;
namespace ds = engine::ds;

// Checks the steps of a datastore's start and stop by what each leaves committed in the store.
// Tests drive the functions of engine::ds directly, hand them transactions or a node registry, and
// then read the raw keys and node records back. Times are taken from the fixture's now_, which a
// test moves by hand, so recorded timestamps can be compared exactly.
class StartupTest : public DsTest {};

TEST_F(StartupTest, VersionOfTheStore) {
    const std::string outdated =
        "The data stored on disk is out-of-date with this version. Please follow the upgrade "
        "guides in the documentation";
    const std::string invalid = "There was an invalid storage version stored in the database";
    struct Case {
        const char* name;
        std::vector<KeyVal> before;
        std::optional<std::string> error;
        std::optional<std::string> after;  // "!v" once the check is done
    };
    // The version is two bytes and the first may be zero, so the strings are given their length;
    // without it std::string would end at the zero byte and be empty. Data without a version is
    // refused and also marked as version 1, so its second start takes the same path as the "older"
    // case.
    const Case cases[] = {
        {"new store", {}, std::nullopt, std::string("\0\x02", 2)},
        {"current", {{"!v", std::string("\0\x02", 2)}}, std::nullopt, std::string("\0\x02", 2)},
        {"data without a version",
         {{bytes(engine::key::root::Nd(uuid(1)).encode().value()), "x"}},
         outdated,
         std::string("\0\x01", 2)},
        {"older", {{"!v", std::string("\0\x01", 2)}}, outdated, std::string("\0\x01", 2)},
        {"newer", {{"!v", std::string("\0\x03", 2)}}, outdated, std::string("\0\x03", 2)},
        {"one byte", {{"!v", std::string("\x02")}}, invalid, std::string("\x02")},
        {"three bytes", {{"!v", std::string("\0\0\x02", 3)}}, invalid, std::string("\0\0\x02", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own store, since a "!v" left by the case before would hide the
        // states in which the key is absent.
        reopen_empty();
        load(c.before);
        // A second start sees what the first one left.
        for (int start = 0; start < 2; ++start) {
            auto r = ds::check_version(begin_tx());
            if (c.error) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().message(), *c.error);
            } else {
                EXPECT_OK(r);
            }
            // Read after refusals too: a wrong or malformed version must stay as it was.
            EXPECT_EQ(committed("!v"), c.after);
        }
    }
}

TEST_F(StartupTest, BootstrapRegistersAndCleansUp) {
    auto nodes = registry();
    const Uuid self = uuid(1), stale = uuid(2), archived = uuid(3);
    // The two nodes differ in one respect each: this one has an old timestamp but is not archived,
    // the next is archived with a current timestamp, so its removal cannot be put down to age.
    put_node(Node{stale, Timestamp{now_ - 60'000}, false});
    put_node(Node{archived, Timestamp{now_}, true});
    // A live query has one key under its node and one under its table; removing the archived node
    // must take both.
    auto [node_side, table_side] = live_keys(archived, uuid(9), "t");
    load({{node_side, stored(engine::revision::Live{"ns", "db", "t"})}, {table_side, "lv"}});

    bool restarted = false;
    ASSERT_OK(ds::bootstrap(nodes, self, [&]() -> engine::Status {
        restarted = true;
        return {};
    }));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(node(self), (Node{self, Timestamp{now_}, false}));
    // The stale node is archived in this start and removed in the same bootstrap.
    EXPECT_FALSE(node(stale));
    EXPECT_FALSE(node(archived));
    EXPECT_FALSE(committed(node_side));
    EXPECT_FALSE(committed(table_side));

    // A second bootstrap with the same id stops at the registration.
    restarted = false;
    auto again = ds::bootstrap(nodes, self, [&]() -> engine::Status {
        restarted = true;
        return {};
    });
    EXPECT_ERR(again, ClAlreadyExists);
    // The flag was reset above, so this shows that the callback is not run when registration
    // fails.
    EXPECT_FALSE(restarted);
}

TEST(StartupSteps, ARefusedCommitIsTriedAgainAndAnyOtherFailureIsNot) {
    struct Case {
        const char* name;
        std::vector<ErrorKind> failures;  // of the tries before the one that succeeds
        int tries;
        std::optional<ErrorKind> outcome;
    };
    // Longer than the limit of ten tries, so the stub never gets to succeed and the count of 10
    // comes from the limit alone.
    const std::vector<ErrorKind> always(20, ErrorKind::TxRetryable);
    const Case cases[] = {
        {"succeeds at once", {}, 1, std::nullopt},
        {"refused twice", {ErrorKind::TxRetryable, ErrorKind::TxRetryable}, 3, std::nullopt},
        {"another failure", {ErrorKind::TxKeyAlreadyExists}, 1, ErrorKind::TxKeyAlreadyExists},
        {"refused, then another failure",
         {ErrorKind::TxRetryable, ErrorKind::TxFailure},
         2,
         ErrorKind::TxFailure},
        {"always refused", always, 10, ErrorKind::TxRetryable},
    };
    for (const Case& c : cases) {
        int tries = 0;
        engine::Status st = ds::retry_refused_commits([&]() -> engine::Status {
            // The try's index picks its failure, and past the list the step succeeds: with two
            // refusals, indexes 0 and 1 fail and index 2 succeeds, giving 3 tries.
            const size_t at = static_cast<size_t>(tries++);
            if (at < c.failures.size()) return engine::Error(c.failures[at]);
            return {};
        });
        EXPECT_EQ(tries, c.tries) << c.name;
        EXPECT_EQ(st.has_value(), !c.outcome) << c.name;
        // The expectation above does not end the test, so the error is read only if there is one.
        if (c.outcome && !st) {
            EXPECT_TRUE(st.error().is(*c.outcome)) << c.name;
        }
    }
}

TEST_F(StartupTest, ShutdownArchivesTheNode) {
    auto nodes = registry();
    const Uuid self = uuid(7);
    ASSERT_OK(ds::check_version(begin_tx()));
    // Shutdown needs a registered node, and nothing has registered this id yet.
    auto missing = ds::shutdown(nodes, self, ds());
    EXPECT_ERR(missing, NdNotFound);

    ASSERT_OK(ds::bootstrap(nodes, self, {}));
    // Kept because the clock moves on before the shutdown, which must set the archived flag and
    // leave the timestamp of the registration.
    const uint64_t registered = now_;
    now_ += 1000;
    ASSERT_OK(ds::shutdown(nodes, self, ds()));
    EXPECT_EQ(node(self), (Node{self, Timestamp{registered}, true}));
    // The next start of the reopened store finds it archived and removes it.
    close();
    open();
    ASSERT_OK(ds::check_version(begin_tx()));
    ASSERT_OK(ds::bootstrap(nodes, uuid(8), {}));
    EXPECT_FALSE(node(self));
    EXPECT_TRUE(node(uuid(8)));
}

TEST_F(StartupTest, FirstRootUserOnly) {
    ASSERT_OK(ds::initialise_credentials(begin_tx(), "root", "secret pass"));
    auto key = bytes(engine::key::root::Us({}, "root").encode().value());
    auto raw = committed(key);
    ASSERT_TRUE(raw);
    auto user = engine::revision::from_bytes<engine::sql::DefineUserStatement>(
        std::span(reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
    ASSERT_TRUE(user.has_value()) << describe(user);
    const auto& u = user.value();
    EXPECT_EQ(u.name, "root");
    EXPECT_TRUE(std::holds_alternative<engine::sql::Base::Root>(u.base.v));
    EXPECT_EQ(u.roles, std::vector<std::string>{"owner"});
    EXPECT_EQ(u.duration.token, engine::sql::Duration::from_secs(3600));
    EXPECT_FALSE(u.duration.session);
    EXPECT_FALSE(u.comment);
    EXPECT_EQ(u.code.size(), 128u);
    // The search returns npos only if no character lies outside letters and digits.
    EXPECT_EQ(
        u.code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
        std::string::npos);
    // The prefix fixes the cost of the hash: 19456 KiB of memory, two passes, one lane.
    EXPECT_TRUE(u.hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << u.hash;
    // The password is checked through argon2's own verifier, with its length of 11 bytes; the next
    // line changes only the case of the last letter.
    EXPECT_EQ(argon2id_verify(u.hash.c_str(), "secret pass", 11), ARGON2_OK);
    EXPECT_NE(argon2id_verify(u.hash.c_str(), "secret pasS", 11), ARGON2_OK);

    // A later start with other credentials changes nothing.
    ASSERT_OK(ds::initialise_credentials(begin_tx(), "admin", "other"));
    EXPECT_FALSE(committed(bytes(engine::key::root::Us({}, "admin").encode().value())));
    // Comparing the stored bytes also catches a rewrite of the first user's record, not just its
    // loss.
    EXPECT_EQ(committed(key), raw);
}

}  // namespace
}  // namespace ds_test
