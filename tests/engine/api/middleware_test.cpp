/*
 * Covers the request middleware: parsing byte sizes, and running lists of calls that fill an
 * InvocationSettings. `list` turns short query text into a RequestMiddleware, and run_chain builds
 * a MiddlewareChain from several of them and invokes it. The settings belong to the test and are
 * passed by reference, so they can be inspected after the run, even a failed one.
 */
#include "engine/api/middleware.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/syn/parser/entry.hpp"

namespace engine::api {
namespace {

std::string outcome(const Status& s) {
    return s ? "ok" : s.error().message();
}

// Outer spaces and letter case do not matter, but a space before the unit, a fraction, a missing
// unit or a total of zero does. There are two kinds of overflow: a number too long for 64 bits is
// simply unparsable, while 16383pb and 1024pb each fit and only their sum passes 2^64 = 16384pb,
// which gives the arithmetic message.
TEST(ApiMiddleware, ByteSizesAreSumsOfBinaryUnits) {
    const std::string bad = "The string could not be parsed into a bytesize";
    const std::pair<std::string, std::string> cases[] = {
        {" 2MB ", "2097152"},
        {"1kb1b", "1025"},
        {"1KB", "1024"},
        {"7b", "7"},
        {"10", bad},
        {"0b", bad},
        {"", bad},
        {"1.5mb", bad},
        {"1 mb", bad},
        {"-1kb", bad},
        {"1xb", bad},
        {"99999999999999999999b", bad},
        {"16383pb1024pb",
         "Failed to compute: \"18445618173802708992 + 1152921504606846976\", as the operation "
         "results in an arithmetic overflow."},
    };
    for (const auto& [in, out] : cases) {
        Result<uint64_t> r = parse_bytesize(in);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), out) << in;
    }
}

