// The store stage on a real store: which statements insert and which overwrite, the
// duplicate error, the record cache, unchanged and dropped records, and refused values.

#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using dbs::StatementKind;
using dbs::StatementView;

const Value kOld = obj({{"v", Value("old")}});
const Value kNew = obj({{"v", Value("new")}});

class StoreStageTest : public DocTest {
  protected:
    // A new record kNew created under `id` in a fresh transaction, its key drawn by the
    // generator or named by the statement.
    Document created(const Thing& id, bool random_key) {
        restart();
        Document doc = document(id, Value());
        doc.random_key = random_key;
        doc.current.doc.set(kNew);
        EXPECT_OK(doc.write_record(ctx, opt, StatementKind::Create, table()));
        return doc;
    }
};

// Whether the stage inserts (refusing an existing key) or overwrites, by statement kind, by
// whether the document met a stored record, and by whether it is a retry.
TEST_F(StoreStageTest, InsertsOnlyWhatIsCertainlyNew) {
    struct Case {
        const char* what;
        StatementKind kind;
        bool met_stored;  // the document was built from the stored value
        bool retry;
        bool key_present;
        const char* outcome;
    };
    const char* exists = "Database record `t:1` already exists";
    const std::vector<Case> cases = {
        {"create new", StatementKind::Create, false, false, false, "ok"},
        {"create existing", StatementKind::Create, false, false, true, exists},
        {"upsert new", StatementKind::Upsert, false, false, false, "ok"},
        {"upsert racing a writer", StatementKind::Upsert, false, false, true, exists},
        {"upsert retried", StatementKind::Upsert, false, true, true, "ok"},
        {"upsert of a stored record", StatementKind::Upsert, true, false, true, "ok"},
        {"insert new", StatementKind::Insert, false, false, false, "ok"},
        {"insert racing a writer", StatementKind::Insert, false, false, true, exists},
        {"insert retried", StatementKind::Insert, false, true, true, "ok"},
        {"insert of a stored record", StatementKind::Insert, true, false, true, "ok"},
        {"update", StatementKind::Update, true, false, true, "ok"},
        {"update of a vanished record", StatementKind::Update, true, false, false, "ok"},
        {"relate over an edge", StatementKind::Relate, false, false, true, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        if (c.key_present) put_record(rid("t", 1), kOld);
        Document doc = document(rid("t", 1), c.met_stored ? kOld : Value(), {}, c.retry);
        doc.current.doc.set(kNew);
        const bool ok = std::string(c.outcome) == "ok";
        auto r = doc.write_record(ctx, opt, c.kind, table());
        EXPECT_EQ(describe(r), c.outcome);
        if (!r.has_value()) {
            EXPECT_EQ(r.error().kind(), ErrorKind::RecordExists);
        }
        EXPECT_EQ(record(rid("t", 1)), ok ? kNew : (c.key_present ? kOld : Value()));
        // A write that overwrites leaves the document's own value in the cache; a CREATE
        // keeps its value to itself, and the read decodes what it wrote; a refusal leaves
        // the stored record.
        const bool shares = ok && c.kind != StatementKind::Create;
        EXPECT_EQ(doc.current.doc.shared() != nullptr, shares);
        auto cached = tx->get_record("n", "d", "t", Id::number(1));
        ASSERT_TRUE(cached.has_value()) << describe(cached);
        if (shares) {
            EXPECT_EQ(cached->get(), doc.current.doc.share_value().get());
        } else {
            EXPECT_EQ(**cached, ok ? kNew : kOld);
        }
    }
}

// A record under a key of the random generator is written without looking for a record at its
// key, yet its write is tracked as any other: a transaction that wrote the same key and
// committed first makes its commit fail, just as it does for a key the statement named.
TEST_F(StoreStageTest, GeneratedKeysConflictWithConcurrentWriters) {
    int64_t n = 0;
    for (bool random_key : {false, true}) {
        SCOPED_TRACE(random_key ? "generated key" : "named key");
        const Thing id = rid("t", ++n);
        Document doc = created(id, random_key);
        EXPECT_EQ(record(id), kNew);
        auto other = kvs::Transaction::make(begin(true));
        ASSERT_OK(other->set(record_key(id), stored_form(kOld)));
        ASSERT_OK(other->commit());
        auto committed = tx->commit();
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), ErrorKind::TxRetryable);
        restart();
        EXPECT_EQ(record(id), kOld);
    }
}

// A created record, under a generated key or a named one, is read back in its transaction from
// what was written; the document keeps sole hold of its value.
TEST_F(StoreStageTest, CreatedRecordsReadBackWithoutTheCache) {
    int64_t n = 0;
    for (bool random_key : {false, true}) {
        SCOPED_TRACE(random_key ? "generated key" : "named key");
        const Thing id = rid("t", ++n);
        Document doc = created(id, random_key);
        EXPECT_EQ(doc.current.doc.shared(), nullptr);
        auto read = tx->get_record("n", "d", "t", Id::number(n));
        ASSERT_TRUE(read.has_value()) << describe(read);
        EXPECT_EQ(**read, kNew);
        // Once read, the record is cached like any other.
        auto again = tx->get_record("n", "d", "t", Id::number(n));
        ASSERT_TRUE(again.has_value()) << describe(again);
        EXPECT_EQ(again->get(), read->get());
    }
}

