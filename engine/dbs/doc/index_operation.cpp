#include "engine/dbs/doc/index_operation.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/unique_guard.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/planner/key_range.hpp"
#include "engine/dbs/planner/nested_numbers.hpp"
#include "engine/dbs/search/analyzer_call.hpp"
#include "engine/dbs/services.hpp"
#include "engine/idx/ft/ft_index.hpp"
#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/index/count.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/index/ma.hpp"
#include "engine/key/index/ug.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {
namespace {

// The values one column gives the value lists of a record.
class ColumnCursor {
  public:
    ColumnCursor(const sql::Value& v, bool flatten) {
        const sql::Array* a = flatten ? nullptr : v.array();
        if (!a) {
            single_ = &v;
            return;
        }
        items_ = a->items;
        done_ = items_.empty();
    }
    const sql::Value& current() const {
        static const sql::Value kNull{sql::Null{}};
        if (single_) return *single_;
        return pos_ < items_.size() ? items_[pos_] : kNull;
    }
    // Moves to the next element; false, staying put, once at the last.
    bool advance() {
        if (single_ || done_) return false;
        if (pos_ + 1 >= items_.size()) {
            done_ = true;
            return false;
        }
        ++pos_;
        return true;
    }

  private:
    const sql::Value* single_ = nullptr;
    std::span<const sql::Value> items_;
    size_t pos_ = 0;
    bool done_ = false;
};

// The value lists of one record, one at a time.
class KeyCombinations {
  public:
    KeyCombinations(const std::vector<sql::Value>& values, const sql::Idioms& cols) {
        const size_t n = std::min(values.size(), cols.items.size());
        cursors_.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const auto& parts = cols.items[i].parts;
            const bool flatten =
                !parts.empty() && std::holds_alternative<sql::Part::Flatten>(parts.back().v);
            cursors_.emplace_back(values[i], flatten);
        }
    }
    // The next list into `out`; false when there are no more.
    bool next(std::vector<sql::Value>& out) {
        if (!has_next_) return false;
        has_next_ = false;
        out.clear();
        for (ColumnCursor& c : cursors_) {
            out.push_back(c.current());
            if (!has_next_ && c.advance()) has_next_ = true;
        }
        return true;
    }

  private:
    std::vector<ColumnCursor> cursors_;
    bool has_next_ = true;
};

std::string_view as_view(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

bool all_nullish(const std::vector<sql::Value>& values) {
    for (const sql::Value& v : values)
        if (!v.is_nullish()) return false;
    return true;
}

struct Names {
    std::string_view ns;
    std::string_view db;
};

Result<Names> names_of(const sql::Options& opt) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    return Names{*opt.ns(), *opt.db()};
}

// The entry keys of one index; the namespace and database are asked for with the first key,
// so a change with no value lists needs neither.
struct EntryKeys {
    EntryKeys(const sql::Options& opt, const sql::DefineIndexStatement& def) : opt(opt), def(def) {}

    const sql::Options& opt;
    const sql::DefineIndexStatement& def;
    std::optional<Names> names;

    Result<key::Key> of(const std::vector<sql::Value>& combo, const sql::Id* id) {
        if (!names) names = QVR_TRY(names_of(opt));
        return key::index::Index::encode(names->ns, names->db, def.what, def.name, combo, id);
    }
};

// Removes the entries of `before` that hold this record (`stored`); an entry that is gone or
// holds another record stays as it is.
Status remove_entries(kvs::KeyTransaction& tr, EntryKeys& keys,
                      const std::vector<sql::Value>& before, const sql::Id* id,
                      std::string_view stored) {
    KeyCombinations it(before, keys.def.cols);
    std::vector<sql::Value> combo;
    while (it.next(combo)) {
        const key::Key k = QVR_TRY(keys.of(combo, id));
        Status st = tr.delc(k, stored);
        if (!st && !st.error().is(ErrorKind::TxConditionNotMet)) return st;
    }
    return {};
}

