/*
 * Builds the two keys that bound the grants of one access method, and instantiates the grant key
 * for the root, namespace and database heads.
 */
#include "engine/key/grant.hpp"

#include "engine/key/database/gr.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/record.hpp"
#include "engine/key/root/gr.hpp"

namespace engine::key {

// The head, "&", the access method and "!gr": the first six fields.
template <typename Head>
Result<Key> GrantKey<Head>::prefix(const Head& head, std::string_view ac) {
    // The empty grant name is the seventh field, so neither it nor its 0x00 gets into the bound.
    return prefix_of<6>(GrantKey(head, ac, {}), kBegin);
}

template <typename Head>
Result<Key> GrantKey<Head>::suffix(const Head& head, std::string_view ac) {
    return prefix_of<6>(GrantKey(head, ac, {}), kEnd);
}

template struct GrantKey<root::Head>;
template struct GrantKey<namespace_::Head>;
template struct GrantKey<database::Head>;
template struct Record<root::Gr>;
template struct Record<namespace_::Gr>;
template struct Record<database::Gr>;

}  // namespace engine::key
