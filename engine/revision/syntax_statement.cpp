// Queries and statements: the statement list of a Query value, the Statement enum, the control
// and utility statements, LIVE and the data-manipulation statements, with the conversions of
// their older revisions (the old ORDER BY of SELECT, the old variant tables of INFO).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "engine/revision/catalogue_access_forms.hpp"
#include "engine/revision/catalogue_api_forms.hpp"
#include "engine/revision/catalogue_forms.hpp"
#include "engine/revision/catalogue_index_forms.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/hashing_under.hpp"
#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/fields.hpp"
#include "engine/syn/password_hash.hpp"

namespace engine::revision {

namespace {

// A SELECT as revisions 1 to 3 stored it: the old ORDER BY where `order` now stands, read
// aside and converted once the statement is read.
struct OldSelect {
    sql::SelectStatement& s;
    std::optional<OldOrders> order;
};

// The token and scope definitions of revision 1 of DEFINE, which access methods replaced: read
// in their old shape, kept only as the access method each stands for.
struct OldToken {
    sql::Ident name;
    sql::Base base;
    sql::Algorithm alg = sql::Algorithm::Hs512;
    std::string code;
    std::optional<sql::Strand> comment;
    bool if_not_exists = false;
};

struct OldScope {
    sql::Ident name;
    std::string code;
    std::optional<sql::Duration> session;
    std::optional<sql::Value> signup;
    std::optional<sql::Value> signin;
    std::optional<sql::Strand> comment;
    bool if_not_exists = false;
};

// Both lived before grants: the grant and token lifetimes are today's defaults.
sql::AccessDuration old_durations(std::optional<sql::Duration> session) {
    return sql::AccessDuration{sql::Duration::from_secs(2592000), sql::Duration::from_secs(3600),
                               session};
}

sql::DefineAccessStatement from_token(OldToken t) {
    sql::DefineAccessStatement a;
    a.name = std::move(t.name);
    a.base = std::move(t.base);
    a.kind.v = sql::JwtAccess{
        sql::JwtAccessVerify{sql::JwtAccessVerifyKey{t.alg, std::move(t.code)}}, std::nullopt};
    a.duration = old_durations(std::nullopt);
    a.comment = std::move(t.comment);
    a.if_not_exists = t.if_not_exists;
    return a;
}

// A scope was a database's record access, signing its tokens with HS512 under its code.
sql::DefineAccessStatement from_scope(OldScope s) {
    sql::DefineAccessStatement a;
    a.name = std::move(s.name);
    a.base.v = sql::Base::Db{};
    a.kind.v = sql::RecordAccess{
        std::move(s.signup), std::move(s.signin),
        sql::JwtAccess{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, s.code}},
                       sql::JwtAccessIssue{sql::Algorithm::Hs512, s.code}},
        std::nullopt};
    a.duration = old_durations(s.session);
    a.comment = std::move(s.comment);
    a.if_not_exists = s.if_not_exists;
    return a;
}

}  // namespace

template <>
struct Stored<OldToken> {
    template <typename S>
    static auto refs(S& t) {
        return std::tie(t.name, t.base, t.alg, t.code, t.comment, t.if_not_exists);
    }
    // Revision 1 had no IF NOT EXISTS.
    using fields =
        Fields<Field<AsIdent>, Field<>, Field<>, Field<>, Field<Comment>, Field<Auto, 2>>;
};

template <>
struct Stored<OldScope> {
    template <typename S>
    static auto refs(S& s) {
        return std::tie(s.name, s.code, s.session, s.signup, s.signin, s.comment, s.if_not_exists);
    }
    using fields =
        Fields<Field<AsIdent>, Field<>, Field<>, Field<>, Field<>, Field<Comment>, Field<Auto, 2>>;
};

template <>
struct Stored<OldSelect> {
    template <typename S>
    static auto refs(S& o) {
        sql::SelectStatement& s = o.s;
        return std::tie(s.expr, s.omit, s.only, s.what, s.with, s.cond, s.split, s.group, o.order,
                        s.limit, s.start, s.fetch, s.version, s.timeout, s.parallel, s.explain,
                        s.tempfiles);
    }
    // Revision 1 had no ONLY, revisions 1 and 2 no TEMPFILES.
    using fields = Fields<Field<>, Field<>, Field<Auto, 2>, Field<>, Field<>, Field<>, Field<>,
                          Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>,
                          Field<>, Field<Auto, 3>>;
};

// ---- Queries --------------------------------------------------------------------------------

Status Stored<sql::Query>::write_body(Writer& w, const sql::Query& q) {
    write_varint(w, 1);  // the revision of Statements
    return ListOf<Auto>::write(w, q.statements);
}

