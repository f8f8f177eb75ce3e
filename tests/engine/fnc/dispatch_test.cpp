#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

constexpr std::string_view kNoSuch = "no such builtin function found";

bool unknown(const Result<Value>& r) {
    return !r && r.error().is(ErrorKind::InvalidFunction) && r.error().text(1) == kNoSuch;
}

std::vector<std::string_view> parser_function_paths() {
    return {
#define QVR_BUILTIN_FN(path) path,
#define QVR_BUILTIN_CONST(path, constant)
#include "engine/syn/parser/builtin_paths.inc"
#undef QVR_BUILTIN_FN
#undef QVR_BUILTIN_CONST
    };
}

// Every function path the parser accepts is known to exactly the dispatcher the routing picks,
// except `object::matches`, which no dispatcher runs.
TEST(BuiltinNames, EveryParsedPathReachesTheDispatcherThatKnowsIt) {
    sql::Context ctx;
    sql::Options opt;
    size_t seen = 0;
    for (std::string_view name : parser_function_paths()) {
        ++seen;
        const Result<Value> sync = synchronous(ctx, nullptr, name, {});
        const Result<Value> async = asynchronous(ctx, opt, nullptr, name, {});
        if (name == "object::matches") {
            EXPECT_TRUE(unknown(sync) && unknown(async));
            continue;
        }
        EXPECT_NE(unknown(sync), unknown(async)) << name << " must be known to one dispatcher";
        EXPECT_EQ(is_asynchronous(name), unknown(sync)) << name << " is routed wrongly";
    }
    EXPECT_GT(seen, 0u);
}

TEST(BuiltinNames, OnlyTheExactFullNameIsFound) {
    sql::Context ctx;
    sql::Options opt;
    for (std::string_view name :
         {"time::NOW", "Time::now", "time::now ", " time::now", "time", "time::", "math::PI",
          "object::matches", "sleep", "crypto::argon2::generate", "array::map", ""}) {
        const Result<Value> r = synchronous(ctx, nullptr, name, {Value(1)});
        ASSERT_TRUE(unknown(r)) << name;
        EXPECT_EQ(r.error().message(), "There was a problem running the " + std::string(name) +
                                           "() function. no such builtin function found");
    }
    for (std::string_view name : {"Sleep", "httpx", "search", "migration", "time::now"})
        EXPECT_TRUE(unknown(asynchronous(ctx, opt, nullptr, name, {}))) << name;
    EXPECT_TRUE(synchronous(ctx, nullptr, "time::now", {}));
}

TEST(BuiltinRouting, NamesAndPrefixesPickTheAsynchronousDispatcher) {
    for (std::string_view name :
         {"sleep", "array::filter", "array::index_of", "api::invoke", "value::patch",
          "type::fields", "crypto::bcrypt::compare", "crypto::scrypt", "http", "httpfoo",
          "http::get", "search::score", "searchx", "migration::diagnose", "migrationx"})
        EXPECT_TRUE(is_asynchronous(name)) << name;
    for (std::string_view name :
         {"array::len", "array::first", "string::len", "time::now", "time::unix", "crypto::sha256",
          "crypto::argon", "type::field_", "sleep2", "slee", "htt", "", "not", "count", "rand"})
        EXPECT_FALSE(is_asynchronous(name)) << name;
}

TEST(HttpFunctions, CheckTheirArgumentsThenRefuse) {
    Env env;
    expect_cases(env, {
                          {"http::get(1)", "Remote HTTP request functions are not enabled"},
                          {"http::head('x', {})", "Remote HTTP request functions are not enabled"},
                          {"http::put('x', 1, 2)", "Remote HTTP request functions are not enabled"},
                          {"http::delete()",
                           "Incorrect arguments for function http::delete(). Expected 1 or 2 "
                           "arguments."},
                      });
}

TEST(AsynchronousArguments, AnOptionsValueThatIsNoObjectIsTheBareError) {
    sql::Context ctx;
    sql::Options opt;
    const Result<Value> r =
        asynchronous(ctx, opt, nullptr, "api::invoke", {Value("/x"), Value(int64_t{1})});
    EXPECT_EQ(outcome(r), "Expected a object but found 1");
}

// A body this build lacks is refused by name after its arguments converted, never guessed.
TEST(MissingBodies, FailAsUnimplementedNamingTheFunction) {
    sql::Context ctx;
    sql::Options opt;
    const Result<Value> async =
        asynchronous(ctx, opt, nullptr, "search::analyze", values({"'a'", "'b'"}));
    ASSERT_FALSE(async);
    EXPECT_TRUE(async.error().is(ErrorKind::Unimplemented));
    EXPECT_NE(async.error().message().find("search::analyze"), std::string::npos);
}

}  // namespace
}  // namespace engine::fnc::test
