#pragma once
// Processor: reads the sources of a statement's iteration record by record and hands each
// record to the iteration (`RecordSink`). Every item a source yields passes the collect step:
// duplicates are dropped (with a distinct filter), START records are dropped early (when the
// START and LIMIT strategy allows it) without being read, and the rest become
// `ProcessedRecord`s. Scans ask the context before each record, reading the clock on every
// hundredth only; a done context ends a scan quietly.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "engine/dbs/iterable.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/dbs/record_keys.hpp"
#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/backend.hpp"

namespace engine::dbs {

// What an index source attached to a record it produced; the pipeline only carries it.
using IndexRecordInfo = IteratorDetails;

// What a record brings to the pipeline besides its id.
struct RecordContent {
    // The record's current value as far as it is known: None when the pipeline is to obtain
    // it (new, deferred and merged records), Null when it is not needed (keys only, skipped).
    struct Value {
        std::shared_ptr<const sql::Value> value;
    };
    // INSERT: the current value and the content to merge into the record.
    struct Mergeable {
        std::shared_ptr<const sql::Value> value;
        std::shared_ptr<const sql::Value> merge;
    };
    // RELATE: the relation's ends, the relation record's current value and its data.
    struct Relatable {
        sql::Thing in;
        std::shared_ptr<const sql::Value> value;
        sql::Thing out;
        std::shared_ptr<const sql::Value> data;  // may be null
    };
    // Stands in for any number of records of a count-only source.
    struct Count {
        uint64_t count = 0;
    };
    using Variant = std::variant<Value, Mergeable, Relatable, Count>;
    Variant v;

    // The current value, or None for a count.
    const sql::Value& value() const;
};

// One record on its way to the document pipeline.
struct ProcessedRecord {
    // The table in which a new record with a generated id is to be made (Yield only).
    std::optional<std::string> generate_table;
    RecordContent content;
    // Absent for Yield, Value and Count items.
    std::shared_ptr<const sql::Thing> record_id;
    // Present for index hits only.
    std::shared_ptr<const IndexRecordInfo> index_record_info;
    RecordStrategy record_strategy = RecordStrategy::KeysAndValues;
    // The value was decoded for this record alone and is held nowhere else (not in a cache):
    // the pipeline may move it into its output rather than copy it.
    bool value_is_own = false;
    // The value is an object whose members were read in their plain stored forms (scalars and
    // record ids), each of which computes to itself: the pipeline need not walk it to know.
    bool value_is_plain = false;

    static ProcessedRecord from_value(sql::Value v);
};

// What a source yields to the collect step. Raw keys and stored bytes are decoded only when
// the item is processed, so an item that START drops costs no decoding.
struct SourceItem {
    // A graph edge key of an edge scan: the record is the edge's foreign end.
    struct EdgeKey {
        kvs::Key key;
    };
    // A record key of a keys-only range scan.
    struct RangeKey {
        kvs::Key key;
    };
    // A record key of a keys-only table scan.
    struct TableKey {
        kvs::Key key;
    };
    // A relation to make: its ends, its own id and its data.
    struct Relatable {
        sql::Thing in;
        sql::Thing id;
        sql::Thing out;
        std::optional<sql::Value> data;
    };
    // A record read by its id.
    struct Thing {
        sql::Thing rid;
    };
    // A new record of a table, with an id still to generate.
    struct Yield {
        std::string table;
    };
    struct Value {
        sql::Value value;
    };
    // A record id whose record is made later; nothing is read.
    struct Defer {
        sql::Thing rid;
    };
    // A record id with content to merge into it (INSERT); nothing is read.
    struct Mergeable {
        sql::Thing rid;
        sql::Value value;
    };
    // A stored record key and value from a scan, viewed where the scan holds them: an item
    // is collected before the scan moves on.
    struct KeyValue {
        std::string_view key;
        std::string_view val;
    };
    // The count of a count-only source.
    struct Count {
        uint64_t count;
    };
    // An index entry whose record's value is wanted.
    struct IndexHit {
        IndexEntryRecord entry;
    };
    // An index entry of which only the key is wanted.
    struct IndexHitKey {
        IndexEntryRecord entry;
    };
    using Variant = std::variant<EdgeKey, RangeKey, TableKey, Relatable, Thing, Yield, Value, Defer,
                                 Mergeable, KeyValue, Count, IndexHit, IndexHitKey>;
    Variant v;
};

// Remembers the record ids handed on, by their stored form.
class DistinctFilter {
  public:
    // Whether `rid` was seen before; a record without id never was. Remembers it.
    Result<bool> check_already_processed(const sql::Thing* rid);
    // Forgets every record seen, for the sources of another target.
    void clear() { seen_.clear(); }

