// QueryExecutor::new_iterator: the index iterator of each index source, by the kind of its
// index and the operator of its option. Nothing is read here: keys, ranges and queues are
// computed in memory, and join sources only create their remote iterators.

#include <algorithm>

#include "engine/dbs/planner/fulltext_iterator.hpp"
#include "engine/dbs/planner/index_iterator.hpp"
#include "engine/dbs/planner/nested_numbers.hpp"
#include "engine/dbs/planner/query_executor.hpp"
#include "engine/dbs/planner/regex_entries.hpp"
#include "engine/key/index/count.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs {

namespace {

struct Names {
    std::string_view ns;
    std::string_view db;
};

Result<Names> names_of(const sql::Options& opt) {
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    return Names{*opt.ns(), *opt.db()};
}

// The entries equal to any of `members` (each one value, or an array of one per column):
// point reads where they serve, scans otherwise, every numeric form of each.
Result<IndexIteratorPtr> union_iterator(IteratorRef ref, Names n,
                                        const sql::DefineIndexStatement& def,
                                        std::span<const sql::Value> members) {
    std::deque<kvs::Key> keys;
    std::deque<KeyRange> ranges;
    for (const sql::Value& m : members) {
        EqualEntries e = QVR_TRY(equal_entries(n.ns, n.db, def, m));
        for (kvs::Key& k : e.keys) keys.push_back(std::move(k));
        for (KeyRange& r : e.ranges) ranges.push_back(std::move(r));
    }
    if (ranges.empty() && keys.size() == 1)
        return make_point_iterator(ref, std::move(keys.front()));
    if (keys.empty() && ranges.size() == 1)
        return make_range_iterator(ref, std::move(ranges.front()), ScanDirection::Forward);
    if (ranges.empty()) return make_point_union(ref, std::move(keys));
    if (keys.empty()) return make_range_union(ref, std::move(ranges));
    std::deque<IndexIteratorPtr> both;
    both.push_back(make_point_union(ref, std::move(keys)));
    both.push_back(make_range_union(ref, std::move(ranges)));
    return make_sequence(std::move(both));
}

// The entries of a range, each key interval it needs read in turn.
Result<IndexIteratorPtr> bounded_iterator(IteratorRef ref, Names n,
                                          const sql::DefineIndexStatement& def,
                                          std::span<const sql::Value> prefix,
                                          const RangeValue& from, const RangeValue& to) {
    std::vector<KeyRange> ranges = QVR_TRY(range_key_ranges(n.ns, n.db, def, prefix, from, to));
    if (ranges.size() == 1)
        return make_range_iterator(ref, std::move(ranges.front()), ScanDirection::Forward);
    return make_range_union(ref, std::deque<KeyRange>(std::make_move_iterator(ranges.begin()),
                                                      std::make_move_iterator(ranges.end())));
}

}  // namespace

// `it`, then the entries of regexes that match a value of one of `members` (see
// regex_entries.hpp), when one holds a value a regex may match in a column that may hold one.
IndexIteratorPtr PlannedExecutor::with_regex_matches(IteratorRef ref, std::string_view ns,
                                                     std::string_view db, const IndexRef& ix,
                                                     std::span<const sql::Value> members,
                                                     IndexIteratorPtr it) const {
    const size_t from = first_column_regex_free(ix) ? 1 : 0;
    if (!has_regex_match_from(members, from)) return it;
    std::deque<IndexIteratorPtr> both;
    both.push_back(std::move(it));
    both.push_back(make_regex_equal_iterator(ref, std::string(ns), std::string(db), ix,
                                             {members.begin(), members.end()}, from));
    return make_sequence(std::move(both));
}

namespace {

bool reads_entries(const sql::DefineIndexStatement& def) {
    return std::holds_alternative<sql::Index::Idx>(def.index.v) ||
           std::holds_alternative<sql::Index::Uniq>(def.index.v) ||
           std::holds_alternative<sql::Index::Count>(def.index.v);
}

}  // namespace

