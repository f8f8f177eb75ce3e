/*
 * Builds the keys of an index's inner structures as raw bytes, without a record type or a reader.
 * The encode functions differ only in their two code letters and the shape of their tail; sub_key
 * writes what comes before the tail and lets a callback append the rest to the same buffer.
 * Tree-store callers come in through node_key, which picks the builder by node kind. Bs alone
 * starts from the table head instead of the index head.
 */
#include "engine/key/index/structure.hpp"

#include "engine/key/index/head.hpp"
#include "engine/key/record.hpp"
#include "engine/key/table/head.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::key::index {
namespace {

using ordalex::encode::Serializer;

// H "!" and the code letters; `tail` writes the rest.
template <typename Tail>
Result<Key> sub_key(const IndexKeyBase& b, char c0, char c1, Tail&& tail) {
    // A name holding 0x00 is refused here, so the error returns before a marker or tail is
    // written.
    Key out = QVR_TRY(Head(b.ns(), b.db(), b.tb(), b.ix()).encode());
    out.push_back('!');
    out.push_back(static_cast<uint8_t>(c0));
    out.push_back(static_cast<uint8_t>(c1));
    // The serializer appends to `out`, so the tail lands after the code letters.
    Serializer s(out);
    QVR_CHECK(tail(s));
    return out;
}

// The id has a fixed width of 8 bytes, so it needs no end byte.
Result<Key> one_id(const IndexKeyBase& b, char c0, char c1, uint64_t id) {
    return sub_key(b, c0, c1, [&](Serializer& s) -> Status {
        ordalex::encode::write_u64(s, id);
        return {};
    });
}

// The order of the ids decides what can be scanned: keys with the same first id are neighbours,
// while those sharing only the second are scattered.
Result<Key> two_ids(const IndexKeyBase& b, char c0, char c1, uint64_t first, uint64_t second) {
    return sub_key(b, c0, c1, [&](Serializer& s) -> Status {
        ordalex::encode::write_u64(s, first);
        ordalex::encode::write_u64(s, second);
        return {};
    });
}

// Absent and zero stay distinct: no id writes the single byte 0x00, while id 0 writes 0x01 and
// then its 8 bytes.
Result<Key> optional_id(const IndexKeyBase& b, char c0, char c1, std::optional<uint64_t> id) {
    return sub_key(b, c0, c1, [&](Serializer& s) -> Status {
        ordalex::encode::write_option_u64(s, id);
        return {};
    });
}

}  // namespace

// The view borrows the numbers, so `vector` must outlive it and keep its size. Both variants list
// their types in the same order, so the index that Hv writes is the same for either.
VectorKeyView view_of(const VectorKey& vector) {
    return std::visit([](const auto& numbers) { return VectorKeyView(std::span(numbers)); },
                      vector);
}

// The block of names is const and lives as long as one copy of the base does. A finished key holds
// its own bytes and does not need the base.
IndexKeyBase::IndexKeyBase(std::string ns, std::string db, std::string tb, std::string ix)
    : names_(std::make_shared<const Names>(
          Names{std::move(ns), std::move(db), std::move(tb), std::move(ix)})) {}

// `what` is the table's name and `name` the index's; the strings are copied, so the definition may
// go away afterwards.
IndexKeyBase::IndexKeyBase(std::string_view ns, std::string_view db,
                           const sql::DefineIndexStatement& def)
    : IndexKeyBase(std::string(ns), std::string(db), def.what, def.name) {}

Result<Key> Bc::encode(const IndexKeyBase& b, uint64_t term_id) {
    return one_id(b, 'b', 'c', term_id);
}
Result<Key> Bi::encode(const IndexKeyBase& b, uint64_t doc_id) {
    return one_id(b, 'b', 'i', doc_id);
}
Result<Key> Bk::encode(const IndexKeyBase& b, uint64_t doc_id) {
    return one_id(b, 'b', 'k', doc_id);
}
Result<Key> Bu::encode(const IndexKeyBase& b, uint64_t term_id) {
    return one_id(b, 'b', 'u', term_id);
}
Result<Key> He::encode(const IndexKeyBase& b, uint64_t element_id) {
    return one_id(b, 'h', 'e', element_id);
}

