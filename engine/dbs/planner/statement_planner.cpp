#include "engine/dbs/planner/statement_planner.hpp"

#include <algorithm>

#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/key_range.hpp"
#include "engine/dbs/planner/regex_entries.hpp"
#include "engine/dbs/services.hpp"
#include "engine/idx/fan_out_watch.hpp"
#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/index/ma.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs {

namespace {

const sql::Permission& clause_for(const sql::Permissions& p, PlannedKind kind) {
    switch (kind) {
        case PlannedKind::Select:
            return p.select;
        case PlannedKind::Delete:
            return p.delete_;
        case PlannedKind::Create:
            return p.create;
        default:
            return p.update;
    }
}

GrantedPermission granted_of(const sql::Permission& p) {
    if (std::holds_alternative<sql::Permission::None>(p.v)) return GrantedPermission::None;
    if (std::holds_alternative<sql::Permission::Full>(p.v)) return GrantedPermission::Full;
    return GrantedPermission::Specific;
}

// What the statement may do to the table's records. An UPSERT updates the records that are
// stored and creates the others, so only a table where it may do neither is passed by.
GrantedPermission granted_for(const sql::Permissions& p, PlannedKind kind) {
    const GrantedPermission granted = granted_of(clause_for(p, kind));
    if (kind != PlannedKind::Upsert) return granted;
    return granted == granted_of(p.create) ? granted : GrantedPermission::Specific;
}

// The distance a vector index measures with.
const sql::Distance* index_distance(const sql::DefineIndexStatement& def) {
    if (const auto* m = std::get_if<sql::MTreeParams>(&def.index.v)) return &m->distance;
    if (const auto* h = std::get_if<sql::HnswParams>(&def.index.v)) return &h->distance;
    return nullptr;
}

using IndexKnn =
    std::vector<std::pair<Shared<sql::Expression>, std::shared_ptr<const KnnResultList>>>;

bool searched(const IndexKnn& found, const Shared<sql::Expression>& exp) {
    return exp &&
           std::any_of(found.begin(), found.end(), [&](const auto& f) { return *f.first == *exp; });
}

// Every nearest-neighbour condition an HNSW or M-tree index of the table serves is searched
// now, once per expression, counting only records that satisfy its rest (knn_rests), checked in
// `ctx`. Each
// index is opened once, however many conditions use it. A condition judged on the reader's
// views is not: the index holds vectors her views may lack.
Result<IndexKnn> search_vector_options(
    const PlannerContext& pc, const sql::Context& ctx, std::string_view table,
    const std::vector<std::pair<Shared<sql::Expression>, IndexOption>>& options,
    const KnnRests& rests, const SharedNodeSet<sql::Expression>& on_views) {
    IndexKnn found;
    const auto rest_of =
        [&](const Shared<sql::Expression>& exp) -> const std::optional<sql::Value>& {
        static const std::optional<sql::Value> none;
        const auto it = rests.find(exp);
        return it != rests.end() ? it->second : none;
    };
    idx::vector::IndexStores* stores = EngineServices::index_stores_of(pc.ctx);
    std::vector<std::pair<uint32_t, std::shared_ptr<idx::vector::hnsw::HnswIndex>>> opened;
    std::vector<std::pair<uint32_t, idx::trees::MTreeIndex>> trees;
    for (const auto& [exp, option] : options) {
        const sql::DefineIndexStatement& def = option.ix_ref.def();
        if (def.what != table || searched(found, exp) || on_views.contains(exp)) continue;
        if (const auto* mtree = std::get_if<sql::MTreeParams>(&def.index.v)) {
            const auto* knn = option.op->get_if<IndexOperator::Knn>();
            if (knn == nullptr || !pc.ctx.index_stores()) continue;
            idx::trees::MTreeIndex* index = nullptr;
            for (auto& [pos, ix] : trees)
                if (pos == option.ix_ref.pos) index = &ix;
            if (index == nullptr) {
                const key::index::IndexKeyBase base(pc.ns, pc.db, def);
                trees.emplace_back(
                    option.ix_ref.pos,
                    QVR_TRY(idx::trees::MTreeIndex::open(*pc.ctx.tx(), *pc.ctx.index_stores(), base,
                                                         *mtree, idx::trees::StoreMode::Read)));
                index = &trees.back().second;
            }
            found.emplace_back(exp, QVR_TRY(mtree_search(ctx, pc.opt, *index, *mtree, *knn->vector,
                                                         knn->k, rest_of(exp))));
            continue;
        }
        const auto* params = std::get_if<sql::HnswParams>(&def.index.v);
        const auto* ann = option.op->get_if<IndexOperator::Ann>();
        if (params == nullptr || ann == nullptr || stores == nullptr) continue;
        std::shared_ptr<idx::vector::hnsw::HnswIndex> index;
        for (const auto& [pos, ix] : opened)
            if (pos == option.ix_ref.pos) index = ix;
        if (!index) {
            index = QVR_TRY(stores->get_index_hnsw(*pc.ctx.tx(), pc.ns, pc.db, def, *params));
            opened.emplace_back(option.ix_ref.pos, index);
        }
        found.emplace_back(exp, QVR_TRY(hnsw_search(ctx, pc.opt, *index, *params, *ann->vector,
                                                    ann->k, ann->ef, rest_of(exp))));
    }
    return found;
}

// A table scanned in place of its vector indexes answers their nearest-neighbour conditions
// by measuring every record as the index measures it: converted to the index's element type,
// by the index's own distance. Measured on the reader's views in place of the index's search,
// they give its distances.
Status measure_vector_options(
    std::string_view table,
    const std::vector<std::pair<Shared<sql::Expression>, IndexOption>>& options,
    const IndexKnn& found, const SharedNodeSet<sql::Expression>& on_views, const KnnRests& rests,
    PlannedExecutor& qe) {
    for (const auto& [exp, option] : options) {
        // A linked table's option names a path in that table's records, not in these.
        if (option.ix_ref.def().what != table || searched(found, exp)) continue;
        if (index_distance(option.ix_ref.def()) == nullptr || !option.id || qe.measures(*exp))
            continue;
        const bool on_view = on_views.contains(exp);
        std::optional<std::pair<uint32_t, const std::vector<sql::Number>*>> query;
        if (const auto* k = option.op->get_if<IndexOperator::Knn>())
            query.emplace(k->k, k->vector.get());
        else if (const auto* a = option.op->get_if<IndexOperator::Ann>())
            query.emplace(a->k, a->vector.get());
        if (!query) continue;
        auto measure = std::make_shared<const IndexMeasure>(
            QVR_TRY(IndexMeasure::make(option.ix_ref.def(), *query->second)));
        const auto rest = rests.find(exp);
        qe.add_brute_force(exp,
                           BruteForceKnn{query->first, *option.id, std::move(measure), on_view},
                           rest != rests.end() ? rest->second : std::nullopt);
    }
    return {};
}

// Whether the records the plan's sources leave out are none that a brute-force condition could
// count: the pass that measures them reads those sources alone. A source of one condition of
// the rest of every such condition is; a union of sources, or one without its condition, is not.
bool sources_hold_measured(const Plan& plan, const PlannedExecutor& qe) {
    if (!qe.measures()) return true;
    if (const auto* s = plan.get_if<Plan::SingleIndex>()) return s->exp && qe.rests_imply(*s->exp);
    // A range holds the records every condition merged into it lets through.
    if (const auto* r = plan.get_if<Plan::SingleIndexRange>())
        return std::all_of(r->range.exps.begin(), r->range.exps.end(),
                           [&](const Shared<sql::Expression>& e) { return qe.rests_imply(*e); });
    return plan.get_if<Plan::TableIterator>() != nullptr;
}

bool range_readable(const IndexRef& ix) {
    const auto& v = ix.def().index.v;
    return std::holds_alternative<sql::Index::Idx>(v) ||
           std::holds_alternative<sql::Index::Uniq>(v);
}

// Whether the option is read by an entry iterator or by the results of its index search.
bool has_iterator(const IndexOption& option, const Shared<sql::Expression>& exp,
                  const IndexKnn& found) {
    return PlannedExecutor::has_iterator(option) ||
           ((option.op->get_if<IndexOperator::Ann>() != nullptr ||
             option.op->get_if<IndexOperator::Knn>() != nullptr) &&
            searched(found, exp));
}

// Whether every source of the plan has an index iterator to read it.
bool has_iterators(const Plan& plan, const IndexKnn& found) {
    if (const auto* s = plan.get_if<Plan::SingleIndex>())
        return has_iterator(s->option, s->exp, found);
    if (const auto* m = plan.get_if<Plan::MultiIndex>()) {
        for (const auto& [exp, option] : m->options)
            if (!has_iterator(option, exp, found)) return false;
        for (const auto& [ix, range] : m->ranges)
            if (!range_readable(ix)) return false;
        return true;
    }
    if (const auto* r = plan.get_if<Plan::SingleIndexRange>()) return range_readable(r->ix_ref);
    return true;
}

// Records along the first ORDER BY item are in the statement's order only when no further
// item breaks their ties.
bool single_order_item(const PlannerContext& pc) {
    const auto* list = pc.order != nullptr ? std::get_if<sql::OrderList>(&pc.order->v) : nullptr;
    return list != nullptr && list->items.size() == 1;
}

// A call of search::score for MATCHES reference `reference`.
bool is_score_of(const sql::Value& v, uint8_t reference) {
    const auto* f = v.get_if<sql::Box<sql::Function>>();
    const auto* call = f != nullptr ? std::get_if<sql::Function::Normal>(&(*f)->v) : nullptr;
    if (call == nullptr || call->name != "search::score" || call->args.size() != 1) return false;
    const std::optional<uint8_t> r = match_reference(call->args.front());
    return r && *r == reference;
}

// When a SELECT's only ORDER BY item is the BM25 score of a MATCHES operand (the projection
// named so), the operand's hits can come in that order: the direction,
// descending when true. Grouping and splitting reorder records, so they rule it out.
std::optional<bool> score_order(const PlannerContext& pc, const IndexOption& option) {
    const auto* m = option.op->get_if<IndexOperator::Matches>();
    const auto* params = std::get_if<sql::SearchParams>(&option.ix_ref.def().index.v);
    // Without a reference no search::score call names the operand.
    if (m == nullptr || !m->reference || params == nullptr ||
        !std::holds_alternative<sql::Scoring::Bm>(params->sc.v))
        return std::nullopt;
    if (pc.kind != PlannedKind::Select || pc.group != nullptr || !single_order_item(pc))
        return std::nullopt;
    if (pc.stm.select == nullptr || pc.stm.select->split) return std::nullopt;
    const sql::Order& order = *pc.first_order();
    const uint8_t reference = *m->reference;
    if (pc.fields == nullptr || pc.fields->value) return std::nullopt;
    bool found = false;
    for (const sql::Field& f : pc.fields->items) {
        if (std::holds_alternative<sql::Field::All>(f.v)) continue;
        const auto& single = std::get<sql::Field::Single>(f.v);
        if (!single.alias || !(*single.alias == order.value)) continue;
        // Another projection of that name decides what is ordered by.
        if (!is_score_of(single.expr, reference)) return std::nullopt;
        found = true;
    }
    return found ? std::optional<bool>(!order.direction) : std::nullopt;
}

// An equality on the leading columns of an index whose next column is the only ORDER BY item
// (`first`, where an index gives rows in its order) reads its entries in the statement's
// order: the same option, marked to read them so. None when the value has several key forms
// (their entries lie apart) or the order would need a reverse scan the transaction cannot do.
std::optional<IndexOption> ordered_equality(const PlannerContext& pc, const sql::Order* first,
                                            const IndexOption& option, bool reverse_scan) {
    const auto* eq = option.op->get_if<IndexOperator::Equality>();
    if (eq == nullptr || first == nullptr || !single_order_item(pc)) return std::nullopt;
    const sql::DefineIndexStatement& def = option.ix_ref.def();
    if (!std::holds_alternative<sql::Index::Idx>(def.index.v) &&
        !std::holds_alternative<sql::Index::Uniq>(def.index.v))
        return std::nullopt;
    if (!has_one_key_form(*eq->value)) return std::nullopt;
    const auto* columns = eq->value->get_if<sql::Array>();
    const size_t k = columns != nullptr ? columns->items.size() : 1;
    if (k >= def.cols.items.size() || !(def.cols.items[k] == first->value)) return std::nullopt;
    const bool reverse = !first->direction;
    if (reverse && !reverse_scan) return std::nullopt;
    IndexOperator op{IndexOperator::Equality{eq->value, reverse, eq->exact}};
    return IndexOption{option.ix_ref, option.id, option.id_pos,
                       std::make_shared<const IndexOperator>(std::move(op))};
}

// The value lists an option looks up (regex_entries.hpp): each one value, or an array of one
// per column.
std::span<const sql::Value> looked_up(const IndexOption& option) {
    if (const auto* eq = option.op->get_if<IndexOperator::Equality>())
        return eq->exact ? std::span<const sql::Value>() : std::span(eq->value.get(), 1);
    if (const auto* u = option.op->get_if<IndexOperator::Union>())
        if (const sql::Array* members = u->value->get_if<sql::Array>()) return members->items;
    return {};
}

// How an option reads an index whose records may hold arrays (see key::index::Ma).
FanOutRead read_of(const IndexOption& option) {
    const sql::DefineIndexStatement& def = option.ix_ref.def();
    const IndexOperator& op = *option.op;
    if (const auto* eq = op.get_if<IndexOperator::Equality>()) {
        if (eq->order_reverse) return FanOutRead::Ordered;
        // A compound index's equality holds an array of its leading columns' values, or the
        // first column's value alone.
        const sql::Array* values = eq->value->get_if<sql::Array>();
        const size_t given = values != nullptr ? values->items.size() : 1;
        return given < def.cols.items.size() ? FanOutRead::Repeats : FanOutRead::Rechecked;
    }
    if (op.get_if<IndexOperator::Union>() != nullptr ||
        op.get_if<std::shared_ptr<const IndexOperator::Join>>() != nullptr)
        return FanOutRead::Repeats;
    if (op.get_if<IndexOperator::RangePart>() != nullptr ||
        op.get_if<IndexOperator::Range>() != nullptr ||
        op.get_if<IndexOperator::Order>() != nullptr)
        return FanOutRead::Ordered;
    return FanOutRead::Rechecked;
}

// Where the plan's index sources say how much of each record they read.
template <typename P>
auto* strategy_of(P& plan) {
    using S = std::conditional_t<std::is_const_v<P>, const RecordStrategy, RecordStrategy>;
    if (auto* s = std::get_if<Plan::SingleIndex>(&plan.v)) return static_cast<S*>(&s->strategy);
    if (auto* m = std::get_if<Plan::MultiIndex>(&plan.v)) return static_cast<S*>(&m->strategy);
    if (auto* r = std::get_if<Plan::SingleIndexRange>(&plan.v))
        return static_cast<S*>(&r->strategy);
    return static_cast<S*>(nullptr);
}

// Whether the entries alone answer for the records: their keys are read, or counted.
bool entries_only(RecordStrategy s) {
    return s == RecordStrategy::KeysOnly || s == RecordStrategy::Count;
}

}  // namespace

