#include "engine/dbs/doc/live.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/fetch.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/err/excerpt.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_diff.hpp"

// The live-query stage: every live query on the record's table that this node serves hears of
// the change, as its owner would see it. All that a live query evaluates runs under the session
// and identity stored with it, never under the session that changed the record.

namespace engine::doc {

namespace {

using sql::LiveStatement;
using sql::NotificationAction;

const char* event_text(NotificationAction a) {
    switch (a) {
        case NotificationAction::Create:
            return "CREATE";
        case NotificationAction::Update:
            return "UPDATE";
        default:
            return "DELETE";
    }
}

sql::Part field(const char* name) {
    return sql::Part{sql::Part::Field{name}};
}

// The evaluation a live query runs in: a root of its own that shares only the statement's
// transaction and the engine's evaluation services, and sees the owner's session values and the
// record's two sides (whole: where the owner may not see all of them, a child binds the cut
// ones over these, for all that the owner's query evaluates). It stops when the writing statement
// does (its deadline, its caller leaving), and before that at `share`, the end of the listeners'
// share of the statement's time.
Context live_context(const Context& ctx, const Value& session, const char* event,
                     const Shared<Value>& before, const Shared<Value>& after,
                     std::optional<Context::Clock::time_point> share) {
    Context live;
    live.set_services(ctx.services());
    live.set_transaction(ctx.tx());
    live.keep_to(ctx);
    if (share) live.add_deadline(*share);
    const sql::Part ac = field("ac"), rd = field("rd"), tk = field("tk");
    live.add_value("access", session.pick(std::span(&ac, 1)));
    live.add_value("auth", session.pick(std::span(&rd, 1)));
    live.add_value("token", session.pick(std::span(&tk, 1)));
    live.add_value("session", session);
    live.add_value("event", Value(event));
    live.add_value("value", after);
    live.add_value("after", after);
    live.add_value("before", before);
    return live;
}

// A RETURN inside a clause gives its value.
Result<Value> returned(Result<Value> r) {
    if (!r && r.error().is(ErrorKind::Return)) return sql::take_error_value(std::move(r).error());
    return r;
}

// Whether the live query's WHERE clause holds for the chosen view.
Result<bool> condition_holds(const LiveStatement& lq, const Context& ctx, const Options& opt,
                             const DocumentView& chosen) {
    if (!lq.cond) return true;
    const sql::CursorDoc cursor = chosen.cursor();
    const Value v = QVR_TRY(returned(lq.cond->value.compute(ctx, opt, &cursor)));
    return v.is_truthy();
}

// Whether the owner, whom permissions bind (`binds`), may select the record at all, judged
// against the unreduced record.
Result<bool> permission_holds(const Definitions& defs, const Context& ctx, const Options& opt,
                              const DocumentView& record, bool binds) {
    if (!binds) return true;
    const auto tb = QVR_TRY(defs.table(ctx, opt));
    const auto* specific = std::get_if<sql::Permission::Specific>(&tb->permissions.select.v);
    if (!specific) return permission_allows(tb->permissions.select, ctx, opt, record);
    const sql::CursorDoc cursor = record.cursor();
    const Value v = QVR_TRY(returned(specific->cond.compute(ctx, opt.with_perms(false), &cursor)));
    return v.is_truthy();
}

// The patches one write's listeners are told, each worked out once under the writing statement's
// watch: listeners that see the record alike before and after the change share theirs (every
// listener that no field is kept from sees the record's own two sides; a record user's cut views
// are compared), and the text patches of all of them share `kWriteNoteTextSteps`.
class NoteDiffs {
  public:
    explicit NoteDiffs(const Context& ctx) : watch_(ctx) {}

