#pragma once
// Helpers of the tests of stored idioms, kinds and expressions: writing and reading any
// syntax type through its form, and small builders of steps and kinds.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/revision/value.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "test_util.hpp"

namespace revtest {

namespace sql = engine::sql;

template <typename T>
Buffer written_form(const T& x) {
    auto b = rev::to_bytes(x);
    EXPECT_TRUE(b.has_value()) << b.error().message();
    return b.has_value() ? *b : Buffer{};
}

// Reads a T that must take exactly `in`.
template <typename T>
T read_form(const Buffer& in) {
    rev::Reader r(in);
    auto x = rev::deserialize_revisioned<T>(r);
    EXPECT_TRUE(x.has_value()) << x.error().message();
    EXPECT_EQ(r.remaining(), 0u) << "bytes left after the read";
    return x.has_value() ? std::move(*x) : T{};
}

template <typename T>
std::string read_failure_of(const Buffer& in) {
    return failure(rev::from_bytes<T>(in));
}

template <typename T>
void expect_round_trip(const T& x, const char* what) {
    Buffer b = written_form(x);
    EXPECT_TRUE(read_form<T>(b) == x) << what;
}

inline const std::string kDe = "A deserialization error occured: ";

inline Buffer text(const std::string& s) {
    Buffer out{static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

inline sql::Part field(std::string name) {
    return sql::Part{sql::Part::Field{std::move(name)}};
}

inline sql::Idiom idiom(std::vector<sql::Part> parts) {
    return sql::Idiom(std::move(parts));
}

inline sql::Kind kind_int() {
    return sql::Kind{sql::Kind::Int{}};
}

inline sql::Kind option_of(sql::Kind k) {
    return sql::Kind{sql::Kind::Option{sql::Box<sql::Kind>(std::move(k))}};
}

}  // namespace revtest