// A MATCHES operand over a full-text index reads the index's hits.
static bool is_fulltext_match(const IndexOption& option) {
    return std::holds_alternative<sql::SearchParams>(option.ix_ref.def().index.v) &&
           option.op->get_if<IndexOperator::Matches>() != nullptr;
}

bool PlannedExecutor::has_iterator(const IndexOption& option) {
    if (is_fulltext_match(option)) return true;
    if (!reads_entries(option.ix_ref.def())) return false;
    if (const auto* join = option.op->get_if<std::shared_ptr<const IndexOperator::Join>>())
        for (const IndexOption& remote : (*join)->options)
            if (!has_iterator(remote)) return false;
    return true;
}

Result<std::unique_ptr<IndexIterator>> PlannedExecutor::new_iterator(const sql::Options& opt,
                                                                     IteratorRef ref) const {
    if (ref >= entries_.size()) return IndexIteratorPtr();
    const IteratorEntry& e = entries_[ref];
    if (const auto* s = std::get_if<IteratorEntry::Single>(&e.v)) {
        return new_index_iterator(opt, ref, s->option);
    }
    const auto& r = std::get<IteratorEntry::Range>(e.v);
    const sql::DefineIndexStatement& def = r.ix_ref.def();
    if (!std::holds_alternative<sql::Index::Idx>(def.index.v) && !is_unique_index(def))
        return IndexIteratorPtr();
    return bounded_iterator(ref, QVR_TRY(names_of(opt)), def, {}, r.from, r.to);
}

