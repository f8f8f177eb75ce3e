// Change-feed mutations: their stored form, the query values SHOW CHANGES gives them, and the
// per-transaction writer that collects them.
#include "engine/cf/mutations.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/cf/writer.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_diff.hpp"
#include "tests/engine/sql/value_generator.hpp"

namespace engine::cf {
namespace {

using sql::Value;
// These changes are recorded outside any statement.
sql::Watch unbounded;

sql::Thing rid(const char* tb, int64_t n) {
    return sql::Thing{tb, sql::Id::number(n)};
}

Value obj(std::initializer_list<std::pair<const char*, Value>> fields) {
    sql::Object o;
    for (const auto& [k, v] : fields) o.insert(k, v);
    return Value(std::move(o));
}

// Change sets of every kind, holding generated values.
class Mutations {
  public:
    explicit Mutations(uint32_t seed) : gen_(seed) {}
    // Draws one of the five kinds at random. The generator's state moves on with every draw, so
    // the sequence depends on the seed and on the order of the calls.
    TableMutation next() {
        switch (gen_.below(5)) {
            case 0:
                return {TableMutation::Store{thing(), gen_.value(3)}};
            case 1:
                return {TableMutation::Remove{thing()}};
            case 2: {
                sql::DefineTableStatement def;
                def.name = "t" + gen_.name();
                // The id is set about half the time, so both forms of the optional field pass
                // through storage.
                if (gen_.below(2)) def.id = gen_.below(100);
                return {TableMutation::DefineTable{std::move(def)}};
            }
            case 3: {
                const Value before = gen_.value(3);
                Value after = gen_.value(3);
                // The operations must be taken before the next line moves `after` away. `before`
                // is not stored: the mutation keeps only the new value and the steps that lead to
                // it.
                std::vector<sql::Operation> ops = sql::diff(before, after);
                return {TableMutation::StoreWithDiff{thing(), std::move(after), std::move(ops)}};
            }
            default:
                return {TableMutation::RemoveWithOriginal{thing(), gen_.value(3)}};
        }
    }

  private:
    // Keys stay in 0 to 999, all in table `t`, the table that the generated change sets name.
    sql::Thing thing() { return rid("t", static_cast<int64_t>(gen_.below(1000))); }
    value_gen::Generator gen_;
};

// Everything a mutation holds, as one value, so that two mutations compare in full.
Value contents(const TableMutation& m) {
    // One generic lambda serves all kinds: each `requires` test adds a field only if the held type
    // has a member of that name. A new kind whose fields have other names would compare by its
    // index alone until a line is added for it.
    return std::visit(
        []<typename T>(const T& x) -> Value {
            sql::Array a;
            // The index goes first because field values alone can coincide: a Store and a
            // RemoveWithOriginal with the same id and value would otherwise give the same array.
            a.items.push_back(Value(static_cast<int64_t>(TableMutation::Variant(x).index())));
            if constexpr (requires { x.id; }) a.items.push_back(Value(x.id.clone()));
            if constexpr (requires { x.value; }) a.items.push_back(x.value);
            if constexpr (requires { x.original; }) a.items.push_back(x.original);
            if constexpr (requires { x.ops; }) a.items.push_back(sql::operations_into_value(x.ops));
            if constexpr (requires { x.def; }) {
                a.items.push_back(Value(sql::Strand(x.def.name)));
                // A missing id still takes a place in the array, as an empty value, so it differs
                // from every number.
                a.items.push_back(x.def.id ? Value(static_cast<int64_t>(*x.def.id)) : Value());
            }
            return Value(std::move(a));
        },
        m.v);
}

TEST(StoredMutations, GeneratedChangeSetsReadBackAsWritten) {
    Mutations gen(11);
    for (int round = 0; round < 200; ++round) {
        TableMutations m{"t", {}};
        // The count runs through 0, 1, 2, 3 and starts again, so 50 of the 200 rounds store an
        // empty change set and 300 mutations are written in all.
        for (int n = round % 4; n > 0; --n) m.mutations.push_back(gen.next());
        auto buf = serialize(m);
        ASSERT_TRUE(buf.has_value()) << buf.error().message();
        auto back = deserialize(*buf);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->tb, "t");
        // This stops the test on a mismatch, as the loop below indexes both lists by the length of
        // the first.
        ASSERT_EQ(back->mutations.size(), m.mutations.size());
        for (size_t i = 0; i < m.mutations.size(); ++i)
            EXPECT_EQ(contents(back->mutations[i]), contents(m.mutations[i])) << round;
    }
}

TEST(StoredMutations, LayoutIsRevisionTableCountThenEachMutation) {
    // Read byte by byte: revision 1, a name of length 1, the letter `t`, and a count of 0
    // mutations.
    EXPECT_EQ(serialize(TableMutations{"t", {}}).value(), (std::vector<uint8_t>{1, 1, 't', 0}));
    const sql::Thing id = rid("t", 1);
    // After the count of 1 come the mutation's own revision, 2, and the discriminant 1 of Remove.
    std::vector<uint8_t> want{1, 1, 't', 1, 2, 1};
    // The record id's bytes come from its own serializer, so this test fixes where they stand and
    // not how they are laid out.
    const auto id_form = revision::to_bytes(id).value();
    want.insert(want.end(), id_form.begin(), id_form.end());
    EXPECT_EQ(serialize(TableMutations{"t", {{TableMutation::Remove{id.clone()}}}}).value(), want);
}

TEST(StoredMutations, DamagedRecordsAreErrorsWithTheirTexts) {
    // Each input is damaged at one depth: the revision of the set, the revision of its first
    // mutation, and the discriminant. The kinds take 0 to 4, so 5 is the first value past them.
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{2, 1, 't', 0},
         "Versioned error: A deserialization error occured: Invalid revision `2` for type "
         "`TableMutations`"},
        {{1, 1, 't', 1, 3, 1},
         "Versioned error: A deserialization error occured: Invalid revision `3` for type "
         "`TableMutation`"},
        {{1, 1, 't', 1, 2, 5},
         "Versioned error: A deserialization error occured: Invalid discriminant `5` for enum "
         "`TableMutation` revision `2`"},
    };
    for (const auto& [input, message] : cases) {
        auto r = deserialize(input);
        ASSERT_FALSE(r.has_value()) << message;
        // The whole text is compared, so a change of wording in the revision layer shows up here
        // too.
        EXPECT_EQ(r.error().message(), message);
    }
    // Cut anywhere, a stored change set is an error, never a read past its end.
    TableMutations m{"t", {{TableMutation::Store{rid("t", 1), obj({{"a", Value(1)}})}}}};
    // The record ends in a nested object, so the cuts fall inside the header, the id and the value
    // alike. The loop stops one byte short of the full length, because the uncut bytes do parse.
    const auto full = serialize(m).value();
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(deserialize(std::span(full.data(), n)).has_value()) << n;
    // A count far beyond what the bytes can hold is refused before anything is reserved.
    EXPECT_FALSE(deserialize(std::vector<uint8_t>{1, 1, 't', 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0x7F})
                     .has_value());
}

