#pragma once
// Document: one record as one data statement processes it. `Document::process` builds it from
// the processor's `ProcessedRecord`, runs the statement's path over it (checks, record-data
// steps, the data clause, field definitions, storage, output) and drops it when the record is
// done or tried again. Its value, record id and index information are shared handles that
// other holders may keep after the document is gone.
//
// Every stage works on the document in place and takes the statement's context, options and
// statement view; a stage with nothing to do for the record's table returns at once. The
// error Ignore ("Conditional clause is not truthy") skips the record: it is not a failure.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/dbs/doc/hidden_parts.hpp"
#include "engine/dbs/processor.hpp"
#include "engine/dbs/statement_view.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Data;
struct DefineDatabaseStatement;
struct DefineEventStatement;
struct DefineTableStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct Fields;
struct Group;
struct InsertStatement;
}  // namespace engine::sql

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

struct TablePlan;
struct ViewFieldContext;

using dbs::IndexRecordInfo;
using dbs::ProcessedRecord;
using dbs::RecordStrategy;
using dbs::StatementKind;
using dbs::StatementView;
using sql::Context;
using sql::Options;
using sql::Value;

template <typename T>
using Shared = std::shared_ptr<const T>;

// A copy-on-write value cell: the content is either owned or a shared, read-only value that
// is copied only when a stage first changes it.
class CowValue {
  public:
    CowValue() = default;
    explicit CowValue(Shared<Value> shared) : shared_(std::move(shared)) {}

    // The content, read only.
    const Value& value() const { return shared_ ? *shared_ : owned_; }
    // The shared content, or null when the cell owns its content.
    const Shared<Value>& shared() const { return shared_; }
    // Another reference to the content; the first one moves the owned value into a shared
    // allocation, so later ones only raise its count.
    Shared<Value> share_value();
    // The owned content for a change in place: a shared content is copied first.
    Value& writable_value();
    // A shared content made the cell's own by a copy under `watch`, so that a large record is
    // copied no further than its statement's deadline; `writable_value` then copies nothing.
    // The watch's error, and the content still shared, once the statement must stop.
    Status own(sql::Watch& watch);
    // The content moved out when the cell owns it, leaving it None; none when it is shared.
    std::optional<Value> take_owned() {
        if (shared_) return std::nullopt;
        return std::exchange(owned_, Value());
    }
    // Replaces the content.
    void set(Value v) {
        shared_.reset();
        owned_ = std::move(v);
    }

  private:
    Value owned_;
    Shared<Value> shared_;
};

// One view of a document's value, with the record id and index information it was built with.
struct DocumentView {
    CowValue doc;
    Shared<sql::Thing> rid;
    Shared<IndexRecordInfo> ir;

    const Value& value() const { return doc.value(); }
    // The view as the evaluator's current document.
    sql::CursorDoc cursor() const {
        return sql::CursorDoc{rid.get(), &doc.value(), ir != nullptr ? ir->distance : std::nullopt};
    }
};

// What a document keeps of the statement-specific input that came with its record.
struct DocumentExtras {
    struct Normal {};
    // INSERT: the content as the statement gave it, not yet computed.
    struct Insert {
        Shared<Value> content;
    };
    // RELATE: the relation's ends and its optional data.
    struct Relate {
        sql::Thing in;
        sql::Thing out;
        Shared<Value> data;  // may be null
    };
    using Variant = std::variant<Normal, Insert, Relate>;
    Variant v;

    bool is_relate() const { return std::holds_alternative<Relate>(v); }
    bool is_insert() const { return std::holds_alternative<Insert>(v); }
};

// Which views `compute_reduced_views` reduces.
enum class ReducedTarget : uint8_t { Stored, Current, Both };

// The definition whose code a stage was running when it failed: a field's clauses, a table's
// permissions, an event. Noted only on the way out of the error, so that a session whose view of
// the record is cut is told that error by the definition's name alone (`error_as_seen`).
struct RaisedBy {
    const char* what;  // "field", "event", "permissions of table"
    ErrorField name;
};

// Whether a definition may evaluate a clause for a field, reading the record and $input.
bool has_clauses(const sql::DefineFieldStatement& fd);