Result<GrantedPermission> StatementPlanner::table_permission(const StatementContext&,
                                                             std::string_view table) {
    if (!pc_.is_perm) return GrantedPermission::Full;
    const std::string name(table);
    if (auto it = granted_.find(name); it != granted_.end()) return it->second;
    auto tb = pc_.ctx.tx()->get_tb(pc_.ns, pc_.db, table);
    GrantedPermission granted = GrantedPermission::Full;
    if (tb.has_value()) {
        granted = granted_for((*tb)->permissions, pc_.kind);
    } else if (!tb.error().is(ErrorKind::TbNotFound)) {
        return std::move(tb).error();
    }
    granted_.insert_or_assign(name, granted);
    if (granted == GrantedPermission::Specific) any_specific_permission_ = true;
    return granted;
}

Result<RecordStrategy> StatementPlanner::record_strategy(const StatementContext&,
                                                         bool all_expressions,
                                                         GrantedPermission granted) {
    return pc_.record_strategy(all_expressions, granted);
}

void StatementPlanner::store(std::string_view table, std::shared_ptr<PlannedExecutor> qe) {
    executors_.insert_or_assign(std::string(table), std::move(qe));
}

Status StatementPlanner::add_table_sources(const StatementContext& sc, std::string_view table,
                                           GrantedPermission granted, Iterator& it) {
    Tree tree = QVR_TRY(Tree::build(pc_, table));
    const bool has_knn = !tree.knn_expressions.empty();
    const auto rests = std::move(tree.knn_rests);
    const auto options = std::move(tree.index_options);
    const sql::Order* index_order = tree.index_order;
    const auto on_views = std::move(tree.judged_on_views);
    auto qe = std::make_shared<PlannedExecutor>(std::string(table), tree.knn_brute_force, rests);
    for (const auto& [exp, option] : options)
        QVR_CHECK(qe->add_ft_entry(pc_.ctx, pc_.opt, pc_.ns, pc_.db, exp, option,
                                   on_views.contains(exp)));
    IndexKnn found;
    if (has_knn) {
        // The searches check the rests of their conditions, whose MATCHES operators this
        // executor answers.
        store(table, qe);
        sql::Context searching(&pc_.ctx);
        searching.set_planner(std::make_shared<const PlannerHandleImpl>(
            std::shared_ptr<StatementPlanner>(std::shared_ptr<void>(), this)));
        found = QVR_TRY(search_vector_options(pc_, searching, table, options, rests, on_views));
    }
    const bool reverse = pc_.ctx.tx()->reverse_scan();
    Plan plan = PlanBuilder::build(pc_, std::move(tree), granted, reverse);
    // Full-text indexes have no result iterators yet: their tables are scanned, measuring
    // nearest-neighbour conditions record by record. So is a table whose index holds arrays
    // where the plan reads it by order or range.
    // So is one whose full-text or vector index holds what the reader's views may lack: the
    // index answers for each record on her view, as the scan meets it.
    std::optional<std::string> reason;
    FanOutRead read = FanOutRead::Exact;
    // Indexes hold the records as they are now: a read at a VERSION scans the table at it, as
    // a statement that no index serves does (and is refused where the store keeps no versions).
    bool scan = sc.version.has_value() || !on_views.empty() || !has_iterators(plan, found) ||
                !sources_hold_measured(plan, *qe);
    if (!scan) {
        read = QVR_TRY(fan_out_read(plan, reason));
        scan = read == FanOutRead::Ordered;
    }
    if (scan) {
        plan = PlanBuilder::table_iterator(pc_, std::move(reason), granted, reverse);
        QVR_CHECK(measure_vector_options(table, options, found, on_views, rests, *qe));
    }
    // Whether this target's index reads may meet one record more than once. The filter that
    // drops the repeats is this target's alone: another target keeps its records, as the scan
    // of each target does.
    bool distinct = false;
    if (!scan && (pc_.kind == PlannedKind::Update || pc_.kind == PlannedKind::Upsert ||
                  pc_.kind == PlannedKind::Delete)) {
        // A write moves the entries of the records it changes, maybe ahead of the read: each
        // record is taken once, however often the read meets it.
        distinct = true;
    }
    if (!scan && read != FanOutRead::Exact) {
        // The entries no longer answer the condition alone: each record is read and checked.
        if (RecordStrategy* st = strategy_of(plan); st && entries_only(*st))
            *st = RecordStrategy::KeysAndValues;
        if (read == FanOutRead::Repeats) distinct = true;
    }
    const bool brute_force = qe->measures();
    for (auto& [exp, list] : found) qe->add_index_knn(exp, std::move(list));

    // This target's index sources, ingested once whether they need the filter is known.
    std::vector<Iterable> indexed;
    const auto add_index = [&](IteratorEntry entry, RecordStrategy strategy) {
        const IteratorRef ref = qe->add_entry(std::move(entry));
        indexed.push_back(Iterable{Iterable::Index{std::string(table), ref, strategy}});
        return ref;
    };
    bool scanned = false;
    if (auto* t = std::get_if<Plan::TableIterator>(&plan.v)) {
        if (t->reason) fallbacks_.push_back(std::move(*t->reason));
        it.ingest(Iterable{Iterable::Table{
            std::string(table), t->strategy,
            t->reverse ? ScanDirection::Backward : ScanDirection::Forward, sc.version}});
        scanned = true;
    } else if (auto* s = std::get_if<Plan::SingleIndex>(&plan.v)) {
        // A record may stand under several numeric forms of one value: [1, 1.0] in a flattened
        // column, or in any column of an index that holds arrays.
        const auto* eq = s->option.op->get_if<IndexOperator::Equality>();
        const bool regexes = QVR_TRY(reads_regex_entries(*qe, s->option));
        if (s->option.op->get_if<IndexOperator::Union>() ||
            (eq != nullptr && !has_one_key_form(*eq->value)))
            distinct = true;
        // So may a record of arrays holding a value and a regex that matches it.
        else if (regexes && QVR_TRY(holds_fan_out(s->option.ix_ref)))
            distinct = true;
        bool is_order = s->option.op->get_if<IndexOperator::Order>() != nullptr;
        auto ordered = ordered_equality(pc_, index_order, s->option, reverse);
        // Entries of arrays lie at their elements' places, not at the array's; regexes that
        // match a leading value lie apart from its entries, in no order of the next column.
        if (ordered && (QVR_TRY(holds_fan_out(s->option.ix_ref)) ||
                        QVR_TRY(holds_matching_regexes(s->option))))
            ordered.reset();
        if (ordered) {
            s->option = std::move(*ordered);
            is_order = true;
        }
        const std::optional<bool> by_score = s->exp ? score_order(pc_, s->option) : std::nullopt;
        if (by_score) {
            qe->order_by_score(*s->exp, *by_score);
            is_order = true;
        }
        if (is_order && !by_score && pc_.fields != nullptr && pc_.fields->value &&
            QVR_TRY(orders_objects(s->option)))
            is_order = false;
        const IteratorRef ref =
            add_index(IteratorEntry{IteratorEntry::Single{s->exp, s->option}}, s->strategy);
        if (is_order && single_order_item(pc_)) orders_.push_back(ref);
    } else if (auto* m = std::get_if<Plan::MultiIndex>(&plan.v)) {
        for (auto& [exp, option] : m->options) {
            QVR_CHECK(reads_regex_entries(*qe, option));
            add_index(IteratorEntry{IteratorEntry::Single{exp, std::move(option)}}, m->strategy);
        }
        for (auto& [ix, r] : m->ranges)
            add_index(IteratorEntry{IteratorEntry::Range{std::move(r.exps), ix, r.from, r.to}},
                      m->strategy);
        distinct = true;
    } else {
        auto& r = std::get<Plan::SingleIndexRange>(plan.v);
        add_index(IteratorEntry{IteratorEntry::Range{std::move(r.range.exps), r.ix_ref,
                                                     r.range.from, r.range.to}},
                  r.strategy);
        // A range over numbers reads each numeric type's entries in turn, and a range never
        // reads backwards: its records come in no ORDER BY order the limit could stop at.
    }
    if (!indexed.empty()) {
        const uint32_t group = distinct ? ++distinct_groups_ : 0;
        if (distinct) requires_distinct_ = true;
        for (Iterable& source : indexed) {
            std::get<Iterable::Index>(source.v).distinct_group = group;
            it.ingest(std::move(source));
        }
    }
    store(table, std::move(qe));
    // Nearest neighbours that no index finds are measured in a pass of their own before any
    // record is kept, whatever sources read the table: an index read for the rest of the
    // condition keeps them too. Once a target needs that pass, the statement runs it.
    const bool collects =
        (has_knn && scanned) || brute_force ||
        (!stages_.empty() && std::holds_alternative<IterationStage::CollectKnn>(stages_.front().v));
    stages_.clear();
    if (collects) {
        stages_.push_back(IterationStage{IterationStage::CollectKnn{}});
        stages_.push_back(IterationStage{IterationStage::BuildKnn{}});
    } else {
        stages_.push_back(IterationStage{IterationStage::Iterate{}});
    }
    return {};
}

