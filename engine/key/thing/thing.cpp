#include "engine/key/thing/thing.hpp"

#include "engine/key/record.hpp"

namespace engine::key::thing {

Result<Key> prefix(std::string_view ns, std::string_view db, std::string_view tb) {
    return prefix_of<8>(Thing(ns, db, tb, sql::Id()), kBegin);
}

Result<Key> suffix(std::string_view ns, std::string_view db, std::string_view tb) {
    return prefix_of<8>(Thing(ns, db, tb, sql::Id()), kEnd);
}

Result<Thing> decode(std::span<const uint8_t> bytes) {
    return Thing::decode(bytes);
}

}  // namespace engine::key::thing

template struct engine::key::Record<engine::key::thing::Thing>;
