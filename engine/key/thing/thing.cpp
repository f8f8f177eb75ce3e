/*
 * Writes and reads record keys and bounds the range of a table's records. Thing::encode and
 * record_key both end in write_record_key, which writes number and text ids by hand and leaves the
 * rest to Record's encode. The two paths must give the same bytes, or a record written through one
 * would not be found through the other.
 */
#include "engine/key/thing/thing.hpp"

#include "engine/key/record.hpp"

#include <bit>
#include <cassert>
#include <cstring>

namespace engine::key::thing {

namespace {

bool holds_nul(std::string_view s) {
    return !s.empty() && std::memchr(s.data(), 0, s.size()) != nullptr;
}

// `s`, then its closing 0x00.
uint8_t* put_name(uint8_t* at, std::string_view s) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
    *at++ = 0x00;
    return at;
}

// Big-endian, as the key form writes unsigned integers.
template <typename U>
uint8_t* put_be(uint8_t* at, U v) {
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    std::memcpy(at, &v, sizeof v);
    return at + sizeof v;
}

}  // namespace

Status write_record_key(Key& out, std::string_view ns, std::string_view db, std::string_view tb,
                        const sql::Id& id) {
    const auto* n = std::get_if<int64_t>(&id.v);
    const auto* text = std::get_if<std::string>(&id.v);
    if ((n == nullptr && text == nullptr) || holds_nul(ns) || holds_nul(db) || holds_nul(tb) ||
        (text != nullptr && holds_nul(*text))) {
        // The cast picks Record's encode: Thing's own calls record_key, which would lead back here
        // without end.
        out = QVR_TRY(static_cast<const Record<Thing>&>(Thing(ns, db, tb, id)).encode());
        return {};
    }
    // "/" "*" ns 0 "*" db 0 "*" tb 0 "*", the id's variant index as u32, then an i64 or a text
    // and its 0.
    const size_t head = 8 + ns.size() + db.size() + tb.size();
    // Names "a", "b", "c" and the text "xy" need 11 + 4 + 3 = 18 bytes.
    const size_t body = n != nullptr ? 8 : text->size() + 1;
    out.resize(head + 4 + body);
    uint8_t* at = out.data();
    *at++ = '/';
    *at++ = '*';
    at = put_name(at, ns);
    *at++ = '*';
    at = put_name(at, db);
    *at++ = '*';
    at = put_name(at, tb);
    *at++ = '*';
    at = put_be(at, static_cast<uint32_t>(id.v.index()));
    // -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so byte order follows
    // numeric order.
    if (n != nullptr)
        // Sign bit inverted, so that negatives sort first.
        at = put_be(at, static_cast<uint64_t>(*n) ^ (uint64_t{1} << 63));
    else
        at = put_name(at, *text);
    assert(at == out.data() + out.size());
    return {};
}

Result<Key> record_key(std::string_view ns, std::string_view db, std::string_view tb,
                       const sql::Id& id) {
    Key out;
    QVR_CHECK(write_record_key(out, ns, db, tb, id));
    return out;
}

Result<Key> Thing::encode() const {
    return record_key(ns, db, tb, id);
}

Result<Key> prefix(std::string_view ns, std::string_view db, std::string_view tb) {
    // The first eight fields end at the "*" before the id, so the default id is left out of the
    // bound.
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