Result<bool> StatementPlanner::holds_fan_out(const IndexRef& ix) {
    const sql::DefineIndexStatement& def = ix.def();
    if (!std::holds_alternative<sql::Index::Idx>(def.index.v) &&
        !std::holds_alternative<sql::Index::Uniq>(def.index.v))
        return false;
    std::string name = idx::FanOutWatch::name(pc_.ns, pc_.db, def.what, def.name);
    if (auto known = fan_out_.find(name); known != fan_out_.end()) return known->second;
    idx::FanOutWatch* watch = pc_.ctx.index_stores() ? &pc_.ctx.index_stores()->fan_out() : nullptr;
    const auto seen = watch ? watch->state(name) : idx::FanOutWatch::State::Unknown;
    bool holds = false;
    if (seen != idx::FanOutWatch::State::None) {
        const key::index::Range r =
            QVR_TRY(key::index::Ma::range(pc_.ns, pc_.db, def.what, def.name));
        holds = !QVR_TRY(pc_.ctx.tx()->keys(kvs::key_range(r.begin, r.end), 1)).empty();
        if (!holds && watch && seen == idx::FanOutWatch::State::Unknown) watch->found_none(name);
    }
    fan_out_.emplace(std::move(name), holds);
    return holds;
}

Result<bool> StatementPlanner::first_column_holds_regexes(const IndexRef& ix) {
    for (uint8_t i = 0; i < regexes_known_; ++i)
        if (regexes_[i].list == ix.list.get() && regexes_[i].pos == ix.pos)
            return regexes_[i].holds;
    const sql::DefineIndexStatement& def = ix.def();
    // Asked of every lookup of a text: the name is written into a buffer the thread keeps.
    thread_local std::string name;
    idx::FanOutWatch::name_into(name, pc_.ns, pc_.db, def.what, def.name);
    idx::FanOutWatch* watch = pc_.ctx.index_stores() ? &pc_.ctx.index_stores()->regexes() : nullptr;
    const auto seen = watch ? watch->state(name) : idx::FanOutWatch::State::Unknown;
    bool holds = false;
    if (seen != idx::FanOutWatch::State::None) {
        const KeyRange r = QVR_TRY(
            value_region(pc_.ns, pc_.db, def, {}, static_cast<uint32_t>(sql::ValueKind::Regex)));
        holds = !QVR_TRY(pc_.ctx.tx()->keys(kvs::KeyRange{r.beg, r.end}, 1)).empty();
        if (!holds && watch && seen == idx::FanOutWatch::State::Unknown) watch->found_none(name);
    }
    if (regexes_known_ < regexes_.size())
        regexes_[regexes_known_++] = RegexesKnown{ix.list.get(), ix.pos, holds};
    return holds;
}

