#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"

namespace engine::ds {

Status index_compaction(const Datastore&, const sql::Duration&) {
    return Error::make(ErrorKind::Unimplemented, "index compaction");
}

}  // namespace engine::ds
