#include "engine/ds/datastore.hpp"
#include "engine/ds/maintenance.hpp"

namespace engine::ds {

Status changefeed_process(const Datastore&) {
    return Error::make(ErrorKind::Unimplemented, "change-feed upkeep");
}

}  // namespace engine::ds
