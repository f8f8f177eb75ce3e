// The index stage on a real store: entries written, moved and removed with their records,
// unique refusals, arrays and composite indexes, NONE and NULL values, count deltas, and the
// queue of an index that is being built in the background.

#include <random>

#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/index_operation.hpp"
#include "engine/exe/stack.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/index/count.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/value/same_form.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using check_test::parse_define;

std::span<const uint8_t> bytes_of(const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

class IndexStageTest : public DocTest {
  protected:
    template <typename T>
    void store_def(const key::Key& k, const T& def) {
        ASSERT_OK(tx->set(kvs::to_key(k), stored_form_of(def)));
    }
    template <typename T>
    static std::string stored_form_of(const T& def) {
        auto b = revision::to_bytes(def).value();
        return std::string(b.begin(), b.end());
    }
    void define_table(const std::string& text) {
        const auto tb = parse_define<sql::DefineTableStatement>(text);
        store_def(key::database::Tb({"n", "d"}, tb.name).encode().value(), tb);
    }
    sql::DefineIndexStatement define_index(const std::string& text) {
        auto ix = parse_define<sql::DefineIndexStatement>(text);
        store_def(key::table::Ix({"n", "d", ix.what}, ix.name).encode().value(), ix);
        return ix;
    }

    // The record `id` moved from `before` to `after` through the stage.
    Status change(const Thing& id, Value before, Value after) {
        Document doc = document(id, std::move(before));
        doc.current.doc.set(std::move(after));
        return doc.update_indexes(ctx, opt, dbs::StatementView{});
    }
    Status create(const Thing& id, Value v) { return change(id, Value(), std::move(v)); }

    // The entries of index `ix` on t: "[values] id -> owner", in key order.
    std::vector<std::string> entries(std::string_view ix) {
        auto beg = key::index::Index::prefix("n", "d", "t", ix).value();
        auto end = beg;
        end.push_back(0xFF);
        auto kvs = tx->scan(kvs::key_range(beg, end), 1000);
        EXPECT_TRUE(kvs.has_value()) << describe(kvs);
        std::vector<std::string> out;
        if (!kvs.has_value()) return out;
        for (const auto& [k, v] : *kvs) {
            auto e = key::index::Index::decode(bytes_of(k));
            EXPECT_TRUE(e.has_value()) << describe(e);
            auto owner = revision::from_bytes<sql::Thing>(bytes_of(v));
            EXPECT_TRUE(owner.has_value()) << describe(owner);
            if (!e.has_value() || !owner.has_value()) continue;
            std::string s = Value(sql::Array(e->values)).to_string();
            if (e->id) s += " " + sql::to_text(Thing{"t", *e->id});
            out.push_back(s + " -> " + sql::to_text(*owner));
        }
        return out;
    }
    size_t count_in(const key::Key& beg, const key::Key& end) {
        auto keys = tx->keys(kvs::key_range(beg, end), 1000);
        EXPECT_TRUE(keys.has_value()) << describe(keys);
        return keys.has_value() ? keys->size() : 0;
    }
};

using Strings = std::vector<std::string>;

// The values a record gives an index's columns are those the columns' paths give when
// evaluated on the record: plain fields, missing ones, nested paths, computed values and
// record ids alike.
TEST_F(IndexStageTest, ColumnValuesAreWhatTheirPathsGive) {
    struct Case {
        const char* columns;
        const char* record;
    };
    const std::vector<Case> cases = {
        {"text", "{ text: 'a b c', n: 1 }"},
        {"text", "{ n: 1 }"},
        {"text, n", "{ text: NULL, n: 2.5dec }"},
        {"a.b", "{ a: { b: [1, 2] } }"},
        {"a", "{ a: { b: [1, 2], c: t:9 } }"},
        {"a", "{ a: <future> { 1 + 2 } }"},
        {"a, a.b", "{ a: { b: <future> { 'x' + 'y' } } }"},
        {"id", "{ id: t:1, a: 1 }"},
        {"tags[*]", "{ tags: ['x', 'y'] }"},
    };
    check_test::DocServices services;
    ctx.set_services(services);
    const Thing id = rid("t", 1);
    auto run = [&](const Case& c, const sql::Options& o) {
        const auto def = parse_define<sql::DefineIndexStatement>(
            std::string("DEFINE INDEX ix ON t FIELDS ") + c.columns);
        const Value record = parse_value(c.record);
        auto got = doc::compute_index_values(ctx, o, def, &id, record);
        ASSERT_TRUE(got.has_value()) << describe(got);
        ASSERT_TRUE(got->has_value());
        const sql::CursorDoc cursor{&id, &record};
        ASSERT_EQ((*got)->size(), def.cols.items.size());
        for (size_t i = 0; i < def.cols.items.size(); ++i) {
            auto want = sql::compute(def.cols.items[i], ctx, o, &cursor);
            ASSERT_TRUE(want.has_value()) << describe(want);
            EXPECT_TRUE(sql::same_form((**got)[i], *want))
                << (**got)[i].to_string() << " vs " << want->to_string();
        }
    };
    // With futures left as they stand and with futures evaluated, on an engine thread as the
    // pipeline runs.
    for (const sql::Options& o : {opt, opt.with_futures(true)})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.columns) + " of " + c.record +
                         (o.futures() == sql::Futures::Enabled ? ", futures evaluated" : ""));
            exe::run_on_big_stack([&] { run(c, o); });
        }
}