// A value list of a unique index, held as the columns value the planner's functions read; the
// list moves in and out of it without copies.
class UniqueList {
  public:
    // Takes the list out of `combo`, which gets it back with `give_back`.
    void take(std::vector<sql::Value>& combo) { columns_.array()->items.swap(combo); }
    void give_back(std::vector<sql::Value>& combo) { columns_.array()->items.swap(combo); }
    const std::vector<sql::Value>& values() const { return columns_.array()->items; }
    const sql::Value& columns() const { return columns_; }
    // Whether equal lists may be keyed apart (a number in another form), so that the list has a
    // guard beside its entry.
    bool guarded() const { return !dbs::has_one_key_form(columns_); }

  private:
    sql::Value columns_{sql::Array()};
};

// The holders of a guard, none when nothing is stored under it.
Result<GuardHolders> guard_holders(kvs::KeyTransaction& tr, const key::Key& guard) {
    const std::optional<kvs::Val> held = QVR_TRY(tr.get(guard));
    if (!held) return GuardHolders();
    return GuardHolders::read(
        std::span(reinterpret_cast<const uint8_t*>(held->data()), held->size()));
}

Status store_holders(kvs::KeyTransaction& tr, const key::Key& guard, const GuardHolders& h) {
    if (h.empty()) return tr.del(guard);
    return tr.set(guard, h.bytes());
}

// Takes this record's list out of its guard.
Status release_guard(kvs::KeyTransaction& tr, const key::Key& guard, const sql::Thing& rid,
                     const std::vector<sql::Value>& values) {
    GuardHolders holders = QVR_TRY(guard_holders(tr, guard));
    if (!QVR_TRY(holders.remove(rid, values))) return {};
    return store_holders(tr, guard, holders);
}

// Removes the unique entries of `before` that hold this record, with their guards.
Status remove_unique_entries(kvs::KeyTransaction& tr, EntryKeys& keys,
                             const std::vector<sql::Value>& before, const sql::Thing& rid,
                             std::string_view stored) {
    KeyCombinations it(before, keys.def.cols);
    std::vector<sql::Value> combo;
    UniqueList list;
    while (it.next(combo)) {
        const key::Key k = QVR_TRY(keys.of(combo, nullptr));
        Status st = tr.delc(k, stored);
        if (!st && !st.error().is(ErrorKind::TxConditionNotMet)) return st;
        list.take(combo);
        if (list.guarded()) {
            const Names& n = *keys.names;
            const std::optional<key::Key> guard = QVR_TRY(guard_key(
                key::index::Head(n.ns, n.db, keys.def.what, keys.def.name), list.values()));
            if (guard) QVR_CHECK(release_guard(tr, *guard, rid, list.values()));
        }
        list.give_back(combo);
    }
    return {};
}

// Whether every entry of the index has its guard (key::index::Uk).
Result<bool> guards_kept(kvs::KeyTransaction& tr, const Names& n,
                         const sql::DefineIndexStatement& def) {
    const auto mark =
        QVR_TRY(tr.get(key::index::Uk(key::index::Head(n.ns, n.db, def.what, def.name))));
    return mark.has_value();
}

// Whether a record's values give the index more than its own: an array in a column that is
// not flattened stands there as its elements.
bool fans_out(const IndexValues& values, const sql::Idioms& cols) {
    if (!values) return false;
    const size_t n = std::min(values->size(), cols.items.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(*values)[i].is<sql::Array>()) continue;
        const auto& parts = cols.items[i].parts;
        if (parts.empty() || !std::holds_alternative<sql::Part::Flatten>(parts.back().v))
            return true;
    }
    return false;
}

// Keeps the record's mark (see key::index::Ma) in step with its values. The datastore hears
// of a mark before it is written, so that none can commit unknown to the planner.
Status mark_fan_out(kvs::KeyTransaction& tr, const sql::Context& ctx, const sql::Options& opt,
                    const sql::DefineIndexStatement& def, const sql::Thing& rid,
                    const IndexValues& before, const IndexValues& after) {
    const bool was = fans_out(before, def.cols);
    const bool is = fans_out(after, def.cols);
    if (was == is) return {};
    const Names names = QVR_TRY(names_of(opt));
    const key::index::Ma mark(key::index::Head(names.ns, names.db, def.what, def.name), rid.id);
    if (!is) return tr.del(mark);
    if (const auto& stores = ctx.index_stores())
        stores->fan_out().may_hold(idx::FanOutWatch::name(names.ns, names.db, def.what, def.name));
    return tr.set(mark, std::vector<uint8_t>{});
}

