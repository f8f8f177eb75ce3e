// The key form of the definition statements and the schema types they share with ALTER.

#include <tuple>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/syntax/tree_key_walk.hpp"

namespace engine::ordalex {

namespace {

// Every field of a user, in declaration order.
template <typename U>
auto user_fields(U& u) {
    return std::tie(u.name, u.base, u.hash, u.code, u.roles, u.duration, u.comment, u.if_not_exists,
                    u.overwrite);
}

}  // namespace

QVR_KEY_FORM_BODY(DefineStatement)
QVR_KEY_FORM_BODY(Permissions)
QVR_KEY_FORM_BODY(TableType)

Status Form<sql::DefineUserStatement>::write(encode::Serializer& s,
                                             const sql::DefineUserStatement& v) {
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
