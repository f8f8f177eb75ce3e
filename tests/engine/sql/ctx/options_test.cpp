/*
 * Checks that each with_ call on an options object returns a changed copy and leaves both the
 * source and the remaining switches as they were.
 */
#include "engine/sql/ctx/options.hpp"

#include <gtest/gtest.h>

namespace engine::sql {
namespace {

TEST(OptionsCopies, ChangeOneSwitchAndKeepTheRest) {
    Options base;
    base.set_ns("n").set_db("d").set_auth_enabled(true);

    const Options no_perms = base.with_perms(false);
    EXPECT_FALSE(no_perms.perms());
    // Permissions were not set on base, so the true it still reports is the default.
    EXPECT_TRUE(base.perms());
    EXPECT_EQ(*no_perms.ns(), "n");
    EXPECT_TRUE(no_perms.auth_enabled());

    const Options forced = base.with_force(Force{Force::Kind::All, nullptr});
    EXPECT_EQ(forced.force().kind, Force::Kind::All);
    EXPECT_EQ(base.force().kind, Force::Kind::None);
    EXPECT_EQ(*forced.db(), "d");
    EXPECT_TRUE(forced.auth_enabled());

    // `Never` cannot be left; the other modes follow the request.
    struct Case {
        Futures from;
        bool evaluate;
        Futures want;
    };
    const Case cases[] = {
        {Futures::Never, true, Futures::Never},
        {Futures::Never, false, Futures::Never},
        {Futures::Disabled, true, Futures::Enabled},
        {Futures::Enabled, false, Futures::Disabled},
    };
    for (const auto& c : cases) {
        // Each row works on a new copy of base, so the mode set for one row does not carry over
        // into the next.
        Options o = base;
        o.set_futures(c.from);
        EXPECT_EQ(o.with_futures(c.evaluate).futures(), c.want);
        EXPECT_EQ(o.futures(), c.from);
    }
}

}  // namespace
}  // namespace engine::sql
