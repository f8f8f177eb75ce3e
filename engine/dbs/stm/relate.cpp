#include "engine/sql/syntax/statements/relate.hpp"
#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/dbs/stm/frame.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/revision/reading_under.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

// The ends of RELATE's edges: a record id, an object holding one under "id", or an array of
// those; anything else is refused with `refused` and the value's text.
Result<std::vector<sql::Thing>> edge_ends(Value v, ErrorKind refused) {
    std::vector<sql::Thing> out;
    const auto take = [&](Value& item) -> Status {
        if (auto* rid = item.get_if<sql::Box<sql::Thing>>()) {
            out.push_back(std::move(**rid));
            return {};
        }
        if (const sql::Object* obj = item.object())
            if (std::optional<sql::Thing> rid = object_record_id(*obj)) {
                out.push_back(std::move(*rid));
                return {};
            }
        return Error::make(refused, sql::message_text(item));
    };
    if (sql::Array* items = v.array()) {
        out.reserve(items->items.size());
        for (Value& item : items->items) QVR_CHECK(take(item));
    } else {
        QVR_CHECK(take(v));
    }
    return out;
}

const sql::Idiom& id_path() {
    static const sql::Idiom path(std::vector<sql::Part>{sql::Part(sql::Part::Field{"id"})});
    return path;
}

// What making one edge counts for on the statement's watch.
constexpr uint64_t kEdgeSteps = 64;

// The record id of one edge: a record id as given; in a table, the id the data clause sets
// or a new random key.
Result<sql::Thing> edge_id(const sql::RelateStatement& stm, const Context& ctx, const Options& opt,
                           const CursorDoc* doc) {
    const Value kind = QVR_TRY(stm.kind.compute(ctx, opt, doc));
    if (const sql::Thing* rid = kind.thing()) return rid->clone();
    const auto* table = kind.get_if<sql::Table>();
    if (table == nullptr) return Error::make(ErrorKind::RelateStatementId, sql::message_text(kind));
    if (stm.data) {
        std::optional<Value> id = QVR_TRY(doc::data_field_value(*stm.data, ctx, opt, id_path()));
        if (id) return doc::to_record_id(std::move(*id), table->name);
    }
    return sql::Thing::new_random(table->name);
}

}  // namespace

Result<Value> compute(const sql::RelateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(stm::check_ns_db(opt));
    const StatementView view = StatementView::of(stm);
    Iterator it;
    const Options copy = opt.with_futures(false);
    std::optional<Context> timed;
    const Context& stm_ctx =
        *QVR_TRY(stm::statement_context(ctx, stm.timeout ? &*stm.timeout : nullptr, timed));
    const revision::ReadingUnder reading(stm_ctx);
    const std::vector<sql::Thing> from = QVR_TRY(
        edge_ends(QVR_TRY(stm.from.compute(stm_ctx, copy, doc)), ErrorKind::RelateStatementIn));
    const std::vector<sql::Thing> with = QVR_TRY(
        edge_ends(QVR_TRY(stm.with.compute(stm_ctx, copy, doc)), ErrorKind::RelateStatementOut));
    // Every pair is an edge: the pairs are counted in the statement's bound before any is
    // made, and making them keeps to its deadline.
    QVR_CHECK(it.hold_sources(stm_ctx, fnc::sat_mul(from.size(), with.size())));
    sql::Watch watch(stm_ctx);
    for (const sql::Thing& in : from) {
        for (const sql::Thing& out : with) {
            // An edge's id is evaluated, and a random one drawn: far more than a step of a loop.
            QVR_CHECK(watch.step(kEdgeSteps));
            sql::Thing edge = QVR_TRY(edge_id(stm, stm_ctx, copy, doc));
            it.ingest(Iterable{
                Iterable::Relatable{in.clone(), std::move(edge), out.clone(), std::nullopt}});
        }
    }
    Value out = QVR_TRY(it.output(stm_ctx, copy, view, RecordStrategy::KeysAndValues));
    return stm::finish(std::move(out), stm_ctx, stm.only, stm::OnlyShape::ExactlyOne);
}

}  // namespace engine::dbs