// A text is looked up among the regexes of the first column only while the datastore may know
// of one there: it hears of each before the entry is written.
Status note_regexes(const sql::Context& ctx, const sql::Options& opt,
                    const sql::DefineIndexStatement& def, const IndexValues& after) {
    if (!after || after->empty() || !ctx.index_stores()) return {};
    const sql::Value& first = after->front();
    const sql::Array* elements = first.get_if<sql::Array>();
    if (!first.is<sql::Regex>() &&
        (elements == nullptr ||
         std::none_of(elements->items.begin(), elements->items.end(),
                      [](const sql::Value& v) { return v.is<sql::Regex>(); })))
        return {};
    const Names names = QVR_TRY(names_of(opt));
    ctx.index_stores()->regexes().may_hold(
        idx::FanOutWatch::name(names.ns, names.db, def.what, def.name));
    return {};
}

// The key base of a full-text index, whose names every record's change would otherwise copy
// anew: the last one made on this thread serves while its names are the index's. A copy is
// handed out, since an analyzer's function may write another index on the way.
key::index::IndexKeyBase search_key_base(std::string_view ns, std::string_view db,
                                         const sql::DefineIndexStatement& def) {
    thread_local std::optional<key::index::IndexKeyBase> last;
    if (!last || last->ns() != ns || last->db() != db || last->tb() != def.what ||
        last->ix() != def.name)
        last.emplace(ns, db, def);
    return *last;
}

// The node id of the options; the nil id means none was given.
Result<sql::Uuid> node_id_of(const sql::Options& opt) {
    if (opt.id() == sql::Uuid::nil()) return no_node_id();
    return opt.id();
}

}  // namespace

Error no_node_id() {
    return QVR_DOC_UNREACHABLE("dbs/options", "No Node ID is specified");
}

IndexOperation::IndexOperation(const sql::Context& ctx, const sql::Options& opt,
                               const sql::DefineIndexStatement& def, IndexValues before,
                               IndexValues after, const sql::Thing& rid)
    : ctx_(ctx),
      opt_(opt),
      def_(def),
      before_(std::move(before)),
      after_(std::move(after)),
      rid_(rid) {}

Status IndexOperation::compute(bool& needs_compaction) {
    return std::visit(
        [&]<typename K>(const K& p) -> Status {
            if constexpr (std::is_same_v<K, sql::Index::Idx>) {
                return update_plain();
            } else if constexpr (std::is_same_v<K, sql::Index::Uniq>) {
                return update_unique();
            } else if constexpr (std::is_same_v<K, sql::Index::Count>) {
                return update_count(needs_compaction);
            } else if constexpr (std::is_same_v<K, sql::HnswParams>) {
                return update_hnsw(p);
            } else if constexpr (std::is_same_v<K, sql::SearchParams>) {
                return update_search(p);
            } else {
                return update_mtree(p);
            }
        },
        def_.index.v);
}

Status IndexOperation::update_hnsw(const sql::HnswParams& p) {
    IndexValues before = std::move(before_);
    IndexValues after = std::move(after_);
    if (!before && !after) return {};
    if (!opt_.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt_.db()) return Error(ErrorKind::DbEmpty);
    idx::vector::IndexStores* stores = dbs::EngineServices::index_stores_of(ctx_);
    if (stores == nullptr)
        return Error::make(ErrorKind::Unimplemented, "HNSW indexes outside a datastore");
    kvs::Transaction& tx = *ctx_.tx();
    const std::shared_ptr<idx::vector::hnsw::HnswIndex> ix =
        QVR_TRY(stores->get_index_hnsw(tx, *opt_.ns(), *opt_.db(), def_, p));
    std::unique_lock lock(ix->lock());
    if (before) QVR_CHECK(ix->remove_document(tx, rid_.id, *before));
    if (after) QVR_CHECK(ix->index_document(tx, rid_.id, *after));
    return {};
}

