#include "engine/dbs/planner/nested_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

namespace {

// A place in a value list whose key form is not the only one among the values equal to it: a
// number (bare or nested), or a geometry's coordinate that is a zero (0.0 and -0.0 are equal
// coordinates, keyed apart) or a NaN (a geometry holding one equals nothing).
using Slot = std::variant<sql::Value*, double*>;

bool is_varying_coordinate(double c) {
    return c == 0 || std::isnan(c);
}

bool geometry_holds_number(const sql::Geometry& g) {
    bool found = false;
    sql::for_each_coordinate(g, [&](double c) { found = found || is_varying_coordinate(c); });
    return found;
}

// Every slot below the top level of `v`, in the order its key form writes them.
void collect_nested_numbers(sql::Value& v, std::vector<Slot>& out);

// The values a range bounds by, the start first as its key form writes them.
template <typename T, typename F>
void for_each_bound(sql::Bound<T>& beg, sql::Bound<T>& end, F&& f) {
    for (sql::Bound<T>* b : {&beg, &end})
        if (!b->is_unbounded()) f(*b->value);
}
template <typename T, typename F>
bool any_bound(const sql::Bound<T>& beg, const sql::Bound<T>& end, F&& f) {
    return (!beg.is_unbounded() && f(*beg.value)) || (!end.is_unbounded() && f(*end.value));
}

void collect_in_id(sql::Id& id, std::vector<Slot>& out) {
    if (auto* a = std::get_if<sql::Array>(&id.v))
        for (sql::Value& e : a->items) collect_nested_numbers(e, out);
    else if (auto* o = std::get_if<sql::Object>(&id.v))
        for (auto& [key, e] : *o) collect_nested_numbers(e, out);
    else if (auto* r = std::get_if<sql::Box<sql::IdRange>>(&id.v))
        for_each_bound((**r).beg, (**r).end, [&](sql::Id& b) { collect_in_id(b, out); });
}

void collect_nested_numbers(sql::Value& v, std::vector<Slot>& out) {
    exe::grow([&] {
        if (v.is<sql::Number>()) {
            out.emplace_back(&v);
        } else if (sql::Array* a = v.array()) {
            for (sql::Value& e : a->items) collect_nested_numbers(e, out);
        } else if (sql::Object* o = v.object()) {
            for (auto& [key, e] : *o) collect_nested_numbers(e, out);
        } else if (auto* t = v.get_if<sql::Box<sql::Thing>>()) {
            collect_in_id((**t).id, out);
        } else if (auto* g = v.get_if<sql::Box<sql::Geometry>>()) {
            sql::for_each_coordinate(**g, [&](double& c) {
                if (is_varying_coordinate(c)) out.emplace_back(&c);
            });
        } else if (auto* r = v.get_if<sql::Box<sql::Range>>()) {
            // 1..3 and 1.0..3 are one range, keyed apart as the numbers of an array are.
            for_each_bound((**r).beg, (**r).end,
                           [&](sql::Value& b) { collect_nested_numbers(b, out); });
        }
    });
}

// The values a slot takes, one per key form of its value: a coordinate's as Floats, none for
// a NaN.
std::vector<sql::Value> slot_forms(const Slot& s) {
    if (const auto* n = std::get_if<sql::Value*>(&s)) return equal_key_values(**n, true);
    const double c = *std::get<double*>(s);
    if (std::isnan(c)) return {};
    return {sql::Value(0.0), sql::Value(-0.0)};
}

void put(const Slot& s, const sql::Value& form) {
    if (auto* n = std::get_if<sql::Value*>(&s))
        **n = form;
    else
        *std::get<double*>(s) = form.get_if<sql::Number>()->float_value();
}

sql::Value taken(const Slot& s) {
    if (const auto* n = std::get_if<sql::Value*>(&s)) return **n;
    return sql::Value(*std::get<double*>(s));
}

// Two values whose key forms in the slot part where those of any two of its forms may: a
// number's type, a coordinate's sign.
std::pair<sql::Value, sql::Value> parting_forms(const Slot& s) {
    if (std::holds_alternative<sql::Value*>(s)) return {sql::Value(int64_t{0}), sql::Value(0.0)};
    return {sql::Value(0.0), sql::Value(-0.0)};
}

bool id_holds_number(const sql::Id& id);

bool holds_number(const sql::Value& v) {
    return exe::grow([&] {
        if (v.is<sql::Number>()) return true;
        if (const sql::Array* a = v.array())
            return std::any_of(a->items.begin(), a->items.end(), holds_number);
        if (const sql::Object* o = v.object())
            return std::any_of(o->begin(), o->end(),
                               [](const auto& entry) { return holds_number(entry.second); });
        if (const auto* t = v.get_if<sql::Box<sql::Thing>>()) return id_holds_number((**t).id);
        if (const auto* g = v.get_if<sql::Box<sql::Geometry>>()) return geometry_holds_number(**g);
        if (const auto* r = v.get_if<sql::Box<sql::Range>>())
            return any_bound((**r).beg, (**r).end, holds_number);
        return false;
    });
}

bool id_holds_number(const sql::Id& id) {
    if (const auto* a = std::get_if<sql::Array>(&id.v))
        return std::any_of(a->items.begin(), a->items.end(), holds_number);
    if (const auto* o = std::get_if<sql::Object>(&id.v))
        return std::any_of(o->begin(), o->end(),
                           [](const auto& entry) { return holds_number(entry.second); });
    if (const auto* r = std::get_if<sql::Box<sql::IdRange>>(&id.v))
        return any_bound((**r).beg, (**r).end, id_holds_number);
    return false;
}

std::span<const sql::Value> column_values(const sql::Value& columns) {
    if (const sql::Array* a = columns.get_if<sql::Array>()) return a->items;
    return std::span(&columns, 1);
}

// The walk over the slots' forms: `slots` point into `cols`, the value list being keyed.
class FormWalk {
  public:
    FormWalk(kvs::KeyTransaction& tr, std::string_view ns, std::string_view db,
             const sql::DefineIndexStatement& def, std::vector<sql::Value> cols)
        : tr_(tr), ns_(ns), db_(db), def_(def), cols_(std::move(cols)) {
        // Bare column values are numbers of their own, read like the nested ones.
        for (sql::Value& c : cols_) {
            if (c.is<sql::Number>())
                slots_.emplace_back(&c);
            else
                collect_nested_numbers(c, slots_);
        }
        forms_.reserve(slots_.size());
        for (const Slot& s : slots_) forms_.push_back(slot_forms(s));
    }