// Term first: with term 7 in documents 3 and 9, the keys (7, 3) and (7, 9) are neighbours, so one
// range gives the documents of a term.
Result<Key> Bf::encode(const IndexKeyBase& b, uint64_t term_id, uint64_t doc_id) {
    return two_ids(b, 'b', 'f', term_id, doc_id);
}
// The reverse of Bf: document first, so one range gives the terms of a document.
Result<Key> Bo::encode(const IndexKeyBase& b, uint64_t doc_id, uint64_t term_id) {
    return two_ids(b, 'b', 'o', doc_id, term_id);
}

Result<Key> Bd::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'b', 'd', id);
}
Result<Key> Bl::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'b', 'l', id);
}
Result<Key> Bp::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'b', 'p', id);
}
Result<Key> Bt::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'b', 't', id);
}
Result<Key> Hd::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'h', 'd', id);
}
Result<Key> Vm::encode(const IndexKeyBase& b, std::optional<uint64_t> id) {
    return optional_id(b, 'v', 'm', id);
}

// Unlike the numeric tails, a record id can fail to encode; its status is handed back and sub_key
// then returns the error instead of a key.
Result<Key> Hi::encode(const IndexKeyBase& b, const sql::Id& record) {
    return sub_key(b, 'h', 'i', [&](Serializer& s) { return ordalex::encode::write(s, record); });
}

// Layer before chunk keeps the chunks of one layer together.
Result<Key> Hl::encode(const IndexKeyBase& b, uint16_t layer, uint32_t chunk) {
    return sub_key(b, 'h', 'l', [&](Serializer& s) -> Status {
        ordalex::encode::write_u16(s, layer);
        ordalex::encode::write_u32(s, chunk);
        return {};
    });
}

// An empty tail: an index has exactly one such key.
Result<Key> Hs::encode(const IndexKeyBase& b) {
    return sub_key(b, 'h', 's', [](Serializer&) -> Status { return {}; });
}

// Written by hand: an element such as the I16 -32767 (01 00 after the sign flip) opens with
// the end byte, which the list form refuses; this key is only ever looked up, never read back.
Result<Key> Hv::encode(const IndexKeyBase& b, VectorKeyView vector) {
    return sub_key(b, 'h', 'v', [&](Serializer& s) -> Status {
        // The type goes first, so the same numbers held as F64 (0) and as F32 (1) get different
        // keys.
        ordalex::encode::write_variant(s, static_cast<uint32_t>(vector.index()));
        std::visit([&](auto numbers) { ordalex::encode::write_numbers(s, numbers); }, vector);
        ordalex::encode::write_end(s);
        return {};
    });
}

// The id is passed on as present, even when it is 0, so this never yields the key of a structure's
// state.
Result<Key> node_key(TreeNodeKind kind, const IndexKeyBase& b, uint64_t node_id) {
    switch (kind) {
        case TreeNodeKind::DocIds:
            return Bd::encode(b, node_id);
        case TreeNodeKind::DocLengths:
            return Bl::encode(b, node_id);
        case TreeNodeKind::Postings:
            return Bp::encode(b, node_id);
        case TreeNodeKind::Terms:
            return Bt::encode(b, node_id);
        case TreeNodeKind::Vector:
            return Vm::encode(b, node_id);
        case TreeNodeKind::Debug:
            break;
    }
    // Reached for Debug: `b` is not read, so the key depends on the node id alone.
    Key out;
    Serializer s(out);
    ordalex::encode::write_u64(s, node_id);
    return out;
}

}  // namespace engine::key::index

namespace engine::key::table {

// The index name is the tail here, not part of the head, so the states of a table's indexes lie
// side by side.
Result<Key> Bs::encode(const index::IndexKeyBase& b) {
    Key out = QVR_TRY(table::encode(b.ns(), b.db(), b.tb()));
    out.push_back('!');
    out.push_back('b');
    out.push_back('s');
    ordalex::encode::Serializer s(out);
    QVR_CHECK(ordalex::encode::write_str(s, b.ix()));
    return out;
}

}  // namespace engine::key::table