Result<bool> StatementPlanner::reads_regex_entries(PlannedExecutor& qe, const IndexOption& option) {
    if (const auto* j = option.op->get_if<std::shared_ptr<const IndexOperator::Join>>()) {
        bool any = false;
        for (const IndexOption& remote : (*j)->options)
            any = QVR_TRY(reads_regex_entries(qe, remote)) || any;
        return any;
    }
    const auto* range = option.op->get_if<IndexOperator::Range>();
    const std::span<const sql::Value> members = looked_up(option);
    bool first = range != nullptr && !range->prefix.empty() && regex_may_match(range->prefix[0]);
    bool later =
        range != nullptr && std::any_of(range->prefix.begin() + (range->prefix.empty() ? 0 : 1),
                                        range->prefix.end(), regex_may_match);
    for (const sql::Value& m : members) {
        const std::span<const sql::Value> cols = lookup_columns(m);
        first = first || (!cols.empty() && regex_may_match(cols[0]));
        later = later ||
                std::any_of(cols.begin() + (cols.empty() ? 0 : 1), cols.end(), regex_may_match);
    }
    if (first && !QVR_TRY(first_column_holds_regexes(option.ix_ref))) {
        qe.no_first_column_regexes(option.ix_ref);
        first = false;
    }
    return first || later;
}

