// What the data statements share around their run: VERSION, the statement's deadline and the
// shaping of results under ONLY.
#include "engine/dbs/stm/frame.hpp"

#include <gtest/gtest.h>

#include "engine/sql/syntax/clauses.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace {

using namespace engine;
using dbs_test::outcome;
using dbs_test::parse_value;
namespace stm = engine::dbs::stm;

// Success and failure are folded into one string, so a single table covers both. A datetime
// becomes whole seconds times 10^9 plus its fraction: 1.5 s gives 1 * 1000000000 + 500000000 =
// 1500000000. Times before the epoch clamp to 0 rather than fail, while the year 3000 is refused:
// some 3.25e19 nanoseconds exceed even an unsigned 64-bit count. A string that merely looks like a
// date is not converted.
TEST(StatementVersion, ADatetimeGivesNanosecondsSinceTheEpoch) {
    struct Case {
        const char* expr;
        const char* expected;
    };
    const Case cases[] = {
        {"d'1970-01-01T00:00:01.5Z'", "1500000000"},
        {"d'2020-01-01T00:00:00Z'", "1577836800000000000"},
        // Before the epoch nothing was written yet: the earliest version.
        {"d'1969-12-31T23:59:59Z'", "0"},
        {"5", "error: Error while computing version: expected a datetime, but found 5"},
        {"'2020-01-01'",
         "error: Error while computing version: expected a datetime, but found '2020-01-01'"},
        {"d'3000-01-01T00:00:00Z'",
         "error: The database encountered unreachable logic: Failed to convert datetime to "
         "timestamp"},
    };
    // Declared before ctx, which is given it on the next line, so it is destroyed after ctx.
    dbs_test::TestServices services;
    sql::Context ctx;
    ctx.set_services(services);
    const sql::Options opt;
    for (const Case& c : cases) {
        const Result<uint64_t> at =
            stm::compute_version(sql::Version{parse_value(c.expr)}, ctx, opt, nullptr);
        EXPECT_EQ(at ? std::to_string(*at) : "error: " + at.error().message(), c.expected)
            << c.expr;
    }
}

// The incoming options carry version 7 and enabled futures, and neither may leak into the
// statement's copy. With a VERSION clause the copy holds that clause's 42; with a null clause it
// holds no version at all, not the inherited 7.
TEST(StatementVersion, TheCopyCarriesOnlyTheStatementsOwnVersion) {
    sql::Context ctx;
    sql::Options opt;
    opt = opt.with_version(7).with_futures(true);
    const sql::Version v{parse_value("d'1970-01-01T00:00:00.000000042Z'")};
    const sql::Options with = stm::versioned_options(&v, ctx, opt, nullptr).value();
    EXPECT_EQ(with.version(), std::optional<uint64_t>(42));
    // Enabled futures are turned off in the copy. Only Never is kept as it is, which the last
    // check of this test pins.
    EXPECT_EQ(with.futures(), sql::Futures::Disabled);
    EXPECT_EQ(stm::versioned_options(nullptr, ctx, opt, nullptr)->version(), std::nullopt);
    // A mode that never evaluates futures stays so.
    opt.set_futures(sql::Futures::Never);
    EXPECT_EQ(stm::versioned_options(nullptr, ctx, opt, nullptr)->futures(), sql::Futures::Never);
}