  private:
    std::unordered_set<std::string> seen_;
};

// The record `rid` names, read as the collect step reads it for a statement that reads one
// snapshot at no VERSION, decoded into `out` (None before, and after when there is no such
// record) for the caller alone; `plain` as revision::read_value_into tells it. The namespace,
// database and, in strict mode, the table are checked first, as the collect step checks them.
// False, with nothing done, where the statement reads records through its transaction's cache
// instead (a writing transaction, or a VERSION in `opt`).
Result<bool> read_own_record(kvs::Transaction& tx, const sql::Options& opt, const sql::Thing& rid,
                             sql::Value& out, bool& plain);

class StoredCondition;
class TopKFilter;

// Where the records go: the iteration's processing (the document pipeline and the results).
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // The record is handed on by reference: it passes through each step without a move.
    virtual Status process(ProcessedRecord&& record) = 0;
    // A record read from the store and decoded for this statement alone (`plain` as
    // revision::read_value_into tells it), offered before a ProcessedRecord is made of it: true
    // where the sink made its outcome from the value itself (`value` then unspecified), false,
    // `value` as it came, where it wants the whole record.
    virtual Result<bool> process_own(sql::Value& value, bool plain) {
        (void)value;
        (void)plain;
        return false;
    }
    // The same, offered first where `takes_stored`, with the record's stored bytes before
    // anything is decoded: true where the sink made its outcome from the bytes themselves,
    // false where it wants them decoded.
    virtual Result<bool> process_stored(std::span<const uint8_t> bytes) {
        (void)bytes;
        return false;
    }
    // Set by a sink that takes stored bytes: the scans of every other ask nothing more.
    bool takes_stored = false;
};

class Processor {
  public:
    // `start_skip` is the iterator's start-skip counter (may be unset); `distinct` is optional.
    // The context holds the transaction; the options give namespace, database, strict mode
    // and the VERSION at which records named by id are read.
    Processor(const sql::Context& ctx, const sql::Options& opt, std::optional<uint64_t>& start_skip,
              DistinctFilter* distinct, RecordSink& sink)
        : ctx_(ctx), opt_(opt), start_skip_(start_skip), distinct_(distinct), sink_(sink) {}
    // The filter of repeated records for the sources iterated from now on (none: every record
    // goes on).
    void set_distinct(DistinctFilter* distinct) { distinct_ = distinct; }
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Reads one source to its end, or until the context is done; a context already done reads
    // nothing. Index sources read through `qe`, the query executor of their table (none:
    // QueryNotExecutedDetail).
    Status iterate_source(Iterable source, const QueryExecutor* qe = nullptr);

    // The collect step of one item.
    Status collect(SourceItem item);
    // Scanned records that `cond` refuses on their stored bytes are dropped before they are
    // decoded (none: every record goes on). Not with a distinct filter or a pending START,
    // which count the records they see.
    void set_stored_condition(StoredCondition* cond) { stored_cond_ = cond; }
    // The first batch read from an index holds at most `n` entries: when the iteration stops
    // at a LIMIT, reading a full batch past it is wasted. Later batches are of the usual size.
    void set_first_index_batch(uint64_t n) { first_index_batch_ = n; }
    // Records that the ordered store would drop at once are passed over undecoded, and the
    // records of an index batch are processed best first, so that few reach the pipeline.
    // Not with a distinct filter or a pending START, which count the records they see.
    void set_top_k(TopKFilter* filter) { top_k_ = filter; }
    // One item into a record. `skip`: START drops it once its id is known, so nothing is
    // checked or read for it (its value is Null). Consumes the item.
    Result<ProcessedRecord> process(SourceItem item, bool skip);

