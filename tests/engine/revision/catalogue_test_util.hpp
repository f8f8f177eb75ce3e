#pragma once
// Helpers of the catalogue stored-form tests: reading a type from hand-built bytes, and the
// bytes of the small members that many records repeat. They go through the entry points that
// the library instantiates (catalogue_records.hpp), never through the form descriptions, which
// are too heavy to instantiate again in every test.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "test_util.hpp"

namespace cattest {

using namespace revtest;
namespace sql = engine::sql;

inline const std::string de = "A deserialization error occured: ";
inline const std::string io = "An IO error occured: failed to fill whole buffer";

// One T from the front of `in`, with `left` bytes after it.
template <typename T>
T read_ok(const Buffer& in, size_t left = 0) {
    rev::Reader r(in);
    auto v = rev::deserialize_revisioned<T>(r);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(r.remaining(), left);
    return v.has_value() ? std::move(*v) : T{};
}

template <typename T>
std::string read_failure(const Buffer& in) {
    rev::Reader r(in);
    return failure(rev::deserialize_revisioned<T>(r));
}

template <typename T>
Buffer written(const T& v) {
    Buffer out;
    auto st = rev::serialize_revisioned(v, out);
    EXPECT_TRUE(st.has_value()) << st.error().message();
    return out;
}

// The form of a text as an `Ident` or `Strand`: revision 1, the length, the bytes.
inline Buffer ident(const std::string& s) {
    Buffer out = bytes({1, static_cast<int>(s.size())});
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// An idiom of one field step.
inline sql::Idiom field_idiom(const std::string& name) {
    std::vector<sql::Part> parts;
    parts.push_back(sql::Part{sql::Part::Field{name}});
    return sql::Idiom(std::move(parts));
}

// Its form: Idiom revision 1, one part, Part revision 4, variant Field, the name as an Ident.
inline Buffer field_idiom_bytes(const std::string& name) {
    return cat({bytes({1, 1, 4, 4}), ident(name)});
}

// Permissions with all four of one variant (0 NONE, 1 FULL).
inline Buffer permissions_bytes(int variant) {
    return bytes({1, 1, variant, 1, variant, 1, variant, 1, variant});
}

inline sql::Permissions all_permissions(sql::Permission p) {
    return sql::Permissions{p, p, p, p};
}

inline sql::AuthLimit root_owner() {
    return sql::AuthLimit{sql::Level{sql::Level::Root{}}, sql::Role::Owner};
}

// What a definition stored before it carried a limit reads with.
inline sql::AuthLimit least_rights() {
    return sql::AuthLimit{sql::Level{sql::Level::No{}}, sql::Role::Viewer};
}

}  // namespace cattest