    Result<std::vector<std::vector<sql::Value>>> run() {
        // A slot of no form: the values equal nothing.
        if (std::any_of(forms_.begin(), forms_.end(), [](const auto& f) { return f.empty(); }))
            return std::move(out_);
        QVR_CHECK(walk(0));
        return std::move(out_);
    }

  private:
    Status walk(size_t k) {
        // A choice was just made among several forms: go on only where an entry begins so.
        if (k > 0 && forms_[k - 1].size() > 1 && !QVR_TRY(any_entry_under(k))) return {};
        if (k == slots_.size()) return leaf();
        for (const sql::Value& f : forms_[k]) {
            put(slots_[k], f);
            QVR_CHECK(walk(k + 1));
        }
        return {};
    }

    // Whether an entry begins with the key form of the values as chosen before slot `k`: the
    // bytes that two lists differing first at that slot share.
    Result<bool> any_entry_under(size_t k) {
        kvs::Key prefix;
        if (k == slots_.size()) {
            prefix = kvs::to_key(QVR_TRY(values_key()));
            // Leading columns of a compound index: more columns follow in the entries, where
            // the key of the values alone has its end byte.
            if (cols_.size() < def_.cols.items.size()) prefix.pop_back();
        } else {
            const sql::Value kept = taken(slots_[k]);
            const auto [first, second] = parting_forms(slots_[k]);
            put(slots_[k], first);
            const key::Key a = QVR_TRY(values_key());
            put(slots_[k], second);
            const key::Key b = QVR_TRY(values_key());
            put(slots_[k], kept);
            const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
            prefix.assign(a.begin(), diff.first);
        }
        const std::vector<kvs::Key> found = QVR_TRY(tr_.keys(kvs::KeyRange::prefix(prefix), 1));
        return !found.empty();
    }

    Result<key::Key> values_key() const {
        return key::index::Index::prefix_values(ns_, db_, def_.what, def_.name, cols_);
    }

    Status leaf() {
        out_.push_back(cols_);
        return {};
    }

    kvs::KeyTransaction& tr_;
    std::string_view ns_;
    std::string_view db_;
    const sql::DefineIndexStatement& def_;
    std::vector<sql::Value> cols_;
    std::vector<Slot> slots_;
    std::vector<std::vector<sql::Value>> forms_;
    std::vector<std::vector<sql::Value>> out_;
};

// An iterator whose keys depend on the entries present: found when the first batch or count
// is asked for, in the transaction that reads them.
class OpenedOnFirstRead : public IndexIterator {
  public:
    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context& ctx, kvs::Transaction& tx,
                                                     uint32_t max) final {
        if (!inner_) inner_ = QVR_TRY(open(tx));
        return inner_->next_batch(ctx, tx, max);
    }
    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) final {
        if (!inner_) inner_ = QVR_TRY(open(tx));
        return inner_->next_count(ctx, tx, max);
    }

  protected:
    OpenedOnFirstRead(IteratorRef ref, std::string ns, std::string db, IndexRef ix)
        : ref_(ref), ns_(std::move(ns)), db_(std::move(db)), ix_(std::move(ix)) {}
    virtual Result<IndexIteratorPtr> open(kvs::Transaction& tx) = 0;

    IteratorRef ref_;
    std::string ns_;
    std::string db_;
    IndexRef ix_;

  private:
    IndexIteratorPtr inner_;
};

