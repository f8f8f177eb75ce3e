#pragma once
// Bodies of the semantic-version, URL and e-mail, random, encoding, digest and duration-count
// built-ins. Each takes its converted arguments (args.hpp) by value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Watch;
}

namespace engine::fnc {

namespace semver {
// A version under Semantic Versioning 2.0.0: no leading "v", no surrounding space.
struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    std::string to_string() const;
    // The same under `watch`: its error once the statement must stop.
    Result<std::string> write(sql::Watch& watch) const;
};
std::optional<Version> parse(std::string_view text);
// The same under `watch`, a step for every identifier and its bytes.
Result<std::optional<Version>> parse(std::string_view text, sql::Watch& watch);
// -1, 0 or 1: the numbers, then pre-release precedence, then the build part (which decides too).
int compare(const Version& a, const Version& b);
// The same under `watch`; once it answers false (`stopped`), the answer means nothing.
int compare(const Version& a, const Version& b, sql::Watch& watch);

Result<sql::Value> is_semver(std::string text);
Result<sql::Value> compare_texts(std::string left, std::string right);
Result<sql::Value> major(std::string text);
Result<sql::Value> minor(std::string text);
Result<sql::Value> patch(std::string text);
// Incrementing keeps the pre-release and build parts.
Result<sql::Value> inc_major(std::string text);
Result<sql::Value> inc_minor(std::string text);
Result<sql::Value> inc_patch(std::string text);
// Setting one number keeps the other two.
Result<sql::Value> set_major(std::string text, uint64_t value);
Result<sql::Value> set_minor(std::string text, uint64_t value);
Result<sql::Value> set_patch(std::string text, uint64_t value);
}  // namespace semver

namespace parse {
// An absolute URL as the WHATWG rules parse and normalise it.
struct Url {
    enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };
    std::string scheme;
    HostKind host_kind = HostKind::None;
    std::string host;              // serialised; IPv6 in brackets
    std::optional<uint16_t> port;  // absent when not written or equal to the default
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};
// None when `text` is no such URL; the statement's error once its watch says stop.
Result<std::optional<Url>> parse_url(std::string_view text);

Result<sql::Value> is_url(std::string text);
Result<sql::Value> url_scheme(std::string text);
Result<sql::Value> url_host(std::string text);
Result<sql::Value> url_domain(std::string text);
Result<sql::Value> url_port(std::string text);
Result<sql::Value> url_path(std::string text);
Result<sql::Value> url_query(std::string text);
Result<sql::Value> url_fragment(std::string text);
// NONE unless `string::is::email` accepts the text.
Result<sql::Value> email_user(std::string text);
Result<sql::Value> email_host(std::string text);
}  // namespace parse

namespace rand {
Result<sql::Value> unit();
Result<sql::Value> boolean();
Result<sql::Value> duration(sql::Duration a, sql::Duration b);
Result<sql::Value> pick(std::vector<sql::Value> args);
// The pairs come both or neither.
Result<sql::Value> float_(std::optional<double> a, std::optional<double> b);
Result<sql::Value> guid(std::optional<int64_t> a, std::optional<int64_t> b);
Result<sql::Value> int_(std::optional<int64_t> a, std::optional<int64_t> b);
Result<sql::Value> string(std::optional<int64_t> a, std::optional<int64_t> b);
// Each bound an Int of seconds or a datetime.
Result<sql::Value> time(std::optional<sql::Value> a, std::optional<sql::Value> b);
Result<sql::Value> ulid(std::optional<sql::Datetime> at);
Result<sql::Value> uuid_v7(std::optional<sql::Datetime> at);
}  // namespace rand

namespace encoding {
Result<sql::Value> base64_encode(sql::Bytes b);
Result<sql::Value> base64_decode(std::string text);
}  // namespace encoding

namespace crypto {
Result<sql::Value> blake3(std::string text);
Result<sql::Value> md5(std::string text);
Result<sql::Value> sha1(std::string text);
Result<sql::Value> sha256(std::string text);
Result<sql::Value> sha512(std::string text);
}  // namespace crypto

namespace duration {
// `ArithmeticOverflow` naming the call when the seconds pass 64 bits.
Result<sql::Value> from_mins(uint64_t n);
Result<sql::Value> from_hours(uint64_t n);
Result<sql::Value> from_days(uint64_t n);
Result<sql::Value> from_weeks(uint64_t n);
}  // namespace duration

}  // namespace engine::fnc