Status IndexOperation::update_mtree(const sql::MTreeParams& p) {
    IndexValues before = std::move(before_);
    IndexValues after = std::move(after_);
    if (!before && !after) return {};
    const Names names = QVR_TRY(names_of(opt_));
    if (!ctx_.index_stores())
        return Error::make(ErrorKind::Internal, "M-tree indexes need the datastore's index stores");
    const key::index::IndexKeyBase base(names.ns, names.db, def_);
    kvs::Transaction& tx = *ctx_.tx();
    auto ix = QVR_TRY(idx::trees::MTreeIndex::open(tx, *ctx_.index_stores(), base, p,
                                                   idx::trees::StoreMode::Write));
    if (before) QVR_CHECK(ix.remove_document(tx, rid_, *before));
    if (after) QVR_CHECK(ix.index_document(tx, rid_, *after));
    return ix.finish(tx);
}

Status IndexOperation::update_plain() {
    IndexValues before = std::move(before_);
    IndexValues after = std::move(after_);
    if (!before && !after) return {};
    const std::vector<uint8_t> stored = QVR_TRY(revision::to_bytes(rid_));
    EntryKeys keys(opt_, def_);
    auto tr = ctx_.tx()->lock();
    QVR_CHECK(mark_fan_out(*tr, ctx_, opt_, def_, rid_, before, after));
    QVR_CHECK(note_regexes(ctx_, opt_, def_, after));
    if (before) QVR_CHECK(remove_entries(*tr, keys, *before, &rid_.id, as_view(stored)));
    if (!after) return {};
    KeyCombinations it(*after, def_.cols);
    std::vector<sql::Value> combo;
    while (it.next(combo)) {
        // Every list is written, even one of nothing but NONE and NULL.
        const key::Key k = QVR_TRY(keys.of(combo, &rid_.id));
        QVR_CHECK(tr->set(k, stored));
    }
    return {};
}

