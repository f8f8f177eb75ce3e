/*
 * Turns credentials into a stored record, a signed token and a signed-in session, in one straight
 * run that returns at the first error. The method is read, its SIGNUP clause gives a record id,
 * claims are built from that id, and an authenticate clause may then replace it. Nothing is rolled
 * back on failure, so `install` must stay last.
 */
#include "engine/iam/signup.hpp"

#include "engine/iam/access_store.hpp"
#include "engine/iam/expiration.hpp"
#include "engine/iam/identity.hpp"
#include "engine/iam/issue.hpp"
#include "engine/iam/refresh_grant.hpp"
#include "engine/iam/session.hpp"
#include "engine/iam/token.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"

namespace engine::iam::signup {

Result<SigninTokens> signup(const AccessStore& store, Session& session, const sql::Object& creds) {
    QVR_CHECK(creds.ensure_computed());
    auto ns = credential(creds, "NS", "ns");
    auto db = credential(creds, "DB", "db");
    auto ac = credential(creds, "AC", "ac");
    if (!ns || !db || !ac) return Error(ErrorKind::InvalidSignup);

    std::shared_ptr<const sql::DefineAccessStatement> method;
    {
        // This read transaction is closed before the clause runs; `method` is a shared pointer, so
        // the definition outlives it.
        auto tx = QVR_TRY(store.transaction(false));
        auto read = tx->get_db_access(*ns, *db, *ac);
        QVR_CHECK(tx->cancel());
        if (!read) return Error(ErrorKind::AccessNotFound);
        method = std::move(read).value();
    }
    const auto* record = std::get_if<sql::RecordAccess>(&method->kind.v);
    if (!record || !record->jwt.issue) return Error(ErrorKind::AccessMethodMismatch);
    // All method checks stand before the clause, so an unsuitable method creates no record.
    if (!record->signup) return Error(ErrorKind::AccessRecordNoSignup);

    sql::Thing rid = QVR_TRY(access::run_record_clause(store, *record->signup, *ns, *db, creds,
                                                       session, access::Clause::Signup));
    const sql::JwtAccessIssue& issue = *record->jwt.issue;
    auto key = QVR_TRY(token::encoding_key(issue.alg, issue.key));
    Claims claims = QVR_TRY(token::record_claims(*ns, *db, *ac, rid, method->duration.token));
    sql::Value tk = claims.to_value();
    if (method->authenticate) {
        Session s = clause_session(session, Level{Level::Database{*ns, *db}});
        s.rd = sql::Value(rid);
        s.tk = tk;
        // The id returned here is the one the refresh grant and the identity use. A clause that
        // fails ends the sign-up before a grant is created.
        rid = QVR_TRY(access::authenticate_to_record(store, s, *method->authenticate));
    }
    std::optional<std::string> refresh;
    if (record->bearer && allows_bearer_access(store))
        refresh = QVR_TRY(access::create_refresh_grant(store, method->name, *ns, *db, rid));
    auto encoded = token::encode(token::header_for(issue.alg), claims, key);
    // Read before the encode result is checked, so when both fail the caller gets the duration's
    // error.
    auto exp = QVR_TRY(expiration(method->duration.session));
    if (!encoded) return Error(ErrorKind::TokenMakingFailed);

    auto id = record_identity(std::move(tk), *ns, *db, *ac, std::move(rid), exp);
    install(session, std::move(id));
    return SigninTokens{std::move(encoded).value(), std::move(refresh)};
}

}  // namespace engine::iam::signup
