/*
 * Checks how URLs and email addresses are split into parts, by evaluating one parse function per
 * part and comparing the printed result. Valid URLs go through a table of expected parts, while
 * rejected texts must give NONE for the parts asked and false from the URL check. Email parts
 * follow a separate rule: they mostly keep the spelling of the input instead of being normalised.
 */
#include <gtest/gtest.h>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// The url is raw input, and the other fields are results as the engine prints them: strings carry
// single quotes, ports are bare numbers, '' is a part that is present but empty, and NONE is a
// part that is absent.
struct UrlRow {
    const char* url;
    const char* scheme;
    const char* host;
    const char* domain;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
};

// The url is pasted between single quotes, so a row must not contain a single quote itself, or the
// query literal would end early.
void expect_parts(Env& env, const UrlRow& r) {
    const auto call = [&](const char* part) {
        return env.run(std::string("parse::url::") + part + "('" + r.url + "')");
    };
    EXPECT_EQ(call("scheme"), r.scheme) << r.url;
    EXPECT_EQ(call("host"), r.host) << r.url;
    EXPECT_EQ(call("domain"), r.domain) << r.url;
    EXPECT_EQ(call("port"), r.port) << r.url;
    EXPECT_EQ(call("path"), r.path) << r.url;
    EXPECT_EQ(call("query"), r.query) << r.url;
    EXPECT_EQ(call("fragment"), r.fragment) << r.url;
    EXPECT_EQ(env.run(std::string("string::is::url('") + r.url + "')"), "true") << r.url;
}

// A port left out is filled in from the scheme when that has a default: https gives 443 and ftp
// gives 21, but myapp gives NONE. An address literal has a host and no domain.
TEST(ParseUrl, PartsAreTakenFromTheNormalisedUrl) {
    Env env;
    // In 0x7f.1 the last number fills the remaining three bytes, giving 127.0.0.1. In
    // /a/b/../c/%2e%2E/d the encoded dots act as a parent step too, so b and c are both removed
    // and /a/d remains. Existing escapes such as %7E, and even the malformed %zz, are kept as
    // written, while a space becomes %20.
    const UrlRow rows[] = {
        {"https://user:pw@Example.COM:8443/a/./b?x=1#top", "'https'", "'example.com'",
         "'example.com'", "8443", "'/a/b'", "'x=1'", "'top'"},
        {"https://user:pw@Example.COM/a/./b?x=1#top", "'https'", "'example.com'", "'example.com'",
         "443", "'/a/b'", "'x=1'", "'top'"},
        {"ftp://files.example.com/pub", "'ftp'", "'files.example.com'", "'files.example.com'", "21",
         "'/pub'", "NONE", "NONE"},
        {"HTTP://example.com:80", "'http'", "'example.com'", "'example.com'", "80", "'/'", "NONE",
         "NONE"},
        {"ws://h:81/", "'ws'", "'h'", "'h'", "81", "'/'", "NONE", "NONE"},
        {"http://127.0.0.1/x?", "'http'", "'127.0.0.1'", "NONE", "80", "'/x'", "''", "NONE"},
        {"http://0x7f.1/", "'http'", "'127.0.0.1'", "NONE", "80", "'/'", "NONE", "NONE"},
        {"http://[2001:DB8:0:0:0:0:0:1]:8080/", "'http'", "'[2001:db8::1]'", "NONE", "8080", "'/'",
         "NONE", "NONE"},
        {"http://h/a/b/../c/%2e%2E/d#", "'http'", "'h'", "'h'", "80", "'/a/d'", "NONE", "''"},
        {"http://h/a b?c d#e f", "'http'", "'h'", "'h'", "80", "'/a%20b'", "'c%20d'", "'e%20f'"},
        {"https://bücher.example/", "'https'", "'xn--bcher-kva.example'", "'xn--bcher-kva.example'",
         "443", "'/'", "NONE", "NONE"},
        {"mailto:someone@example.com", "'mailto'", "NONE", "NONE", "NONE", "'someone@example.com'",
         "NONE", "NONE"},
        {"myapp://Host:9/p", "'myapp'", "'Host'", "'Host'", "9", "'/p'", "NONE", "NONE"},
        {"myapp://host/p", "'myapp'", "'host'", "'host'", "NONE", "'/p'", "NONE", "NONE"},
        {"file:///etc/hosts", "'file'", "''", "NONE", "NONE", "'/etc/hosts'", "NONE", "NONE"},
        {"HTTPS://h/%7Efoo/x%zz?a<b", "'https'", "'h'", "'h'", "443", "'/%7Efoo/x%zz'", "'a%3Cb'",
         "NONE"},
        {"  http://h/\tx  ", "'http'", "'h'", "'h'", "80", "'/x'", "NONE", "NONE"},
        {"urn:/a/./b", "'urn'", "NONE", "NONE", "NONE", "'/a/b'", "NONE", "NONE"},
    };
    for (const UrlRow& r : rows) expect_parts(env, r);
}

TEST(ParseUrl, TextsThatAreNoAbsoluteUrlGiveNone) {
    Env env;
    for (const char* text :
         {"/a/b", "", "example.com", "1http://x", "http://", "http://:80/", "http://h:65536/",
          "http://h:8a/", "http://a b/", "http://[::1/", "http://[1:2]/", "http://256.0.0.1/",
          "http://example.123/", "http://a%41<b/"}) {
        for (const char* part : {"scheme", "host", "path", "port", "query"})
            EXPECT_EQ(env.run(std::string("parse::url::") + part + "('" + text + "')"), "NONE")
                << part << " of " << text;
        EXPECT_EQ(env.run(std::string("string::is::url('") + text + "')"), "false") << text;
    }
    // The method form reaches the same check. A argument that is not a string is an error, unlike
    // a string that fails to parse.
    EXPECT_EQ(env.run("'https://example.com'.is_url()"), "true");
    EXPECT_EQ(env.run("parse::url::host(1)"),
              "Incorrect arguments for function parse::url::host(). Argument 1 was the wrong type. "
              "Expected a string but found 1");
}

TEST(ParseEmail, PartsAsWrittenOfValidAddressesOnly) {
    Env env;
    expect_cases(env, {
                          {"parse::email::user('a.b@Example.com.')", "'a.b'"},
                          {"parse::email::host('a.b@Example.com.')", "'Example.com.'"},
                          {"parse::email::user('\"a b\"@example.com')", "'\"a b\"'"},
                          {"parse::email::host('user@[127.0.0.1]')", "'127.0.0.1'"},
                          {"parse::email::host('user@[2001:0db8:0000:0000:0000:0000:0000:0001]')",
                           "'2001:db8::1'"},
                          {"parse::email::host('user@[IPv6:2001:db8::1]')", "NONE"},
                          {"parse::email::user('nobody')", "NONE"},
                          {"parse::email::user('a..b@example.com')", "NONE"},
                          {"parse::email::host('a..b@example.com')", "NONE"},
                          {"parse::email::host('a@-bad.com')", "NONE"},
                          {"parse::email::user('a@b@example.com')", "NONE"},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
