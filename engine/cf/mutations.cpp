/*
 * Turns the changes of a transaction into stored bytes and back, and into the values that queries
 * see. `serialize` writes a table name and a count, then hands each change to `write_mutation`;
 * `deserialize` and `read_mutation` take the same fields off in the same order, so each pair has
 * to change together. On the reading side `entries_from` decodes keys and values and groups them
 * by versionstamp, and the `to_value` overloads turn the outcome into objects, moving the contents
 * out of their argument.
 */
#include "engine/cf/mutations.hpp"

#include <cstdlib>
#include <cstring>

#include "engine/key/change/cf.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/value/value_diff.hpp"

namespace engine::cf {

namespace {

using revision::Buffer;
using revision::Reader;
using sql::Value;

// The list and each mutation in it carry a revision of their own, so the form of one can move on
// without the other's. The same constants go to the writing and the reading side.
constexpr uint16_t kMutationsRevision = 1;
constexpr uint16_t kMutationRevision = 2;

Status write_mutation(const TableMutation& m, Buffer& out) {
    revision::write_varint(kMutationRevision, out);
    // The position in the variant is the stored tag: Store 0, Remove 1, DefineTable 2,
    // StoreWithDiff 3, RemoveWithOriginal 4. Moving an alternative would give records already
    // stored another meaning, so a new one belongs at the end, with a case in `read_mutation`.
    revision::write_varint(m.v.index(), out);
    return std::visit(
        [&]<typename T>(const T& x) -> Status {
            using revision::serialize_revisioned;
            if constexpr (std::is_same_v<T, TableMutation::Store>) {
                QVR_CHECK(serialize_revisioned(x.id, out));
                return serialize_revisioned(x.value, out);
            } else if constexpr (std::is_same_v<T, TableMutation::Remove>) {
                return serialize_revisioned(x.id, out);
            } else if constexpr (std::is_same_v<T, TableMutation::DefineTable>) {
                return serialize_revisioned(x.def, out);
            } else if constexpr (std::is_same_v<T, TableMutation::StoreWithDiff>) {
                QVR_CHECK(serialize_revisioned(x.id, out));
                QVR_CHECK(serialize_revisioned(x.value, out));
                return serialize_revisioned(x.ops, out);
            } else {
                // RemoveWithOriginal, the one alternative not tested for above.
                QVR_CHECK(serialize_revisioned(x.id, out));
                return serialize_revisioned(x.original, out);
            }
        },
        m.v);
}

Result<TableMutation> read_mutation(Reader& r) {
    using revision::deserialize_revisioned;
    const uint16_t rev = QVR_TRY(revision::read_revision(r, "TableMutation", kMutationRevision));
    // The variant has five alternatives, so 4 is the last tag in use; the switch reads it in its
    // default branch.
    const uint32_t index = QVR_TRY(revision::read_discriminant(
        r, "TableMutation", rev, std::variant_size_v<TableMutation::Variant>));
    TableMutation m;
    switch (index) {
        case 0: {
            // The id precedes the value in the bytes, so it is taken off the reader first and kept
            // in a local until the whole alternative can be built.
            sql::Thing id = QVR_TRY(deserialize_revisioned<sql::Thing>(r));
            m.v = TableMutation::Store{std::move(id), QVR_TRY(deserialize_revisioned<Value>(r))};
            break;
        }
        case 1:
            m.v = TableMutation::Remove{QVR_TRY(deserialize_revisioned<sql::Thing>(r))};
            break;
        case 2:
            m.v = TableMutation::DefineTable{
                QVR_TRY(deserialize_revisioned<sql::DefineTableStatement>(r))};
            break;
        case 3: {
            sql::Thing id = QVR_TRY(deserialize_revisioned<sql::Thing>(r));
            Value value = QVR_TRY(deserialize_revisioned<Value>(r));
            m.v = TableMutation::StoreWithDiff{
                std::move(id), std::move(value),
                QVR_TRY(deserialize_revisioned<std::vector<sql::Operation>>(r))};
            break;
        }
        default: {
            sql::Thing id = QVR_TRY(deserialize_revisioned<sql::Thing>(r));
            m.v = TableMutation::RemoveWithOriginal{std::move(id),
                                                    QVR_TRY(deserialize_revisioned<Value>(r))};
            break;
        }
    }
    return m;
}

// Read afresh each time, so the setting can change while the process runs.
bool store_shows_create() {
    const char* raw = std::getenv("NIMBRALDB_CHANGE_FEED_LIVE_QUERIES");
    if (!raw) return false;
    std::string_view s(raw);
    if (revision::check_utf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()})) return false;
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const size_t b = s.find_first_not_of(kSpace);
    // Blank text has to leave here, since `substr` throws when it starts at npos.
    if (b == std::string_view::npos) return false;
    // For " true\n" the first kept index is 1 and the last is 4, which gives a length of 4 and the
    // text "true". The comparison is exact, so "TRUE" and "1" leave the setting off.
    s = s.substr(b, s.find_last_not_of(kSpace) - b + 1);
    return s == "true";
}