// A null timeout hands back the very context passed in and leaves the optional empty, so callers
// can tell by address whether a context was made for the statement. With a timeout the result is a
// different context, whose deadline is the earlier of the outer one and the statement's.
TEST(StatementTimeout, KeepsTheSoonerDeadline) {
    sql::Context outer;
    std::optional<sql::Context> own;
    EXPECT_EQ(stm::statement_context(outer, nullptr, own).value(), &outer);
    EXPECT_FALSE(own.has_value());

    // The outer run ends in one second and the statement asks for five, so the inner deadline must
    // equal the outer one exactly: a nested TIMEOUT can shorten a run but not extend it.
    outer.add_timeout(std::chrono::seconds(1));
    const sql::Timeout five{sql::Duration::from_secs(5)};
    const sql::Context* inner = stm::statement_context(outer, &five, own).value();
    ASSERT_NE(inner, &outer);
    EXPECT_EQ(inner->deadline(), outer.deadline());

    // A context without a deadline of its own, so the refusal comes from the duration alone and
    // not from a comparison with an outer limit. The error repeats the full number of seconds,
    // neither wrapped nor clamped.
    sql::Context unbounded;
    std::optional<sql::Context> own2;
    const sql::Timeout huge{sql::Duration::from_secs(UINT64_MAX)};
    const Result<const sql::Context*> r = stm::statement_context(unbounded, &huge, own2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid timeout: " + std::to_string(UINT64_MAX) + " seconds");
}

// Without ONLY an array passes through whatever its length. With ONLY a single element is taken
// out of one level of array, so [[1]] gives [1] and not 1. The shape matters just for an empty
// array: NoneWhenEmpty turns it into NONE and ExactlyOne refuses it. Two or more elements are
// refused under both shapes.
TEST(StatementResult, OnlyShapesArraysAndATimedOutRunFails) {
    struct Case {
        const char* value;
        bool only;
        stm::OnlyShape shape;
        const char* expected;
    };
    constexpr auto kNone = stm::OnlyShape::NoneWhenEmpty;
    constexpr auto kOne = stm::OnlyShape::ExactlyOne;
    const char* refused = "error: Expected a single result output when using the ONLY keyword";
    const Case cases[] = {
        {"[1, 2]", false, kOne, "[1, 2]"},
        {"[]", false, kOne, "[]"},
        {"[[1]]", true, kOne, "[1]"},
        {"[{ a: 1 }]", true, kNone, "{ a: 1 }"},
        {"[]", true, kNone, "NONE"},
        {"[]", true, kOne, refused},
        {"[1, 2]", true, kNone, refused},
        {"[1, 2]", true, kOne, refused},
        // Only arrays are shaped.
        {"5", true, kOne, "5"},
    };
    const sql::Context ctx;
    for (const Case& c : cases)
        EXPECT_EQ(outcome(stm::finish(parse_value(c.value), ctx, c.only, c.shape)), c.expected)
            << c.value << (c.only ? " ONLY" : "");

    // The expired deadline sits on the parent and finish is given the child, so this also covers a
    // timeout inherited from an enclosing run. The value would otherwise shape to 1, which shows
    // that the timeout wins over a good result.
    sql::Context late;
    late.add_deadline(sql::Context::Clock::now() - std::chrono::seconds(1));
    sql::Context run(&late);
    EXPECT_EQ(outcome(stm::finish(parse_value("[1]"), run, true, kOne)),
              "error: The query was not executed because it exceeded the timeout");
    // A cancelled run that has not passed its deadline is not a timeout.
    sql::Context cancelled;
    // ONLY is off here, so the array must come back untouched: finish reports a passed deadline
    // and does not treat cancellation alone as one.
    cancelled.cancel();
    EXPECT_EQ(outcome(stm::finish(parse_value("[1]"), cancelled, false, kOne)), "[1]");
}

// Only an InvalidStatementTarget error takes on the statement's kind, and it keeps its detail,
// here the text 1. Asking for InvalidStatementTarget itself leaves the general wording, and an
// error of another kind passes through with its message unchanged, even when a statement kind is
// given.
TEST(StatementTarget, ARefusedTargetIsReportedUnderTheStatementsKind) {
    const Error refused = Error::make(ErrorKind::InvalidStatementTarget, "1");
    EXPECT_EQ(stm::rename_target_error(refused, ErrorKind::UpsertStatement).message(),
              "Can not execute UPSERT statement using value: 1");
    EXPECT_EQ(stm::rename_target_error(refused, ErrorKind::InvalidStatementTarget).message(),
              "Can not execute statement using value: 1");
    const Error other = Error::make(ErrorKind::IdInvalid, "''");
    EXPECT_EQ(stm::rename_target_error(other, ErrorKind::CreateStatement).message(),
              other.message());
}

}  // namespace