Result<bool> StatementPlanner::holds_matching_regexes(const IndexOption& option) {
    const auto* eq = option.op->get_if<IndexOperator::Equality>();
    if (eq == nullptr || eq->exact || !has_regex_match(*eq->value)) return false;
    const std::span<const sql::Value> values = lookup_columns(*eq->value);
    if (regex_may_match(values[0]) && QVR_TRY(first_column_holds_regexes(option.ix_ref)))
        return true;
    for (const KeyRange& r : QVR_TRY(regex_regions(pc_.ns, pc_.db, option.ix_ref.def(), values, 1)))
        if (!QVR_TRY(pc_.ctx.tx()->keys(kvs::KeyRange{r.beg, r.end}, 1)).empty()) return true;
    return false;
}

Result<bool> StatementPlanner::orders_objects(const IndexOption& option) {
    const auto* eq = option.op->get_if<IndexOperator::Equality>();
    const std::span<const sql::Value> prefix =
        eq != nullptr ? lookup_columns(*eq->value) : std::span<const sql::Value>();
    const KeyRange objects = QVR_TRY(value_region(pc_.ns, pc_.db, option.ix_ref.def(), prefix,
                                                  static_cast<uint32_t>(sql::ValueKind::Object)));
    return !QVR_TRY(pc_.ctx.tx()->keys(kvs::KeyRange{objects.beg, objects.end}, 1)).empty();
}