Value single(std::string key, Value v) {
    sql::Object o;
    o.insert(std::move(key), std::move(v));
    return Value(std::move(o));
}

// Serves both kinds of removal, which therefore look alike to a query.
Value deleted(sql::Thing id) {
    return single("delete", single("id", Value(std::move(id))));
}

// Borrows the text without copying it, so the span must not outlive the string behind `s`.
std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The fields are revision, name length, name bytes, mutation count, mutations. A table "ab"
// without mutations gives 1, 2, the two letters and 0. The first mutation that fails to serialize
// ends the call with its error and the partial buffer is dropped.
Result<Buffer> serialize(const TableMutations& m) {
    Buffer out;
    revision::write_varint(kMutationsRevision, out);
    revision::write_varint(m.tb.size(), out);
    out.insert(out.end(), m.tb.begin(), m.tb.end());
    revision::write_varint(m.mutations.size(), out);
    for (const TableMutation& x : m.mutations) QVR_CHECK(write_mutation(x, out));
    return out;
}

Result<TableMutations> deserialize(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    QVR_CHECK(revision::read_revision(r, "TableMutations", kMutationsRevision));
    TableMutations m;
    m.tb = QVR_TRY(revision::read_string(r));
    const uint64_t n = QVR_TRY(revision::read_varint(r));
    // Every mutation takes at least two bytes, so a count beyond that is a corrupt record.
    if (n > r.remaining() / 2) return revision::to_engine(revision::Error::short_input());
    // The check above bounds this reservation by the input: with 10 bytes left, `n` is at most 5.
    // Without it a corrupt count could ask for a huge amount of memory before one mutation is
    // read.
    m.mutations.reserve(n);
    for (uint64_t i = 0; i < n; ++i) m.mutations.push_back(QVR_TRY(read_mutation(r)));
    return m;
}

Value to_value(TableMutation m) {
    // Visiting the moved variant makes `T` a plain type such as Store. Visiting an lvalue would
    // deduce Store&, and none of the `is_same_v` tests would match.
    return std::visit(
        []<typename T>(T&& x) -> Value {
            if constexpr (std::is_same_v<T, TableMutation::Store>) {
                // The setting is looked up for each Store, and only the key depends on it; the
                // value is the same under both names.
                return single(store_shows_create() ? "create" : "update", std::move(x.value));
            } else if constexpr (std::is_same_v<T, TableMutation::Remove> ||
                                 std::is_same_v<T, TableMutation::RemoveWithOriginal>) {
                return deleted(std::move(x.id));
            } else if constexpr (std::is_same_v<T, TableMutation::DefineTable>) {
                sql::Object o;
                o.insert("name", Value(sql::Strand(std::move(x.def.name))));
                // The id is optional in a definition, and the key is left out rather than shown as
                // empty.
                if (x.def.id) o.insert("id", Value(static_cast<int64_t>(*x.def.id)));
                return single("define_table", Value(std::move(o)));
            } else {
                // Here "update" holds the list of operations, while for a plain Store it holds the
                // record itself; the "current" key tells the two apart.
                sql::Object o;
                o.insert("current", std::move(x.value));
                o.insert("update", sql::operations_into_value(std::move(x.ops)));
                return Value(std::move(o));
            }
        },
        std::move(m.v));
}

Value to_value(ChangeFeedEntry e) {
    uint64_t stamp = 0;
    // The first two bytes are skipped and the rest shifted in, highest first: final bytes 1 and 44
    // after zeros give 1 * 256 + 44 = 300.
    for (size_t i = 2; i < e.vs.size(); ++i) stamp = (stamp << 8) | e.vs[i];
    sql::Array changes;
    // The tables are flattened into one list, in order, and the name in `t.tb` is not carried
    // over.
    for (TableMutations& t : e.changes)
        for (TableMutation& m : t.mutations) changes.items.push_back(to_value(std::move(m)));
    sql::Object o;
    o.insert("changes", Value(std::move(changes)));
    o.insert("versionstamp", Value(static_cast<int64_t>(stamp)));
    return Value(std::move(o));
}

Result<std::vector<ChangeFeedEntry>> entries_from(
    std::span<const std::pair<std::string, std::string>> pairs) {
    std::vector<ChangeFeedEntry> out;
    for (const auto& [k, v] : pairs) {
        const key::change::Cf cf = QVR_TRY(key::change::Cf::decode(as_bytes(k)));
        // Only the last entry is compared, which is why the pairs must come in key order:
        // versionstamps 7, 7, 9 give two entries, but 7, 9, 7 would give three. One bad key or
        // value fails the whole call.
        if (out.empty() || out.back().vs != cf.vs) out.push_back(ChangeFeedEntry{cf.vs, {}});
        out.back().changes.push_back(QVR_TRY(deserialize(as_bytes(v))));
    }
    return out;
}

}  // namespace engine::cf
