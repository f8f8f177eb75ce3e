// The pipeline's entry on a real store, with scripted paths in place of the statements' own:
// which statements run under a savepoint and what an attempt's outcome keeps of its writes,
// the second attempt under another record id, and the records that never reach a path.

#include <functional>
#include <vector>

#include "engine/dbs/doc/data_values.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/syntax/statements/relate.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using dbs::ProcessedRecord;
using dbs::RecordContent;
using dbs::StatementView;
using dbs_test::parse_value;

// The tests hand Document::process_with a Script, a path runner that plays prepared lambdas, one
// for each attempt, and notes how the document looked as the attempt began. The lambdas and the
// assertions share the fixture's transaction tx, so a write made inside an attempt can be looked
// for after the call returns. kScratch is the key used for that: writes_then sets it before the
// attempt ends, and has_key tells whether the write outlived the attempt. Values and errors alike
// are compared as text through outcome.
const std::string kScratch = "scratch";

// What one attempt saw of its document.
struct Seen {
    bool retry;
    std::string rid;
    std::string stored;
    std::string current;
    size_t extras;
    std::string content;  // the inserted content or the relation's data
};

// Attempts are played in call order: run pushes to seen first, so its size is the number of the
// current attempt. The first call plays attempts_[0], the second attempts_[1].
class Script final : public Document::PathRunner {
  public:
    using Attempt = std::function<Result<Value>(Document&)>;
    explicit Script(std::vector<Attempt> attempts) : attempts_(std::move(attempts)) {}

    Result<Value> run(Document& doc, const sql::Context&, const sql::Options&,
                      const StatementView&) const override {
        // Taken as text before the attempt runs, so nothing the attempt does to the document can
        // change what was noted.
        Seen s{doc.retry,
               doc.record_id ? Value(doc.record_id->clone()).to_string() : "(none)",
               doc.stored.value().to_string(),
               doc.current.value().to_string(),
               doc.extras.v.index(),
               ""};
        if (const auto* i = std::get_if<DocumentExtras::Insert>(&doc.extras.v))
            s.content = i->content->to_string();
        // A relation reads as "in data out", for instance "a:1 { w: 3 } b:2", with "-" in the
        // middle when it carries no data.
        if (const auto* r = std::get_if<DocumentExtras::Relate>(&doc.extras.v))
            s.content = Value(r->in.clone()).to_string() + " " +
                        (r->data ? r->data->to_string() : "-") + " " +
                        Value(r->out.clone()).to_string();
        seen.push_back(s);
        // The surplus attempt is already in seen here, so a test that counts attempts notices it,
        // and the error keeps the index below from running past the vector.
        if (seen.size() > attempts_.size()) return Error::make(ErrorKind::Thrown, "too many");
        return attempts_[seen.size() - 1](doc);
    }
    // Mutable because run is const in the interface, yet has to record.
    mutable std::vector<Seen> seen;

  private:
    std::vector<Attempt> attempts_;
};

ProcessedRecord record_at(sql::Thing t, Value v = Value()) {
    ProcessedRecord r;
    r.record_id = std::make_shared<const sql::Thing>(std::move(t));
    r.content.v = RecordContent::Value{shared(std::move(v))};
    return r;
}

// Value(1) gives "1"; an Ignore error gives "error: Conditional clause is not truthy".
std::string outcome(const Result<Value>& r) {
    return r ? r->to_string() : "error: " + r.error().message();
}

struct Statements {
    Statements() {
        // Having an update at all is what sets this insert apart from plain. The expression stays
        // empty because scripted paths do not evaluate it.
        odku.update = sql::Data{sql::Data::UpdateExpression{}};
        ignore.ignore = true;
    }
    sql::InsertStatement odku, plain, ignore;
    sql::UpsertStatement upsert;
    sql::CreateStatement create;
    sql::UpdateStatement update;
    sql::RelateStatement relate;
};
const Statements& statements() {
    static const Statements s;
    return s;
}

