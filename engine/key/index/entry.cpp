/*
 * Builds the keys of index entries and the begin and end keys of the scans over them. Entries and
 * exact-value bounds go through `write_entry`, which lays down the head, the mark and the values,
 * then either a record id part or a bound byte. Composite bounds take the same bytes but overwrite
 * the end byte. `range` picks between the two forms by the index's column count, and `equal_range`
 * and `unique_equal` add the namespace and database from the options.
 */
#include "engine/key/index/entry.hpp"

#include "engine/err/error.hpp"
#include "engine/key/record.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::key::index {
namespace {

// The bound byte put after the values: none, 0x00 or 0xFF. The callers that ask for one leave the
// record id part out.
enum class After : uint8_t { Nothing, Begin, End };

// H "*", the values and their end byte, then `after`; with `id_tag` also the record id part.
Result<Key> write_entry(std::string_view ns, std::string_view db, std::string_view tb,
                        std::string_view ix, std::span<const sql::Value> values, bool id_part,
                        const sql::Id* id, After after) {
    Key out = QVR_TRY(Head(ns, db, tb, ix).encode());
    out.push_back('*');
    QVR_CHECK(append_values(out, values));
    ordalex::encode::Serializer s(out);
    // A null `id` still writes a byte when `id_part` is set: a unique entry ends 0x01 0x00 (end
    // byte, no id), a plain one 0x01 0x01 and the id. Without `id_part` the key stops at the end
    // byte.
    if (id_part) {
        if (id) {
            ordalex::encode::write_some(s);
            QVR_CHECK(ordalex::encode::write(s, *id));
        } else {
            ordalex::encode::write_none(s);
        }
    }
    if (after == After::Begin) out.push_back(0x00);
    if (after == After::End) out.push_back(0xFF);
    return out;
}

// The bound of one number kind: its smallest or largest value as a one-value array.
sql::Value number_bound(NumberKind kind, bool upper) {
    switch (kind) {
        case NumberKind::Int:
            return sql::Value(upper ? INT64_MAX : INT64_MIN);
        case NumberKind::Float:
            return sql::Value(upper ? 1.7976931348623157e308 : -1.7976931348623157e308);
        case NumberKind::Decimal:
            return sql::Value(sql::Number(upper ? sql::Decimal::max() : sql::Decimal::min()));
        // `range_begin` and `range_end` handle None before they call, so the empty value below is
        // not used as a bound.
        case NumberKind::None:
            break;
    }
    return sql::Value();
}

// A composite prefix: the values with their end byte replaced by `last`.
Result<Key> composite_bound(std::string_view ns, std::string_view db, std::string_view tb,
                            std::string_view ix, std::span<const sql::Value> values, uint8_t last) {
    Key k = QVR_TRY(write_entry(ns, db, tb, ix, values, false, nullptr, After::Nothing));
    // The last byte is the end byte here, as no id part or bound byte was asked for. It must be
    // replaced, not followed: with value a on columns (a, b), an entry goes on from a with b's
    // leading 0x00, which a kept 0x01 would not match. An empty value list gives "*" 0x00 .. "*"
    // 0xFF, the whole index.
    k.back() = last;
    return k;
}

}  // namespace

// An empty list writes the end byte alone. On an error `out` keeps what was appended so far, so
// the caller must drop it, as `write_entry` does.
Status append_values(Key& out, std::span<const sql::Value> values) {
    ordalex::encode::Serializer s(out);
    for (const sql::Value& v : values) {
        // Taken before the write, so that the check below looks at the first byte of this element.
        const size_t at = s.size();
        QVR_CHECK(ordalex::encode::write(s, v));
        // The reader would take an element opening with the end byte for the end.
        QVR_CHECK(ordalex::encode::check_element(s, at));
    }
    ordalex::encode::write_end(s);
    return {};
}

// The id part is written even for a null `id`, as its absent tag, so the result is a full entry
// key and not a prefix.
Result<Key> Index::encode(std::string_view ns, std::string_view db, std::string_view tb,
                          std::string_view ix, std::span<const sql::Value> values,
                          const sql::Id* id) {
    return write_entry(ns, db, tb, ix, values, true, id, After::Nothing);
}

Result<Key> Index::encode_values(std::string_view ns, std::string_view db,
                                 const sql::DefineIndexStatement& def,
                                 std::span<const sql::Value> values) {
    return encode(ns, db, def.what, def.name, values, nullptr);
}

