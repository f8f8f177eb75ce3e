/*
 * Builds the key under which equal value lists meet, and keeps the list of holders stored there.
 * `guard_key` turns each value into its class and encodes the classes, so lists that are equal by
 * `=` reach one key. Since unequal lists can reach it too, `equal_to` compares the real values
 * afterwards. `GuardHolders` is read from bytes, changed by `add` and `remove`, and turned back
 * into bytes, with each holder's serialized form deciding its place and identity.
 */
#include "engine/dbs/doc/unique_guard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/exe/stack.hpp"
#include "engine/key/index/ug.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::doc {
namespace {

// The number as an Int, when it is a whole number of the 64-bit range.
std::optional<int64_t> whole(const sql::Number& n) {
    if (n.is_int()) return n.int_value();
    if (n.is_decimal()) {
        const sql::Decimal& d = n.decimal_value();
        // A decimal with a fraction has no Int form and takes the byte form in `number_class`.
        return d.is_integer() ? d.to_i64() : std::nullopt;
    }
    // 2.0 gives 2 and -0.0 gives 0, while 2.5, NaN and the infinities give none. The upper bound
    // is exclusive because casting 2^63 to int64_t would be undefined.
    const double f = n.float_value();
    // 2^63 is exact as a double; every whole double below it converts.
    if (std::isfinite(f) && std::trunc(f) == f && f >= -0x1p63 && f < 0x1p63)
        return static_cast<int64_t>(f);
    return std::nullopt;
}

// The class of a number: a whole number of the 64-bit range as an Int, any other as the bytes
// that the numbers equal to it share.
sql::Value number_class(const sql::Number& n) {
    if (std::optional<int64_t> i = whole(n)) return sql::Value(*i);
    // Only the `size` bytes written are copied; the rest of the buffer is uninitialized. A plain
    // bytes value with the same content gets the same class, one reason why a shared key does not
    // prove equality.
    uint8_t bytes[sql::Number::kHashBytesMax];
    const size_t size = n.hash_bytes(bytes);
    return sql::Value(sql::Bytes{std::vector<uint8_t>(bytes, bytes + size)});
}

// Values become their classes in place; false when one holds a geometry with a NaN coordinate.
bool to_class(sql::Value& v);

// Ids of other kinds stay as they are. On false the id may be partly converted, so callers must
// discard it.
bool class_of_id(sql::Id& id) {
    if (auto* a = std::get_if<sql::Array>(&id.v)) {
        for (sql::Value& e : a->items)
            if (!to_class(e)) return false;
    } else if (auto* o = std::get_if<sql::Object>(&id.v)) {
        for (auto& [key, e] : *o)
            if (!to_class(e)) return false;
    } else if (auto* r = std::get_if<sql::Box<sql::IdRange>>(&id.v)) {
        for (sql::Bound<sql::Id>* b : {&(**r).beg, &(**r).end})
            if (!b->is_unbounded() && !class_of_id(*b->value)) return false;
    }
    return true;
}

// Values nest without a limit set here, so each level of the recursion runs through `exe::grow`. A
// false leaves `v` half converted and fit only to be dropped.
bool to_class(sql::Value& v) {
    return exe::grow([&] {
        if (const sql::Number* n = v.get_if<sql::Number>()) {
            v = number_class(*n);
        } else if (sql::Array* a = v.array()) {
            for (sql::Value& e : a->items)
                if (!to_class(e)) return false;
        } else if (sql::Object* o = v.object()) {
            for (auto& [key, e] : *o)
                if (!to_class(e)) return false;
        } else if (auto* t = v.get_if<sql::Box<sql::Thing>>()) {
            // Only the id is converted; the table name stays part of the class as it is.
            return class_of_id((**t).id);
        } else if (auto* g = v.get_if<sql::Box<sql::Geometry>>()) {
            bool nan = false;
            sql::for_each_coordinate(**g, [&](double& c) {
                if (std::isnan(c)) nan = true;
                // -0.0 compares equal to 0, so this turns it into +0.0, as the two would otherwise
                // encode differently.
                if (c == 0) c = 0.0;
            });
            return !nan;
        } else if (auto* r = v.get_if<sql::Box<sql::Range>>()) {
            // An unbounded end has no value to dereference. Only the values change, so a bound
            // keeps its kind.
            for (sql::Bound<sql::Value>* b : {&(**r).beg, &(**r).end})
                if (!b->is_unbounded() && !to_class(*b->value)) return false;
        }
        return true;
    });
}

}  // namespace