Status IndexOperation::update_unique() {
    IndexValues before = std::move(before_);
    IndexValues after = std::move(after_);
    if (!before && !after) return {};
    const std::vector<uint8_t> stored = QVR_TRY(revision::to_bytes(rid_));
    EntryKeys keys(opt_, def_);
    auto tr = ctx_.tx()->lock();
    QVR_CHECK(mark_fan_out(*tr, ctx_, opt_, def_, rid_, before, after));
    QVR_CHECK(note_regexes(ctx_, opt_, def_, after));
    if (before) QVR_CHECK(remove_unique_entries(*tr, keys, *before, rid_, as_view(stored)));
    if (!after) return {};
    // Read with the first list that has a guard.
    std::optional<bool> kept;
    KeyCombinations it(*after, def_.cols);
    std::vector<sql::Value> combo;
    UniqueList list;
    while (it.next(combo)) {
        // Lists of nothing are not indexed and never conflict.
        if (all_nullish(combo)) continue;
        list.take(combo);
        const std::vector<sql::Value>& values = list.values();
        const auto refuse_by = [&](sql::Thing owner) -> Status {
            sql::Value shown = values.size() == 1 && def_.cols.items.size() == 1
                                   ? values.front()
                                   : sql::Value(sql::Array(values));
            return Error::make(ErrorKind::IndexExists,
                               std::make_shared<const sql::ValueDetail>(
                                   sql::Value(std::move(owner)), sql::ValueDetail::Shown::RecordId),
                               sql::fmt::escaped_ident(def_.name), sql::message_text(shown));
        };
        const auto refuse = [&](const kvs::Val& bytes) -> Status {
            return refuse_by(QVR_TRY(revision::from_bytes<sql::Thing>(
                std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))));
        };
        const key::Key k = QVR_TRY(keys.of(values, nullptr));
        // Numbers are keyed by their type: 1, 1.0 and 1dec are one value under three keys,
        // each of which another record may hold; so are { x: 1 } and { x: 1.0 }. They meet on
        // their guard.
        std::optional<key::Key> guard;
        GuardHolders holders;
        if (list.guarded()) {
            const Names& n = *keys.names;
            guard = QVR_TRY(guard_key(key::index::Head(n.ns, n.db, def_.what, def_.name), values));
            if (guard) {
                holders = QVR_TRY(guard_holders(*tr, *guard));
                if (const sql::Thing* owner = holders.equal_to(values)) return refuse_by(*owner);
            }
            if (!kept) kept = QVR_TRY(guards_kept(*tr, n, def_));
            // Entries written before the index kept guards have none: their other forms are
            // read instead.
            if (!*kept) {
                const dbs::EqualEntries equal =
                    QVR_TRY(dbs::has_nested_numbers(list.columns())
                                ? dbs::nested_equal_entries(*tr, n.ns, n.db, def_, list.columns())
                                : dbs::equal_entries(n.ns, n.db, def_, list.columns()));
                const kvs::Key own = kvs::to_key(k);
                for (const kvs::Key& other : equal.keys) {
                    if (other == own) continue;
                    if (auto held = QVR_TRY(tr->get(other))) return refuse(*held);
                }
                for (const dbs::KeyRange& r : equal.ranges) {
                    auto held = QVR_TRY(tr->scan(kvs::KeyRange{r.beg, r.end}, 2));
                    for (const kvs::KeyVal& kv : held)
                        if (kv.first != own) return refuse(kv.second);
                }
            }
        }
        Status put = tr->putc(k, stored, std::nullopt);
        if (!put) {
            auto held = QVR_TRY(tr->get(k));
            // Nothing there: the write failed for another reason, which is the error.
            if (!held) return put;
            // An array that repeats a value meets the entry it wrote itself a moment ago, and
            // is refused like any other holder of the value.
            return refuse(*held);
        }
        if (guard) {
            QVR_CHECK(holders.add(rid_, values));
            QVR_CHECK(store_holders(*tr, *guard, holders));
        }
        list.give_back(combo);
    }
    return {};
}

Status IndexOperation::update_search(const sql::SearchParams& params) {
    IndexValues before = std::move(before_);
    IndexValues after = std::move(after_);
    if (!before && !after) return {};
    const Names names = QVR_TRY(names_of(opt_));
    if (!ctx_.index_stores())
        return Error::make(ErrorKind::Internal,
                           "full-text indexes need the datastore's index stores");
    const key::index::IndexKeyBase base = search_key_base(names.ns, names.db, def_);
    kvs::Transaction& tx = *ctx_.tx();
    auto ix = QVR_TRY(idx::ft::FtIndex::open(tx, *ctx_.index_stores(), names.ns, names.db, base,
                                             params, idx::trees::StoreMode::Write));
    // The index is the transaction's writer of it: it writes its trees once, before the
    // commit or before the index is read.
    if (after) {
        const idx::ft::AnalyzerFunction fn = dbs::search::analyzer_function(ctx_, opt_);
        return ix->index_document(tx, rid_, *after, &fn);
    }
    return ix->remove_document(tx, rid_);
}

Status IndexOperation::update_count(bool& needs_compaction) {
    const bool added = after_.has_value();
    if (before_.has_value() == added) return {};
    before_.reset();
    after_.reset();
    const Names names = QVR_TRY(names_of(opt_));
    const sql::Uuid node = QVR_TRY(node_id_of(opt_));
    // Summed over the transaction and written, with its compaction request, as it commits.
    add_count_delta(*ctx_.tx(), names.ns, names.db, def_.what, def_.name, node, added ? 1 : -1);
    (void)needs_compaction;
    return {};
}

Status IndexOperation::queue_compaction(std::string_view ns, std::string_view db,
                                        std::string_view tb, std::string_view ix,
                                        kvs::Transaction& tx, const sql::Uuid& node_id) {
    const key::root::IndexCompactionKey k(ns, db, tb, ix, node_id, sql::Uuid::new_v7());
    return tx.set(k, std::string_view());
}

}  // namespace engine::doc