class MutationValues : public testing::Test {
  protected:
    // The variable belongs to the whole process, so it is cleared even when a test stops early at
    // a failed assertion. Otherwise later tests would show `create` in place of `update`.
    void TearDown() override { unsetenv("NIMBRALDB_CHANGE_FEED_LIVE_QUERIES"); }
};

TEST_F(MutationValues, EachKindShowsItsFields) {
    const Value doc = obj({{"a", Value(2)}});
    sql::DefineTableStatement named;
    named.name = "t";
    // The copy is taken before the id is set, so `named` stays without one and its shown form
    // leaves the field out instead of giving it an empty value.
    sql::DefineTableStatement numbered = named;
    numbered.id = 7;
    const std::pair<TableMutation, const char*> cases[] = {
        {{TableMutation::Store{rid("t", 1), doc}}, "{ update: { a: 2 } }"},
        {{TableMutation::Remove{rid("t", 1)}}, "{ delete: { id: t:1 } }"},
        {{TableMutation::RemoveWithOriginal{rid("t", 1), doc}}, "{ delete: { id: t:1 } }"},
        {{TableMutation::DefineTable{named}}, "{ define_table: { name: 't' } }"},
        {{TableMutation::DefineTable{numbered}}, "{ define_table: { id: 7, name: 't' } }"},
        {{TableMutation::StoreWithDiff{rid("t", 1), doc, sql::diff(obj({{"a", Value(1)}}), doc)}},
         "{ current: { a: 2 }, update: [{ op: 'replace', path: '/a', value: 2 }] }"},
    };
    // Objects print their keys in sorted order, which is why `current` stands before `update` and
    // `id` before `name` in the expected texts.
    for (const auto& [m, want] : cases) EXPECT_EQ(to_value(m).to_string(), want);
}