    // Table and range scans read at `version` when set.
    Status scan_table(std::string_view table, RecordStrategy strategy, ScanDirection dir,
                      kvs::Version version = std::nullopt);
    Status scan_range(std::string_view table, const sql::IdRange& range, RecordStrategy strategy,
                      ScanDirection dir, kvs::Version version = std::nullopt);
    // The edges of a record, subject by subject, each range in key order.
    Status scan_edges(const sql::Edges& edges);
    Status iterate_index(std::string_view table, IteratorRef ref, RecordStrategy strategy,
                         const QueryExecutor* qe);

  private:
    Result<kvs::Transaction*> transaction() const;
    // The namespace and database, then the table check as the options' strict mode says.
    Status check_table(std::string_view table);
    // Drops the pending START at key level: reads at most that many keys, keys only, and
    // gives the rest of the range, or none when the range held no key.
    // The collect step of a stored record handed on as it is read (no distinct filter, no
    // pending START): offered to the sink as its value first. `key_checked`: its key is known
    // to decode.
    // A stored record that no START skips and no duplicate check drops: refused on its
    // stored bytes where the condition or the kept rows tell, else decoded and handed on.
    Status collect_unskipped(const SourceItem::KeyValue& kv);
    Status collect_stored(const SourceItem::KeyValue& kv, bool key_checked);
    Result<std::optional<kvs::KeyRange>> skip_start_keys(kvs::Transaction& tx, kvs::KeyRange range,
                                                         ScanDirection dir);
    Status scan_keys(kvs::KeyRange range, RecordStrategy strategy, ScanDirection dir,
                     kvs::Version version, bool table);
    // An index batch in the top-k order: read stored, best first, the pipeline only for the
    // records the ordered store may keep.
    Status collect_best_first(std::vector<IndexEntryRecord>& entries, kvs::Transaction& tx);
    // The stored records of an index batch, read together into buffers that serve batch
    // after batch, and the statements after this one on its thread (see batch_records()).
    struct BatchRecords {
        static constexpr uint32_t kUnread = UINT32_MAX;
        // By entry: where its record is in `values`, or kUnread.
        std::vector<uint32_t> slot;
        kvs::Packed values;
        // The record keys one after another, and where each ends.
        key::Key keys;
        std::vector<size_t> key_ends;
        std::vector<std::string_view> key_views;

        bool read(size_t i) const { return slot[i] != kUnread; }
        // Of an entry read: its record's bytes, or none for a record that is gone.
        std::optional<std::string_view> stored(size_t i) const {
            if (!values.has(slot[i])) return std::nullopt;
            return values[slot[i]];
        }
    };
    // The stored records of the entries from `from` on that carry no value, read together into
    // `batch_records_`.
    Status read_records(const std::vector<IndexEntryRecord>& entries, size_t from,
                        kvs::Transaction& tx);
    Status scan_versioned(kvs::Transaction& tx, kvs::KeyRange range, RecordStrategy strategy,
                          ScanDirection dir, kvs::Version version, bool table);

    const sql::Context& ctx_;
    const sql::Options& opt_;
    std::optional<uint64_t>& start_skip_;
    DistinctFilter* distinct_;
    RecordSink& sink_;
    StoredCondition* stored_cond_ = nullptr;
    std::optional<uint64_t> first_index_batch_;
    TopKFilter* top_k_ = nullptr;
    // The stored record of the index hit being collected, read ahead with its batch: `process`
    // decodes it where it would have read it (null: it reads the record itself).
    const std::optional<std::string_view>* read_ahead_ = nullptr;
    // The buffers of batch_records_, the thread's spare ones on first use.
    BatchRecords& batch_records();

    // An index read's buffers grow to its batches' records, which a fresh statement would grow
    // again, copying what they hold at each step: the thread keeps the last ones, up to a bound,
    // for the next.
    static thread_local BatchRecords spare_batch_records_;
    BatchRecords batch_records_;
    bool spare_taken_ = false;
    // A scanned record read again as the writing transaction holds it (see scan_keys).
    kvs::Val reread_record_;
    RecordIds record_ids_;
};

}  // namespace engine::dbs
