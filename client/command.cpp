/*
 * Carries out client commands against one connection's state and builds their replies. The router
 * at the end visits the command variant; data commands become a one-statement query, which run
 * hands to the datastore under the session's read lock. Most of those replies are then cut down by
 * take to the first statement's value, while patches, merges and written queries keep the whole
 * per-statement response. Session, variables and live queries each have their own lock. Where the
 * session's and the variables' locks are held together, the session's is taken first, and new code
 * must keep that order.
 */
#include "client/command.hpp"

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "engine/ds/auth_store.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace client {

using engine::Result;
using engine::ds::Datastore;
using engine::iam::Session;
namespace sql = engine::sql;

namespace {

// Joins several lambdas into one callable for std::visit, which picks the call operator by the
// alternative's type. With no catch-all lambda in the set, an alternative without a handler fails
// to compile instead of being ignored at run time.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

CommandReply other(sql::Value v) {
    return CommandReply::other(std::move(v));
}

// Lifts a plain value result into a command reply; an error passes through unchanged.
ClientResult<CommandReply> reply_of(ClientResult<sql::Value> r) {
    if (!r) return std::move(r).error();
    return other(std::move(r).value());
}

// The copy is made while the read lock is held and the lock is released on return, so callers can
// evaluate with the copy without holding up a Set or Unset.
sql::Object copy_variables(const RouterState& state) {
    std::shared_lock lock(state.variables_lock);
    return state.variables;
}

// Clears what an identity left in the session; namespace, database, address and origin stay.
void clear_identity(Session& s) {
    // The authentication becomes the anonymous one, while token, access and record are simply
    // emptied. The caller must hold the session's write lock or pass a private copy, since nothing
    // is locked here.
    s.au = engine::iam::anonymous();
    s.tk.reset();
    s.ac.reset();
    s.rd.reset();
}

sql::Query one_statement(sql::Statement::Variant stm) {
    sql::Query q;
    q.statements.push_back(sql::Statement{std::move(stm)});
    return q;
}

sql::Output output_after() {
    return sql::Output{sql::Output::After{}};
}

// Create, InsertRelation, Kill and Run keep the variables' read lock with the session's until
// their statement has run, so a Set or Unset waits for them; the others copy the variables
// first and then hold only the session.
enum class Hold : bool { SessionOnly, SessionAndVariables };

// An error returned here means the query as a whole could not be processed. A statement that fails
// by itself is still inside the returned responses, and it is up to the caller to look there.
ClientResult<std::vector<engine::dbs::Response>> run(const RouterState& state, sql::Query query,
                                                     Hold hold) {
    if (hold == Hold::SessionOnly) {
        // The variables are copied before the session is locked, so their lock is already free
        // while the statement runs and a long statement does not block a Set.
        sql::Object vars = copy_variables(state);
        std::shared_lock session(state.session_lock);
        auto r = state.datastore->process(query, state.session, std::move(vars));
        if (!r) return std::move(r).error();
        return std::move(r).value();
    }
    // Session before variables, as in set_variable and Kill. In the reverse order, a thread
    // holding the variables could wait for the session behind a queued sign-in, while a Set
    // holding the session waits for the variables, and none of the three would move on.
    std::shared_lock session(state.session_lock);
    std::shared_lock variables(state.variables_lock);
    auto r = state.datastore->process(query, state.session, state.variables);
    if (!r) return std::move(r).error();
    return std::move(r).value();
}

// Runs the query and answers the first statement's value. Unlike run_collected, it turns that
// statement's own failure into the error of the whole command.
ClientResult<CommandReply> run_taken(const RouterState& state, sql::Query query, Hold hold,
                                     bool single) {
    auto r = run(state, std::move(query), hold);
    if (!r) return std::move(r).error();
    auto v = local::take(std::move(r).value(), single);
    if (!v) return std::move(v).error();
    return other(std::move(v).value());
}

// Keeps the responses as they are, so a failed statement arrives as an outcome inside a successful
// reply. Only a failure of the whole query becomes an error here.
ClientResult<CommandReply> run_collected(const RouterState& state, sql::Query query) {
    auto r = run(state, std::move(query), Hold::SessionOnly);
    if (!r) return std::move(r).error();
    return CommandReply::query(Response::from_engine(std::move(r).value()));
}

// CREATE, UPSERT and UPDATE with CONTENT and RETURN AFTER; also PATCH and MERGE data.
template <typename Stm>
Stm writing(CommandTarget what, std::optional<sql::Data> data) {
    Stm stm;
    stm.what.items = std::move(what).into_values();
    stm.data = std::move(data);
    stm.output = output_after();
    return stm;
}

template <typename Stm>
ClientResult<CommandReply> with_content(const RouterState& state, CommandTarget what,
                                        std::optional<sql::Value> data, Hold hold, bool single) {
    std::optional<sql::Data> clause;
    // Without data the clause stays empty and the statement carries no CONTENT at all, which is
    // different from sending content that is None.
    if (data) clause = sql::Data{sql::Data::ContentExpression{std::move(*data)}};
    return run_taken(state, one_statement(writing<Stm>(std::move(what), std::move(clause))), hold,
                     single);
}

// The connection's variables under a query's own, which win.
sql::Object merged_variables(const RouterState& state, sql::Object own) {
    sql::Object vars = copy_variables(state);
    // With a=1 and b=2 on the connection and a=5 on the query, the statement sees a=5 and b=2. The
    // merge is done on a copy, so the connection keeps a=1.
    for (auto& [name, value] : own) vars.insert(std::move(name), std::move(value));
    return vars;
}

ClientResult<CommandReply> query_reply(Result<std::vector<engine::dbs::Response>> r) {
    if (!r) return std::move(r).error();
    return CommandReply::query(Response::from_engine(std::move(r).value()));
}

// Expr chooses between patch and merge data, and upsert chooses the statement that carries it.
// Both routes answer the collected response rather than one unwrapped value.
template <typename Expr>
ClientResult<CommandReply> patch_or_merge(const RouterState& state, CommandTarget what,
                                          std::optional<sql::Value> data, bool upsert) {
    std::optional<sql::Data> clause;
    if (data) clause = sql::Data{Expr{std::move(*data)}};
    if (upsert)
        return run_collected(state, one_statement(writing<sql::UpsertStatement>(
                                        std::move(what), std::move(clause))));
    return run_collected(
        state, one_statement(writing<sql::UpdateStatement>(std::move(what), std::move(clause))));
}

sql::InsertStatement insert(std::optional<std::string> what, sql::Value data, bool relation) {
    sql::InsertStatement stm;
    // Without a table name the INTO part is left unset.
    if (what) stm.into = sql::Value(sql::Table{std::move(*what)});
    stm.data = sql::Data{sql::Data::SingleExpression{std::move(data)}};
    stm.output = output_after();
    stm.relation = relation;
    return stm;
}

ClientResult<CommandReply> run_function(const RouterState& state, command::Run cmd) {
    constexpr std::string_view kCustom = "fn::";
    constexpr std::string_view kModel = "ml::";
    sql::Function fn;
    // The prefix decides the kind of call: fn::greet becomes the custom function greet, with the
    // four prefix characters cut off, while math::abs stays whole as a normal function's name. An
    // ml:: name is refused before anything reaches the datastore.
    if (cmd.name.starts_with(kCustom)) {
        fn.v = sql::Function::Custom{cmd.name.substr(kCustom.size()), std::move(cmd.args)};
    } else if (cmd.name.starts_with(kModel)) {
        return api::Error(api::ErrorKind::Query, "tried to call an ML function `" + cmd.name +
                                                     "` but the `ml` feature is not enabled");
    } else {
        fn.v = sql::Function::Normal{std::move(cmd.name), std::move(cmd.args)};
    }
    // The statement's result is the function's own value, not a list of records: unwrapping
    // it would turn an array of two into None and an array of one into its element.
    return run_taken(state, one_statement(sql::Value(sql::Box<sql::Function>(std::move(fn)))),
                     Hold::SessionAndVariables, false);
}

// Evaluates the value first and stores only the result, so later statements read a finished value.
// If the evaluation fails, the connection's variables stay as they were.
ClientResult<CommandReply> set_variable(RouterState& state, command::Set cmd) {
    sql::Object vars = copy_variables(state);
    // Key and value are copied rather than moved because both are needed again below. The raw
    // value goes only into the local copy of the variables.
    vars.insert(cmd.key, cmd.value);
    std::shared_lock session(state.session_lock);
    auto computed = state.datastore->compute(std::move(cmd.value), state.session, std::move(vars));
    if (!computed) return std::move(computed).error();
    // The write lock is taken only now, so other commands can read the variables during the
    // evaluation. The session's read lock is still held, which keeps the identity from changing
    // between evaluating and storing.
    std::unique_lock variables(state.variables_lock);
    // A value that evaluates to None removes the variable, so setting None has the same effect as
    // Unset.
    if (computed->is_none())
        state.variables.remove(cmd.key);
    else
        state.variables.insert(std::move(cmd.key), std::move(computed).value());
    return other(sql::Value());
}

// The sign-in works on the session copy that change_identity hands in, not on state.session. The
// reply is the new token as a string.
ClientResult<CommandReply> signed_in(RouterState& state, const command::Signin& cmd) {
    return reply_of(local::change_identity(state, [&](Session& s) -> Result<sql::Value> {
        auto tokens = engine::iam::signin::signin(*state.datastore, s, cmd.credentials);
        if (!tokens) return std::move(tokens).error();
        return sql::Value(std::move(tokens->token));
    }));
}

ClientResult<CommandReply> signed_up(RouterState& state, const command::Signup& cmd) {
    return reply_of(local::change_identity(state, [&](Session& s) -> Result<sql::Value> {
        auto tokens = engine::iam::signup::signup(*state.datastore, s, cmd.credentials);
        if (!tokens) return std::move(tokens).error();
        return sql::Value(std::move(tokens->token));
    }));
}

// Follows the same path as signing in, but the caller already has the token, so success answers
// None.
ClientResult<CommandReply> authenticated(RouterState& state, const command::Authenticate& cmd) {
    return reply_of(local::change_identity(state, [&](Session& s) -> Result<sql::Value> {
        QVR_CHECK(engine::iam::verify::token(*state.datastore, s, cmd.token));
        return sql::Value();
    }));
}

// Models are never exported or imported; the command and any sender it carries are dropped.
api::Error no_backups() {
    return api::Error(api::ErrorKind::BackupsNotSupported);
}

}  // namespace

