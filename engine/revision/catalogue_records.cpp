/*
 * Reads and writes node records by hand and converts an old ORDER BY to the current ordering.
 * Nodes are written in one form, while the reader branches on the stored revision. A failed step
 * ends the read at once, which can leave the node partly filled.
 */
#include "engine/revision/catalogue_records.hpp"

#include <string>
#include <utility>

#include "engine/revision/catalogue_forms.hpp"

namespace engine::revision {

Status Stored<Node>::write_body(Writer& w, const Node& n) {
    QVR_CHECK(RawUuid::write(w, n.id));
    QVR_CHECK(encode(w, n.heartbeat));
    write_bool(w, n.archived);
    return {};
}

Status Stored<Node>::read_body(Reader& r, uint16_t revision, Node& n) {
    if (revision >= 2) {
        QVR_CHECK(RawUuid::read(r, n.id));
        QVR_CHECK(decode(r, n.heartbeat));
        n.archived = QVR_TRY(read_bool(r));
        return {};
    }
    std::string name = QVR_TRY(read_string(r));
    QVR_CHECK(decode(r, n.heartbeat));
    // A name that is no UUID cannot become a node id; the record is refused rather than read
    // under a made-up id.
    std::optional<sql::Uuid> id = sql::Uuid::parse(name);
    if (!id) return to_engine(Error::deserialize("invalid node name: not a UUID"));
    n.id = *id;
    n.archived = true;
    return {};
}

std::optional<sql::Ordering> into_ordering(std::optional<OldOrders> old) {
    if (!old) return std::nullopt;
    // This scan runs before any list is built, because one random key overrides the others: keys
    // a, random, b give Random and drop a and b. An empty key list passes through and gives an
    // empty OrderList, not an absent ordering.
    for (const OldOrder& o : old->items)
        if (o.random) return sql::Ordering{sql::Ordering::Random{}};
    sql::OrderList list;
    list.items.reserve(old->items.size());
    for (OldOrder& o : old->items)
        list.items.push_back(sql::Order{std::move(o.value), o.collate, o.numeric, o.direction});
    return sql::Ordering{std::move(list)};
}

QVR_REVISION_INSTANTIATE(Node);
QVR_REVISION_INSTANTIATE(Timestamp);
QVR_REVISION_INSTANTIATE(Live);

}  // namespace engine::revision