TEST_F(IndexStageTest, PlainEntriesFollowTheirRecord) {
    define_index("DEFINE INDEX by_a ON t FIELDS a");
    define_index("DEFINE INDEX by_b ON t FIELDS b");
    ASSERT_OK(create(rid("t", 1), obj({{"a", Value("x")}, {"b", Value(1)}})));
    EXPECT_EQ(entries("by_a"), Strings{"['x'] t:1 -> t:1"});
    EXPECT_EQ(entries("by_b"), Strings{"[1] t:1 -> t:1"});
    // A change of a moves only its index.
    ASSERT_OK(change(rid("t", 1), obj({{"a", Value("x")}, {"b", Value(1)}}),
                     obj({{"a", Value("y")}, {"b", Value(1)}})));
    EXPECT_EQ(entries("by_a"), Strings{"['y'] t:1 -> t:1"});
    EXPECT_EQ(entries("by_b"), Strings{"[1] t:1 -> t:1"});
    // Equal values of two records keep apart.
    ASSERT_OK(create(rid("t", 2), obj({{"a", Value("y")}})));
    EXPECT_EQ(entries("by_a"), (Strings{"['y'] t:1 -> t:1", "['y'] t:2 -> t:2"}));
    // A deletion takes the record's entries, and only them.
    ASSERT_OK(change(rid("t", 1), obj({{"a", Value("y")}, {"b", Value(1)}}), Value()));
    EXPECT_EQ(entries("by_a"), Strings{"['y'] t:2 -> t:2"});
    EXPECT_EQ(entries("by_b"), Strings{"[NONE] t:2 -> t:2"});
}

// Equal values in another form are written anew: the entry's key holds the form, as a rebuild
// would write it, at any depth and inside record keys too.
TEST_F(IndexStageTest, AChangeOfANumbersFormAloneRewritesTheEntry) {
    define_index("DEFINE INDEX by_a ON t FIELDS a");
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1", "1f"},
        {"{ x: [1] }", "{ x: [1dec] }"},
        {"{ x: 0f }", "{ x: -0f }"},
        {"p:[3f]", "p:[3dec]"},
        {"p:{ x: 1 }", "p:{ x: 1f }"},
        {"p:[1]..[2]", "p:[1]..[2f]"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Thing id = rid("t", ++n);
        const Value before = obj({{"a", parse_value(c.before)}});
        const Value after = obj({{"a", parse_value(c.after)}});
        ASSERT_OK(create(id, before));
        ASSERT_OK(change(id, before, after));
        sql::Array columns;
        columns.items.push_back(parse_value(c.after));
        const std::string want = Value(std::move(columns)).to_string() + " " + sql::to_text(id) +
                                 " -> " + sql::to_text(id);
        EXPECT_EQ(entries("by_a"), Strings{want}) << c.before << " -> " << c.after;
        ASSERT_OK(change(id, after, Value()));
    }
}