Result<FanOutRead> StatementPlanner::fan_out_read(const Plan& plan,
                                                  std::optional<std::string>& reason) {
    FanOutRead worst = FanOutRead::Exact;
    // Records an equality finds are checked against the condition unless the entries alone
    // answer it, reading keys only.
    const RecordStrategy* st = strategy_of(plan);
    const bool keys_only = st != nullptr && entries_only(*st);
    const auto note = [&](const IndexRef& ix, FanOutRead read) -> Status {
        if (read == FanOutRead::Rechecked && !keys_only) return {};
        if (!QVR_TRY(holds_fan_out(ix))) return {};
        if (read == FanOutRead::Ordered && worst != FanOutRead::Ordered)
            reason = "The index " + ix.def().name +
                     " holds arrays: their entries cannot serve an order or a range";
        worst = std::max(worst, read);
        return {};
    };
    const auto option = [&](const IndexOption& o) -> Status {
        QVR_CHECK(note(o.ix_ref, read_of(o)));
        if (const auto* j = o.op->get_if<std::shared_ptr<const IndexOperator::Join>>())
            for (const IndexOption& remote : (*j)->options)
                QVR_CHECK(note(remote.ix_ref, read_of(remote)));
        return {};
    };
    if (const auto* s = plan.get_if<Plan::SingleIndex>()) {
        QVR_CHECK(option(s->option));
    } else if (const auto* m = plan.get_if<Plan::MultiIndex>()) {
        for (const auto& [exp, o] : m->options) QVR_CHECK(option(o));
        for (const auto& [ix, range] : m->ranges) QVR_CHECK(note(ix, FanOutRead::Ordered));
    } else if (const auto* r = plan.get_if<Plan::SingleIndexRange>()) {
        QVR_CHECK(note(r->ix_ref, FanOutRead::Ordered));
    }
    return worst;
}