Status Stored<sql::Query>::read_body(Reader& r, uint16_t, sql::Query& q) {
    QVR_CHECK(read_revision(r, names::Statements::name, 1));
    return ListOf<Auto>::read(r, q.statements);
}

QVR_DESCRIBED_BODY(sql::Statement)

// ---- Control and utility statements ---------------------------------------------------------

QVR_DESCRIBED_BODY(sql::SetStatement)
QVR_DESCRIBED_BODY(sql::IfelseStatement)
QVR_DESCRIBED_BODY_LOOP(sql::ForeachStatement, true)
QVR_DESCRIBED_BODY(sql::OutputStatement)
QVR_DESCRIBED_BODY(sql::AnalyzeStatement)
QVR_DESCRIBED_BODY(sql::KillStatement)
QVR_DESCRIBED_BODY(sql::LiveStatement)
QVR_DESCRIBED_BODY(sql::OptionStatement)
QVR_DESCRIBED_BODY(sql::ShowStatement)
QVR_DESCRIBED_BODY(sql::ShowSince)
QVR_DESCRIBED_BODY(sql::SleepStatement)
QVR_DESCRIBED_BODY(sql::UseStatement)

Status Stored<sql::InfoStatement>::write_body(Writer& w, const sql::InfoStatement& s) {
    return write_described(w, s);
}

// Revision 1: Root, Ns, Db, Tb, User at 0 to 4, without the structure flag. Revisions 2 and
// 3: the same at 1, 3, 5, 7, 9 with the flag, and in 3 Index at 10. Revision 4: all six at 0
// to 5 with the flag. No revision before 5 had VERSION on Db and Tb.
Status Stored<sql::InfoStatement>::read_body(Reader& r, uint16_t revision, sql::InfoStatement& s) {
    if (revision >= 5) return read_described(r, revision, s);
    static constexpr uint32_t known[] = {0, 5, 10, 11, 6};
    uint32_t index = QVR_TRY(read_discriminant(r, name, revision, known[revision]));
    uint32_t alt = index;
    if (revision == 2 || revision == 3) {
        if (index == 10) {
            alt = 5;
        } else if (index % 2 == 0) {
            return to_engine(Error::invalid_discriminant(index, name, revision));
        } else {
            alt = index / 2;
        }
    }
    const bool flag = revision >= 2;
    auto structured = [&](bool& out) -> Status {
        out = false;
        if (flag) out = QVR_TRY(read_bool(r));
        return {};
    };
    switch (alt) {
        case 0:
            return structured(s.v.emplace<sql::InfoStatement::Root>().structured);
        case 1:
            return structured(s.v.emplace<sql::InfoStatement::Ns>().structured);
        case 2:
            return structured(s.v.emplace<sql::InfoStatement::Db>().structured);
        case 3: {
            auto& tb = s.v.emplace<sql::InfoStatement::Tb>();
            QVR_CHECK(AsIdent::read(r, tb.table));
            return structured(tb.structured);
        }
        case 4: {
            auto& user = s.v.emplace<sql::InfoStatement::User>();
            QVR_CHECK(AsIdent::read(r, user.user));
            QVR_CHECK(decode(r, user.base));
            return structured(user.structured);
        }
        default: {
            auto& index_info = s.v.emplace<sql::InfoStatement::Index>();
            QVR_CHECK(AsIdent::read(r, index_info.index));
            QVR_CHECK(AsIdent::read(r, index_info.table));
            return structured(index_info.structured);
        }
    }
}

// ---- Definitions and ALTER ------------------------------------------------------------------

QVR_DESCRIBED_BODY_LOOP(sql::DefineStatement, false)
QVR_DESCRIBED_BODY_LOOP(sql::AlterStatement, false)
QVR_DESCRIBED_BODY(sql::AlterTableStatement)

namespace {

template <typename Old>
Result<Old> read_old(Reader& r, std::string_view type) {
    Old old;
    QVR_CHECK(r.nest([&]() -> Status {
        const uint16_t rev = QVR_TRY(read_revision(r, type, 2));
        return detail::read_fields(r, rev, old, typename Stored<Old>::fields{});
    }));
    return old;
}

}  // namespace

Status UserInBody::write(Writer& w, const sql::DefineUserStatement& u) {
    if (u.password.held()) {
        // No body stores a clear text: a PASSWORD clause that has not run is hashed as it is
        // written, under the writing statement, and the body's statement then runs with that
        // hash.
        sql::DefineUserStatement hashed = u;
        hashed.hash = QVR_TRY(syn::argon2id_phc_on_pool(u.password, HashingUnder::current()));
        hashed.password.clear();
        QVR_CHECK(encode(w, hashed));
    } else {
        QVR_CHECK(encode(w, u));
    }
    return encode(w, std::optional<std::string>());
}