Result<std::unique_ptr<IndexIterator>> PlannedExecutor::new_index_iterator(
    const sql::Options& opt, IteratorRef ref, const IndexOption& option) const {
    const sql::DefineIndexStatement& def = option.ix_ref.def();
    // Full-text and vector indexes answer through their own result iterators, found by the
    // entry's expression: a join's remote option shares its entry's.
    if (!reads_entries(def)) {
        const auto* single =
            ref < entries_.size() ? std::get_if<IteratorEntry::Single>(&entries_[ref].v) : nullptr;
        if (single == nullptr || !single->exp) return IndexIteratorPtr();
        if (is_fulltext_match(option)) {
            for (const FtMatchEntry& ft : ft_entries_)
                if (ft.exp && *ft.exp == *single->exp)
                    return make_fulltext_iterator(ft.entry, ft.by_score);
            return IndexIteratorPtr();
        }
        if (!option.op->get_if<IndexOperator::Ann>() && !option.op->get_if<IndexOperator::Knn>())
            return IndexIteratorPtr();
        for (const auto& [exp, list] : index_knn_)
            if (*exp == *single->exp) return make_knn_iterator(ref, list);
        return IndexIteratorPtr();
    }
    const bool unique = is_unique_index(def);
    const IndexOperator& op = *option.op;
    if (const auto* eq = op.get_if<IndexOperator::Equality>()) {
        const Names n = QVR_TRY(names_of(opt));
        // The planner orders an equality only when its value has one key form, and no regex
        // of the index may match it.
        if (eq->order_reverse && has_one_key_form(*eq->value))
            return make_order_iterator(
                ref, n.ns, n.db, def, lookup_columns(*eq->value),
                *eq->order_reverse ? ScanDirection::Backward : ScanDirection::Forward);
        const std::span<const sql::Value> member(eq->value.get(), 1);
        // Under == no regex equals a text.
        const std::span<const sql::Value> matched = eq->exact ? member.first(0) : member;
        if (has_one_key_form(*eq->value))
            return with_regex_matches(
                ref, n.ns, n.db, option.ix_ref, matched,
                QVR_TRY(equal_iterator(ref, n.ns, n.db, def, lookup_columns(*eq->value))));
        if (has_nested_numbers(*eq->value))
            return with_regex_matches(
                ref, n.ns, n.db, option.ix_ref, matched,
                make_nested_equal_iterator(ref, std::string(n.ns), std::string(n.db), option.ix_ref,
                                           {*eq->value}));
        return with_regex_matches(ref, n.ns, n.db, option.ix_ref, matched,
                                  QVR_TRY(union_iterator(ref, n, def, member)));
    }
    if (const auto* u = op.get_if<IndexOperator::Union>()) {
        const Names n = QVR_TRY(names_of(opt));
        const sql::Array* members = u->value->get_if<sql::Array>();
        if (members == nullptr) return union_iterator(ref, n, def, {});
        if (std::any_of(members->items.begin(), members->items.end(), has_nested_numbers))
            return with_regex_matches(
                ref, n.ns, n.db, option.ix_ref, members->items,
                make_nested_equal_iterator(ref, std::string(n.ns), std::string(n.db), option.ix_ref,
                                           members->items));
        return with_regex_matches(ref, n.ns, n.db, option.ix_ref, members->items,
                                  QVR_TRY(union_iterator(ref, n, def, members->items)));
    }
    if (const auto* j = op.get_if<std::shared_ptr<const IndexOperator::Join>>()) {
        std::deque<IndexIteratorPtr> remotes;
        for (const IndexOption& remote : (*j)->options)
            if (IndexIteratorPtr it = QVR_TRY(new_index_iterator(opt, ref, remote)))
                remotes.push_back(std::move(it));
        const Names n = QVR_TRY(names_of(opt));
        return make_join(ref, JoinTarget{std::string(n.ns), std::string(n.db), option.ix_ref},
                         std::move(remotes));
    }
    if (const auto* r = op.get_if<IndexOperator::Range>()) {
        const Names n = QVR_TRY(names_of(opt));
        auto [from, to] = QVR_TRY(reduce_range_conditions(r->ranges));
        const bool matched = std::any_of(r->prefix.begin(), r->prefix.end(), regex_may_match);
        const sql::Value prefix = matched ? sql::Value(sql::Array(r->prefix)) : sql::Value();
        const std::span<const sql::Value> member(&prefix, matched ? 1 : 0);
        if (std::all_of(r->prefix.begin(), r->prefix.end(),
                        [](const sql::Value& v) { return has_one_key_form(v); }))
            return with_regex_matches(ref, n.ns, n.db, option.ix_ref, member,
                                      QVR_TRY(bounded_iterator(ref, n, def, r->prefix, from, to)));
        // A prefix holding numbers stands under each form of them that some entry begins with.
        return with_regex_matches(ref, n.ns, n.db, option.ix_ref, member,
                                  make_nested_prefix_range_iterator(
                                      ref, std::string(n.ns), std::string(n.db), option.ix_ref,
                                      r->prefix, std::move(from), std::move(to)));
    }
    // One side of a range, as a join's remote option holds it: the records of the linked
    // table that lie beyond it.
    if (const auto* part = op.get_if<IndexOperator::RangePart>()) {
        const Names n = QVR_TRY(names_of(opt));
        auto [from, to] = QVR_TRY(reduce_range_conditions({{part->op, part->value}}));
        return bounded_iterator(ref, n, def, {}, from, to);
    }
    if (const auto* o = op.get_if<IndexOperator::Order>()) {
        const Names n = QVR_TRY(names_of(opt));
        return make_order_iterator(ref, n.ns, n.db, def, {},
                                   o->reverse ? ScanDirection::Backward : ScanDirection::Forward);
    }
    if (op.get_if<IndexOperator::Count>() != nullptr && !unique) {
        const Names n = QVR_TRY(names_of(opt));
        key::index::Range r =
            QVR_TRY(key::index::IndexCountKey::range(n.ns, n.db, def.what, def.name));
        return make_count_iterator(KeyRange{kvs::to_key(r.begin), kvs::to_key(r.end)});
    }
    return IndexIteratorPtr();
}

}  // namespace engine::dbs
