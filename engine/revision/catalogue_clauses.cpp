// The clauses and the types that statements and definitions share, with the conversions of
// their older revisions.

#include <optional>
#include <utility>

#include "engine/revision/catalogue_forms.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/syntax_body.hpp"

namespace engine::revision {

// Gives the shared clause types their stored bodies and instantiates their codecs. Version and
// Fetch are written by hand, because their first revisions held a narrower type than the Value
// they hold now; the other bodies come from the field lists in catalogue_forms.hpp. Writing puts
// out the current shape only, while reading takes the stored revision and converts older bytes, so
// an old record gets the new shape once it is written again.
Status Stored<sql::Version>::write_body(Writer& w, const sql::Version& v) {
    return encode(w, v.value);
}

Status Stored<sql::Version>::read_body(Reader& r, uint16_t revision, sql::Version& v) {
    if (revision >= 2) return decode(r, v.value);
    // The old bytes are a bare datetime, not a Value, so they are decoded into a local of that
    // type and then wrapped.
    sql::Datetime at;
    QVR_CHECK(decode(r, at));
    v.value = sql::Value(at);
    return {};
}

Status Stored<sql::Fetch>::write_body(Writer& w, const sql::Fetch& f) {
    return encode(w, f.value);
}

Status Stored<sql::Fetch>::read_body(Reader& r, uint16_t revision, sql::Fetch& f) {
    if (revision >= 2) return decode(r, f.value);
    sql::Idiom idiom;
    QVR_CHECK(decode(r, idiom));
    // An idiom with no parts becomes a default Value instead of an idiom value that names nothing;
    // one with parts, such as a.b, is moved in whole.
    f.value = idiom.parts.empty() ? sql::Value() : sql::Value(std::move(idiom));
    return {};
}

// Each type whose description declares its body with QVR_CATALOGUE_BODY needs a line here, or its
// users have a declaration without a definition.
QVR_DESCRIBED_BODY(sql::Permission)
QVR_DESCRIBED_BODY(sql::Permissions)
QVR_DESCRIBED_BODY(sql::ChangeFeed)
QVR_DESCRIBED_BODY(sql::TableType)
QVR_DESCRIBED_BODY(sql::Level)
QVR_DESCRIBED_BODY(sql::ResourceKind)
QVR_DESCRIBED_BODY(sql::AuthLimit)
QVR_DESCRIBED_BODY(sql::Fields)
QVR_DESCRIBED_BODY(sql::Field)
QVR_DESCRIBED_BODY(sql::Ordering)
QVR_DESCRIBED_BODY(sql::Order)
QVR_DESCRIBED_BODY(sql::With)
QVR_DESCRIBED_BODY(sql::Base)
QVR_DESCRIBED_BODY(sql::Subject)
QVR_DESCRIBED_BODY(sql::Output)
QVR_DESCRIBED_BODY(sql::Data)
QVR_DESCRIBED_BODY(sql::Values)
QVR_DESCRIBED_BODY(sql::Idioms)
QVR_DESCRIBED_BODY(sql::Tables)
QVR_DESCRIBED_BODY(sql::Cond)
QVR_DESCRIBED_BODY(sql::Limit)
QVR_DESCRIBED_BODY(sql::Start)
QVR_DESCRIBED_BODY(sql::Timeout)
QVR_DESCRIBED_BODY(sql::Explain)
QVR_DESCRIBED_BODY(sql::Fetchs)
QVR_DESCRIBED_BODY(sql::Splits)
QVR_DESCRIBED_BODY(sql::Split)
QVR_DESCRIBED_BODY(sql::Groups)
QVR_DESCRIBED_BODY(sql::Group)
QVR_DESCRIBED_BODY(sql::OrderList)

QVR_REVISION_INSTANTIATE(sql::Permissions);
QVR_REVISION_INSTANTIATE(sql::Permission);
QVR_REVISION_INSTANTIATE(sql::ChangeFeed);
QVR_REVISION_INSTANTIATE(std::optional<sql::ChangeFeed>);
QVR_REVISION_INSTANTIATE(sql::TableType);
QVR_REVISION_INSTANTIATE(std::optional<sql::TableType>);
// Relation has no body line above because its description declares none; the same holds for Auth,
// Actor, Resource, ConfigKind and Role.
QVR_REVISION_INSTANTIATE(sql::Relation);
QVR_REVISION_INSTANTIATE(sql::AuthLimit);
QVR_REVISION_INSTANTIATE(sql::Auth);
QVR_REVISION_INSTANTIATE(sql::Actor);
QVR_REVISION_INSTANTIATE(sql::Resource);
// The stored index depends on the revision: Actor is 15 in revision 1 and 16 in revision 2, and
// both map to alternative 17, while 15 in revision 2 is Config.
QVR_REVISION_INSTANTIATE(sql::ResourceKind);
QVR_REVISION_INSTANTIATE(sql::ConfigKind);
QVR_REVISION_INSTANTIATE(sql::Level);
QVR_REVISION_INSTANTIATE(sql::Role);

QVR_REVISION_INSTANTIATE(sql::Fields);
QVR_REVISION_INSTANTIATE(sql::Field);
QVR_REVISION_INSTANTIATE(sql::Values);
QVR_REVISION_INSTANTIATE(sql::Idioms);
QVR_REVISION_INSTANTIATE(sql::Tables);
QVR_REVISION_INSTANTIATE(sql::Cond);
QVR_REVISION_INSTANTIATE(std::optional<sql::Cond>);
QVR_REVISION_INSTANTIATE(sql::Limit);
QVR_REVISION_INSTANTIATE(sql::Start);
QVR_REVISION_INSTANTIATE(std::optional<sql::Start>);
QVR_REVISION_INSTANTIATE(sql::Version);
QVR_REVISION_INSTANTIATE(sql::Timeout);
QVR_REVISION_INSTANTIATE(std::optional<sql::Timeout>);
QVR_REVISION_INSTANTIATE(sql::Explain);
QVR_REVISION_INSTANTIATE(std::optional<sql::Explain>);
QVR_REVISION_INSTANTIATE(sql::Fetchs);
QVR_REVISION_INSTANTIATE(sql::Fetch);
QVR_REVISION_INSTANTIATE(sql::Splits);
QVR_REVISION_INSTANTIATE(sql::Split);
QVR_REVISION_INSTANTIATE(sql::Groups);
QVR_REVISION_INSTANTIATE(std::optional<sql::Groups>);
QVR_REVISION_INSTANTIATE(sql::Group);
QVR_REVISION_INSTANTIATE(sql::Ordering);
QVR_REVISION_INSTANTIATE(std::optional<sql::Ordering>);
QVR_REVISION_INSTANTIATE(sql::OrderList);
QVR_REVISION_INSTANTIATE(sql::Order);
QVR_REVISION_INSTANTIATE(sql::With);
QVR_REVISION_INSTANTIATE(std::optional<sql::With>);
QVR_REVISION_INSTANTIATE(sql::Base);
QVR_REVISION_INSTANTIATE(sql::Output);
QVR_REVISION_INSTANTIATE(sql::Data);
QVR_REVISION_INSTANTIATE(sql::Subject);
// The older ordering shapes keep forms of their own: OldOrder has five fields, random among them,
// where sql::Order has four.
QVR_REVISION_INSTANTIATE(OldOrders);
QVR_REVISION_INSTANTIATE(OldOrder);

}  // namespace engine::revision