class Document {
  public:
    Document(std::optional<std::string> generate_table, Shared<sql::Thing> record_id,
             Shared<IndexRecordInfo> index_record_info, Shared<Value> value, DocumentExtras extras,
             bool retry, RecordStrategy record_strategy);

    // ---- entry (process.cpp) ----

    // The record's outcome for the statement: its output, Ignore, or an error. Tries the
    // record a second time under another id when an INSERT or UPSERT path asks for it.
    static Result<Value> process(const Context& ctx, const Options& opt, const StatementView& stm,
                                 ProcessedRecord record);
    // The record measured for the statement's nearest-neighbour search and nothing more: the
    // checks before its condition, and the condition, which fills the candidate lists. It is
    // neither written nor output, and tells no one: always Ignore, or the error of a check.
    static Result<Value> measure(const Context& ctx, const Options& opt, const StatementView& stm,
                                 ProcessedRecord record);

    // The path a record runs once its document is built and has its id.
    class PathRunner {
      public:
        virtual Result<Value> run(Document& doc, const Context& ctx, const Options& opt,
                                  const StatementView& stm) const = 0;

      protected:
        ~PathRunner() = default;
    };
    // `process` with another path in place of the statement kind's own: the attempts,
    // savepoints and retries alone.
    static Result<Value> process_with(const Context& ctx, const Options& opt,
                                      const StatementView& stm, ProcessedRecord record,
                                      const PathRunner& path);
    // The statement kind's path; Unreachable for a kind without one.
    Result<Value> run_path(const Context& ctx, const Options& opt, const StatementView& stm);

    // ---- small operations (document.cpp) ----

    // Another reference to the record id; Unreachable without one.
    Result<Shared<sql::Thing>> require_id() const;
    // A copy of the record id; Unreachable without one.
    Result<sql::Thing> owned_id() const;
    // A record whose stored value is None is new.
    bool is_new() const { return stored.value().is_none(); }
    // The record as this write found it: what the transaction held for it just before the
    // write, where the statement's own clauses (a subquery, a function, a condition) wrote it
    // meanwhile, else `stored`. The stages after the write (indexes, views, live queries,
    // events, change feeds) follow the record from this, so that none keeps anything of a value
    // the record no longer has; the checks, clauses and output keep `stored`.
    const DocumentView& before_write() const { return held ? *held : stored; }
    DocumentView& before_write() { return held ? *held : stored; }
    // Takes `held` from the transaction, where any record was written since this one was read
    // (`record_writes_seen`); a write that wrote nothing else reads nothing. Called just before
    // the record is written or deleted.
    Status hold_written_meanwhile(const Context& ctx, const Options& opt);
    // Writes the graph keys of the edge about to be stored as `rid` in `table`, whatever its
    // clauses did to them meanwhile (the ends of an ENFORCED relation must still be there);
    // nothing for a record that is no edge.
    Status keep_edge_keys(const Context& ctx, const Options& opt,
                          const sql::DefineTableStatement& table, const sql::Thing& rid);
    // The current value moved out, when it is still the record's own value as it came
    // (`owns_value`) and only this document's views hold it; none otherwise. For the last
    // step that reads the document: every view is left empty.
    std::optional<Value> take_current();
    // The table of the record: the generated table, else the record id's.
    const std::string* table_name() const;

    // ---- catalogue (table.cpp) ----

    // The definition of the record's table, through the caches; a table used for the first
    // time is defined.
    Result<Shared<sql::DefineTableStatement>> table_def(const Context& ctx,
                                                        const Options& opt) const;
    // The field definitions of the record's table, in catalogue order.
    Result<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> field_defs(
        const Context& ctx, const Options& opt) const;
    // The transaction's write plan of the record's table (write_plan.hpp), or null. A list a
    // stage finds in it was filled after the table's definition was found in the same
    // catalogue generation, so the stage may take it without asking for the table again. The
    // document keeps the plan it found for the stages after, while the generation holds.
    TablePlan* record_table_plan(const Context& ctx, const Options& opt) const;

    // ---- paths (create.cpp, insert.cpp, upsert.cpp, update.cpp, relate.cpp, delete.cpp,
    //      select.cpp) ----

