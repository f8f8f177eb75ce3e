// The user and access-method definitions, their access types and token settings, and the
// access grants.

#include "engine/revision/catalogue_access_forms.hpp"

namespace engine::revision {

Error refuse_authenticate() {
    return Error::conversion(R"(The "AUTHENTICATE" clause has been moved to "DEFINE ACCESS")");
}

Status Stored<sql::DefineUserStatement>::write_body(Writer& w, const sql::DefineUserStatement& u) {
    if (u.password)
        return to_engine(Error::serialize("a user's password is stored only once it is hashed"));
    return detail::write_fields(w, u, fields{});
}

Status Stored<sql::DefineUserStatement>::read_body(Reader& r, uint16_t revision,
                                                   sql::DefineUserStatement& u) {
    u.password.reset();
    return detail::read_fields(r, revision, u, fields{});
}

QVR_REVISION_INSTANTIATE(sql::DefineUserStatement);
QVR_REVISION_INSTANTIATE(sql::UserDuration);
QVR_REVISION_INSTANTIATE(sql::DefineAccessStatement);
QVR_REVISION_INSTANTIATE(sql::AccessType);
QVR_REVISION_INSTANTIATE(sql::AccessDuration);
QVR_REVISION_INSTANTIATE(sql::RecordAccess);
QVR_REVISION_INSTANTIATE(sql::JwtAccess);
QVR_REVISION_INSTANTIATE(sql::BearerAccess);
QVR_REVISION_INSTANTIATE(std::optional<sql::BearerAccess>);
QVR_REVISION_INSTANTIATE(sql::Algorithm);
QVR_REVISION_INSTANTIATE(sql::AccessGrant);
QVR_REVISION_INSTANTIATE(sql::Grant);
QVR_REVISION_INSTANTIATE(std::optional<sql::Datetime>);

}  // namespace engine::revision
