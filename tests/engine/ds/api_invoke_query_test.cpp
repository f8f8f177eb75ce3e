// api::invoke over endpoints defined with DEFINE API: the path and method choose the endpoint
// and action, middleware shapes the call, and the action's result comes back as a response.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/ctx/capabilities.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace api_invoke_query_test {

using query_table::run;
using Lines = std::vector<std::string>;

struct Apis {
    query_table::Store s;
    Apis() {
        sql::Capabilities caps;
        caps.allow_experimental(sql::Targets::some({"define_api"}));
        s.ds.with_capabilities(caps);
        query_table::load_fixture(
            s.ds,
            "DEFINE API '/users/:id<int>' FOR get THEN { { body: { id: $request.params.id, "
            "method: $request.method, q: $request.query } } } FOR post, put THEN { RETURN { "
            "status: 201, body: $request.body, headers: { 'x-made': 'yes' } } };"
            "DEFINE API '/users/me' FOR get THEN { { body: 'me' } };"
            "DEFINE API '/files/*path' FOR any THEN { { body: $request.params.path } };"
            "DEFINE API '/guarded' FOR get MIDDLEWARE api::res::header('x-mw', 'mw'), "
            "api::res::header('x-made', 'mw') THEN { { headers: { 'x-made': 'action' } } };"
            "DEFINE API '/limited' FOR post MIDDLEWARE api::req::max_body('1b') THEN { {} };"
            "DEFINE API '/raw' FOR post MIDDLEWARE api::req::raw_body() THEN { { body: "
            "$request.body } };"
            "DEFINE API '/bad' FOR get THEN { { statusCode: 1 } };"
            "DEFINE API '/only-get' FOR get THEN { {} };"
            "DEFINE API '/doc' FOR get THEN { { body: [$this, id, secret] } };"
            "CREATE t:1 SET secret = 's3cret';");
    }
    std::string call(const std::string& args) {
        return run(s.ds, "RETURN api::invoke(" + args + ")")[0];
    }
};

TEST(ApiInvoke, EachMethodReachesItsAction) {
    Apis a;
    EXPECT_EQ(a.call("'/users/42', { query: { a: 'b', n: 1 } }"),
              "{ body: { id: 42, method: 'get', q: { a: 'b', n: '1' } }, headers: {  }, raw: "
              "false, status: 200 }");
    for (const char* m : {"post", "PUT", "Post"})
        EXPECT_EQ(a.call(std::string("'users//42/', { method: '") + m + "', body: [1] }"),
                  "{ body: [1], headers: { \"x-made\": 'yes' }, raw: false, status: 201 }")
            << m;
    EXPECT_EQ(a.call("'/users/me'"), "{ body: 'me', headers: {  }, raw: false, status: 200 }");
    for (const char* m : {"get", "delete", "patch", "trace"})
        EXPECT_EQ(a.call(std::string("'/files/a/b', { method: '") + m + "' }"),
                  "{ body: ['a', 'b'], headers: {  }, raw: false, status: 200 }")
            << m;
    // No endpoint, or no action and no fallback for the method: NONE.
    EXPECT_EQ(a.call("'/nowhere'"), "NONE");
    EXPECT_EQ(a.call("'/users/abc'"), "NONE");
    EXPECT_EQ(a.call("'/only-get', { method: 'delete' }"), "NONE");
    EXPECT_EQ(a.call("'/users/1', { method: 'options' }"),
              "An error occurred: method does not match");
}

// The endpoint answers a request: the record of the statement that calls it is not its current
// document, so neither `$this` nor the record's fields reach it.
TEST(ApiInvoke, TheActionRunsWithoutTheCallersRecord) {
    Apis a;
    EXPECT_EQ(run(a.s.ds, "SELECT VALUE api::invoke('/doc') FROM t:1"),
              Lines{"[{ body: [NONE, NONE, NONE], headers: {  }, raw: false, status: 200 }]"});
}

TEST(ApiInvoke, MiddlewareShapesTheCall) {
    Apis a;
    // The action's own header wins over the middleware's; the middleware's other one stays.
    EXPECT_EQ(a.call("'/guarded'"),
              "{ headers: { \"x-made\": 'action', \"x-mw\": 'mw' }, raw: false, status: 200 }");
    EXPECT_EQ(a.call("'/limited', { method: 'post', body: 1 }"),
              "An API error occurred: Invalid request body: The body exceeded the max payload "
              "size of 1b");
    EXPECT_EQ(
        a.call("'/raw', { method: 'post', body: <bytes> 'hi' }"),
        "{ body: encoding::base64::decode(\"aGk\"), headers: {  }, raw: false, status: 200 }");
    // A raw body is coerced, not cast, to bytes.
    EXPECT_EQ(a.call("'/raw', { method: 'post', body: 'hi' }"), "Expected a bytes but found 'hi'");
}

TEST(ApiInvoke, ErrorsOfTheCall) {
    Apis a;
    EXPECT_EQ(a.call("'/bad'"),
              "An API error occurred: Invalid API response: Contains invalid properties");
    // Options of the wrong kind: the method matches nothing; query and headers do not convert.
    for (const auto& [options, error] : std::initializer_list<std::pair<const char*, const char*>>{
             {"{ method: 1 }", "An error occurred: method does not match"},
             {"{ method: NONE }", "An error occurred: method does not match"},
             {"{ method: ['get'] }", "An error occurred: method does not match"},
             {"{ query: 'a=1' }", "Expected a object but cannot convert 'a=1' into a object"},
             {"{ headers: 1 }", "Expected a object but cannot convert 1 into a object"},
         })
        EXPECT_EQ(a.call(std::string("'/users/1', ") + options), error) << options;
    EXPECT_EQ(a.call("'/users/1', { headers: { 'bad name': 'x' } }"),
              "The database encountered unreachable logic: invalid HTTP header name");
    query_table::Store off;
    EXPECT_EQ(run(off.ds, "RETURN api::invoke('/x')")[0].find("api::invoke") != std::string::npos,
              true);
}

}  // namespace api_invoke_query_test
}  // namespace engine::ds
