/*
 * Bounds the live queries under a head, with one template serving both nodes and tables.
 */
#include "engine/key/live.hpp"

#include "engine/key/node/lq.hpp"
#include "engine/key/record.hpp"
#include "engine/key/table/lq.hpp"

namespace engine::key {

// The head and "!lq": the first four fields.
template <typename Head>
Result<Key> LiveKey<Head>::prefix(const Head& head) {
    // The empty id only completes the constructor call: four fields stop short of `lq`, so it is
    // never written.
    return prefix_of<4>(LiveKey(head, {}), kBegin);
}

template <typename Head>
Result<Key> LiveKey<Head>::suffix(const Head& head) {
    return prefix_of<4>(LiveKey(head, {}), kEndOfIds);
}

template struct LiveKey<node::Head>;
template struct LiveKey<table::Head>;
template struct Record<node::Lq>;
template struct Record<table::Lq>;

}  // namespace engine::key
