/*
 * Builds the key prefix that the `Ip` keys of one index share; the empty id is the fifth field and
 * is cut off.
 */
#include "engine/key/index/ip.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Key> Ip::base(std::string_view ns, std::string_view db, std::string_view tb,
                     std::string_view ix) {
    return prefix_of<4>(Ip(Head(ns, db, tb, ix), sql::Id()));
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Ip>;
