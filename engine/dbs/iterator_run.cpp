// Preparing targets into sources, LIMIT, running the sources and filing each record's outcome.

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/plain_select.hpp"
#include "engine/dbs/explain.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/stored_condition.hpp"
#include "engine/dbs/top_k_filter.hpp"
#include "engine/exe/cancel.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/key_order.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

Error invalid_run_target(const sql::Value& target) {
    return Error::make(ErrorKind::InvalidStatementTarget, sql::message_text(target));
}

bool is_range(const sql::Thing& t) {
    return std::holds_alternative<sql::Box<sql::IdRange>>(t.id.v);
}

// A SELECT whose every field is a bare `count()`: its records need no document.
bool counts_only(const StatementView& stm) {
    if (stm.select == nullptr || stm.select->expr.items.empty()) return false;
    for (const sql::Field& f : stm.select->expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&f.v);
        if (single == nullptr) return false;
        const auto* fn = single->expr.get_if<sql::Box<sql::Function>>();
        if (fn == nullptr) return false;
        const auto* normal = std::get_if<sql::Function::Normal>(&(*fn)->v);
        if (normal == nullptr || normal->name != "count" || !normal->args.empty()) return false;
    }
    return true;
}

// Files the processor's records with the iteration.
class IteratorSink final : public RecordSink {
  public:
    IteratorSink(Iterator& it, const sql::Context& ctx, const sql::Options& opt,
                 const StatementView& stm)
        : it_(it), ctx_(ctx), opt_(opt), stm_(stm) {
        takes_stored = it.gives_stored_rows();
    }
    Status process(ProcessedRecord&& record) override {
        it_.process(ctx_, opt_, stm_, std::move(record));
        return {};
    }
    Result<bool> process_own(sql::Value& value, bool plain) override {
        return it_.process_own(ctx_, opt_, value, plain);
    }
    Result<bool> process_stored(std::span<const uint8_t> bytes) override {
        return it_.process_stored(ctx_, opt_, bytes);
    }

  private:
    Iterator& it_;
    const sql::Context& ctx_;
    const sql::Options& opt_;
    const StatementView& stm_;
};

}  // namespace

Iterator::Iterator() : runner_(&doc::Document::process) {}
Iterator::Iterator(Iterator&&) noexcept = default;
Iterator& Iterator::operator=(Iterator&&) noexcept = default;
Iterator::~Iterator() = default;

const std::shared_ptr<std::atomic<bool>>& Iterator::cancel_flag() const {
    if (!cancel_) cancel_ = std::make_shared<std::atomic<bool>>(false);
    return cancel_;
}

std::optional<Error> Iterator::take_error() {
    std::optional<Error> e = std::move(error_);
    error_.reset();
    return e;
}

// ---- targets ----

Status Iterator::prepare(QueryPlanner& planner, const StatementContext& sc, sql::Value target) {
    planner_ = &planner;
    if (sql::Array* items = target.array()) {
        QVR_CHECK(check_only(sc.stm));
        // Each element becomes a source that the statement keeps until its iteration ends:
        // counted in its bound, and the walk over them keeps to its deadline.
        QVR_CHECK(hold_sources(sc.ctx, items->items.size()));
        sources_.reserve(sources_.size() + items->items.size());
        sql::Watch watch(sc.ctx);
        for (sql::Value& item : items->items) {
            QVR_CHECK(watch.step());
            // A nested array is a plain value here, not a list of targets.
            if (item.array() != nullptr) {
                if (sc.stm.kind != StatementKind::Select) return invalid_run_target(item);
                ingest(Iterable{Iterable::Value{std::move(item)}});
                continue;
            }
            QVR_CHECK(prepare_element(planner, sc, std::move(item)));
        }
        return {};
    }
    return prepare_element(planner, sc, std::move(target));
}

Status Iterator::prepare_element(QueryPlanner& planner, const StatementContext& sc,
                                 sql::Value target) {
    const StatementView& stm = sc.stm;
    if (const auto* mock = target.get_if<sql::Box<sql::Mock>>()) return add_mock(sc, **mock);
    if (const auto* table = target.get_if<sql::Table>()) return add_table(planner, sc, table->name);
    if (auto* edges = target.get_if<sql::Box<sql::Edges>>())
        return add_edges(sc, std::move(**edges));
    if (const sql::Object* obj = target.object()) {
        if (stm.kind == StatementKind::Select) {
            ingest(Iterable{Iterable::Value{std::move(target)}});
            return {};
        }
        return add_object(stm, *obj);
    }
    if (auto* thing = target.get_if<sql::Box<sql::Thing>>()) {
        if (is_range(**thing)) return add_range(planner, sc, std::move(**thing));
        return add_record(planner, sc, std::move(**thing));
    }
    if (stm.kind != StatementKind::Select) return invalid_run_target(target);
    ingest(Iterable{Iterable::Value{std::move(target)}});
    return {};
}

