/*
 * Checks how built-in function names are looked up: two dispatchers, the predicate that routes a
 * name to one of them, the tables under them and `run_builtin` on top. The names come from the
 * parser's own path list, so a path added there is tested with no edit here, and altered copies of
 * them supply the near misses. Most tests call with a null document and no arguments, so a known
 * function may fail on its arguments; that still counts as found, because absence has an error of
 * its own. The last tests turn from names to the order in which arguments and function bodies are
 * refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fnc/dispatch.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Compared in full with the error's text, so a change of wording in a dispatcher makes `unknown`
// false for every name.
constexpr std::string_view kNoSuch = "no such builtin function found";

// Separates a name that was not found from a function that was found and then failed. The kind
// alone is not relied on; the text at index 1 must match too. A success gives false before the
// error is touched.
bool unknown(const Result<Value>& r) {
    return !r && r.error().is(ErrorKind::InvalidFunction) && r.error().text(1) == kNoSuch;
}

// The included list expands inside the returned braces: a function entry leaves its path and a
// comma, a constant entry leaves nothing. Both macros must be defined before the include, and are
// undefined after it so that the names stay free.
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
        // Two booleans that differ mean one dispatcher knows the name and the other does not;
        // known to both or to neither, they would be equal.
        EXPECT_NE(unknown(sync), unknown(async)) << name << " must be known to one dispatcher";
        // Once exactly one side knows the name, unknown to the synchronous side means that the
        // asynchronous side holds it, which is what the routing must say.
        EXPECT_EQ(is_asynchronous(name), unknown(sync)) << name << " is routed wrongly";
    }
    // An empty list would skip the loop and pass, so the count proves that the list gave some
    // names.
    EXPECT_GT(seen, 0u);
}

TEST(BuiltinNames, OnlyTheExactFullNameIsFound) {
    sql::Context ctx;
    sql::Options opt;
    // Wrong case, stray spaces and bare families stand beside `sleep`, a good name that routes to
    // the other dispatcher. Nothing is trimmed, folded or passed across.
    for (std::string_view name :
         {"time::NOW", "Time::now", "time::now ", " time::now", "time", "time::", "math::PI",
          "object::matches", "sleep", "crypto::argon2::generate", "array::map", ""}) {
        const Result<Value> r = synchronous(ctx, nullptr, name, {Value(1)});
        ASSERT_TRUE(unknown(r)) << name;
        // The name is repeated exactly as given, so the empty name reads "running the ()
        // function".
        EXPECT_EQ(r.error().message(), "There was a problem running the " + std::string(name) +
                                           "() function. no such builtin function found");
    }
    // Being routed by prefix does not make a name known: this dispatcher must still refuse what it
    // does not hold.
    for (std::string_view name : {"Sleep", "httpx", "search", "migration", "time::now"})
        EXPECT_TRUE(unknown(asynchronous(ctx, opt, nullptr, name, {}))) << name;
    // The exact name succeeds in the same setup, so the refusals above come from the spelling.
    EXPECT_TRUE(synchronous(ctx, nullptr, "time::now", {}));
}

TEST(BuiltinRouting, NamesAndPrefixesPickTheAsynchronousDispatcher) {
    for (std::string_view name :
         {"sleep", "array::filter", "array::index_of", "api::invoke", "value::patch",
          "type::fields", "crypto::bcrypt::compare", "crypto::scrypt", "http", "httpfoo",
          "http::get", "search::score", "searchx", "migration::diagnose", "migrationx"})
        EXPECT_TRUE(is_asynchronous(name)) << name;
    // These sit just outside the rules: `sleep` is matched whole, so `sleep2` and `slee` both
    // miss, and `htt` is one character short of a prefix. `array::len` beside `array::filter`
    // above shows that one family can be split between the dispatchers.
    for (std::string_view name :
         {"array::len", "array::first", "string::len", "time::now", "time::unix", "crypto::sha256",
          "crypto::argon", "type::field_", "sleep2", "slee", "htt", "", "not", "count", "rand"})
        EXPECT_FALSE(is_asynchronous(name)) << name;
}

// Names near the known ones: each known name, cut short, lengthened, with a character changed,
// and one of its characters' case flipped, plus names the routing sends by prefix alone.
std::vector<std::string> probe_names() {
    std::vector<std::string> out = {"", ":", "http", "httpx::y", "search", "migrationz", "sleep2"};
    for (std::string_view n : parser_function_paths()) {
        const std::string name(n);
        out.push_back(name);
        // Half of `time::now`, 9 / 2 = 4 characters, is `time`, a bare family name.
        out.push_back(name.substr(0, name.size() / 2));
        out.push_back(name + "x");
        // Every third position is enough to reach each part of a path while keeping the list
        // short.
        for (size_t at = 0; at < name.size(); at += 3) {
            std::string changed = name;
            changed[at] = static_cast<char>(changed[at] + 1);
            out.push_back(changed);
            // Starts again from `name`, not `changed`, so the step above is undone: position 0 of
            // `time::now` gives `uime::now` and then `Time::now`.
            changed[at] = static_cast<char>(name[at] ^ 0x20);
            out.push_back(changed);
        }
    }
    return out;
}

// The hash index finds what a binary search of the sorted entries finds, for every name.
TEST(BuiltinNames, TheIndexFindsWhatTheSortedEntriesHold) {
    for (const detail::Table* t : {&detail::synchronous_table(), &detail::asynchronous_table()}) {
        const auto entries = t->entries();
        // The binary search below is a fair reference only over sorted entries, so a table out of
        // order ends the test here.
        ASSERT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.name < b.name; }));
        std::vector<std::string> names = probe_names();
        // The table's own names are added so that each entry is looked up as a hit, whether or not
        // the parser lists it.
        for (const detail::Entry& e : entries) names.emplace_back(e.name);
        for (const std::string& name : names) {
            auto it = std::lower_bound(
                entries.begin(), entries.end(), std::string_view(name),
                [](const detail::Entry& e, std::string_view n) { return e.name < n; });
            // `lower_bound` stops at the first name not less than the one sought, which may be a
            // neighbour or the end, so equality decides. Comparing handlers also catches an index
            // that lands on the wrong entry.
            const detail::Handler expected =
                it != entries.end() && it->name == name ? it->run : nullptr;
            EXPECT_EQ(t->find(name), expected) << name;
        }
    }
}

// `run_builtin` finds most synchronous built-ins directly; every name still comes out as the
// dispatcher the routing picks makes it, error text and all.
TEST(BuiltinRouting, RunBuiltinAnswersAsTheRoutedDispatcher) {
    sql::Context ctx;
    sql::Options opt;
    for (const std::string& name : probe_names()) {
        const Result<Value> routed = is_asynchronous(name)
                                         ? asynchronous(ctx, opt, nullptr, name, {})
                                         : synchronous(ctx, nullptr, name, {});
        const Result<Value> run = run_builtin(ctx, opt, nullptr, name, {});
        ASSERT_EQ(run.has_value(), routed.has_value()) << name;
        // Successful calls are compared by kind alone, since a function such as `time::now` can
        // give a new value at each call.
        if (run)
            EXPECT_EQ(run->kind(), routed->kind()) << name;
        else
            EXPECT_EQ(run.error().message(), routed.error().message()) << name;
    }
}

// Arguments come first: `http::delete()` gets the count error, while calls with an accepted count
// reach the refusal, even `http::get(1)` with a number in the first place.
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
    // The second argument is an integer where an object is wanted, and the message comes without
    // the usual "Incorrect arguments for function" opening.
    const Result<Value> r =
        asynchronous(ctx, opt, nullptr, "api::invoke", {Value("/x"), Value(int64_t{1})});
    EXPECT_EQ(outcome(r), "Expected a object but found 1");
}

// A body this build lacks is refused by name after its arguments converted, never guessed.
TEST(MissingBodies, FailAsUnimplementedNamingTheFunction) {
    sql::Context ctx;
    sql::Options opt;
    // `values` parses its texts, so `'a'` arrives as a string value and not as quoted text.
    const Result<Value> async =
        asynchronous(ctx, opt, nullptr, "search::analyze", values({"'a'", "'b'"}));
    ASSERT_FALSE(async);
    EXPECT_TRUE(async.error().is(ErrorKind::Unimplemented));
    EXPECT_NE(async.error().message().find("search::analyze"), std::string::npos);
}

}  // namespace
}  // namespace engine::fnc::test
