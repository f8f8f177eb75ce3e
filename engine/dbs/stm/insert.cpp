/*
 * Runs INSERT by turning each value to insert into one source on an iterator and running them all
 * together at the end. The values come either from rows of column and expression pairs or from one
 * expression that gives an object or an array. Each passes through `Inserter::add`, which settles
 * its record id first and then wraps id and value as a plain record or as an edge. An error in any
 * value returns before `output` is called, so one bad value stops the whole statement.
 */
#include "engine/dbs/stm/insert.hpp"

#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/dbs/stm/frame.hpp"
#include "engine/revision/reading_under.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

// A field of a value to insert, read without evaluation; only objects have fields (a path
// step would map over an array's elements).
sql::Value pick(const sql::Value& v, std::string name) {
    // A value that is not an object gives NONE, so callers treat it just like an object lacking
    // the field.
    if (v.object() == nullptr) return sql::Value();
    const sql::Part step(sql::Part::Field{std::move(name)});
    return v.pick(std::span<const sql::Part>(&step, 1));
}

// A missing end reads as NONE, which is no record id, so it takes the same `refused` error as an
// end of the wrong type.
Result<sql::Thing> end_of(const sql::Value& v, std::string name, ErrorKind refused) {
    const sql::Value end = pick(v, std::move(name));
    if (const sql::Thing* rid = end.thing()) return rid->clone();
    return Error::make(refused, sql::message_text(end));
}

// Borrows all three members from `compute`, so it must not outlive that call. A null `into` means
// the statement names no table.
struct Inserter {
    const sql::InsertStatement& stm;
    const std::string* into;
    Iterator& it;

    Status add(sql::Value value) {
        // The id is read while `value` is still whole; the next line moves it away.
        sql::Thing rid = QVR_TRY(stm::insert_record_id(value, into));
        it.ingest(QVR_TRY(stm::insert_source(std::move(rid), std::move(value), stm.relation)));
        return {};
    }
};

}  // namespace

namespace stm {

Result<sql::Thing> insert_record_id(const sql::Value& value, const std::string* into) {
    sql::Value id = pick(value, "id");
    if (into != nullptr) return doc::to_record_id(std::move(id), *into);
    const sql::Thing* rid = id.thing();
    // With no table to make a key in, an id still waiting to be generated is refused like a
    // missing one.
    if (rid == nullptr || rid->id.kind() == sql::Id::Kind::Generate)
        return Error::make(ErrorKind::InsertStatementId, sql::message_text(id));
    return rid->clone();
}

Result<Iterable> insert_source(sql::Thing rid, sql::Value value, bool relation) {
    if (!relation) return Iterable{Iterable::Mergeable{std::move(rid), std::move(value)}};
    // Both ends are copied out before `value` is moved into the edge, which keeps its own "in" and
    // "out" fields.
    sql::Thing in = QVR_TRY(end_of(value, "in", ErrorKind::InsertStatementIn));
    sql::Thing out = QVR_TRY(end_of(value, "out", ErrorKind::InsertStatementOut));
    return Iterable{
        Iterable::Relatable{std::move(in), std::move(rid), std::move(out), std::move(value)}};
}

}  // namespace stm

Result<Value> compute(const sql::InsertStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    QVR_CHECK(stm::check_ns_db(opt));
    const StatementView view = StatementView::of(stm);
    Iterator it;
    const Options copy =
        QVR_TRY(stm::versioned_options(stm.version ? &*stm.version : nullptr, ctx, opt, doc));
    // Declared out here because `stm_ctx` may refer to it until the statement ends.
    std::optional<Context> timed;
    const Context& stm_ctx =
        *QVR_TRY(stm::statement_context(ctx, stm.timeout ? &*stm.timeout : nullptr, timed));
    const revision::ReadingUnder reading(stm_ctx);
    std::optional<std::string> into;
    if (stm.into) {
        Value v = QVR_TRY(stm.into->compute(stm_ctx, copy, doc));
        auto* table = v.get_if<sql::Table>();
        if (table == nullptr) return Error::make(ErrorKind::InsertStatement, sql::message_text(v));
        // The name is moved into the outer `into`, since `v` ends with this block and `ins` keeps
        // a pointer to the name.
        into = std::move(table->name);
    }
    Inserter ins{stm, into ? &*into : nullptr, it};
    // Each value to insert is given its record id before any is written: a step each.
    sql::Watch watch(stm_ctx);
    if (const auto* rows = std::get_if<sql::Data::ValuesExpression>(&stm.data.v)) {
        // Row values are plain values: they see no current document.
        sql::ContextPathEvaluator ev(stm_ctx, copy, nullptr);
        for (const auto& row : rows->rows) {
            // Starting from an empty object means a row with no "id" column is still an object: it
            // gets a random key under INTO and `InsertStatementId` without it.
            Value record{sql::Object{}};
            for (const auto& [idiom, expr] : row) {
                Value v = QVR_TRY(expr.compute(stm_ctx, copy, nullptr));
                QVR_CHECK(record.set(ev, idiom.parts, std::move(v)));
            }
            QVR_CHECK(watch.step());
            QVR_CHECK(ins.add(std::move(record)));
        }
    } else if (const auto* single = std::get_if<sql::Data::SingleExpression>(&stm.data.v)) {
        // Unlike row values, this expression does see the current document.
        Value v = QVR_TRY(single->value.compute(stm_ctx, copy, doc));
        // An empty array adds no source and is no error. Items are not checked to be objects here:
        // without INTO, `[5]` fails in `add` with `InsertStatementId`, while a bare `5` fails
        // below with `InsertStatement`.
        if (sql::Array* items = v.array()) {
            for (Value& item : items->items) {
                QVR_CHECK(watch.step());
                QVR_CHECK(ins.add(std::move(item)));
            }
        } else if (v.object() != nullptr) {
            QVR_CHECK(ins.add(std::move(v)));
        } else {
            return Error::make(ErrorKind::InsertStatement, sql::message_text(v));
        }
    } else {
        return QVR_DOC_UNREACHABLE(
            "dbs/stm/insert",
            "Unknown data clause type in INSERT statement: " + dump::to_dump(stm.data));
    }
    Value out = QVR_TRY(it.output(stm_ctx, copy, view, RecordStrategy::KeysAndValues));
    // `false` goes where RELATE passes its ONLY flag.
    return stm::finish(std::move(out), stm_ctx, false, stm::OnlyShape::ExactlyOne);
}

}  // namespace engine::dbs