namespace {

// LIMIT and START: an integer from 0 to 2^32 - 1; a RETURN in the clause gives its value.
Result<uint32_t> clause_count(const sql::Value& clause, const sql::Context& ctx,
                              const sql::Options& opt, ErrorKind invalid) {
    sql::Value v = QVR_TRY(clause.compute(ctx, opt, nullptr));
    const sql::Number* n = v.number();
    if (n != nullptr && n->is_int() && n->int_value() >= 0) {
        if (n->int_value() > int64_t{UINT32_MAX})
            return Error::make(invalid, std::to_string(n->int_value()));
        return static_cast<uint32_t>(n->int_value());
    }
    return Error::make(invalid, std::move(v).to_raw_string());
}

}  // namespace

Result<std::optional<uint32_t>> Iterator::setup_limit(const sql::Context& ctx,
                                                      const sql::Options& opt,
                                                      const StatementView& stm) {
    if (limit_ || stm.select == nullptr || !stm.select->limit) return limit_;
    limit_ = QVR_TRY(clause_count(stm.select->limit->value, ctx, opt, ErrorKind::InvalidLimit));
    return limit_;
}

Result<std::optional<uint32_t>> Iterator::evaluate_start(const sql::Context& ctx,
                                                         const sql::Options& opt,
                                                         const StatementView& stm) const {
    if (stm.select == nullptr || !stm.select->start) return std::optional<uint32_t>();
    return std::optional<uint32_t>(
        QVR_TRY(clause_count(stm.select->start->value, ctx, opt, ErrorKind::InvalidStart)));
}

// ---- running ----

Status Iterator::iterate(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                         bool per_record_permission, ExplainPlan* report) {
    plan_start_limit(StatementContext{ctx, opt, stm}, planner_, per_record_permission);
    if (report != nullptr) report->add_start_limit(start_skip_, cancel_on_limit_);
    if (opt.depth() < kIterationDepth) return Error(ErrorKind::ComputationDepthExceeded);
    sql::Options inner = opt;
    inner.set_depth(opt.depth() - kIterationDepth);

    // Index sources may give one record more than once only when the planner says so.
    const StatementPlanner* sp = planner_ != nullptr ? planner_->statement_planner() : nullptr;
    std::optional<DistinctFilter> distinct;
    if (sp != nullptr && sp->requires_distinct()) distinct.emplace();

    // Records that need no document take the pipeline's fast path, made once for the pass.
    std::optional<doc::PlainSelect> plain;
    if (runner_ == &doc::Document::process) plain = doc::PlainSelect::of(ctx, inner, stm);
    plain_ = plain ? &*plain : nullptr;
    // Rows as stored bytes only where the rows are the records as read, kept as they come: no
    // condition to decide on them, no clause that orders, splits, groups or fetches them.
    const sql::SelectStatement* s = stm.select;
    stored_rows_ = plain && stored_wanted_ && s != nullptr && stm.cond == nullptr && !s->split &&
                   !s->group && !s->order && !s->fetch && !s->explain && !s->tempfiles;
    struct Unset {
        const doc::PlainSelect*& p;
        bool& stored;
        ~Unset() {
            p = nullptr;
            stored = false;
        }
    } unset{plain_, stored_rows_};

    IteratorSink sink(*this, ctx, inner, stm);
    Processor processor(ctx, inner, start_skip_, distinct ? &*distinct : nullptr, sink);
    // Only the document pipeline's own checks are known to agree with the early refusal.
    std::optional<StoredCondition> stored_cond;
    if (!distinct && runner_ == &doc::Document::process)
        stored_cond = StoredCondition::of(ctx, inner, stm);
    if (stored_cond) processor.set_stored_condition(&*stored_cond);
    // When the iteration stops at the LIMIT its source gives the rows in order: each one read
    // is kept, and reading its ordered fields first would be wasted.
    std::optional<TopKFilter> top_k;
    if (!distinct && !threshold_ && runner_ == &doc::Document::process &&
        start_skip_.value_or(0) == 0)
        top_k = TopKFilter::of(inner, stm, results_.ordered_limit());
    if (top_k) processor.set_top_k(&*top_k);
    // A LIMIT that ends the iteration: the START entries still to skip and the records to
    // return are all an index read needs at first.
    if (threshold_) processor.set_first_index_batch(*threshold_ + start_skip_.value_or(0));
    std::vector<Iterable> sources = std::move(sources_);
    sources_.clear();
    // Repeats are dropped only among the index sources of one target: each other source, and
    // each other target, keeps every record it reads, as a scan of it would.
    uint32_t group = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        Iterable& source = sources[i];
        const QueryExecutor* qe = nullptr;
        const auto* index = source.get_if<Iterable::Index>();
        if (index && planner_) qe = planner_->query_executor(index->table);
        if (distinct) {
            const uint32_t g = index != nullptr ? index->distinct_group : 0;
            if (g != 0 && g != group) distinct->clear();
            if (g != 0) group = g;
            processor.set_distinct(g != 0 ? &*distinct : nullptr);
        }
        QVR_CHECK(processor.iterate_source(std::move(source), qe));
        if (is_done(ctx, i % 100 == 0)) break;
    }
    return {};
}