Status UserInBody::read(Reader& r, sql::DefineUserStatement& u) {
    QVR_CHECK(decode(r, u));
    std::optional<std::string> password;
    QVR_CHECK(decode(r, password));
    // Written by an earlier writer that kept the clear text: held as a PASSWORD clause not run
    // yet, hashed when the statement runs or the body is written again.
    if (password) u.password = sql::Secret(std::move(*password));
    return {};
}

// Revision 1 numbered TOKEN 4 and SCOPE 5; they come back as access methods. Users before
// revision 4 carry no password text.
std::optional<Status> Stored<sql::DefineStatement>::read_irregular(Reader& r, uint16_t revision,
                                                                   uint32_t index,
                                                                   sql::DefineStatement& d) {
    if (revision == 1 && (index == 4 || index == 5)) {
        if (index == 4) {
            OldToken t = QVR_TRY(read_old<OldToken>(r, "DefineTokenStatement"));
            d.v = from_token(std::move(t));
        } else {
            OldScope s = QVR_TRY(read_old<OldScope>(r, "DefineScopeStatement"));
            d.v = from_scope(std::move(s));
        }
        return Status{};
    }
    if (revision < 4 && alternative(revision, index) == 9)
        return Status(decode(r, d.v.emplace<sql::DefineUserStatement>()));
    return std::nullopt;
}

// ---- Data-manipulation statements -----------------------------------------------------------

QVR_DESCRIBED_BODY(sql::CreateStatement)
QVR_DESCRIBED_BODY(sql::UpdateStatement)
QVR_DESCRIBED_BODY(sql::UpsertStatement)
QVR_DESCRIBED_BODY(sql::DeleteStatement)
QVR_DESCRIBED_BODY(sql::RelateStatement)
QVR_DESCRIBED_BODY(sql::InsertStatement)

Status Stored<sql::SelectStatement>::write_body(Writer& w, const sql::SelectStatement& s) {
    return write_described(w, s);
}

Status Stored<sql::SelectStatement>::read_body(Reader& r, uint16_t revision,
                                               sql::SelectStatement& s) {
    if (revision >= 4) return read_described(r, revision, s);
    OldSelect old{s, std::nullopt};
    QVR_CHECK(detail::read_fields(r, revision, old, Stored<OldSelect>::fields{}));
    s.order = into_ordering(std::move(old.order));
    return {};
}

QVR_REVISION_INSTANTIATE(sql::Query);
QVR_REVISION_INSTANTIATE(sql::Statement);
QVR_REVISION_INSTANTIATE(sql::LiveStatement);
QVR_REVISION_INSTANTIATE(sql::SelectStatement);
QVR_REVISION_INSTANTIATE(sql::CreateStatement);
QVR_REVISION_INSTANTIATE(sql::UpdateStatement);
QVR_REVISION_INSTANTIATE(sql::UpsertStatement);
QVR_REVISION_INSTANTIATE(sql::DeleteStatement);
QVR_REVISION_INSTANTIATE(sql::RelateStatement);
QVR_REVISION_INSTANTIATE(sql::InsertStatement);
QVR_REVISION_INSTANTIATE(sql::IfelseStatement);
QVR_REVISION_INSTANTIATE(sql::ForeachStatement);
QVR_REVISION_INSTANTIATE(sql::SetStatement);
QVR_REVISION_INSTANTIATE(sql::OutputStatement);
QVR_REVISION_INSTANTIATE(sql::InfoStatement);
QVR_REVISION_INSTANTIATE(sql::ShowStatement);
QVR_REVISION_INSTANTIATE(sql::ShowSince);
QVR_REVISION_INSTANTIATE(sql::AnalyzeStatement);
QVR_REVISION_INSTANTIATE(sql::KillStatement);
QVR_REVISION_INSTANTIATE(sql::OptionStatement);
QVR_REVISION_INSTANTIATE(sql::SleepStatement);
QVR_REVISION_INSTANTIATE(sql::UseStatement);
QVR_REVISION_INSTANTIATE(sql::BeginStatement);
QVR_REVISION_INSTANTIATE(sql::CancelStatement);
QVR_REVISION_INSTANTIATE(sql::CommitStatement);
QVR_REVISION_INSTANTIATE(sql::DefineStatement);
QVR_REVISION_INSTANTIATE(sql::AlterStatement);

}  // namespace engine::revision
