/*
 * Runs the clauses of access methods through the AccessStore and turns their values into an
 * identity or a refusal. The three entry points share evaluate_clause, which passes a failure
 * through clause_error before it leaves. Sign-in and sign-up build their own session, while the
 * AUTHENTICATE functions use the one they are given.
 */
#include "engine/iam/access.hpp"

#include "engine/cnf/settings.hpp"
#include "engine/iam/access_store.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::iam {

// Asks the store's capabilities on each call, so no answer is remembered here.
bool allows_bearer_access(const AccessStore& store) {
    return store.capabilities().allows_experimental(syn::kExperimentalBearerAccess);
}

namespace access {

Error clause_error(Error err, Clause clause, bool forward) {
    switch (err.kind()) {
        case ErrorKind::Tx:
        case ErrorKind::TxFailure:
        case ErrorKind::TxRetryable:
            // Decided before `forward` is looked at, so transaction errors stay hidden even when
            // forwarding is on.
            return Error(ErrorKind::UnexpectedAuth);
        case ErrorKind::Thrown:
            return err;
        default:
            break;
    }
    if (forward) return err;
    switch (clause) {
        case Clause::Signin:
            return Error(ErrorKind::AccessRecordSigninQueryFailed);
        case Clause::Signup:
            return Error(ErrorKind::AccessRecordSignupQueryFailed);
        case Clause::Authenticate:
            break;
    }
    return Error(ErrorKind::InvalidAuth);
}

namespace {

Result<sql::Value> evaluate_clause(const AccessStore& store, const sql::Value& clause,
                                   const Session& session, std::optional<sql::Object> vars,
                                   Clause which) {
    auto value = store.evaluate(clause, session, std::move(vars));
    if (!value)
        return clause_error(std::move(value).error(), which, cnf::INSECURE_FORWARD_ACCESS_ERRORS());
    return value;
}

}  // namespace

Result<sql::Thing> run_record_clause(const AccessStore& store, const sql::Value& clause,
                                     std::string_view ns, std::string_view db,
                                     const sql::Object& vars, const Session& caller, Clause which) {
    Session session =
        Session::for_level(Level{Level::Database{std::string(ns), std::string(db)}}, Role::Editor);
    // The session is built fresh at the database level, and only these two fields come from the
    // caller; its own identity plays no part in what the clause may do.
    session.ip = caller.ip;
    session.or_ = caller.or_;
    sql::Value value = QVR_TRY(evaluate_clause(store, clause, session, vars, which));
    auto rid = std::move(value).record_id();
    // The store commits once the computation succeeds, so whatever the clause wrote is kept even
    // when its value is refused here.
    if (!rid) return Error(ErrorKind::NoRecordFound);
    return std::move(*rid);
}

Result<sql::Thing> authenticate_to_record(const AccessStore& store, const Session& session,
                                          const sql::Value& clause) {
    sql::Value value =
        QVR_TRY(evaluate_clause(store, clause, session, std::nullopt, Clause::Authenticate));
    auto rid = std::move(value).record_id();
    if (!rid) return Error(ErrorKind::InvalidAuth);
    return std::move(*rid);
}

Status authenticate_without_record(const AccessStore& store, const Session& session,
                                   const sql::Value& clause) {
    sql::Value value =
        QVR_TRY(evaluate_clause(store, clause, session, std::nullopt, Clause::Authenticate));
    // Only NONE lets the identity through; returning true or a record id refuses it just as false
    // would.
    if (!value.is_none()) return Error(ErrorKind::InvalidAuth);
    return {};
}

}  // namespace access
}  // namespace engine::iam