void Iterator::file(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                    Error* failed, sql::Value* row) {
    // Engine threads own their query: there is no scheduler to yield to every 100 records.
    ++processed_;
    if (failed != nullptr) {
        if (failed->kind() == ErrorKind::Ignore) {
            if (doc::is_skip_after_write(*failed)) ++matched_;
            return;
        }
        error_ = std::move(*failed);
        exe::raise_cancel(*cancel_flag());
        return;
    }
    ++matched_;
    Status pushed = results_.push(ctx, opt, strategy, std::move(*row));
    if (!pushed) {
        error_ = std::move(pushed).error();
        exe::raise_cancel(*cancel_flag());
        return;
    }
    if (threshold_ && results_.len() == *threshold_) exe::raise_cancel(*cancel_flag());
}

Result<bool> Iterator::process_own(const sql::Context& ctx, const sql::Options& opt,
                                   sql::Value& value, bool plain) {
    // A record that is no object of data is left to the pipeline, as `process` leaves it.
    if (plain_ == nullptr || value.is_none()) return false;
    // The row is the record itself, filed from where it was read.
    Result<bool> taken = plain_->take(ctx, value, plain);
    if (taken && !*taken) return false;
    file(ctx, opt, RecordStrategy::KeysAndValues, taken ? nullptr : &taken.error(),
         taken ? &value : nullptr);
    return true;
}

Result<bool> Iterator::process_stored(const sql::Context& ctx, const sql::Options& opt,
                                      std::span<const uint8_t> bytes) {
    if (!stored_rows_) return false;
    // Records of a cancelled or timed-out statement are skipped, as on the fast path.
    if (ctx.done(true)) {
        Error skipped(ErrorKind::Ignore);
        file(ctx, opt, RecordStrategy::KeysAndValues, &skipped, nullptr);
        return true;
    }
    // A plain record computes to itself, and is the row once its metadata field is cut: one
    // that has none (its first key sorts after the field's name) is the row as it is stored.
    if (!revision::read_plain_members(bytes, stored_members_)) return false;
    const sql::Idiom& meta = sql::reserved_field_meta();
    const std::string_view name = std::get<sql::Part::Field>(meta.parts.front().v).name;
    if (!stored_members_.empty() && !sql::key_less(name, stored_members_.front().key)) return false;
    sql::Value row(sql::Bytes{std::vector<uint8_t>(bytes.begin(), bytes.end())});
    file(ctx, opt, RecordStrategy::KeysAndValues, nullptr, &row);
    return true;
}

void Iterator::process(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                       ProcessedRecord&& record) {
    const RecordStrategy strategy = record.record_strategy;
    const bool counted =
        counts_only(stm) && (std::holds_alternative<RecordContent::Count>(record.content.v) ||
                             record.record_strategy == RecordStrategy::KeysOnly);
    if (plain_ != nullptr && !counted) {
        Result<std::optional<sql::Value>> out = plain_->output(ctx, record);
        if (!out) return file(ctx, opt, strategy, &out.error(), nullptr);
        if (*out) return file(ctx, opt, strategy, nullptr, &**out);
    }
    Result<sql::Value> outcome = [&]() -> Result<sql::Value> {
        if (counted) {
            if (const auto* c = std::get_if<RecordContent::Count>(&record.content.v))
                return sql::Value(static_cast<int64_t>(c->count));
            sql::Object o;
            o.insert("count", sql::Value(1));
            return sql::Value(std::move(o));
        }
        return runner_(ctx, opt, stm, std::move(record));
    }();
    if (!outcome) return file(ctx, opt, strategy, &outcome.error(), nullptr);
    file(ctx, opt, strategy, nullptr, &*outcome);
}

Iterator Iterator::duplicate() const {
    Iterator copy;
    copy.sources_ = sources_;
    copy.start_ = start_;
    copy.limit_ = limit_;
    copy.cancel_ = cancel_flag();
    if (start_skip_) copy.start_skip_ = start_.value_or(0);
    copy.planner_ = planner_;
    copy.runner_ = runner_;
    copy.temporary_directory_ = temporary_directory_;
    return copy;
}

}  // namespace engine::dbs