// A CREATE under a named key drops whatever the cache held for that key, so no read in the
// transaction meets a value from before the write.
TEST_F(StoreStageTest, CreateDropsAStaleCacheEntry) {
    restart();
    tx->set_record_cache("n", "d", "t", Id::number(1), std::make_shared<const Value>(kOld));
    Document doc = document(rid("t", 1), Value());
    doc.current.doc.set(kNew);
    ASSERT_OK(doc.write_record(ctx, opt, StatementKind::Create, table()));
    auto read = tx->get_record("n", "d", "t", Id::number(1));
    ASSERT_TRUE(read.has_value()) << describe(read);
    EXPECT_EQ(**read, kNew);
}

// The stored bytes are the versioned form of the value, and they stay once committed.
TEST_F(StoreStageTest, WrittenRecordsReadBackAfterCommit) {
    const Value v = obj({{"id", Value(rid("t", 1))},
                         {"n", Value(3)},
                         {"tags", Value(sql::Array({Value("a"), Value(sql::Null{})}))}});
    Document doc = document(rid("t", 1), Value());
    doc.current.doc.set(v);
    ASSERT_OK(doc.write_record(ctx, opt, StatementKind::Create, table()));
    commit();
    restart();
    auto raw = tx->get(record_key(rid("t", 1)));
    ASSERT_TRUE(raw.has_value() && *raw);
    EXPECT_EQ(**raw, stored_form(v));
    EXPECT_EQ(record(rid("t", 1)), v);
}

// An unchanged record is not written, and the cache is left alone; the stage returns before it
// looks at the table.
TEST_F(StoreStageTest, UnchangedRecordsAreNotWritten) {
    StatementView update;
    update.kind = StatementKind::Update;
    for (const Value& v : {Value(), kOld}) {
        SCOPED_TRACE(v.to_string());
        restart();
        Document doc = document(rid("t", 1), v);
        doc.current.doc.writable_value();  // an owned copy, still equal
        ASSERT_OK(doc.store_record(ctx, opt, update));
        EXPECT_EQ(record(rid("t", 1)), Value());
        auto cached = tx->get_record("n", "d", "t", Id::number(1));
        ASSERT_TRUE(cached.has_value());
        EXPECT_TRUE((*cached)->is_none());
    }
}

// A table defined with DROP keeps nothing, and so finds no duplicate either.
TEST_F(StoreStageTest, DroppedTablesKeepNothing) {
    put_record(rid("t", 1), kOld);
    for (Thing id : {rid("t", 1), rid("t", 2)}) {
        Document doc = document(id, Value());
        doc.current.doc.set(kNew);
        ASSERT_OK(doc.write_record(ctx, opt, StatementKind::Create, table({}, true)));
    }
    EXPECT_EQ(record(rid("t", 1)), kOld);
    EXPECT_EQ(record(rid("t", 2)), Value());
}

Value closure() {
    return Value::from_closure(sql::Closure{{}, std::nullopt, Value(1)});
}

// A closure anywhere in the record refuses it, unless closures may be stored.
TEST_F(StoreStageTest, ClosuresAreRefusedUnlessAllowed) {
    struct Case {
        const char* what;
        Value value;
        bool holds_closure;
    };
    const std::vector<Case> cases = {
        {"plain", obj({{"a", Value(sql::Array({Value(1), obj({{"b", Value("x")}})}))}}), false},
        {"top level field", obj({{"f", closure()}}), true},
        {"in an object in an array",
         obj({{"a", Value(sql::Array({Value(1), obj({{"f", closure()}})}))}}), true},
        {"in a record id's key",
         obj({{"r", Value(Thing{"u", Id{sql::Array({Value(1), closure()})}})}}), true},
    };
    for (bool allowed : {false, true}) {
        sql::Capabilities caps;
        allow(caps.with_insecure_storable_closures(allowed));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (allowed ? ", allowed" : ""));
            restart();
            Document doc = document(rid("t", 1), Value());
            doc.current.doc.set(c.value);
            auto r = doc.write_record(ctx, opt, StatementKind::Create, table());
            if (c.holds_closure && !allowed) {
                EXPECT_EQ(describe(r), "Failed to store record t:1: contains illegal closures");
                EXPECT_EQ(record(rid("t", 1)), Value());
            } else {
                EXPECT_OK(r);
                EXPECT_EQ(record(rid("t", 1)), c.value);
            }
        }
    }
}

TEST_F(StoreStageTest, FailuresBeforeTheWrite) {
    Document doc = document(rid("t", 1), Value());
    doc.current.doc.set(kNew);
    sql::Options no_db;
    no_db.set_ns("n");
    EXPECT_EQ(describe(doc.write_record(ctx, sql::Options(), StatementKind::Create, table())),
              "Specify a namespace to use");
    EXPECT_EQ(describe(doc.write_record(ctx, no_db, StatementKind::Create, table())),
              "Specify a database to use");
    // A VERSION clause reaches the write, which this store refuses.
    EXPECT_EQ(describe(doc.write_record(ctx, opt.with_version(5), StatementKind::Update, table())),
              "The underlying datastore does not support versioned queries");
    Document no_id = document(std::nullopt, Value());
    no_id.current.doc.set(kNew);
    auto r = no_id.write_record(ctx, opt, StatementKind::Create, table());
    EXPECT_ERR(r, Unreachable);
    EXPECT_EQ(record(rid("t", 1)), Value());
}

}  // namespace
}  // namespace doc_test
