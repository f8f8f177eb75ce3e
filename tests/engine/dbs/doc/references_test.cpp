// Record references on a real store: the reference keys follow REFERENCE fields as their
// values change and as their records go, and a deleted record's referrers meet their field's
// ON DELETE strategy.

#include "engine/dbs/doc/references.hpp"
#include "engine/dbs/services.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

// Checks which reference keys stand in the store after a step has run. Such a key is filed under
// the record referred to, names the referrer and its field, and has an empty value; put_ref writes
// one by hand and refs_to lists those of a record as text. Record references have to be allowed
// twice: for the parser, through with_references, and for the context, through allow_references.
// Some tests hand parsed definitions straight to sync_references or the field stage; those for
// deletions first store them with define_field, so that the steps can find them.
sql::Capabilities with_references() {
    sql::Capabilities caps;
    caps.allow_experimental(sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
    return caps;
}

// REFERENCE clauses are read only with record references allowed.
sql::DefineFieldStatement parse_field(const std::string& text) {
    auto q = syn::parse_with_capabilities(text, with_references());
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    // An empty definition is returned after the failed check, so the lines below do not reach into
    // a missing result.
    if (!q.has_value()) return {};
    // DEFINE FIELD is nested: the statement holds a DefineStatement, which in turn holds the field
    // definition.
    const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
    return std::get<sql::DefineFieldStatement>(def.v);
}

// A view of the string's bytes, not a copy, so the string must outlive it.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

Value arr(std::initializer_list<Value> v) {
    return Value(sql::Array(std::vector<Value>(v)));
}

class ReferencesTest : public DocTest {
  protected:
    void SetUp() override {
        DocTest::SetUp();
        ctx.set_services(services_);
        allow_references(true);
    }
    void allow_references(bool on) {
        // Built anew on each call, so turning references off passes on a set without the earlier
        // grant.
        sql::Capabilities caps;
        if (on)
            caps.allow_experimental(
                sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
        allow(std::move(caps));
    }
    sql::DefineFieldStatement define_field(const std::string& text) {
        auto fd = parse_field(text);
        auto b = revision::to_bytes(fd).value();
        // Stored under the table's key for the field's name as text, so an element path such as
        // tags[*] is a definition of its own beside tags.
        EXPECT_TRUE(
            tx->set(
                  kvs::to_key(
                      key::table::Fd({"n", "d", fd.what}, sql::to_text(fd.name)).encode().value()),
                  std::string(b.begin(), b.end()))
                .has_value());
        return fd;
    }
    void put_ref(const Thing& to, const Thing& from, std::string_view field) {
        ASSERT_OK(tx->set(ref_key(to, from, field), std::string()));
    }
    // The record referred to comes first and the referrer's id last. For r:1 pointing to a:1
    // through link the parts are a, 1, r, link, 1, so the references held to one record lie side
    // by side and a single range scan finds them.
    static std::string ref_key(const Thing& to, const Thing& from, std::string_view field) {
        return kvs::to_key(
            key::ref::Ref("n", "d", to.tb, to.id, from.tb, field, from.id).encode().value());
    }
    // The references held to `to`, as "referrer via field", in key order.
    std::vector<std::string> refs_to(const Thing& to) {
        auto beg = key::ref::Ref::record_prefix("n", "d", to.tb, to.id).value();
        auto end = key::ref::Ref::record_suffix("n", "d", to.tb, to.id).value();
        // At most 100 keys are read, far more than a test here writes for one record.
        auto kvs = tx->scan(kvs::key_range(beg, end), 100);
        EXPECT_TRUE(kvs.has_value()) << describe(kvs);
        std::vector<std::string> out;
        if (!kvs.has_value()) return out;
        for (const auto& [k, v] : *kvs) {
            // The key says everything; a reference key carries no value.
            EXPECT_EQ(v, "");
            auto r = key::ref::Ref::decode(bytes_of(k));
            EXPECT_TRUE(r.has_value()) << describe(r);
            if (r.has_value())
                out.push_back(sql::to_text(Thing{std::string(r->foreign_table), r->foreign_id}) +
                              " via " + std::string(r->foreign_field));
        }
        return out;
    }

    dbs::EngineServices services_;
};

using Strings = std::vector<std::string>;

// One path's change, from `old` to `val`, with the record as it stands after it.
TEST_F(ReferencesTest, KeysFollowTheValueOfOnePath) {
    const Thing a1 = rid("a", 1), a2 = rid("a", 2), r1 = rid("r", 1);
    struct Case {
        const char* what;
        const char* field;
        std::vector<std::tuple<Thing, Thing, std::string>> before;  // stored keys
        Value record;
        Value old;
        Value val;
        Strings to_a1;
        Strings to_a2;
    };
    // When tags goes from [a:1, 'x', a:2] to [a:1], the key of a:2 is removed, that of a:1 stays,
    // and 'x' plays no part as it is no record. A REFERENCE on tags itself also files its keys
    // under tags[*], the path of its elements.
    const std::vector<Case> cases = {
        {"set on create",
         "DEFINE FIELD link ON r TYPE record REFERENCE",
         {},
         obj({{"link", Value(a1)}}),
         Value(),
         Value(a1),
         {"r:1 via link"},
         {}},
        {"unchanged",
         "DEFINE FIELD link ON r TYPE record REFERENCE",
         {{a1, r1, "link"}},
         obj({{"link", Value(a1)}}),
         Value(a1),
         Value(a1),
         {"r:1 via link"},
         {}},
        {"cleared",
         "DEFINE FIELD link ON r TYPE option<record> REFERENCE",
         {{a1, r1, "link"}},
         obj({}),
         Value(a1),
         Value(),
         {},
         {}},
        {"moved to another record",
         "DEFINE FIELD link ON r TYPE record REFERENCE",
         {{a1, r1, "link"}},
         obj({{"link", Value(a2)}}),
         Value(a1),
         Value(a2),
         {},
         {"r:1 via link"}},
        {"no REFERENCE clause",
         "DEFINE FIELD link ON r TYPE record",
         {},
         obj({{"link", Value(a1)}}),
         Value(),
         Value(a1),
         {},
         {}},
        {"array loses an element",
         "DEFINE FIELD tags ON r TYPE array REFERENCE",
         {{a1, r1, "tags[*]"}, {a2, r1, "tags[*]"}},
         obj({{"tags", arr({Value(a1)})}}),
         arr({Value(a1), Value("x"), Value(a2)}),
         arr({Value(a1)}),
         {"r:1 via tags[*]"},
         {}},
        {"element still held by another element",
         "DEFINE FIELD tags[*] ON r REFERENCE",
         {{a1, r1, "tags[*]"}},
         obj({{"tags", arr({Value(a2), Value(a1)})}}),
         Value(a1),
         Value(a2),
         {"r:1 via tags[*]"},
         {"r:1 via tags[*]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        for (const auto& [to, from, field] : c.before) put_ref(to, from, field);
        const auto fd = parse_field(c.field);
        // The whole record is passed beside the old and new value because the path's own change is
        // not enough. In the last case one element turns from a:1 into a:2, but the record still
        // has a:1 in its other element, and both share the key path tags[*], so the key of a:1
        // must stay.
        ASSERT_OK(doc::sync_references(ctx, opt, fd, c.record, r1, c.old, c.val));
        EXPECT_EQ(refs_to(a1), c.to_a1);
        EXPECT_EQ(refs_to(a2), c.to_a2);
    }
}

TEST_F(ReferencesTest, NothingIsTouchedWithoutTheCapabilityOrANamespace) {
    const auto fd = parse_field("DEFINE FIELD link ON r TYPE record REFERENCE");
    const Thing a1 = rid("a", 1), r1 = rid("r", 1);
    allow_references(false);
    ASSERT_OK(doc::sync_references(ctx, opt, fd, obj({}), r1, Value(), Value(a1)));
    EXPECT_EQ(refs_to(a1), Strings{});
    allow_references(true);
    // With the capability on, missing options are an error; with it off, the call above succeeded
    // and wrote nothing.
    sql::Options no_ns;
    auto r = doc::sync_references(ctx, no_ns, fd, obj({}), r1, Value(), Value(a1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Specify a namespace to use");
}

// The field stage writes the keys as it applies the definitions.
TEST_F(ReferencesTest, TheFieldStageWritesTheKeys) {
    std::vector<sql::DefineFieldStatement> defs;
    for (const char* t :
         {"DEFINE FIELD link ON r TYPE record REFERENCE", "DEFINE FIELD tags ON r TYPE array",
          "DEFINE FIELD tags[*] ON r TYPE record REFERENCE"})
        defs.push_back(parse_field(t));
    Document doc = document(rid("r", 1), Value());
    // a:1 is referred to by link and by an element of tags. The field is part of the key, so the
    // two references stand side by side and do not overwrite each other.
    doc.current.doc.set(obj(
        {{"link", Value(rid("a", 1))}, {"tags", arr({Value(rid("a", 2)), Value(rid("a", 1))})}}));
    ASSERT_OK(doc.apply_field_list(ctx, opt, dbs::StatementView{}, defs));
    EXPECT_EQ(refs_to(rid("a", 1)), (Strings{"r:1 via link", "r:1 via tags[*]"}));
    EXPECT_EQ(refs_to(rid("a", 2)), Strings{"r:1 via tags[*]"});
}

// An array that shrinks drops the keys of the elements it lost, but not of those it kept.
TEST_F(ReferencesTest, TheFieldStageDropsTheKeysOfLostElements) {
    std::vector<sql::DefineFieldStatement> defs;
    for (const char* t :
         {"DEFINE FIELD tags ON r TYPE array", "DEFINE FIELD tags[*] ON r TYPE record REFERENCE"})
        defs.push_back(parse_field(t));
    // The keys as they stand for the stored value, put by hand since no earlier write made them.
    put_ref(rid("a", 1), rid("r", 1), "tags[*]");
    put_ref(rid("a", 2), rid("r", 1), "tags[*]");
    put_ref(rid("a", 3), rid("r", 1), "tags[*]");
    Document doc = document(
        rid("r", 1),
        obj({{"tags", arr({Value(rid("a", 1)), Value(rid("a", 2)), Value(rid("a", 3))})}}));
    // a:3 moves from the third place to the first. Compared place by place, a:1 turns into a:3 and
    // the old a:3 is lost, yet its key has to survive because the array still holds it.
    doc.current.doc.set(obj({{"tags", arr({Value(rid("a", 3))})}}));
    ASSERT_OK(doc.apply_field_list(ctx, opt, dbs::StatementView{}, defs));
    EXPECT_EQ(refs_to(rid("a", 1)), Strings{});
    EXPECT_EQ(refs_to(rid("a", 2)), Strings{});
    EXPECT_EQ(refs_to(rid("a", 3)), Strings{"r:1 via tags[*]"});
}

// A deleted referrer takes every key it wrote, element paths included.
TEST_F(ReferencesTest, ADeletedRecordDropsItsReferences) {
    // The removal step is not handed a list of fields, so the definitions have to be in the store.
    define_field("DEFINE FIELD link ON r TYPE record REFERENCE");
    define_field("DEFINE FIELD tags[*] ON r TYPE record REFERENCE");
    put_ref(rid("a", 1), rid("r", 1), "link");
    put_ref(rid("a", 1), rid("r", 1), "tags[*]");
    put_ref(rid("a", 2), rid("r", 1), "tags[*]");
    // A key of another referrer, r:2, to the same record: it must not go with those of r:1.
    put_ref(rid("a", 2), rid("r", 2), "link");
    const Value stored = obj({{"id", Value(rid("r", 1))},
                              {"link", Value(rid("a", 1))},
                              {"tags", arr({Value(rid("a", 2)), Value(rid("a", 1))})}});
    Document doc = document(rid("r", 1), stored);
    ASSERT_OK(doc.remove_record_references(ctx, opt));
    EXPECT_EQ(refs_to(rid("a", 1)), Strings{});
    EXPECT_EQ(refs_to(rid("a", 2)), Strings{"r:2 via link"});
}

// a:1 deleted while r:1 refers to it through a field with each ON DELETE strategy.
TEST_F(ReferencesTest, OnDeleteStrategies) {
    struct Case {
        const char* what;
        const char* field;
        // The field as it stands in the reference key; for an element this is list[*], not an
        // index.
        std::string path;
        Value referrer;
        std::string error;  // empty: the purge succeeds
        // NONE when the strategy deletes the referrer too.
        Value after;        // r:1 afterwards
    };
    const Thing a1 = rid("a", 1), a2 = rid("a", 2), r1 = rid("r", 1);
    // IGNORE and a missing strategy both let the deletion through and leave r:1 with a link to a
    // record that is gone. UNSET removes just the reference: [a:1, a:2] becomes [a:2], and the
    // field x stays. In a THEN clause $this is the referrer and $reference the deleted record, so
    // r:1 gets gone = a:1. A RETURN there ends the clause normally, while a THROW fails the purge
    // with its message wrapped.
    const std::vector<Case> cases = {
        {"reject", "DEFINE FIELD link ON r TYPE record REFERENCE ON DELETE REJECT", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}}),
         "Cannot delete `a:1` as it is referenced by `r:1` with an ON DELETE REJECT clause",
         obj({{"id", Value(r1)}, {"link", Value(a1)}})},
        {"ignore", "DEFINE FIELD link ON r TYPE record REFERENCE ON DELETE IGNORE", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}}), "",
         obj({{"id", Value(r1)}, {"link", Value(a1)}})},
        {"no strategy", "DEFINE FIELD link ON r TYPE record REFERENCE", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}}), "",
         obj({{"id", Value(r1)}, {"link", Value(a1)}})},
        {"cascade", "DEFINE FIELD link ON r TYPE record REFERENCE ON DELETE CASCADE", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}}), "", Value()},
        {"unset", "DEFINE FIELD link ON r TYPE option<record> REFERENCE ON DELETE UNSET", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}, {"x", Value(1)}}), "",
         obj({{"id", Value(r1)}, {"x", Value(1)}})},
        {"unset an element", "DEFINE FIELD list[*] ON r REFERENCE ON DELETE UNSET", "list[*]",
         obj({{"id", Value(r1)}, {"list", arr({Value(a1), Value(a2)})}}), "",
         obj({{"id", Value(r1)}, {"list", arr({Value(a2)})}})},
        {"then",
         "DEFINE FIELD link ON r REFERENCE ON DELETE THEN (UPDATE $this.id SET gone = $reference)",
         "link", obj({{"id", Value(r1)}, {"link", Value(a1)}}), "",
         obj({{"gone", Value(a1)}, {"id", Value(r1)}, {"link", Value(a1)}})},
        {"then reaching RETURN", "DEFINE FIELD link ON r REFERENCE ON DELETE THEN { RETURN 1; }",
         "link", obj({{"id", Value(r1)}, {"link", Value(a1)}}), "",
         obj({{"id", Value(r1)}, {"link", Value(a1)}})},
        {"then throwing", "DEFINE FIELD link ON r REFERENCE ON DELETE THEN { THROW 'no'; }", "link",
         obj({{"id", Value(r1)}, {"link", Value(a1)}}),
         "An error occured while updating references for `a:1`: An error occurred: no",
         obj({{"id", Value(r1)}, {"link", Value(a1)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Stored before the purge, which finds the ON DELETE strategy through the definition.
        define_field(c.field);
        put_record(a1, obj({{"id", Value(a1)}}));
        put_record(r1, c.referrer);
        put_ref(a1, r1, c.path);
        Document doc = document(a1, record(a1));
        // NONE as the current value against a stored one is what marks this document as a
        // deletion.
        doc.current.doc.set(Value());
        auto r = doc.purge(ctx, opt);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            // The keys of the deleted record go once every reference is handled.
            EXPECT_EQ(refs_to(a1), Strings{});
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
            // A purge that fails leaves the reference key in place.
            EXPECT_EQ(refs_to(a1), Strings{"r:1 via " + c.path});
        }
        // Checked after failures as well: neither REJECT nor a throwing THEN may have changed the
        // referrer.
        EXPECT_EQ(record(r1), c.after) << record(r1).to_string();
    }
}

// A key whose field is gone (REMOVE takes its keys; a store written before did not) names no
// reference: it holds the deletion back no more than an IGNORE, and goes with the others.
TEST_F(ReferencesTest, AReferenceThroughARemovedFieldHoldsNothingBack) {
    put_record(rid("a", 1), obj({}));
    // Neither r nor nowhere has a field definition in this store, and neither referrer has a
    // record. The purge has to cope with both keys and still remove them.
    put_ref(rid("a", 1), rid("r", 1), "gone");
    put_ref(rid("a", 1), rid("nowhere", 1), "to");
    Document doc = document(rid("a", 1), record(rid("a", 1)));
    doc.current.doc.set(Value());
    ASSERT_OK(doc.purge(ctx, opt));
    EXPECT_EQ(refs_to(rid("a", 1)), Strings{});
}

}  // namespace
}  // namespace doc_test