std::optional<sql::Value> StatementPlanner::index_plan(std::string_view table,
                                                       IteratorRef ref) const {
    const PlannedExecutor* qe = executor(table);
    if (qe == nullptr) return std::nullopt;
    if (ref >= qe->entries().size()) return sql::Value();
    const IteratorEntry& e = qe->entries()[ref];
    if (const auto* s = std::get_if<IteratorEntry::Single>(&e.v)) return s->option.explain();
    const auto& r = std::get<IteratorEntry::Range>(e.v);
    return index_range_detail(r.ix_ref.def().name, *r.from.value, r.from.inclusive, *r.to.value,
                              r.to.inclusive);
}

bool StatementPlanner::is_ordered(IteratorRef ref) const {
    return std::find(orders_.begin(), orders_.end(), ref) != orders_.end();
}

const PlannedExecutor* StatementPlanner::executor(std::string_view table) const {
    auto it = executors_.find(table);
    return it == executors_.end() ? nullptr : it->second.get();
}

const IterationStage* StatementPlanner::next_stage() const {
    const uint8_t i = iteration_index_.fetch_add(1);
    return i < stages_.size() ? &stages_[i] : nullptr;
}

std::shared_ptr<const KnnBruteForceResults> StatementPlanner::build_knn_results() const {
    auto out = std::make_shared<KnnBruteForceResults>();
    for (const auto& [tb, qe] : executors_) qe->collect_knn_results(*out);
    return out;
}

}  // namespace engine::dbs
