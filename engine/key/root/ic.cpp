#include "engine/key/root/ic.hpp"

#include "engine/key/record.hpp"

namespace engine::key::root {

Result<index::Range> IndexCompactionKey::range() {
    const IndexCompactionKey k;
    Key b = QVR_TRY(prefix_of<4>(k, kBegin));
    Key e = QVR_TRY(prefix_of<4>(k, kEnd));
    return index::Range{std::move(b), std::move(e)};
}

}  // namespace engine::key::root

template struct engine::key::Record<engine::key::root::IndexCompactionKey>;
