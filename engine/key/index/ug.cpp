/*
 * Builds a guard key straight from borrowed values and instantiates the codecs of both key kinds.
 */
#include "engine/key/index/ug.hpp"

#include "engine/key/index/entry.hpp"
#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Key> Ug::encode(const Head& head, std::span<const sql::Value> values) {
    Key out = QVR_TRY(head.encode());
    out.insert(out.end(), {'!', 'u', 'g'});
    // A value that cannot be written fails the whole key.
    QVR_CHECK(append_values(out, values));
    return out;
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Ug>;
template struct engine::key::Record<engine::key::index::Uk>;