TEST_F(MutationValues, StoreShowsCreateOnlyWhileTheSettingIsExactlyTrue) {
    // White space around the word is ignored but its case is not, and other common spellings of
    // yes, such as `1`, leave the setting off.
    const std::pair<const char*, const char*> cases[] = {
        {" true\t", "create"}, {"true", "create"}, {"TRUE", "update"},
        {"1", "update"},       {"", "update"},
    };
    const TableMutation m{TableMutation::Store{rid("t", 1), Value(1)}};
    for (const auto& [setting, key] : cases) {
        // The setting is read on each conversion and not kept: the same mutation changes its key
        // from one turn to the next.
        setenv("NIMBRALDB_CHANGE_FEED_LIVE_QUERIES", setting, 1);
        const Value v = to_value(m);
        EXPECT_TRUE(v.get_if<sql::Object>()->contains(key)) << '"' << setting << '"';
    }
    unsetenv("NIMBRALDB_CHANGE_FEED_LIVE_QUERIES");
    // An unset variable acts like an empty one.
    EXPECT_EQ(to_value(m).to_string(), "{ update: 1 }");
}

TEST_F(MutationValues, EntryJoinsTablesInOrderUnderItsVersionstamp) {
    ChangeFeedEntry e;
    // Byte 7 weighs 65536 in the number shown, so 3 gives 3 * 65536 = 196608.
    e.vs[7] = 3;
    // The two tables hold one and two mutations, so the expected list of three shows that they are
    // joined flat, without a level per table.
    e.changes.push_back({"a", {{TableMutation::Remove{rid("a", 1)}}}});
    e.changes.push_back(
        {"b", {{TableMutation::Remove{rid("b", 1)}}, {TableMutation::Remove{rid("b", 2)}}}});
    EXPECT_EQ(to_value(e).to_string(),
              "{ changes: [{ delete: { id: a:1 } }, { delete: { id: b:1 } }, { delete: { id: b:2 "
              "} }], versionstamp: 196608 }");
    EXPECT_EQ(to_value(ChangeFeedEntry{}).to_string(), "{ changes: [], versionstamp: 0 }");
}

TEST(FeedEntries, PairsOfOneVersionstampMakeOneEntry) {
    // Builds a pair as the store holds it: the encoded key and the serialized change set, both as
    // raw byte strings. The strings are built from iterator ranges, so zero bytes in the key do
    // not cut them short.
    auto pair = [](uint8_t counter, const char* tb) {
        VersionStamp vs{};
        vs[7] = counter;
        const auto k = key::change::Cf("n", "d", vs, tb).encode().value();
        const auto v = serialize(TableMutations{tb, {{TableMutation::Remove{rid(tb, 1)}}}}).value();
        return std::pair<std::string, std::string>{{k.begin(), k.end()}, {v.begin(), v.end()}};
    };
    // Pairs of the same versionstamp stand next to each other. Table `a` comes back under the
    // second stamp, so grouping by table instead of by stamp would fail.
    const std::vector<std::pair<std::string, std::string>> pairs{pair(1, "a"), pair(1, "b"),
                                                                 pair(2, "a")};
    auto entries = entries_from(pairs);
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].vs[7], 1);
    // The count is checked before the second change is reached by index.
    ASSERT_EQ((*entries)[0].changes.size(), 2u);
    EXPECT_EQ((*entries)[0].changes[1].tb, "b");
    EXPECT_EQ((*entries)[1].vs[7], 2);
    EXPECT_FALSE(
        entries_from(std::vector<std::pair<std::string, std::string>>{{"x", ""}}).has_value());
}

// What the writer makes of one change, by whether the feed keeps originals.
TEST(ChangeWriter, RecordsTheKindTheChangeAndFeedCallFor) {
    const Value before = obj({{"a", Value(1)}});
    const Value after = obj({{"a", Value(2)}});
    struct Case {
        const char* what;
        Value previous;
        Value current;
        bool store_diff;
        // The index of the expected alternative in the mutation variant: 0 for a stored value, 1
        // for a removal, 3 for a value with its diff and 4 for a removal with the original.
        size_t kind;
    };
    const Case cases[] = {
        {"created", Value(), after, false, 0},
        {"created, originals kept: nothing to diff", Value(), after, true, 0},
        {"updated", before, after, false, 0},
        {"updated, originals kept", before, after, true, 3},
        {"deleted", before, Value(), false, 1},
        {"deleted, originals kept", before, Value(), true, 4},
        {"set to NULL counts as deleted", before, Value(sql::Null{}), false, 1},
    };
    for (const Case& c : cases) {
        // Each case gets a writer of its own, so the buffer holds that one change and nothing from
        // the case before.
        Writer w;
        ASSERT_TRUE(w.record_change("n", "d", "t", rid("t", 1), c.previous, c.current, c.store_diff,
                                    unbounded));
        // The buffer groups mutations by namespace, database and table, and `at` needs all three
        // parts.
        const auto& muts = w.buffer().at({"n", "d", "t"}).mutations;
        ASSERT_EQ(muts.size(), 1u) << c.what;
        EXPECT_EQ(muts[0].v.index(), c.kind) << c.what;
    }
    Writer w;
    ASSERT_TRUE(w.record_change("n", "d", "t", rid("t", 1), before, after, true, unbounded));
    const auto& diffed =
        std::get<TableMutation::StoreWithDiff>(w.buffer().begin()->second.mutations[0].v);
    // The operations are applied instead of being compared one by one, so the diff may choose
    // other steps as long as they turn the previous value into the current one. `patch` works in
    // place, hence the copy.
    Value patched = before;
    ASSERT_TRUE(sql::patch(patched, sql::operations_into_value(diffed.ops)).has_value());
    EXPECT_EQ(patched, after) << "the operations lead from the previous value to the current one";
}