    Result<Value> select(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> create(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> upsert(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> update(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> relate(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> delete_(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> insert(const Context& ctx, const Options& opt, const StatementView& stm);

    // The branches: a record not stored yet, and a stored one (or the second attempt).
    Result<Value> insert_new(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> insert_existing(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> upsert_new(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> upsert_existing(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> relate_new(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> relate_existing(const Context& ctx, const Options& opt, const StatementView& stm);
    // Runs the paths share: the data clause through to the output, with the record stored
    // before its indexes; the field stages with the permission check against the changed
    // record; the store stage, which marks the record written; the stages after the write
    // (views, live queries, events, change feeds) and the output.
    Result<Value> apply_and_store(const Context& ctx, const Options& opt, const StatementView& stm);
    Status shape_fields(const Context& ctx, const Options& opt, const StatementView& stm);
    // Whether the table's plan shows it has no field definitions: the field stage has nothing
    // to apply then.
    bool no_field_defs(const Context& ctx, const Options& opt) const;
    Status write_record(const Context& ctx, const Options& opt, const StatementView& stm);
    Result<Value> finish(const Context& ctx, const Options& opt, const StatementView& stm);
    // Whether the stages after the write would do nothing for the record: the table's plan,
    // filled by the records before it in the transaction, shows no index, view, event or
    // change feed, and no FORCE sends the record to one. `finish_quietly` is `finish` then:
    // the live queries and the output alone.
    bool nothing_after_write(const Context& ctx, const Options& opt) const;
    Result<Value> finish_quietly(const Context& ctx, const Options& opt, const StatementView& stm);
    // What INSERT and UPSERT make of an error of their new-record branch: RetryWithId on the
    // record that holds the key or unique entry, Ignore (INSERT IGNORE), or the error itself.
    Error insert_conflict(const sql::InsertStatement& ins, Error err) const;
    Error upsert_conflict(Error err) const;
    // Whether an IndexExists of a new record may send it to the record holding the entry.
    bool retry_on_index_conflict() const;
    // `err` of a new-record branch that ended before its record was written, as RetryWithId on
    // the record when it is stored after all (a record the statement names is not read before
    // its first attempt); `err` itself otherwise. Looks at the store only for such an end.
    Error retry_if_stored(const Context& ctx, const Options& opt, Error err) const;

    // ---- record-data steps (record_data.cpp) ----

    Status generate_record_id(const Context& ctx, const Options& opt, const StatementView& stm);
    // Ignore for a record id whose record is not stored.
    Status verify_record_exists(const Context& ctx, const Options& opt,
                                const StatementView& stm) const;
    void clear_record_data();
    Status merge_source_content(const Context& ctx, const Options& opt);
    Status remove_record_references(const Context& ctx, const Options& opt);

    // ---- checks (checks.cpp, id_checks.cpp) ----

    Status verify_record_kind(const Context& ctx, const Options& opt, const StatementView& stm);
    Status verify_condition(const Context& ctx, const Options& opt, const StatementView& stm);
    // The collection pass's check: the record, as the session sees it, is measured for every
    // nearest-neighbour condition of its table that is answered by measuring.
    Status measure_nearest(const Context& ctx, const Options& opt, const StatementView& stm);
    Status precheck_table_permission(const Context& ctx, const Options& opt,
                                     const StatementView& stm);
    Status verify_table_permission(const Context& ctx, const Options& opt,
                                   const StatementView& stm);
    Status verify_id_in_out(const Context& ctx, const Options& opt, const StatementView& stm);

    // ---- output (output.cpp, field_permissions.cpp) ----

    Result<Value> pluck(const Context& ctx, const Options& opt, const StatementView& stm);
    Status verify_select_permission(const Context& ctx, const Options& opt,
                                    const StatementView& stm);
    // Whether it reduced anything: false when the document has no id or permissions need
    // not be checked.
    Result<bool> compute_reduced_views(const Context& ctx, const Options& opt,
                                       ReducedTarget target);
    // Whether the reduced views would hold less than the full ones: the session's permissions
    // are checked, and a field definition's SELECT permission may keep a field from it.
    Result<bool> views_cut(const Context& ctx, const Options& opt) const;
    Result<DocumentView> reduce_by_field_permissions(const Context& ctx, const Options& opt,
                                                     const DocumentView& view) const;
    // Where the views would be cut: `current_reduced` made, and what it lacks of `current`.
    Result<std::optional<HiddenParts>> reduce_current_view(const Context& ctx, const Options& opt);
    // `err`, as it leaves the record's statement of `kind`, for the session: where her views of
    // the record are cut and the error may quote what they hide, a unique refusal quotes no
    // value and an error of a definition's code (`raised_by`) names the definition alone; where
    // the table's SELECT permission keeps the stored record from her, or fails on it, an error
    // of the statement's own clauses names alone what it did to the record (SELECT, UPDATE or
    // DELETE: a write of a stored record updates it, whichever statement). Every other error, and
    // every error of a session whose views are whole, is as it was (field_permissions.cpp). The
    // permissions are judged here alone, on the way out of an error.
    Error error_as_seen(const Context& ctx, const Options& opt, Error err,
                        StatementKind kind = StatementKind::Other) const;

    // ---- the field type check (field_type.cpp) ----

    static Result<Value> check_field_type(const sql::DefineFieldStatement& def,
                                          const sql::Thing* rid, Value value, sql::Watch& watch);

    // ---- stages that shape and write the record ----

    // The data clause (alter.cpp).
    Status apply_data_clause(const Context& ctx, const Options& opt, const StatementView& stm);
    // Makes the reduced current view where the session's view is cut, and gives what it lacks
    // of `current`: `reduce_current_view` in the pipeline.
    using ReduceViews = Result<std::optional<HiddenParts>> (*)(Document& doc, const Context& ctx,
                                                               const Options& opt);
    // `data` (may be null) applied to `current`, between two writes of the record id. Where
    // the view is cut, the clause works on the reduced view and lands through it
    // (`write_through_view`).
    Status apply_data(const Context& ctx, const Options& opt, const sql::Data* data,
                      ReduceViews reduce);
    // `id`, and `in`, `out` and `__` of a relation, put back as the record id gives them.
    Status reset_reserved_fields();
    // The record id into `id`, and for a relation `__`, `in` and `out` (alter.cpp).
    Status set_record_id_fields(const Context& ctx, const Options& opt, const StatementView& stm);
    // DEFAULT, VALUE, TYPE, ASSERT, READONLY and field permissions (field.cpp).
    Status apply_field_defs(const Context& ctx, const Options& opt, const StatementView& stm);
    // Whether this record's REFERENCE fields keep reference keys: with record references
    // allowed, and on a table that stores its records.
    Result<bool> keeps_references(const Context& ctx, const Options& opt);
    // Under the import option: the reference keys of the record's REFERENCE fields, and nothing
    // else of the field stage.
    Status restore_references(const Context& ctx, const Options& opt,
                              const std::vector<sql::DefineFieldStatement>& defs);
    // The same with the table's definitions given, in catalogue order, and the TYPE check.
    using FieldTypeCheck = Result<Value> (*)(const sql::DefineFieldStatement& def,
                                             const sql::Thing* rid, Value value, sql::Watch& watch);
    Status apply_field_list(const Context& ctx, const Options& opt, const StatementView& stm,
                            const std::vector<sql::DefineFieldStatement>& defs,
                            FieldTypeCheck check = &Document::check_field_type);
    // `views_cut` with the table's field definitions given.
    Result<bool> views_cut_by(const Options& opt,
                              const std::vector<sql::DefineFieldStatement>& defs) const;
    // For a session whose views are cut: the refusal of `v` at `path` of `current` by the TYPE
    // of `fd` (`check`) or, with no check, by its ASSERT, quoting `v` as that session's view of
    // the record it would leave holds it, so that no part hidden from it shows
    // (field_permissions.cpp).
    Error refusal_as_seen(const Context& ctx, const Options& opt, const sql::Thing& rid,
                          const std::vector<sql::DefineFieldStatement>& defs,
                          const sql::DefineFieldStatement& fd, const sql::Idiom& path, Value v,
                          FieldTypeCheck check, sql::Watch& watch) const;
    // None fields removed; undefined fields of a SCHEMAFULL table removed or refused
    // (field_cleanup.cpp).
    Status prune_fields(const Context& ctx, const Options& opt, const StatementView& stm);
    // The same with the table's definition and field definitions given; the walk for NONE
    // fields counts on `watch` when there is one, and fails with its error. With `cut_judged`,
    // tells whether an undefined field it removed was part of what the field stage judged: it
    // held a place that a definition nested under it may reach, or a clause may have read it;
    // with `none_dropped`, whether it dropped a member holding NONE. Either, with a clause to
    // have read it, or `field_value_unplaced` sends the record to `judge_as_update` in
    // `prune_fields`.
    Status prune_with(const Options& opt, const sql::DefineTableStatement& table,
                      const std::vector<sql::DefineFieldStatement>& defs,
                      sql::Watch* watch = nullptr, bool* cut_judged = nullptr,
                      bool* none_dropped = nullptr);
    // What the field stage of a bare UPDATE of `current`, as it stands, refuses: the refusal
    // of a write whose record that update would refuse. Keeps no reference key, and stops
    // every effect of the clauses it computes again (`judge_only`).
    Status judge_as_update(const Context& ctx, const Options& opt,
                           const std::vector<sql::DefineFieldStatement>& defs) const;
    // The record under its key in the versioned form (store.cpp).
    Status store_record(const Context& ctx, const Options& opt, const StatementView& stm);
    // A deleted record's key, graph keys and attached edges (purge.cpp).
    Status purge(const Context& ctx, const Options& opt);
    // The graph keys of a relation, and ENFORCED ends (edges.cpp).
    Status edges(const Context& ctx, const Options& opt);
    // The store and edge stages once the table's definition is at hand. `write_record` writes
    // `current` whether or not it changed; the caller has compared it with `stored`. `plan` is
    // the record's table plan, where the transaction keeps one.
    Status write_record(const Context& ctx, const Options& opt, StatementKind kind,
                        const sql::DefineTableStatement& table, TablePlan* plan = nullptr);
    // Whether `current` holds a future that neither the stored record nor a field's clause
    // put there, looked for under `watch` (store.cpp).
    Result<bool> holds_future_of_writer(sql::Watch& watch) const;
    Status write_edges(const Context& ctx, const Options& opt,
                       const sql::DefineTableStatement& table);

    // ---- the later stages, each in a file of its own: indexes, views, live queries,
    //      events, change feeds and reference bookkeeping ----

    Status update_indexes(const Context& ctx, const Options& opt, const StatementView& stm);
    // The index stage's parts (index_stage.cpp): the index definitions of the record's table
    // in catalogue order; the values an index holds for a record value (none for NONE or
    // NULL); one index brought from the values before to those after, through the running
    // build of the index when there is one.
    Result<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> index_defs(
        const Context& ctx, const Options& opt) const;
    Result<std::optional<std::vector<Value>>> index_values(const Context& ctx, const Options& opt,
                                                           const sql::DefineIndexStatement& def,
                                                           const Value& value) const;
    Status update_index(const Context& ctx, const Options& opt,
                        const sql::DefineIndexStatement& def,
                        std::optional<std::vector<Value>> before,
                        std::optional<std::vector<Value>> after, const sql::Thing& rid);
    Status update_views(const Context& ctx, const Options& opt, const StatementView& stm);
    Status lives(const Context& ctx, const Options& opt, const StatementView& stm);
    Status run_events(const Context& ctx, const Options& opt, const StatementView& stm);
    Status write_changefeed(const Context& ctx, const Options& opt, const StatementView& stm);
    // Notes where the transaction's change feed stands before the events run, so that the
    // record's change goes before what they then write to the same record (changefeed_stage.cpp).
    void mark_changefeed(const Context& ctx);

    // The views fed by the record's table, in the order of their names (view_stage.cpp).
    Result<std::shared_ptr<const std::vector<sql::DefineTableStatement>>> view_defs(
        const Context& ctx, const Options& opt) const;
    // The values of the view's group idioms for `record`, in order, as its query groups the
    // record: an idiom naming a field's alias takes that field's value (grouped_view.cpp).
    static Result<std::vector<Value>> group_key(const Context& ctx, const Options& opt,
                                                const sql::View& view, const DocumentView& record);
    // One group's record in `view` moved by one write: `leaving` (the value before) taken out
    // of it, `joining` (the value after) put in, either absent (grouped_view.cpp).
    static Status update_group_record(const Context& ctx, const Options& opt,
                                      const sql::DefineTableStatement& view,
                                      const ViewFieldContext& field_ctx,
                                      const DocumentView* leaving, const DocumentView* joining);
    // The events of the record's table, in the order of their names (event_stage.cpp).
    Result<std::shared_ptr<const std::vector<sql::DefineEventStatement>>> event_defs(
        const Context& ctx, const Options& opt) const;
    // The definition of the options' database, defined on first use outside strict mode
    // (changefeed_stage.cpp).
    Result<Shared<sql::DefineDatabaseStatement>> db_def(const Context& ctx,
                                                        const Options& opt) const;

    // Hands the values of the document's views to be freed off the statement's path: what a
    // stopped statement leaves of a large record need not delay its answer.
    void drop_values_aside();

    // ---- state ----

    Shared<sql::Thing> record_id;
    DocumentExtras extras;
    DocumentView stored;
    DocumentView current;
    DocumentView stored_reduced;
    DocumentView current_reduced;
    std::optional<std::string> generate_table;
    bool retry = false;
    RecordStrategy record_strategy = RecordStrategy::KeysAndValues;
    // Set once the store stage has run: an Ignore after it keeps the record's writes.
    bool record_written = false;
    // The record value came decoded for this document alone (ProcessedRecord::value_is_own).
    bool owns_value = false;
    // The record id is a key `generate_record_id` drew from the random key generator.
    bool random_key = false;
    // The places where a field's DEFAULT or VALUE clause put a future into `current`: the
    // definer's code, which the store stage lets a writer bound by permissions store.
    std::vector<sql::Idiom> defined_futures;
    // The field stage judged a value it could not write where its definition reached: a
    // scalar or the end of an array stood on the way. The record is judged again as stored.
    bool field_value_unplaced = false;
    // The field stage judges a record another stage wrote: it computes each clause with every
    // effect stopped, and one that meets an effect stands as the write's own field stage
    // computed it, having run for the write already (`judge_as_update`).
    bool judge_only = false;
    // The definition whose code gave the error the record's path fails with, if any.
    std::optional<RaisedBy> raised_by;
    // The transaction's count of record writes (kvs::Transaction::record_writes) when the
    // record was read, and what the transaction held for the record just before this write
    // where that count had moved by then (`before_write`).
    uint64_t record_writes_seen = 0;
    std::optional<DocumentView> held;
    // Where the transaction's change feed stood before the record's events ran.
    std::optional<size_t> changefeed_mark;

  private:
    // The plan `record_table_plan` gave last and what it was for: the transaction and its
    // catalogue generation, the record id (held, so no other id takes its address) and the
    // options' namespace and database names.
    struct PlanFound {
        const kvs::Transaction* tx = nullptr;
        uint64_t generation = 0;
        Shared<sql::Thing> rid;
        const std::string* ns = nullptr;
        const std::string* db = nullptr;
        TablePlan* plan = nullptr;
    };
    mutable PlanFound plan_found_;
};

// Notes in the document's `raised_by` the definition whose code runs in the scope, should the
// scope be left before `done`: on the way out of an error, whatever returned it. The name is
// copied then alone, so that a scope left as it should costs nothing.
class RaisingScope {
  public:
    RaisingScope(Document& doc, const char* what, const sql::Idiom& field)
        : doc_(doc), what_(what), field_(&field) {}
    RaisingScope(Document& doc, const char* what, const std::string& name)
        : doc_(doc), what_(what), name_(&name) {}
    RaisingScope(const RaisingScope&) = delete;
    RaisingScope& operator=(const RaisingScope&) = delete;
    ~RaisingScope();
    void done() { what_ = nullptr; }

  private:
    Document& doc_;
    const char* what_;
    const sql::Idiom* field_ = nullptr;
    const std::string* name_ = nullptr;
};

// The skip of a record the statement wrote yet answers nothing of (no output asked for, no right
// to see it): an Ignore that says the record was written, so that what counts the records a
// statement matched counts it too.
Error skip_after_write();
bool is_skip_after_write(const Error& e);

}  // namespace engine::doc
