/*
 * Evaluates method calls written as query text and compares the printed outcome, value or error
 * alike, with an expected string. A test first creates an Env, then binds named receivers into its
 * context, and only then passes its table to expect_cases, because rows such as $five.len() look
 * the name up while they are evaluated. Error wording is therefore part of what is pinned here,
 * down to the type names.
 */
#include <gtest/gtest.h>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Receivers that a literal in front of a dot cannot spell.
void bind_receivers(Env& env) {
    // A text added here must evaluate to a value, since the result is dereferenced directly. The
    // name is bound without the dollar sign that the rows use to read it.
    for (const auto& [name, text] : {std::pair{"five", "5"},
                                     {"float", "1.5f"},
                                     {"dec", "1dec"},
                                     {"long", "1d23h"},
                                     {"half", "1s500ms"},
                                     {"bytes", "<bytes> 'ab'"},
                                     {"point", "(1, 2)"}})
        env.ctx.add_value(name, *env.eval(text));
}

// Duration methods give the whole span in one unit and drop the remainder: 1d23h is 47 hours, and
// 47 / 24 leaves 1 day, not 2. A negative index counts from the end, so at(-1) on three elements
// reads the third.
TEST(MethodCalls, RunTheBuiltinOfTheReceiversKind) {
    Env env;
    bind_receivers(env);
    expect_cases(env, {
                          {"[1, 2, 3].len()", "3"},
                          {"[1, 2, 3].at(-1)", "3"},
                          {"[1, [2]].flatten()", "[1, 2]"},
                          {"$long.days()", "1"},
                          {"$long.hours()", "47"},
                          {"$half.millis()", "1500"},
                          {"d'2024-05-06T10:17:45Z'.group('hour')", "d'2024-05-06T10:00:00Z'"},
                          {"d'2024-01-01T00:00:00Z'.unix()", "1704067200"},
                          {"d'2024-01-01T00:00:00Z'.is_leap_year()", "true"},
                          {"person:1.tb()", "'person'"},
                          {"person:1.table()", "'person'"},
                          {"$bytes.len()", "2"},
                          // The methods of every value, also on kinds with methods of their own.
                          {"'abc'.is_string()", "true"},
                          {"'5'.to_int()", "5"},
                          {"$five.is_uuid()", "false"},
                          {"u'0190a0c0-0000-7000-8000-000000000000'.is_uuid()", "true"},
                          {"NONE.is_none()", "true"},
                          {"[1].to_array()", "[1]"},
                      });
}

// The receiver is argument 1, so 'abc'.len(1) supplies two arguments where one is expected, and
// the first one written in the parentheses is reported as argument 2. The name in the message is
// the bare method, without a kind in front.
TEST(MethodCalls, ArgumentErrorsNameTheMethodAndCountTheReceiver) {
    Env env;
    bind_receivers(env);
    expect_cases(
        env,
        {
            {"'abc'.len(1)", "Incorrect arguments for function len(). Expected 1 argument."},
            {"d'2024-01-01T00:00:00Z'.floor('x')",
             "Incorrect arguments for function floor(). Argument 2 was the wrong type. Expected a "
             "duration but found 'x'"},
            {"[1].at('x')",
             "Incorrect arguments for function at(). Argument 2 was the wrong type. Expected a i64 "
             "but found 'x'"},
            {"$five.chain(2)",
             "Incorrect arguments for function chain(). Argument 2 was the wrong type. Expected a "
             "function but found 2"},
        });
}

// Method names are case-sensitive, so LEN is unknown on a string that does have len.
TEST(MethodCalls, AnUnknownMethodNamesTheReceiversType) {
    Env env;
    bind_receivers(env);
    // Both parameters are string views, so swapped arguments would still compile: the method comes
    // first, then the type as the engine prints it, which for a point is geometry<point>.
    auto unknown = [](std::string_view method, std::string_view type) {
        return "There was a problem running the " + std::string(method) +
               "() function. no such method found for the " + std::string(type) + " type";
    };
    expect_cases(env,
                 {
                     {"$five.len()", unknown("len", "int")},
                     {"$float.len()", unknown("len", "float")},
                     {"$dec.len()", unknown("len", "decimal")},
                     {"$point.nope()", unknown("nope", "geometry<point>")},
                     {"person:1.nope()", unknown("nope", "record")},
                     {"u'0190a0c0-0000-7000-8000-000000000000'.nope()", unknown("nope", "uuid")},
                     {"'abc'.LEN()", unknown("LEN", "string")},
                     {"[1].sqrt()", unknown("sqrt", "array")},
                     {"$five.sqrt()", unknown("sqrt", "int")},
                     {"d'2024-01-01T00:00:00Z'.now()", unknown("now", "datetime")},
                     // The kind's own built-in refuses with `InvalidFunction` (references are
                     // off), so the common methods are tried and none matches.
                     {"person:1.refs()", unknown("refs", "record")},
                 });
}

}  // namespace
}  // namespace engine::fnc::test
