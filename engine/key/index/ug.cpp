#include "engine/key/index/ug.hpp"

#include "engine/key/record.hpp"

namespace engine::key::index {

Result<Key> Ug::encode(const Head& head, std::span<const sql::Value> values) {
    Key out = QVR_TRY(head.encode());
    out.insert(out.end(), {'!', 'u', 'g'});
    ordalex::encode::Serializer s(out);
    for (const sql::Value& v : values) {
        const size_t at = s.size();
        QVR_CHECK(ordalex::encode::write(s, v));
        // The reader would take an element opening with the end byte for the end.
        QVR_CHECK(ordalex::encode::check_element(s, at));
    }
    ordalex::encode::write_end(s);
    return out;
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Ug>;
template struct engine::key::Record<engine::key::index::Uk>;