TEST(ChangeWriter, RollingBackASavepointDropsOnlyWhatCameAfterIt) {
    Writer w;
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 1), Value(), Value(1), false, unbounded));
    w.set_savepoint();
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 2), Value(), Value(1), false, unbounded));
    ASSERT_TRUE(w.record_change("n", "d", "b", rid("b", 1), Value(), Value(1), false, unbounded));
    w.rollback_to_savepoint();
    // Table `b` was first written after the savepoint, so its whole entry has to go: an empty one
    // left behind would make the size 2.
    ASSERT_EQ(w.buffer().size(), 1u);
    const auto& a = w.buffer().at({"n", "d", "a"}).mutations;
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(to_value(a[0]).to_string(), "{ update: 1 }");
    // Both a:1 and a:2 were stored with the value 1, and the shown form of an update has no id, so
    // only this line tells which of them survived.
    EXPECT_EQ(Value(std::get<TableMutation::Store>(a[0].v).id.clone()).to_string(), "a:1");

    // A released savepoint keeps its mutations, and an outer rollback still reaches them.
    w.set_savepoint();
    // The second savepoint nests in the first. The release below ends the inner one only, so the
    // rollback after it goes to the outer one and takes `c` with it.
    w.set_savepoint();
    ASSERT_TRUE(w.record_change("n", "d", "c", rid("c", 1), Value(), Value(1), false, unbounded));
    w.release_savepoint();
    EXPECT_EQ(w.buffer().size(), 2u);
    w.rollback_to_savepoint();
    EXPECT_EQ(w.buffer().size(), 1u);
}

// A change recorded since a mark goes before the first change of the same record recorded
// since then (what its events wrote), and after every other; a rollback of the savepoint it was
// recorded under takes it back with them, leaving what came before.
TEST(ChangeWriter, AChangeGoesBeforeTheChangesOfItsRecordSinceItsMark) {
    Writer w;
    // An update shows its value and not its record, so every change in this test stores a
    // different number, which serves as its label in the expected order.
    const auto ids = [&](const char* tb) {
        std::string out;
        for (const TableMutation& m : w.buffer().at({"n", "d", tb}).mutations)
            out += to_value(m).to_string() + " ";
        return out;
    };
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 1), Value(), Value(0), false, unbounded));
    w.set_savepoint();
    // The mark is taken after the first change, which keeps that change out of reach: a later
    // insert cannot land before it, though it is of the same record.
    const size_t mark = w.mark();
    // The events: another record, the record itself twice, another table.
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 2), Value(), Value(2), false, unbounded));
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 1), Value(), Value(3), false, unbounded));
    ASSERT_TRUE(w.record_change("n", "d", "b", rid("b", 1), Value(), Value(4), false, unbounded));
    ASSERT_TRUE(w.record_change("n", "d", "a", rid("a", 1), Value(), Value(5), false, unbounded));
    ASSERT_TRUE(
        w.record_change("n", "d", "a", rid("a", 1), Value(), Value(1), false, unbounded, mark));
    // Since the mark, table `a` got 2 for a:2, then 3 and 5 for a:1. The change with value 1 is of
    // a:1, so it goes just before 3, and the 2 of another record stays ahead of it.
    EXPECT_EQ(ids("a"), "{ update: 0 } { update: 2 } { update: 1 } { update: 3 } { update: 5 } ");
    // A record its events did not write again goes last.
    ASSERT_TRUE(
        w.record_change("n", "d", "b", rid("b", 2), Value(), Value(6), false, unbounded, mark));
    // The only change in `b` since the mark is of b:1, so b:2 finds no place to go before and is
    // appended.
    EXPECT_EQ(ids("b"), "{ update: 4 } { update: 6 } ");
    w.rollback_to_savepoint();
    // The inserted change goes as well, though it was recorded last and stands in the middle.
    // Inserts stay behind the mark, so the 0 from before the savepoint has not moved.
    EXPECT_EQ(ids("a"), "{ update: 0 } ");
    EXPECT_FALSE(w.buffer().contains({"n", "d", "b"}));
}

}  // namespace
}  // namespace engine::cf
