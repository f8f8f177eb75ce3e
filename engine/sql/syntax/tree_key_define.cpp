// The key form of the definition statements and the schema types they share with ALTER.

#include <tuple>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

namespace {

// Every field of a user but the password that waits for its hash.
template <typename U>
auto user_fields(U& u) {
    return std::tie(u.name, u.base, u.hash, u.code, u.roles, u.duration, u.comment, u.if_not_exists,
                    u.overwrite);
}

}  // namespace

QVR_KEY_FORM_BODY(DefineStatement)
QVR_KEY_FORM_BODY(Permissions)
QVR_KEY_FORM_BODY(TableType)

// A clear-text password must not reach a key, where anyone who reads the store would see it.
Status Form<sql::DefineUserStatement>::write(encode::Serializer& s,
                                             const sql::DefineUserStatement& v) {
    if (v.password) {
        return to_engine(
            encode::Error::message("a user's password is written into a key only once hashed"));
    }
    return encode::write_all(s, user_fields(v));
}

Result<sql::DefineUserStatement> Form<sql::DefineUserStatement>::read(decode::Deserializer& d) {
    constexpr auto n =
        std::tuple_size_v<decltype(user_fields(std::declval<sql::DefineUserStatement&>()))>;
    decode::Fields f(d, n, Shape::Struct, "DefineUserStatement");
    sql::DefineUserStatement out;
    QVR_CHECK(decode::read_all(f, user_fields(out)));
    return out;
}

}  // namespace engine::ordalex