// What a record's values give a plain index, and what a later change leaves.
TEST_F(IndexStageTest, ArraysCompositesAndEmptyValues) {
    struct Case {
        const char* what;
        const char* index;
        Value first;
        Value second;  // None: no second change
        Strings expected;
    };
    auto arr = [](std::initializer_list<Value> v) {
        return Value(sql::Array(std::vector<Value>(v)));
    };
    const std::vector<Case> cases = {
        {"one entry per element",
         "FIELDS tags",
         obj({{"tags", arr({"a", "b"})}}),
         Value(),
         {"['a'] t:1 -> t:1", "['b'] t:1 -> t:1"}},
        {"elements moved",
         "FIELDS tags",
         obj({{"tags", arr({"a", "b"})}}),
         obj({{"tags", arr({"b", "c"})}}),
         {"['b'] t:1 -> t:1", "['c'] t:1 -> t:1"}},
        {"empty array is NULL",
         "FIELDS tags",
         obj({{"tags", arr({})}}),
         Value(),
         {"[NULL] t:1 -> t:1"}},
        {"absent field is NONE", "FIELDS tags", obj({}), Value(), {"[NONE] t:1 -> t:1"}},
        {"NULL field",
         "FIELDS tags",
         obj({{"tags", Value(sql::Null{})}}),
         Value(),
         {"[NULL] t:1 -> t:1"}},
        {"two array columns walk in turn",
         "FIELDS a, b",
         obj({{"a", arr({"a", "b"})}, {"b", arr({"x", "y"})}}),
         Value(),
         {"['a', 'x'] t:1 -> t:1", "['b', 'x'] t:1 -> t:1", "['b', 'y'] t:1 -> t:1"}},
        {"nested object path",
         "FIELDS o.k",
         obj({{"o", obj({{"k", Value(3)}})}}),
         Value(),
         {"[3] t:1 -> t:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        define_index(std::string("DEFINE INDEX i ON t ") + c.index);
        ASSERT_OK(create(rid("t", 1), c.first));
        if (!c.second.is_none()) ASSERT_OK(change(rid("t", 1), c.first, c.second));
        EXPECT_EQ(entries("i"), c.expected);
    }
}

TEST_F(IndexStageTest, UniqueIndexesRefuseAValueAnotherRecordHolds) {
    define_index("DEFINE INDEX u ON t FIELDS a UNIQUE");
    ASSERT_OK(create(rid("t", 1), obj({{"a", Value("x")}})));
    EXPECT_EQ(entries("u"), Strings{"['x'] -> t:1"});
    auto refused = create(rid("t", 2), obj({{"a", Value("x")}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Database index `u` already contains 'x', with record `t:1`");
    // The refused record takes nothing of the other's.
    EXPECT_EQ(entries("u"), Strings{"['x'] -> t:1"});
    // Moving the first record on frees the value.
    ASSERT_OK(change(rid("t", 1), obj({{"a", Value("x")}}), obj({{"a", Value("z")}})));
    ASSERT_OK(create(rid("t", 2), obj({{"a", Value("x")}})));
    EXPECT_EQ(entries("u"), (Strings{"['x'] -> t:2", "['z'] -> t:1"}));
    // A deletion whose stored values name another record's entry leaves that entry alone.
    ASSERT_OK(change(rid("t", 3), obj({{"a", Value("x")}}), Value()));
    EXPECT_EQ(entries("u"), (Strings{"['x'] -> t:2", "['z'] -> t:1"}));
}

TEST_F(IndexStageTest, UniqueIndexesSkipEmptyValuesAndRefuseTheirOwnRepeats) {
    define_index("DEFINE INDEX u ON t FIELDS a UNIQUE");
    define_index("DEFINE INDEX uc ON t FIELDS a, b UNIQUE");
    auto arr = [](std::initializer_list<Value> v) {
        return Value(sql::Array(std::vector<Value>(v)));
    };
    // Records without the fields coexist: nothing is indexed for them.
    ASSERT_OK(create(rid("t", 1), obj({})));
    ASSERT_OK(create(rid("t", 2), obj({{"a", Value(sql::Null{})}})));
    EXPECT_EQ(entries("u"), Strings{});
    EXPECT_EQ(entries("uc"), Strings{});
    ASSERT_OK(create(rid("t", 3), obj({{"a", arr({"p", "r"})}})));
    EXPECT_EQ(entries("u"), (Strings{"['p'] -> t:3", "['r'] -> t:3"}));
    // A composite list with one value set is indexed, and conflicts.
    ASSERT_OK(create(rid("t", 4), obj({{"a", Value(1)}})));
    EXPECT_EQ(entries("uc"),
              (Strings{"[1, NONE] -> t:4", "['p', NONE] -> t:3", "['r', NONE] -> t:3"}));
    auto refused = create(rid("t", 5), obj({{"a", Value(1)}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Database index `u` already contains 1, with record `t:4`");
    // An array that repeats a value meets the entry it has just written, and is refused for it.
    auto repeated = create(rid("t", 6), obj({{"a", arr({"q", "q"})}}));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message(),
              "Database index `u` already contains 'q', with record `t:6`");
}

TEST_F(IndexStageTest, TablesThatDropTheirRecordsKeepNoEntries) {
    define_table("DEFINE TABLE t DROP");
    define_index("DEFINE INDEX i ON t FIELDS a");
    ASSERT_OK(create(rid("t", 1), obj({{"a", Value(1)}})));
    EXPECT_EQ(entries("i"), Strings{});
}

// An M-tree index keeps the record's vector in its tree: a node and the tree's state appear
// with the first record, and the node goes again with the last.
TEST_F(IndexStageTest, MTreeIndexesKeepTheRecordsVectors) {
    ctx.set_index_stores(std::make_shared<idx::IndexStores>());
    define_index("DEFINE INDEX m ON t FIELDS v MTREE DIMENSION 2");
    const key::index::IndexKeyBase base("n", "d", "t", "m");
    const key::Key state = key::index::Vm::encode(base, std::nullopt).value();
    const key::Key node = key::index::Vm::encode(base, 0).value();
    const Value rec = obj({{"v", Value(sql::Array({Value(1), Value(2)}))}});
    ASSERT_OK(create(rid("t", 1), rec));
    EXPECT_TRUE(tx->get(kvs::to_key(state)).value().has_value());
    EXPECT_TRUE(tx->get(kvs::to_key(node)).value().has_value());
    ASSERT_OK(change(rid("t", 1), rec, Value()));
    EXPECT_FALSE(tx->get(kvs::to_key(node)).value().has_value());
    auto wrong = create(rid("t", 2), obj({{"v", Value(sql::Array({Value(1)}))}}));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(),
              "Incorrect vector dimension (1). Expected a vector of 2 dimension.");
}

// The records a transaction creates and removes are summed per count index, and written as one
// delta (and one compaction request) when the transaction commits or its count is read.
TEST_F(IndexStageTest, CountIndexesWriteOneDeltaPerTransaction) {
    define_index("DEFINE INDEX c ON t COUNT");
    const Value rec = obj({{"a", Value(1)}});
    // Without a node id there is nobody to write a delta as.
    auto no_node = create(rid("t", 1), rec);
    ASSERT_FALSE(no_node.has_value());
    EXPECT_TRUE(no_node.error().message().ends_with("No Node ID is specified"))
        << no_node.error().message();
    restart();
    define_index("DEFINE INDEX c ON t COUNT");
    opt.set_id(sql::Uuid::new_v4());
    auto range = key::index::IndexCountKey::range("n", "d", "t", "c").value();
    auto queue = key::root::IndexCompactionKey::range().value();
    const auto deltas = [&] {
        auto keys = tx->keys(kvs::key_range(range.begin, range.end), 100);
        EXPECT_TRUE(keys.has_value());
        std::vector<int64_t> out;
        for (const auto& k : *keys) {
            auto d = key::index::IndexCountKey::decode(bytes_of(k));
            EXPECT_TRUE(d.has_value()) << describe(d);
            if (!d) continue;
            EXPECT_TRUE(d->origin.has_value());
            if (d->origin) {
                EXPECT_EQ(d->origin->first.bytes, opt.id().bytes);
            }
            out.push_back(d->signed_count());
        }
        return out;
    };
    ASSERT_OK(create(rid("t", 1), rec));
    ASSERT_OK(create(rid("t", 2), rec));
    ASSERT_OK(create(rid("t", 3), rec));
    ASSERT_OK(change(rid("t", 1), rec, obj({{"a", Value(2)}})));
    ASSERT_OK(change(rid("t", 2), rec, Value()));
    // Pending until written out.
    EXPECT_EQ(deltas(), std::vector<int64_t>{});
    ASSERT_OK(doc::flush_count_deltas(*tx));
    EXPECT_EQ(deltas(), std::vector<int64_t>{2});
    EXPECT_EQ(count_in(queue.begin, queue.end), 1u);
    // Changes that cancel out write nothing; a removal after the first write-out its own delta.
    ASSERT_OK(create(rid("t", 4), rec));
    ASSERT_OK(change(rid("t", 4), rec, Value()));
    ASSERT_OK(doc::flush_count_deltas(*tx));
    EXPECT_EQ(deltas(), std::vector<int64_t>{2});
    ASSERT_OK(change(rid("t", 3), rec, Value()));
    ASSERT_OK(doc::flush_count_deltas(*tx));
    EXPECT_EQ(deltas(), (std::vector<int64_t>{2, -1}));
    EXPECT_EQ(count_in(queue.begin, queue.end), 2u);
}

TEST_F(IndexStageTest, ChangesToAnIndexUnderConstructionAreQueued) {
    const auto built = define_index("DEFINE INDEX i ON t FIELDS a");
    define_index("DEFINE INDEX j ON t FIELDS a");
    auto builder = std::make_shared<doc::IndexBuilder>();
    ctx.set_index_builder(builder);
    auto build = builder->start("n", "d", built);
    ASSERT_OK(create(rid("t", 1), obj({{"a", Value("x")}})));
    ASSERT_OK(change(rid("t", 1), obj({{"a", Value("x")}}), obj({{"a", Value("y")}})));
    // The built index is untouched; the other one is kept as usual.
    EXPECT_EQ(entries("i"), Strings{});
    EXPECT_EQ(entries("j"), Strings{"['y'] t:1 -> t:1"});
    EXPECT_EQ(build->queue().next, 2u);
    const key::index::Head head("n", "d", "t", "i");
    auto first = tx->get(key::index::Ia(head, 0));
    ASSERT_TRUE(first.has_value() && first->has_value());
    auto queued = doc::Appending::from_bytes(bytes_of(**first));
    ASSERT_TRUE(queued.has_value()) << describe(queued);
    EXPECT_FALSE(queued->before_values.has_value());
    ASSERT_TRUE(queued->after_values.has_value());
    EXPECT_EQ(Value(sql::Array(*queued->after_values)), Value(sql::Array({Value("x")})));
    EXPECT_EQ(sql::to_text(Thing{"t", queued->record_id}), "t:1");
    auto second = tx->get(key::index::Ia(head, 1));
    ASSERT_TRUE(second.has_value() && second->has_value());
    // The record's first queue position stays its primary entry.
    auto primary = tx->get(key::index::Ip(head, Id::number(1)));
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    auto pos = doc::PrimaryAppending::from_bytes(bytes_of(**primary));
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(pos->position, 0u);
}

TEST_F(IndexStageTest, ReadyBuildsWithAnEmptyQueueHandChangesBack) {
    struct Case {
        const char* what;
        const char* index;
        doc::BuildingState status;
        bool direct;
    };
    const Case cases[] = {
        {"ready", "DEFINE INDEX i ON t FIELDS a", doc::BuildingState::Ready, true},
        {"ready but deferred", "DEFINE INDEX i ON t FIELDS a DEFER", doc::BuildingState::Ready,
         false},
        {"still indexing", "DEFINE INDEX i ON t FIELDS a", doc::BuildingState::Indexing, false},
        {"aborted", "DEFINE INDEX i ON t FIELDS a", doc::BuildingState::Aborted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        auto builder = std::make_shared<doc::IndexBuilder>();
        ctx.set_index_builder(builder);
        builder->start("n", "d", define_index(c.index))->set_status(c.status);
        ASSERT_OK(create(rid("t", 1), obj({{"a", Value("x")}})));
        EXPECT_EQ(entries("i"), c.direct ? Strings{"['x'] t:1 -> t:1"} : Strings{});
        auto ia = key::index::Ia::prefix("n", "d", "t", "i").value();
        auto ia_end = key::index::Ia::suffix("n", "d", "t", "i").value();
        EXPECT_EQ(count_in(ia, ia_end), c.direct ? 0u : 1u);
    }
}

TEST_F(IndexStageTest, QueuedChangesReadBackAsWritten) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50; ++i) {
        doc::Appending a;
        if (rng() & 1) a.before_values = std::vector<Value>{Value(static_cast<int64_t>(rng()))};
        if (rng() & 1)
            a.after_values = std::vector<Value>{Value("s"), Value(sql::Array({Value(1.5)}))};
        a.record_id = rng() & 1 ? Id::number(static_cast<int64_t>(rng())) : Id::string("k");
        auto bytes = a.to_bytes();
        ASSERT_TRUE(bytes.has_value());
        auto back = doc::Appending::from_bytes(*bytes);
        ASSERT_TRUE(back.has_value()) << describe(back);
        EXPECT_EQ(back->to_bytes().value(), *bytes);
    }
    const doc::PrimaryAppending p{70000};
    EXPECT_EQ(doc::PrimaryAppending::from_bytes(p.to_bytes().value())->position, 70000u);
    // A short or foreign form is an error, not a record.
    const std::vector<uint8_t> wrong_revision{2, 0};
    EXPECT_FALSE(doc::PrimaryAppending::from_bytes(wrong_revision).has_value());
    EXPECT_FALSE(doc::Appending::from_bytes(std::vector<uint8_t>{1, 1}).has_value());
}

}  // namespace
}  // namespace doc_test
