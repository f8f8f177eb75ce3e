#include "engine/dbs/iterator.hpp"

#include "engine/dbs/random.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/id_key.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

bool is_done(const sql::Context& ctx, bool deep) {
    return ctx.is_cancelled() || (deep && ctx.is_timedout());
}

namespace {

Error invalid_target(sql::Value target) {
    return Error::make(ErrorKind::InvalidStatementTarget, sql::message_text(target));
}

}  // namespace

void Iterator::ingest(Iterable source) {
    // Most statements have one source: room for one at first, then doubled. A source is large,
    // and room for several from the start is an allocation past the allocator's small sizes.
    if (sources_.size() == sources_.capacity())
        sources_.reserve(std::max<size_t>(1, 2 * sources_.capacity()));
    sources_.push_back(std::move(source));
}

Status Iterator::hold_sources(const sql::Context& ctx, uint64_t count) {
    return held_sources_.hold(ctx, fnc::sat_mul(count, sizeof(Iterable)));
}

Status Iterator::check_only(const StatementView& stm) const {
    if (stm.has_only_flag() && stm.only && !(limit_ && *limit_ < 2))
        return Error(ErrorKind::SingleOnlyOutput);
    return {};
}

void Iterator::add_thing(const StatementView& stm, sql::Thing&& rid) {
    if (stm.is_deferring())
        ingest(Iterable{Iterable::Defer{std::move(rid)}});
    else
        ingest(Iterable{Iterable::Thing{std::move(rid)}});
}

Status Iterator::add_table(QueryPlanner& planner, const StatementContext& sc,
                           std::string_view table) {
    const GrantedPermission granted = QVR_TRY(planner.table_permission(sc, table));
    if (granted == GrantedPermission::None) return {};
    if (sc.stm.is_deferring()) {
        ingest(Iterable{Iterable::Yield{std::string(table)}});
        return {};
    }
    if (sc.stm.kind == StatementKind::Upsert)
        fallback_ = Iterable{Iterable::Yield{std::string(table)}};
    return planner.add_table_sources(sc, table, granted, *this);
}

Status Iterator::add_record(QueryPlanner& planner, const StatementContext& sc, sql::Thing&& rid) {
    const GrantedPermission granted = QVR_TRY(planner.table_permission(sc, rid.tb));
    if (granted == GrantedPermission::None) return {};
    add_thing(sc.stm, std::move(rid));
    return {};
}

Status Iterator::add_range(QueryPlanner& planner, const StatementContext& sc, sql::Thing&& rid) {
    const GrantedPermission granted = QVR_TRY(planner.table_permission(sc, rid.tb));
    if (granted == GrantedPermission::None) return {};
    if (sc.stm.kind == StatementKind::Create) return invalid_target(sql::Value(std::move(rid)));
    auto* range = std::get_if<sql::Box<sql::IdRange>>(&rid.id.v);
    if (range == nullptr)
        return Error::make(ErrorKind::Unreachable,
                           "Iterator::add_range: a record id without a range");
    const RecordStrategy strategy = QVR_TRY(planner.record_strategy(sc, false, granted));
    const auto& tx = sc.ctx.tx();
    const ScanDirection dir = scan_direction(sc.stm, tx && tx->reverse_scan());
    ingest(Iterable{
        Iterable::Range{std::move(rid.tb), std::move(**range), strategy, dir, sc.version}});
    return {};
}

Status Iterator::add_mock(const StatementContext& sc, const sql::Mock& mock) {
    QVR_CHECK(check_only(sc.stm));
    uint64_t made = 0;
    // Deep checks read the clock: after the 1st, 101st, 201st ... record only.
    auto done_after = [&]() { return is_done(sc.ctx, made++ % 100 == 0); };
    if (const auto* count = std::get_if<sql::Mock::Count>(&mock.v)) {
        for (uint64_t i = 0; i < count->count; ++i) {
            add_thing(sc.stm, sql::Thing{count->table, sql::Id::string(sql::random_record_key())});
            if (done_after()) break;
        }
    } else {
        const auto& range = std::get<sql::Mock::Range>(mock.v);
        // Integer ids end at the largest 64-bit signed number.
        const uint64_t last = std::min<uint64_t>(range.last, INT64_MAX);
        for (uint64_t i = range.first; i <= last; ++i) {
            add_thing(sc.stm, sql::Thing{range.table, sql::Id::number(static_cast<int64_t>(i))});
            if (done_after() || i == last) break;
        }
    }
    return {};
}

Status Iterator::add_edges(const StatementContext& sc, sql::Edges edges) {
    QVR_CHECK(check_only(sc.stm));
    if (sc.stm.kind == StatementKind::Create)
        return invalid_target(sql::Value(sql::Box<sql::Edges>(std::move(edges))));
    ingest(Iterable{Iterable::Edges{std::move(edges)}});
    return {};
}

Status Iterator::add_object(const StatementView& stm, const sql::Object& obj) {
    std::optional<sql::Thing> rid = object_record_id(obj);
    if (!rid) return invalid_target(sql::Value(obj));
    add_thing(stm, std::move(*rid));
    return {};
}

std::optional<sql::Thing> object_record_id(const sql::Object& obj) {
    const sql::Value* id = obj.get("id");
    if (id == nullptr) return std::nullopt;
    const auto* thing = id->get_if<sql::Box<sql::Thing>>();
    if (thing == nullptr) return std::nullopt;
    return (*thing)->clone();
}

void Iterator::plan_start_limit(const StatementContext& sc, const QueryPlanner* planner,
                                bool per_record_permission) {
    const StatementView& stm = sc.stm;
    const Iterable::Index* index =
        sources_.size() == 1 ? sources_.front().get_if<Iterable::Index>() : nullptr;
    // The only source reads an index whose records come in ORDER BY order.
    const bool ordered_index =
        index != nullptr && planner != nullptr && planner->is_ordered(index->ref);

    // SPLIT turns each record into any number of rows, none included, and START and LIMIT count
    // those rows: no count of records read tells how many rows they give, so neither is applied
    // before the split.
    const bool split = stm.select != nullptr && stm.select->split;

    // START records can be dropped unread only when every record the sources give is one the
    // statement returns, in the order it returns them.
    bool skip = start_ && *start_ > 0 && !split && !per_record_permission && !stm.has_group() &&
                sources_.size() == 1;
    if (skip && stm.cond != nullptr) {
        const QueryExecutor* qe = index != nullptr && planner != nullptr
                                      ? planner->query_executor(index->table)
                                      : nullptr;
        skip = qe != nullptr && stm.cond->is<sql::Box<sql::Expression>>() &&
               qe->covers_condition(index->ref, *stm.cond);
    }
    if (skip && stm.has_order()) skip = ordered_index;
    if (skip) start_skip_ = *start_;

    if (!limit_ || split) return;
    const bool cancel = stm.kind != StatementKind::Select ||
                        (!stm.has_group() && (!stm.has_order() || ordered_index));
    if (!cancel) return;
    cancel_on_limit_ = *limit_;
    const uint64_t start = start_skip_ ? 0 : start_.value_or(0);
    threshold_ = uint64_t{*limit_} + start;
}

}  // namespace engine::dbs