class ProcessTest : public DocStoreTest {
  protected:
    // Writes a scratch key as a stage would before its outcome.
    Script::Attempt writes_then(std::function<Result<Value>(Document&)> then) {
        // `then` is copied because the returned attempt outlives this call. `this` is captured for
        // tx, so the attempt may only run while the fixture lives.
        return [this, then](Document& d) -> Result<Value> {
            if (auto w = tx->set(kScratch, "v"); !w) return std::move(w).error();
            return then(d);
        };
    }
};

// How a scripted attempt ends after its write: Output returns 1, Fails throws "boom", and both
// skips return Ignore, differing only in whether record_written was set first.
enum class Ends { Output, Skip, SkipAfterStore, Fails };

struct SavepointCase {
    const char* name;
    std::function<StatementView()> stm;
    Ends ends;
    // Whether kScratch is still in the store once process_with has returned.
    bool writes_kept;
    const char* result;
    bool relation = false;
};

ProcessedRecord relation_at(sql::Thing t) {
    ProcessedRecord r;
    r.record_id = std::make_shared<const sql::Thing>(std::move(t));
    r.content.v = RecordContent::Relatable{rid("a", 1), shared(Value()), rid("b", 1), nullptr};
    return r;
}

TEST_F(ProcessTest, AnAttemptKeepsOrUndoesItsWritesByStatementAndOutcome) {
    const auto& s = statements();
    // The content counts as well as the statement. The plain insert keeps its write when it fails
    // on an ordinary record, as no savepoint covers it, but the same statement loses its write
    // when a relation is skipped. An upsert shows both sides of a skip: undone when a check ends
    // it before the record is stored, kept when the output ends it afterwards.
    const std::vector<SavepointCase> cases = {
        {"insert-update output", [&] { return StatementView::of(s.odku); }, Ends::Output, true,
         "1"},
        {"insert-update failing after a write", [&] { return StatementView::of(s.odku); },
         Ends::Fails, false, "error: An error occurred: boom"},
        {"upsert output", [&] { return StatementView::of(s.upsert); }, Ends::Output, true, "1"},
        {"upsert failing", [&] { return StatementView::of(s.upsert); }, Ends::Fails, false,
         "error: An error occurred: boom"},
        {"upsert skipped by a check", [&] { return StatementView::of(s.upsert); }, Ends::Skip,
         false, "error: Conditional clause is not truthy"},
        {"upsert skipped by its output", [&] { return StatementView::of(s.upsert); },
         Ends::SkipAfterStore, true, "error: Conditional clause is not truthy"},
        {"insert ignore skipped", [&] { return StatementView::of(s.ignore); }, Ends::Skip, false,
         "error: Conditional clause is not truthy"},
        // No savepoint: the statement's transaction decides.
        {"create failing", [&] { return StatementView::of(s.create); }, Ends::Fails, true,
         "error: An error occurred: boom"},
        {"plain insert failing", [&] { return StatementView::of(s.plain); }, Ends::Fails, true,
         "error: An error occurred: boom"},
        {"update skipped", [&] { return StatementView::of(s.update); }, Ends::Skip, true,
         "error: Conditional clause is not truthy"},
        // A relation writes its edge keys before its permission check may skip it.
        {"relation skipped by a check", [&] { return StatementView::of(s.relate); }, Ends::Skip,
         false, "error: Conditional clause is not truthy", true},
        {"relation skipped by its output", [&] { return StatementView::of(s.relate); },
         Ends::SkipAfterStore, true, "error: Conditional clause is not truthy", true},
        {"inserted relation skipped by a check", [&] { return StatementView::of(s.plain); },
         Ends::Skip, false, "error: Conditional clause is not truthy", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so a key kept by the case before would otherwise be found by
        // the next one that expects none.
        ASSERT_TRUE(tx->del(kScratch).has_value());
        const Ends ends = c.ends;
        Script path({writes_then([ends](Document& d) -> Result<Value> {
            switch (ends) {
                case Ends::Output:
                    return Value(1);
                case Ends::SkipAfterStore:
                    // The error returned is the same Ignore as for Skip; this flag alone tells the
                    // pipeline that the record is already stored and its writes must stay.
                    d.record_written = true;
                    [[fallthrough]];
                case Ends::Skip:
                    return Error(ErrorKind::Ignore);
                case Ends::Fails:
                    break;
            }
            return Error::make(ErrorKind::Thrown, "boom");
        })});
        auto out = Document::process_with(
            ctx, opt, c.stm(), c.relation ? relation_at(rid("e", 1)) : record_at(rid("t", 1)),
            path);
        EXPECT_EQ(outcome(out), c.result);
        EXPECT_EQ(has_key(kScratch), c.writes_kept);
        // Every savepoint taken was rolled back or released.
        EXPECT_FALSE(savepoint_left());
    }
}

TEST_F(ProcessTest, ARetryRunsAgainOnTheStoredRecordWithTheSameExtras) {
    put_record(rid("t", 1), parse_value("{ n: 1 }"));
    struct Case {
        const char* name;
        RecordContent content;
        // Index of the alternative held by the document's extras: 1 for inserted content, 2 for a
        // relation, 0 for a plain value.
        size_t extras;
        const char* content_text;
    };
    const std::vector<Case> cases = {
        {"inserted",
         {RecordContent::Mergeable{shared(Value()), shared(parse_value("{ a: 'x' }"))}},
         1,
         "{ a: 'x' }"},
        {"related",
         {RecordContent::Relatable{rid("a", 1), shared(Value()), rid("b", 2),
                                   shared(parse_value("{ w: 3 }"))}},
         2,
         "a:1 { w: 3 } b:2"},
        {"plain", {RecordContent::Value{shared(Value())}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first attempt starts on t:9, writes the scratch key and asks for t:1 instead. The
        // second returns the stored value it was given, which shows that t:1 was read for it.
        Script path({writes_then([](Document&) -> Result<Value> {
                         return doc::error_with_record_id(ErrorKind::RetryWithId, rid("t", 1));
                     }),
                     [](Document& d) -> Result<Value> { return d.stored.value(); }});
        ProcessedRecord rec;
        rec.record_id = std::make_shared<const sql::Thing>(rid("t", 9));
        rec.content = c.content;
        auto out = Document::process_with(ctx, opt, StatementView::of(statements().odku),
                                          std::move(rec), path);
        EXPECT_EQ(outcome(out), "{ n: 1 }");
        ASSERT_EQ(path.seen.size(), 2u);
        EXPECT_FALSE(path.seen[0].retry);
        EXPECT_EQ(path.seen[0].rid, "t:9");
        EXPECT_TRUE(path.seen[1].retry);
        EXPECT_EQ(path.seen[1].rid, "t:1");
        EXPECT_EQ(path.seen[1].stored, "{ n: 1 }");
        // The retry starts from the stored record on both sides: current equals stored, and the
        // incoming content is found only in the extras.
        EXPECT_EQ(path.seen[1].current, "{ n: 1 }");
        EXPECT_EQ(path.seen[1].extras, c.extras);
        EXPECT_EQ(path.seen[1].content, c.content_text);
        // The first attempt's write is undone although the call as a whole succeeds.
        EXPECT_FALSE(has_key(kScratch));
        EXPECT_FALSE(savepoint_left());
    }
}

TEST_F(ProcessTest, ASecondRetryIsAnInternalError) {
    auto again = [](Document&) -> Result<Value> {
        return doc::error_with_record_id(ErrorKind::RetryWithId, rid("t", 1));
    };
    // The first request for a retry is honoured, the second becomes an error even though it names
    // the same record. A third attempt would show up as a larger seen.
    Script path({again, again});
    auto out = Document::process_with(ctx, opt, StatementView::of(statements().upsert),
                                      record_at(rid("t", 1)), path);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().is(ErrorKind::Unreachable));
    const std::string msg = out.error().message();
    // Only the start and the end of the message are fixed here; the text between them is left
    // open.
    EXPECT_TRUE(msg.starts_with("The database encountered unreachable logic: doc/process:")) << msg;
    EXPECT_TRUE(msg.ends_with(": Internal error")) << msg;
    EXPECT_EQ(path.seen.size(), 2u);
    EXPECT_FALSE(savepoint_left());
}

// A record written and cached by an undone attempt must not come back on the retry.
TEST_F(ProcessTest, ARetryDoesNotSeeWhatTheUndoneAttemptCached) {
    const sql::Thing t = rid("t", 2);
    Script path({[&](Document&) -> Result<Value> {
                     put_record(t, parse_value("{ n: 2 }"));
                     // The value goes both to the store and to the cache. Rolling back the store
                     // alone would not be enough: the second attempt could still get { n: 2 } from
                     // the cache for a record whose key is gone.
                     tx->set_record_cache("n", "d", "t", t.id, shared(parse_value("{ n: 2 }")));
                     return doc::error_with_record_id(ErrorKind::RetryWithId, t.clone());
                 },
                 [](Document& d) -> Result<Value> { return d.stored.value(); }});
    auto out = Document::process_with(ctx, opt, StatementView::of(statements().upsert),
                                      record_at(rid("t", 1)), path);
    EXPECT_EQ(outcome(out), "NONE");
    EXPECT_FALSE(has_key(record_key(t)));
}

TEST_F(ProcessTest, RecordsThatNeverReachAPath) {
    {
        SCOPED_TRACE("cancelled statement");
        // A child context is cancelled so that ctx itself stays usable for the blocks below.
        sql::Context child(&ctx);
        child.cancel();
        Script path({[](Document&) -> Result<Value> { return Value(1); }});
        auto out = Document::process_with(child, opt, StatementView::of(statements().create),
                                          record_at(rid("t", 1)), path);
        // Had the script run, the outcome would be "1"; a cancelled statement ends like a skipped
        // record.
        EXPECT_EQ(outcome(out), "error: Conditional clause is not truthy");
        EXPECT_TRUE(path.seen.empty());
    }
    {
        SCOPED_TRACE("statement kind without a path");
        // Uses process, not process_with, so that the pipeline has to pick the path itself.
        auto out = Document::process(ctx, opt, StatementView{}, record_at(rid("t", 1)));
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().is(ErrorKind::Unreachable));
        EXPECT_NE(out.error().message().find(": Unexpected statement type: "), std::string::npos)
            << out.error().message();
    }
    // The statements a view can name but the pipeline has no path for: the error shows which.
    const sql::Statement pathless[] = {
        sql::Statement(sql::ShowStatement{
            std::nullopt, sql::ShowSince{sql::ShowSince::Versionstamp{7}}, std::nullopt}),
        sql::Statement(sql::LiveStatement{}),
        sql::Statement(sql::AccessStatement{}),
    };
    // shown[i] belongs to pathless[i], so both lists keep the same order. The texts are searched
    // for inside the message and may stop early: the one for Live ends just before the value of
    // its id.
    const char* const shown[] = {
        ": Unexpected statement type: Show(ShowStatement { table: None, since: Versionstamp(7), "
        "limit: None })",
        ": Unexpected statement type: Live(LiveStatement { id: Uuid(",
        ": Unexpected statement type: Access(Grant(AccessStatementGrant { ac: Ident(\"\"), ",
    };
    for (size_t i = 0; i < std::size(pathless); ++i) {
        SCOPED_TRACE(shown[i]);
        auto out =
            Document::process(ctx, opt, StatementView::of(pathless[i]), record_at(rid("t", 1)));
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().is(ErrorKind::Unreachable));
        EXPECT_NE(out.error().message().find(shown[i]), std::string::npos) << out.error().message();
    }
}

TEST_F(ProcessTest, ACountBecomesADocumentOfItsNumber) {
    // Returns the current value unchanged, so the outcome shows what the pipeline made of the
    // count: 5 becomes the number 5.
    Script path({[](Document& d) -> Result<Value> { return d.current.value(); }});
    ProcessedRecord rec;
    rec.content.v = RecordContent::Count{5};
    rec.record_strategy = dbs::RecordStrategy::Count;
    // The temporary SELECT lives until the end of this full expression, which covers the whole
    // call that uses its view.
    auto out = Document::process_with(ctx, opt, StatementView::of(sql::SelectStatement{}),
                                      std::move(rec), path);
    EXPECT_EQ(outcome(out), "5");
    ASSERT_EQ(path.seen.size(), 1u);
    EXPECT_EQ(path.seen[0].rid, "(none)");
    EXPECT_EQ(path.seen[0].extras, 0u);
}

}  // namespace
}  // namespace doc_test