// An array gives as many targets as it has values, an unspecified target gives an empty list, and
// the other forms give one target each. The contents are moved out, so ask is_single_record before
// calling this.
std::vector<sql::Value> CommandTarget::into_values() && {
    std::vector<sql::Value> out;
    std::visit(Overloaded{
                   [&](Table& t) { out.emplace_back(sql::Table{std::move(t.name)}); },
                   [&](RecordId& r) { out.emplace_back(std::move(r.thing)); },
                   [&](Object& o) { out.emplace_back(std::move(o.value)); },
                   [&](Array& a) { out = std::move(a.values); },
                   [&](Edges& e) { out.emplace_back(std::move(e.edges)); },
                   [&](Range& r) { out.emplace_back(std::move(r.thing)); },
                   [&](Unspecified&) {},
               },
               v);
    return out;
}

// The key is checked as well because a RecordId can itself hold a range: person:1 is single, but
// person:1..5 may match several records. An array holding one record id is not single either, so
// its reply stays an array.
bool CommandTarget::is_single_record() const {
    const RecordId* r = std::get_if<RecordId>(&v);
    return r && r->thing.id.kind() != sql::Id::Kind::Range;
}

namespace local {

ClientResult<sql::Value> take(std::vector<engine::dbs::Response> responses, bool single) {
    Response response = Response::from_engine(std::move(responses));
    auto first = response.results.find(0);
    // Nothing is stored under index 0 when no statement gave a result, for example when the
    // response list is empty.
    if (first == response.results.end()) return single ? sql::Value() : sql::Value(sql::Array());
    Response::Outcome outcome = std::move(first->second.second);
    if (!outcome) return std::move(outcome).error();
    sql::Value v = std::move(outcome).value();
    // A caller that did not ask for a single value gets it untouched, including a Null or a
    // one-element array.
    if (!single) return v;
    if (v.is_nullish()) return sql::Value();
    if (sql::Array* a = v.get_if<sql::Array>()) {
        // One record in the array answers that record; an empty array or one of two records
        // answers None, not an error.
        if (a->size() != 1) return sql::Value();
        return std::move(a->items.front());
    }
    return v;
}

// Goes through the datastore as an ordinary KILL statement. The session is passed by reference and
// not locked here, so a caller passing the connection's session must hold its lock.
ClientResult<sql::Value> kill_live_query(const Datastore& ds, const sql::Uuid& id,
                                         const Session& session, sql::Object vars) {
    auto r =
        ds.process(one_statement(sql::KillStatement{sql::Value(id)}), session, std::move(vars));
    if (!r) return std::move(r).error();
    return take(std::move(r).value(), true);
}

ClientResult<sql::Value> change_identity(RouterState& state, const IdentityStep& step) {
    // The write lock is held for the whole step: it waits for running statements that hold the
    // read lock and keeps new ones out. The step must not take this lock itself, because a
    // shared_mutex cannot be locked twice by one thread.
    std::unique_lock lock(state.session_lock);
    Session next = state.session;
    clear_identity(next);
    // Dropped so that an earlier identity's expiry does not carry over to the new one.
    next.exp.reset();
    Result<sql::Value> r = step(next);
    if (!r) return std::move(r).error();
    // The one place where the new identity becomes visible; on the error return above, the copy is
    // simply discarded.
    state.session = std::move(next);
    return std::move(r).value();
}

ClientResult<CommandReply> router(Command command, RouterState& state) {
    namespace C = command;
    // The command is visited as an lvalue that this call owns, so handlers may move its fields
    // out. All handlers must return the same type, which is why those that return a bare reply
    // spell out ClientResult.
    return std::visit(
        Overloaded{
            [&](C::Use& c) -> ClientResult<CommandReply> {
                // An absent name leaves the session's current one in place, so a request with only
                // a database keeps the namespace.
                if (c.ns) {
                    std::unique_lock lock(state.session_lock);
                    state.session.ns = std::move(c.ns);
                }
                if (c.db) {
                    std::unique_lock lock(state.session_lock);
                    state.session.db = std::move(c.db);
                }
                return other(sql::Value());
            },
            [&](C::Signup& c) { return signed_up(state, c); },
            [&](C::Signin& c) { return signed_in(state, c); },
            [&](C::Authenticate& c) { return authenticated(state, c); },
            [&](C::Invalidate&) -> ClientResult<CommandReply> {
                // Waits for statements that hold the session's read lock, so none of them loses
                // its identity halfway through.
                std::unique_lock lock(state.session_lock);
                clear_identity(state.session);
                return other(sql::Value());
            },
            [&](C::Create& c) {
                // Always unwrapped, whatever the target: creating in a table answers the one new
                // record, not an array around it.
                return with_content<sql::CreateStatement>(
                    state, std::move(c.what), std::move(c.data), Hold::SessionAndVariables, true);
            },
            [&](C::Upsert& c) {
                // Read before the target is moved into the call below; afterwards its contents are
                // gone.
                bool single = c.what.is_single_record();
                return with_content<sql::UpsertStatement>(
                    state, std::move(c.what), std::move(c.data), Hold::SessionOnly, single);
            },
            [&](C::Update& c) {
                bool single = c.what.is_single_record();
                return with_content<sql::UpdateStatement>(
                    state, std::move(c.what), std::move(c.data), Hold::SessionOnly, single);
            },
            [&](C::Insert& c) {
                // The shape of the data decides the shape of the reply: one object answers one
                // record, an array answers an array, even when it has a single element. It must be
                // read before the data is moved.
                bool single = !c.data.is<sql::Array>();
                return run_taken(state,
                                 one_statement(insert(std::move(c.what), std::move(c.data), false)),
                                 Hold::SessionOnly, single);
            },
            [&](C::InsertRelation& c) {
                bool single = !c.data.is<sql::Array>();
                return run_taken(state,
                                 one_statement(insert(std::move(c.what), std::move(c.data), true)),
                                 Hold::SessionAndVariables, single);
            },
            [&](C::Patch& c) {
                return patch_or_merge<sql::Data::PatchExpression>(state, std::move(c.what),
                                                                  std::move(c.data), c.upsert);
            },
            [&](C::Merge& c) {
                return patch_or_merge<sql::Data::MergeExpression>(state, std::move(c.what),
                                                                  std::move(c.data), c.upsert);
            },
            [&](C::Select& c) {
                bool single = c.what.is_single_record();
                sql::SelectStatement stm;
                stm.expr.items.push_back(sql::Field{sql::Field::All{}});
                stm.what.items = std::move(c.what).into_values();
                return run_taken(state, one_statement(std::move(stm)), Hold::SessionOnly, single);
            },
            [&](C::Delete& c) {
                bool single = c.what.is_single_record();
                sql::DeleteStatement stm;
                stm.what.items = std::move(c.what).into_values();
                // A deleted record has no state afterwards, so the reply carries the records as
                // they were before.
                stm.output = sql::Output{sql::Output::Before{}};
                return run_taken(state, one_statement(std::move(stm)), Hold::SessionOnly, single);
            },
            [&](C::Query& c) {
                // Merging locks and releases the variables before the session is locked, so the
                // two locks are not held together here.
                sql::Object vars = merged_variables(state, std::move(c.variables));
                std::shared_lock session(state.session_lock);
                return query_reply(state.datastore->process(c.query, state.session, std::move(vars),
                                                            std::move(c.cancel), c.fill_cache,
                                                            c.stored_rows));
            },
            [&](C::RawQuery& c) {
                sql::Object vars = merged_variables(state, std::move(c.variables));
                std::shared_lock session(state.session_lock);
                // The text goes to execute as it stands, without the cancel flag and read options
                // that a prepared query carries.
                return query_reply(
                    state.datastore->execute(c.query, state.session, std::move(vars)));
            },
            [&](C::ExportFile& c) { return export_file(state, std::move(c)); },
            [&](C::ExportMl&) -> ClientResult<CommandReply> { return no_backups(); },
            [&](C::ExportBytes& c) { return export_bytes(state, std::move(c)); },
            [&](C::ExportBytesMl&) -> ClientResult<CommandReply> { return no_backups(); },
            [&](C::ImportFile& c) { return import_file(state, c); },
            [&](C::ImportMl&) -> ClientResult<CommandReply> { return no_backups(); },
            [&](C::Health&) -> ClientResult<CommandReply> { return other(sql::Value()); },
            [&](C::Version&) -> ClientResult<CommandReply> {
                return other(sql::Value(std::string(kEngineVersion)));
            },
            [&](C::Set& c) { return set_variable(state, std::move(c)); },
            [&](C::Unset& c) -> ClientResult<CommandReply> {
                std::unique_lock lock(state.variables_lock);
                state.variables.remove(c.key);
                return other(sql::Value());
            },
            [&](C::SubscribeLive& c) -> ClientResult<CommandReply> {
                std::unique_lock lock(state.live_queries_lock);
                // Subscribing again with the same id replaces the earlier sender.
                state.live_queries.insert_or_assign(c.uuid, std::move(c.notification_sender));
                return other(sql::Value());
            },
            [&](C::Kill& c) -> ClientResult<CommandReply> {
                {
                    // The sender is removed first, in its own scope, so the live queries' lock is
                    // free before the engine runs the KILL. The entry therefore stays removed even
                    // if that statement fails.
                    std::unique_lock lock(state.live_queries_lock);
                    state.live_queries.erase(c.uuid);
                }
                std::shared_lock session(state.session_lock);
                std::shared_lock variables(state.variables_lock);
                return reply_of(
                    kill_live_query(*state.datastore, c.uuid, state.session, state.variables));
            },
            [&](C::Run& c) { return run_function(state, std::move(c)); },
        },
        command);
}

}  // namespace local

}  // namespace client