std::optional<sql::Value> guard_class(const sql::Value& v) {
    // The conversion works in place, so it is done on a copy.
    sql::Value out = v;
    if (!to_class(out)) return std::nullopt;
    return out;
}

Result<std::optional<key::Key>> guard_key(const key::index::Head& head,
                                          std::span<const sql::Value> values) {
    // Most lists are one or two values: their classes are made without an allocation.
    constexpr size_t kInline = 4;
    // Up to four values use the array and five or more the vector. `classes` views one of these
    // locals, so it must not outlive the call.
    std::array<sql::Value, kInline> inline_classes;
    std::vector<sql::Value> more;
    std::span<sql::Value> classes;
    if (values.size() <= kInline) {
        classes = std::span(inline_classes.data(), values.size());
    } else {
        more.resize(values.size());
        classes = more;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // A number's class is built directly, which saves copying the value first.
        if (const sql::Number* n = values[i].get_if<sql::Number>()) {
            classes[i] = number_class(*n);
            continue;
        }
        classes[i] = values[i];
        // Success without a key, as opposed to an error: the list can equal no other.
        if (!to_class(classes[i])) return std::optional<key::Key>();
    }
    return std::optional<key::Key>(QVR_TRY(key::index::Ug::encode(head, classes)));
}

Result<GuardHolders> GuardHolders::read(std::span<const uint8_t> stored) {
    GuardHolders out;
    revision::Reader r(stored);
    while (!r.empty()) {
        // Marks where the holder starts. With 50 bytes stored, 30 left before and 12 after, its
        // form is the 18 bytes from offset 20.
        const size_t left = r.remaining();
        Holder h;
        h.rid = QVR_TRY(revision::deserialize_revisioned<sql::Thing>(r));
        h.values = QVR_TRY(revision::deserialize_revisioned<std::vector<sql::Value>>(r));
        const uint8_t* at = stored.data() + (stored.size() - left);
        // The original bytes are kept, not serialized anew, so `bytes` gives back exactly what was
        // read.
        h.form.assign(at, at + (left - r.remaining()));
        out.holders_.push_back(std::move(h));
    }
    return out;
}

// The pointer leads into `holders_`, so a later `add` or `remove` may leave it dangling.
const sql::Thing* GuardHolders::equal_to(std::span<const sql::Value> values) const {
    for (const Holder& h : holders_) {
        if (h.values.size() != values.size()) continue;
        bool equal = true;
        for (size_t i = 0; i < values.size() && equal; ++i) equal = h.values[i].eq(values[i]);
        if (equal) return &h.rid;
    }
    return nullptr;
}

namespace {

// The order, record id then values, must match the one in which `read` takes them.
Result<std::vector<uint8_t>> holder_form(const sql::Thing& rid,
                                         const std::vector<sql::Value>& values) {
    std::vector<uint8_t> form;
    QVR_CHECK(revision::serialize_revisioned(rid, form));
    QVR_CHECK(revision::serialize_revisioned(values, form));
    return form;
}

}  // namespace

Status GuardHolders::add(const sql::Thing& rid, const std::vector<sql::Value>& values) {
    Holder h{QVR_TRY(holder_form(rid, values)), rid, values};
    // The binary search relies on `holders_` being sorted by form. `read` keeps the stored order
    // without sorting, so the order written by `bytes` matters. A form already present is inserted
    // again, not merged.
    const auto at = std::lower_bound(
        holders_.begin(), holders_.end(), h.form,
        [](const Holder& x, const std::vector<uint8_t>& form) { return x.form < form; });
    holders_.insert(at, std::move(h));
    return {};
}

Result<bool> GuardHolders::remove(const sql::Thing& rid, const std::vector<sql::Value>& values) {
    const std::vector<uint8_t> form = QVR_TRY(holder_form(rid, values));
    // Compares bytes, not `=`: an equal list in another numeric form is not found. One call drops
    // one holder, even if the form occurs twice.
    const auto it = std::find_if(holders_.begin(), holders_.end(),
                                 [&](const Holder& h) { return h.form == form; });
    if (it == holders_.end()) return false;
    holders_.erase(it);
    return true;
}

std::vector<uint8_t> GuardHolders::bytes() const {
    std::vector<uint8_t> out;
    for (const Holder& h : holders_) out.insert(out.end(), h.form.begin(), h.form.end());
    return out;
}

Status mark_guards_kept(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                        const sql::DefineIndexStatement& def) {
    // Other kinds of index succeed without a write.
    if (!std::holds_alternative<sql::Index::Uniq>(def.index.v)) return {};
    return tx.set(key::index::Uk(key::index::Head(ns, db, def.what, def.name)), std::string_view());
}

}  // namespace engine::doc