    // The patch from `old` to `now`, as an array of operations.
    Result<Value> between(DocumentView& old, DocumentView& now) {
        for (const Made& m : made_)
            if (QVR_TRY(same(*m.old, old)) && QVR_TRY(same(*m.now, now)))
                return m.ops.copy_watched(watch_);
        Made m{old.doc.share_value(), now.doc.share_value(), Value()};
        m.ops = QVR_TRY(sql::operations_into_value(
            QVR_TRY(sql::diff_bounded(*m.old, *m.now, watch_, text_steps_left_)), watch_));
        Value ops = QVR_TRY(m.ops.copy_watched(watch_));
        made_.push_back(std::move(m));
        return ops;
    }

  private:
    struct Made {
        Shared<Value> old;
        Shared<Value> now;
        Value ops;
    };

    // The same value, or another of the same form, under the watch.
    Result<bool> same(const Value& made, const DocumentView& view) {
        if (&made == &view.value()) return true;
        return sql::same_form(made, view.value(), watch_);
    }

    sql::Watch watch_;
    uint64_t text_steps_left_ = kWriteNoteTextSteps;
    std::vector<Made> made_;
};

// What a create or update notification carries: the projection of the chosen view, or, for a
// live query without fields, the patch from the old side to the new.
Result<Value> create_update_payload(const LiveStatement& lq, const Context& ctx, const Options& opt,
                                    DocumentView& chosen, DocumentView& old, NoteDiffs& diffs) {
    if (!lq.expr.items.empty()) {
        const sql::CursorDoc cursor = chosen.cursor();
        return dbs::compute_fields(lq.expr, ctx, opt, &cursor, false);
    }
    return diffs.between(old, chosen);
}

// A delete tells the whole record as it was, futures evaluated, without its edge marker.
Result<Value> delete_payload(const Context& ctx, const Options& opt, const DocumentView& chosen) {
    const Options fopt = opt.with_futures(true);
    const sql::CursorDoc cursor = chosen.cursor();
    Value v = QVR_TRY(returned(chosen.value().compute(ctx, fopt, &cursor)));
    sql::ContextPathEvaluator ev(ctx, fopt, &cursor);
    QVR_CHECK(v.del(ev, sql::reserved_field_meta().parts));
    return v;
}

// `view` without the record's metadata field.
DocumentView without_meta(const DocumentView& view) {
    Value v = view.value();
    v.cut(sql::reserved_field_meta().parts);
    return DocumentView{CowValue(std::make_shared<const Value>(std::move(v))), view.rid, view.ir};
}

// A live query's views of the record cut to what its owner may select, and the evaluation that
// binds `$value`, `$after` and `$before` to them within the live query's own.
struct CutViews {
    DocumentView record;
    DocumentView before;
    Context ctx;
    explicit CutViews(const Context& live) : ctx(&live) {}
};

enum class Sent : uint8_t { Delivered, Skipped, ChannelClosed };

// Faults of the store or of the transaction the change is written in fail the change. Any other
// failure comes of what a live query asks for (its condition, fields or FETCH, run as its
// owner) and costs only that live query its notification: a listener must never be able to
// stop other sessions' writes to a table.
bool fails_the_change(const Error& e) {
    switch (e.kind()) {
        case ErrorKind::Ds:
        case ErrorKind::Tx:
        case ErrorKind::TxFailure:
        case ErrorKind::TxFinished:
        case ErrorKind::TxReadonly:
        case ErrorKind::DbReadAndDeleteOnly:
        case ErrorKind::TxConditionNotMet:
        case ErrorKind::TxKeyAlreadyExists:
        case ErrorKind::TxKeyTooLarge:
        case ErrorKind::TxValueTooLarge:
        case ErrorKind::TxRetryable:
        case ErrorKind::TxTooLarge:
        case ErrorKind::QueryTimedout:
        case ErrorKind::QueryCancelled:
        case ErrorKind::QueryBeyondMemoryThreshold:
        case ErrorKind::Unreachable:
        case ErrorKind::Internal:
            return true;
        default:
            return false;
    }
}

bool outlasted_its_share(const Error& e, const Context& ctx) {
    return (e.is(ErrorKind::QueryTimedout) || e.is(ErrorKind::QueryCancelled)) && ctx.is_ok();
}

void report_dropped(const LiveStatement& lq, const sql::Thing& record) {
    std::fprintf(stderr,
                 "Live query %s: the notification of %s was dropped: its condition, fields or "
                 "FETCH took longer than the writing statement could give them\n",
                 lq.id.to_string().c_str(),
                 excerpt(sql::message_text(record), kLineQuoteBytes).c_str());
}

// The record before and after the change as its live queries are told of it.
struct NoteSides {
    DocumentView& stored;
    DocumentView& current;
};

Result<Sent> notify_one(Document& doc, NoteSides sides, const Definitions& defs,
                        const LiveStatement& lq, const Context& ctx, const Options& opt,
                        NotificationAction action, const Shared<Value>& before,
                        const Shared<Value>& after, std::optional<Context::Clock::time_point> share,
                        NoteDiffs& diffs) {
    if (!lq.session || !lq.auth) return Sent::Skipped;
    const Context live = live_context(ctx, *lq.session, event_text(action), before, after, share);
    const Options lopt = opt.with_perms(true).set_auth(std::make_shared<const sql::Auth>(*lq.auth));

    const bool deleted = action == NotificationAction::Delete;
    DocumentView& record = deleted ? sides.stored : sides.current;
    // The owner's views of the record after and before the change. Where no field can be kept
    // from the owner they are the record's own, which every live query shares; else copies cut
    // to what the owner may select, each made once and read alike by `$value`, `$after` and
    // `$before`, the condition, the fields, the diff and the FETCH. The table's permission and
    // the field permissions are the definer's rules, and judge the whole record.
    DocumentView* chosen = &record;
    DocumentView* old = &sides.stored;
    // The record as it was reaches the owner only where she could select it as it was;
    // otherwise the change is its arrival in her sight: `$before` none and the diff from
    // nothing. A delete's record is judged as it was below; a create has none before it.
    const bool binds = QVR_TRY(iam::check_perms(lopt, iam::Action::View));
    const bool had_record = !deleted && !sides.stored.value().is_none();
    const bool old_hidden =
        had_record && !QVR_TRY(permission_holds(defs, live, lopt, sides.stored, binds));
    const bool fields_cut = QVR_TRY(views_cut(doc, defs, live, lopt));
    std::optional<CutViews> cut;
    if (fields_cut || old_hidden) {
        cut.emplace(live);
        if (fields_cut) {
            cut->record = QVR_TRY(reduce_by_field_permissions(defs, live, lopt, record));
            chosen = &cut->record;
            // After a delete the record's value is none, which hides nothing.
            const Shared<Value> shown = deleted ? after : cut->record.doc.share_value();
            cut->ctx.add_value("value", shown);
            cut->ctx.add_value("after", shown);
        }
        DocumentView* cut_old = nullptr;
        if (deleted && fields_cut) {
            cut_old = &cut->record;
        } else if (had_record) {
            // Left empty where the owner could not select the record as it was.
            if (!old_hidden)
                cut->before = QVR_TRY(reduce_by_field_permissions(defs, live, lopt, sides.stored));
            cut_old = &cut->before;
        }
        if (cut_old) old = cut_old;
        cut->ctx.add_value("before", cut_old ? cut_old->doc.share_value() : before);
    }
    const Context& owner = cut ? cut->ctx : live;

    if (!QVR_TRY(condition_holds(lq, owner, lopt, *chosen))) return Sent::Skipped;
    if (!QVR_TRY(permission_holds(defs, live, lopt, record, binds))) return Sent::Skipped;

    if (opt.id() == sql::Uuid::nil())
        return QVR_DOC_UNREACHABLE("dbs/options", "No Node ID is specified");
    if (opt.id() != lq.node) return Sent::Skipped;

    Value payload = deleted ? QVR_TRY(delete_payload(owner, lopt, *chosen))
                            : QVR_TRY(create_update_payload(lq, owner, lopt, *chosen, *old, diffs));
    // The records it links to are read as the owner would read them, so the owner's table and
    // field permissions decide what of them is shown.
    if (lq.fetch)
        QVR_CHECK(dbs::apply_fetch(std::span<Value>(&payload, 1), *lq.fetch, owner, lopt));

    sql::Notification n{lq.id, action, Value(*doc.record_id), std::move(payload)};
    return opt.sender()->send(std::move(n)) ? Sent::Delivered : Sent::ChannelClosed;
}

}  // namespace

Status lives(Document& doc, const Definitions& defs, const Context& ctx, const Options& opt,
             const StatementView& stm) {
    if (opt.import() || !opt.sender()) return {};
    // The change told is the write's own, from the record as the write found it: a note its
    // clauses sent meanwhile told the way there.
    DocumentView& found = doc.before_write();
    if (found.value().eq(doc.current.value())) return {};

    const std::string* ns = opt.ns();
    if (!ns) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (!db) return Error(ErrorKind::DbEmpty);
    // The record's table by name: a record without an id yet (of a generated table) is no
    // fault while nobody listens to its table.
    std::string tb;
    if (const std::string* name = doc.table_name())
        tb = *name;
    else
        tb = QVR_TRY(defs.table(ctx, opt))->name;
    if (!ctx.tx()) return QVR_DOC_UNREACHABLE("doc/lives", "Expected a transaction to be present");
    const auto lives = QVR_TRY(ctx.tx()->all_tb_lives(*ns, *db, tb));
    if (!lives || lives->empty()) return {};

    const NotificationAction action = stm.kind == StatementKind::Delete ? NotificationAction::Delete
                                      : found.value().is_none()         ? NotificationAction::Create
                                                                : NotificationAction::Update;
    if (!doc.record_id)
        return Error::make(ErrorKind::Unreachable,
                           "Processing live query for record without a Record ID");
    // A view's records are told as a query of the view shows them, without the bookkeeping of
    // their groups; a change of that alone is none.
    std::optional<std::pair<DocumentView, DocumentView>> shown;
    if (QVR_TRY(defs.table(ctx, opt))->view) {
        shown.emplace(without_meta(found), without_meta(doc.current));
        if (shown->first.value().eq(shown->second.value())) return {};
    }
    const NoteSides sides{shown ? shown->first : found, shown ? shown->second : doc.current};
    // Shared once: every live query's context refers to the same two values.
    const Shared<Value> after = sides.current.doc.share_value();
    const Shared<Value> before = sides.stored.doc.share_value();
    // The diffs the notifications carry are work of the write, under its deadline and cancel.
    NoteDiffs diffs(ctx);
    // What the listeners evaluate takes at most half of the time the statement has left, all of
    // them together, so that whatever a listener asks for, the write keeps to its TIMEOUT: one
    // that starts past it still has the work between two looks at the clock, which is all that a
    // cheap condition needs.
    std::optional<Context::Clock::time_point> share;
    if (const std::optional<Context::Clock::time_point> deadline = ctx.deadline()) {
        const Context::Clock::time_point now = Context::Clock::now();
        share = *deadline > now ? now + (*deadline - now) / 2 : *deadline;
    }
    for (const LiveStatement& lq : *lives) {
        Result<Sent> sent =
            notify_one(doc, sides, defs, lq, ctx, opt, action, before, after, share, diffs);
        if (!sent) {
            // A stop while the statement may go on is the listener's share of its time run
            // out: that notification alone is lost.
            if (outlasted_its_share(sent.error(), ctx)) {
                report_dropped(lq, *doc.record_id);
                continue;
            }
            if (fails_the_change(sent.error())) return std::move(sent).error();
            continue;
        }
        // Nobody listens any more: the remaining live queries would go nowhere either.
        if (*sent == Sent::ChannelClosed) break;
    }
    return {};
}

Status Document::lives(const Context& ctx, const Options& opt, const StatementView& stm) {
    return doc::lives(*this, CatalogueDefinitions(*this), ctx, opt, stm);
}

}  // namespace engine::doc