class NestedEqualIterator final : public OpenedOnFirstRead {
  public:
    NestedEqualIterator(IteratorRef ref, std::string ns, std::string db, IndexRef ix,
                        std::vector<sql::Value> members)
        : OpenedOnFirstRead(ref, std::move(ns), std::move(db), std::move(ix)),
          members_(std::move(members)) {}

  private:
    Result<IndexIteratorPtr> open(kvs::Transaction& tx) override {
        std::deque<kvs::Key> keys;
        std::deque<KeyRange> ranges;
        {
            auto tr = tx.lock();
            for (const sql::Value& m : members_) {
                EqualEntries e = QVR_TRY(nested_equal_entries(*tr, ns_, db_, ix_.def(), m));
                std::move(e.keys.begin(), e.keys.end(), std::back_inserter(keys));
                std::move(e.ranges.begin(), e.ranges.end(), std::back_inserter(ranges));
            }
        }
        std::deque<IndexIteratorPtr> parts;
        parts.push_back(make_point_union(ref_, std::move(keys)));
        parts.push_back(make_range_union(ref_, std::move(ranges)));
        return make_sequence(std::move(parts));
    }

    std::vector<sql::Value> members_;
};

class NestedPrefixRangeIterator final : public OpenedOnFirstRead {
  public:
    NestedPrefixRangeIterator(IteratorRef ref, std::string ns, std::string db, IndexRef ix,
                              std::vector<sql::Value> prefix, RangeValue from, RangeValue to)
        : OpenedOnFirstRead(ref, std::move(ns), std::move(db), std::move(ix)),
          prefix_(std::move(prefix)),
          from_(std::move(from)),
          to_(std::move(to)) {}

  private:
    Result<IndexIteratorPtr> open(kvs::Transaction& tx) override {
        std::vector<std::vector<sql::Value>> prefixes;
        {
            auto tr = tx.lock();
            prefixes = QVR_TRY(nested_equal_lists(*tr, ns_, db_, ix_.def(), prefix_));
        }
        std::deque<KeyRange> ranges;
        for (const std::vector<sql::Value>& p : prefixes) {
            std::vector<KeyRange> rs =
                QVR_TRY(range_key_ranges(ns_, db_, ix_.def(), p, from_, to_));
            std::move(rs.begin(), rs.end(), std::back_inserter(ranges));
        }
        return make_range_union(ref_, std::move(ranges));
    }

    std::vector<sql::Value> prefix_;
    RangeValue from_;
    RangeValue to_;
};

}  // namespace

bool has_nested_numbers(const sql::Value& columns) {
    for (const sql::Value& c : column_values(columns))
        if (!c.is<sql::Number>() && holds_number(c)) return true;
    return false;
}

Result<std::vector<std::vector<sql::Value>>> nested_equal_lists(
    kvs::KeyTransaction& tr, std::string_view ns, std::string_view db,
    const sql::DefineIndexStatement& def, std::span<const sql::Value> columns) {
    return FormWalk(tr, ns, db, def, std::vector<sql::Value>(columns.begin(), columns.end())).run();
}

Result<EqualEntries> nested_equal_entries(kvs::KeyTransaction& tr, std::string_view ns,
                                          std::string_view db, const sql::DefineIndexStatement& def,
                                          const sql::Value& columns) {
    const std::span<const sql::Value> cols = column_values(columns);
    const bool points = std::holds_alternative<sql::Index::Uniq>(def.index.v) &&
                        def.cols.items.size() < 2 && cols.size() == 1;
    EqualEntries out;
    for (const std::vector<sql::Value>& list : QVR_TRY(nested_equal_lists(tr, ns, db, def, cols))) {
        if (points) {
            out.keys.push_back(
                kvs::to_key(QVR_TRY(key::index::Index::encode_values(ns, db, def, list))));
            continue;
        }
        const key::index::Range r = QVR_TRY(key::index::Index::range(ns, db, def, list));
        out.ranges.push_back(KeyRange{kvs::to_key(r.begin), kvs::to_key(r.end)});
    }
    return out;
}

IndexIteratorPtr make_nested_equal_iterator(IteratorRef ref, std::string ns, std::string db,
                                            IndexRef ix, std::vector<sql::Value> members) {
    return std::make_unique<NestedEqualIterator>(ref, std::move(ns), std::move(db), std::move(ix),
                                                 std::move(members));
}

IndexIteratorPtr make_nested_prefix_range_iterator(IteratorRef ref, std::string ns, std::string db,
                                                   IndexRef ix, std::vector<sql::Value> prefix,
                                                   RangeValue from, RangeValue to) {
    return std::make_unique<NestedPrefixRangeIterator>(ref, std::move(ns), std::move(db),
                                                       std::move(ix), std::move(prefix),
                                                       std::move(from), std::move(to));
}

}  // namespace engine::dbs
