/*
 * Checks what happens around a call rather than inside a function: whether the capabilities allow
 * the name, in which order refusal, callee and arguments are dealt with, and what scripts, defined
 * functions and non-closures answer. Most calls are query text run by `Env`, whose services pass
 * them to `compute_function`; a few nodes are built by hand and passed to it directly. To show
 * that a step never ran, a test gives it an argument that would fail, `array::len('x')`, and
 * expects a different error. Capabilities go in when `Env` is built, because the context holds
 * them as const.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/nodes.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

using sql::Capabilities;
using sql::FuncTarget;
using sql::FuncTargets;

// With no member, the target covers the bare family name and whatever follows it after `::`.
FuncTarget family(std::string f) {
    return FuncTarget{std::move(f), std::nullopt};
}
// The member is the whole rest of the path after the first `::`, so `string` with `is::alpha`
// stands for `string::is::alpha`.
FuncTarget member(std::string f, std::string n) {
    return FuncTarget{std::move(f), std::move(n)};
}

TEST(FunctionCapabilities, TargetsMatchAFamilyOrExactlyOneMember) {
    struct Row {
        FuncTargets allow;
        FuncTargets deny;
        std::string_view name;
        bool allowed;
    };
    // A name runs only if the allow set matches and the deny set does not, so a denial wins when
    // both match. Families compare whole and by case: `time` covers neither `timex::now` nor,
    // written `Time`, `time::now`. A member is no prefix either: `rand` with `uuid` leaves
    // `rand::uuid::v4` alone.
    const Row rows[] = {
        {FuncTargets::all(), FuncTargets::none(), "time::now", true},
        {FuncTargets::none(), FuncTargets::none(), "time::now", false},
        {FuncTargets::all(), FuncTargets::all(), "time::now", false},
        {FuncTargets::all(), FuncTargets::some({family("time")}), "time::now", false},
        {FuncTargets::all(), FuncTargets::some({family("time")}), "time", false},
        {FuncTargets::all(), FuncTargets::some({family("time")}), "timex::now", true},
        {FuncTargets::all(), FuncTargets::some({family("Time")}), "time::now", true},
        {FuncTargets::some({member("time", "now")}), FuncTargets::none(), "time::now", true},
        {FuncTargets::some({member("time", "now")}), FuncTargets::none(), "time::unix", false},
        {FuncTargets::some({member("time", "now")}), FuncTargets::none(), "time", false},
        {FuncTargets::some({member("string", "is")}), FuncTargets::none(), "string::is::alpha",
         false},
        {FuncTargets::some({member("string", "is::alpha")}), FuncTargets::none(),
         "string::is::alpha", true},
        {FuncTargets::some({family("string")}), FuncTargets::none(), "string::is::alpha", true},
        {FuncTargets::some({family("string"), member("time", "now")}), FuncTargets::none(),
         "time::now", true},
        {FuncTargets::all(), FuncTargets::some({family("fn")}), "fn::greet", false},
        {FuncTargets::all(), FuncTargets::some({member("fn", "greet")}), "fn::greet", false},
        {FuncTargets::all(), FuncTargets::some({member("fn", "greet")}), "fn::greeting", true},
        {FuncTargets::all(), FuncTargets::some({member("rand", "uuid")}), "rand::uuid::v4", true},
    };
    for (const Row& r : rows) {
        // Fresh capabilities for each row, so that no set carries over from the row before.
        Capabilities caps;
        caps.allow_funcs(r.allow).deny_funcs(r.deny);
        const Status s = caps.allows_function(r.name);
        EXPECT_EQ(s.has_value(), r.allowed) << r.name;
        if (!s) {
            EXPECT_EQ(s.error().message(),
                      "Function '" + std::string(r.name) + "' is not allowed to be executed");
        }
    }
    // By default every function may run.
    EXPECT_TRUE(Capabilities().allows_function("time::now"));
}

TEST(FunctionCalls, ARefusedCallEvaluatesNoArgument) {
    Capabilities caps;
    // Only the deny set is given; the allow set keeps its default, which lets `array::len` run
    // below.
    caps.deny_funcs(FuncTargets::some({family("time")}));
    Env env(caps);
    // The argument would fail if it were evaluated.
    EXPECT_EQ(env.run("time::unix(array::len('x'))"),
              "Function 'time::unix' is not allowed to be executed");
    EXPECT_EQ(env.run("time::now()"), "Function 'time::now' is not allowed to be executed");
    // A refused call inside an allowed one fails the whole expression.
    EXPECT_EQ(env.run("array::len([time::now()])"),
              "Function 'time::now' is not allowed to be executed");
    // The same environment still answers a call outside the denied family, so the refusals above
    // are not caused by the setup.
    EXPECT_EQ(env.run("array::len([1, 2])"), "2");
}

TEST(FunctionCalls, ArgumentsAreEvaluatedAndTheFirstErrorEndsTheCall) {
    Env env;
    // `$d` is midnight on 1 January 2024, 1704067200 in Unix seconds, the number that the expected
    // results build on.
    env.ctx.add_value("d", Value(*sql::Datetime::from_civil(2024, 1, 1)));
    // 90 seconds after `$d` is 1704067290, and rounding down to the minute gives 1704067260. The
    // range `0..2` leaves out its end, so two elements remain. The failing inner call reports
    // under its own name, `array::len`, with nothing added by `time::floor` around it.
    expect_cases(
        env, {
                 {"time::unix($d)", "1704067200"},
                 {"time::unix(d\"2024-01-01T00:00:00Z\")", "1704067200"},
                 {"array::len([1, 2, 3][0..2])", "2"},
                 {"time::unix(time::floor($d + 90s, 1m))", "1704067260"},
                 {"time::floor($d, array::len('x'))",
                  "Incorrect arguments for function array::len(). Argument 1 was the wrong type. "
                  "Expected a array but found 'x'"},
                 // Casts around and inside calls.
                 {"<float> time::unix($d)", "1704067200f"},
                 {"duration::secs(<duration> '90s')", "90"},
                 {"time::unix(<datetime> '2024-01-01T00:00:00Z')", "1704067200"},
                 {"type::is::float(<float> array::len([1]))", "true"},
             });
}

TEST(FunctionCalls, ScriptsAreNeverRun) {
    Env env;
    // Its argument would fail if it were evaluated.
    const Value failing = *syn::value("array::len('x')");
    // The node carries the failing argument, so getting the script message shows that the refusal
    // came before any argument was evaluated. The capabilities are the defaults here, so no deny
    // list is behind it.
    const sql::Function f{sql::Function::Script{sql::Script{"return 1;"}, {failing}}};
    EXPECT_EQ(outcome(compute_function(f, env.ctx, env.opt, nullptr)),
              "Problem with embedded script function. Embedded functions are not enabled.");
}

// Three checks in a fixed order: capabilities, namespace, database. `fn::secret` is refused with
// neither of the others set, which shows that the capabilities come first.
TEST(FunctionCalls, DefinedFunctionsAreCheckedBeforeTheyAreLookedUp) {
    Capabilities caps;
    caps.deny_funcs(FuncTargets::some({member("fn", "secret")}));
    Env env(caps);
    EXPECT_EQ(env.run("fn::secret()"), "Function 'fn::secret' is not allowed to be executed");
    EXPECT_EQ(env.run("fn::greet()"), "Specify a namespace to use");
    // Setting the namespace moves the failure exactly one step on, to the database.
    env.opt.set_ns("test");
    EXPECT_EQ(env.run("fn::greet()"), "Specify a database to use");
}

TEST(FunctionCalls, ACalleeThatIsNoClosureIsNotAFunction) {
    Env env;
    env.ctx.add_value("five", Value(int64_t{5}));
    env.ctx.add_value("text", Value("a"));
    // The message names the kind of the callee, not its value: 5 reads as 'int'. A parameter that
    // was never bound resolves to NONE and so reads as 'none', with no error of its own about the
    // missing name.
    expect_cases(env,
                 {
                     {"$missing(1)",
                      "There was a problem running the ANONYMOUS() function. 'none' is not a "
                      "function"},
                     {"$five(1)",
                      "There was a problem running the ANONYMOUS() function. 'int' is not a "
                      "function"},
                     {"$text()",
                      "There was a problem running the ANONYMOUS() function. 'string' is not a "
                      "function"},
                     // The callee is resolved first; the arguments are not evaluated.
                     {"$five(array::len('x'))",
                      "There was a problem running the ANONYMOUS() function. 'int' "
                      "is not a function"},
                 });
    // A literal callee that is no closure stands for NONE.
    const sql::Function lit{sql::Function::Anonymous{Value("a"), {}, false}};
    // The literal is a string, yet the text says 'none' and not 'string' as it does for `$text`
    // above.
    EXPECT_EQ(outcome(compute_function(lit, env.ctx, env.opt, nullptr)),
              "There was a problem running the ANONYMOUS() function. 'none' is not a function");
}

TEST(AsynchronousBodies, SleepStopsAtTheDeadline) {
    Env env;
    // Already past: no wait at all, whatever was asked.
    env.ctx.add_deadline(sql::Context::Clock::now() - std::chrono::seconds(1));
    // Without the deadline this would wait 700 days, so a regression shows up as a hanging test,
    // not as a wrong value.
    EXPECT_EQ(env.run("sleep(100w)"), "NONE");
}

TEST(AsynchronousBodies, FieldsAreReadFromTheCurrentDocument) {
    Env env;
    const Value doc = *syn::value("{ a: { b: 2 }, c: [1, 2] }");
    // The cursor holds a pointer to `doc`, so `doc` must stay alive and in place for as long as
    // `cur` is used.
    const sql::CursorDoc cur{nullptr, &doc};
    // Used in place of `Env::run`, which passes no document, so the field functions would have
    // nothing to read from.
    auto run = [&](std::string_view text) { return outcome(env.eval(text, &cur)); };
    EXPECT_EQ(run("type::field('a.b')"), "2");
    EXPECT_EQ(run("type::field('c')"), "[1, 2]");
    EXPECT_EQ(run("type::field('missing')"), "NONE");
    // Indexes count from zero, so `c[1]` is the second element, 2. Results keep the order of the
    // paths.
    EXPECT_EQ(run("type::fields(['a.b', 'c[1]'])"), "[2, 2]");
    EXPECT_EQ(run("type::fields([])"), "[]");
    // Only the start of the message is compared, which leaves the parser free to change its
    // details.
    EXPECT_TRUE(run("type::field('a..')").starts_with("Parse error")) << run("type::field('a..')");
    // One path that does not parse fails the whole call, even though `a` before it is good; no
    // partial list comes back.
    EXPECT_TRUE(run("type::fields(['a', '!'])").starts_with("Parse error"));
}

}  // namespace
}  // namespace engine::fnc::test