// Splits at each ';' without regard to quotes, so an argument must not contain one, and each call
// must end in its closing parenthesis with nothing after it.
sql::RequestMiddleware list(const std::string& query_text_of_calls) {
    // Calls written as query text, e.g. "api::timeout(1s)"; names and arguments only.
    sql::RequestMiddleware m;
    size_t at = 0;
    while (at < query_text_of_calls.size()) {
        const size_t end = query_text_of_calls.find(';', at);
        // For the last call `end` is npos; the count is then huge and substr stops at the end of
        // the text.
        const std::string one = query_text_of_calls.substr(at, end - at);
        const size_t open = one.find('(');
        std::vector<sql::Value> args;
        // The arguments are parsed as one array. For "api::timeout(1s)" the parenthesis is at 12
        // and the size is 16, so 16-12-2 = 2 characters are taken and "[1s]" is parsed; empty
        // parentheses give "[]" and no arguments.
        Result<sql::Value> v = syn::value("[" + one.substr(open + 1, one.size() - open - 2) + "]");
        for (sql::Value& a : v.value().array()->items) args.push_back(std::move(a));
        m.items.emplace_back(one.substr(0, open), std::move(args));
        // Must come before the next line: npos + 1 wraps to 0 and would start over at the first
        // call.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return m;
}

// An error from building the chain and one from running it come back the same way, as the message.
std::string run_chain(const std::vector<std::string>& lists, InvocationSettings& s) {
    std::vector<sql::RequestMiddleware> owned;
    for (const std::string& l : lists) owned.push_back(list(l));
    // Pointers are taken only once `owned` is complete, since a growing vector moves its elements
    // and would leave earlier pointers dangling. `owned` also has to outlive the invoke below.
    std::vector<const sql::RequestMiddleware*> refs;
    for (const auto& o : owned) refs.push_back(&o);
    Result<MiddlewareChain> chain = MiddlewareChain::try_from(refs);
    if (!chain) return chain.error().message();
    return outcome(chain->invoke(s));
}

// Lists run in order and a later call replaces an earlier one, so 2kb wins over 1kb. Header names
// ignore case: setting 'x-test' to NONE removes 'X-Test'. The headers call turns the number 5 into
// "5", and raw_body without an argument means true.
TEST(ApiMiddleware, TheChainSetsTheInvocationSettings) {
    InvocationSettings s;
    EXPECT_EQ(
        run_chain({"api::req::max_body('1kb')", "api::req::max_body('2kb');api::timeout(5s)"}, s),
        "ok");
    EXPECT_EQ(s.req_max_body, 2048u);
    ASSERT_TRUE(s.timeout);
    EXPECT_EQ(s.timeout->secs, 5u);
    EXPECT_FALSE(s.req_raw_body);

    InvocationSettings h;
    EXPECT_EQ(run_chain({"api::res::header('X-Test', 'a');api::res::headers({ 'x-count': 5, "
                         "'x-b': 'b' });api::res::header('x-test', NONE);api::req::raw_body()"},
                        h),
              "ok");
    // Fatal, as the next line dereferences the optional.
    ASSERT_TRUE(h.res_headers);
    EXPECT_EQ(h.res_headers->entries,
              (std::vector<std::pair<std::string, std::string>>{{"x-b", "b"}, {"x-count", "5"}}));
    EXPECT_TRUE(h.req_raw_body);
}

// Function names are case-sensitive, unlike byte units, so "API::" is not recognised. The
// single-header call takes a string or NONE and refuses the number 5, which the call for several
// headers accepts; NULL is refused there too. A bool argument is not read from the string 'true'.
TEST(ApiMiddleware, RefusalsAndArgumentErrors) {
    const auto args = [](const std::string& fn, const std::string& msg) {
        return "Incorrect arguments for function " + fn + "(). " + msg;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"api::foo()", "There was a problem running the api::foo() function. unknown middleware"},
        {"fn::mine()",
         "The database encountered unreachable logic: Custom middleware are not yet supported"},
        {"API::timeout(1s)",
         "The database encountered unreachable logic: Found a middleware which is unparsable"},
        {"timeout(1s)",
         "The database encountered unreachable logic: Found a middleware which is unparsable"},
        {"api::timeout()", args("api::timeout", "Expected 1 argument.")},
        {"api::timeout('1s')",
         args("api::timeout", "Argument 1 was the wrong type. Expected a duration but found '1s'")},
        {"api::req::max_body('0b')",
         args("api::req::max_body",
              "Argument 1 was the wrong type. The string could not be parsed into a bytesize")},
        {"api::req::max_body(1024)",
         args("api::req::max_body",
              "Argument 1 was the wrong type. Expected a string but found 1024")},
        {"api::req::raw_body('true')",
         args("api::req::raw_body",
              "Argument 1 was the wrong type. Expected a bool but found 'true'")},
        {"api::req::raw_body(true, false)",
         args("api::req::raw_body", "Expected 0 or 1 arguments.")},
        {"api::res::header('x-count', 5)", "Expected a string but found 5"},
        {"api::res::header('x')", args("api::res::header", "Expected 2 arguments.")},
        {"api::res::header('bad name', 'v')",
         "The database encountered unreachable logic: invalid HTTP header name"},
        {"api::res::headers({ 'x-a': NULL })",
         "Expected a string but cannot convert NULL into a string"},
        {"api::res::headers({ 'bad name': 'v' })",
         "The database encountered unreachable logic: invalid HTTP header name"},
    };
    for (const auto& [call, out] : cases) {
        // Fresh settings for each call, so no row sees what an earlier one set.
        InvocationSettings s;
        EXPECT_EQ(run_chain({call}, s), out) << call;
    }
    // The entries before a failing one keep their effect.
    InvocationSettings s;
    // try_from is not given `s`, so a timeout that is set here shows that the unknown name is
    // refused only when invoke reaches it.
    EXPECT_NE(run_chain({"api::timeout(2s);api::foo()"}, s), "ok");
    EXPECT_TRUE(s.timeout);
}

}  // namespace
}  // namespace engine::api