// Stops before the values and writes no end byte, so a bound byte can follow directly.
Result<Key> Index::prefix(std::string_view ns, std::string_view db, std::string_view tb,
                          std::string_view ix) {
    Key out = QVR_TRY(Head(ns, db, tb, ix).encode());
    out.push_back('*');
    return out;
}

Result<Key> Index::prefix_values(std::string_view ns, std::string_view db, std::string_view tb,
                                 std::string_view ix, std::span<const sql::Value> values) {
    return write_entry(ns, db, tb, ix, values, false, nullptr, After::Nothing);
}

// The begin key equals the unique entry of these values, whose absent id is also 0x00; an
// inclusive begin therefore finds it.
Result<Key> Index::values_begin(std::string_view ns, std::string_view db, std::string_view tb,
                                std::string_view ix, std::span<const sql::Value> values) {
    return write_entry(ns, db, tb, ix, values, false, nullptr, After::Begin);
}

// 0xFF sorts after both id tags, 0x00 and 0x01, so entries with and without an id fall below this
// end.
Result<Key> Index::values_end(std::string_view ns, std::string_view db, std::string_view tb,
                              std::string_view ix, std::span<const sql::Value> values) {
    return write_entry(ns, db, tb, ix, values, false, nullptr, After::End);
}

Result<Key> Index::range_begin(std::string_view ns, std::string_view db, std::string_view tb,
                               std::string_view ix, NumberKind kind) {
    // With no number kind the bound is the edge of the whole index: 0x00 is not above the first
    // byte of any value.
    if (kind == NumberKind::None) {
        Key k = QVR_TRY(prefix(ns, db, tb, ix));
        k.push_back(0x00);
        return k;
    }
    const sql::Value bound = number_bound(kind, false);
    return values_begin(ns, db, tb, ix, std::span(&bound, 1));
}

Result<Key> Index::range_end(std::string_view ns, std::string_view db, std::string_view tb,
                             std::string_view ix, NumberKind kind) {
    if (kind == NumberKind::None) {
        Key k = QVR_TRY(prefix(ns, db, tb, ix));
        k.push_back(0xFF);
        return k;
    }
    // Ending after the largest value's entries, not at the value, keeps those entries inside the
    // exclusive end.
    const sql::Value bound = number_bound(kind, true);
    return values_end(ns, db, tb, ix, std::span(&bound, 1));
}

Result<Range> Index::range(std::string_view ns, std::string_view db,
                           const sql::DefineIndexStatement& def,
                           std::span<const sql::Value> values) {
    // The columns of the index decide, not the number of values given. On one column the end byte
    // stays, so only equal values match; on two columns a single value must also match entries
    // that continue with a second.
    if (def.cols.items.size() == 1) {
        Key b = QVR_TRY(values_begin(ns, db, def.what, def.name, values));
        Key e = QVR_TRY(values_end(ns, db, def.what, def.name, values));
        return Range{std::move(b), std::move(e)};
    }
    Key b = QVR_TRY(composite_bound(ns, db, def.what, def.name, values, 0x00));
    Key e = QVR_TRY(composite_bound(ns, db, def.what, def.name, values, 0xFF));
    return Range{std::move(b), std::move(e)};
}

Result<Range> Index::equal_range(const sql::Options& opt, const sql::DefineIndexStatement& def,
                                 std::span<const sql::Value> values) {
    // The options are tested before they are dereferenced below; when both names are absent,
    // NsEmpty is the error returned.
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    return range(*opt.ns(), *opt.db(), def, values);
}

Result<std::variant<Key, Range>> Index::unique_equal(const sql::Options& opt,
                                                     const sql::DefineIndexStatement& def,
                                                     std::span<const sql::Value> values) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    // One column gives the full key with the absent id tag, for a point read. With more columns
    // the values may be only a prefix, so the caller gets a Range and must handle both
    // alternatives.
    if (def.cols.items.size() < 2) {
        Key k = QVR_TRY(encode_values(*opt.ns(), *opt.db(), def, values));
        return std::variant<Key, Range>(std::move(k));
    }
    Range r = QVR_TRY(range(*opt.ns(), *opt.db(), def, values));
    return std::variant<Key, Range>(std::move(r));
}

}  // namespace engine::key::index

template struct engine::key::Record<engine::key::index::Index>;
