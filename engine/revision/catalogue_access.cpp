// The user and access-method definitions, their access types and token settings, and the
// access grants.

#include "engine/revision/catalogue_access_forms.hpp"

namespace engine::revision {

// Supplies the error that ends the reading of a revision-2 record access, and instantiates the
// stored forms of users, access methods and grants from their descriptions.
Error refuse_authenticate() {
    return Error::conversion(R"(The "AUTHENTICATE" clause has been moved to "DEFINE ACCESS")");
}

QVR_REVISION_INSTANTIATE(sql::DefineUserStatement);
QVR_REVISION_INSTANTIATE(sql::UserDuration);
QVR_REVISION_INSTANTIATE(sql::DefineAccessStatement);
QVR_REVISION_INSTANTIATE(sql::AccessType);
QVR_REVISION_INSTANTIATE(sql::AccessDuration);
// Only revision 2 is refused in finish(); revision 1 precedes the dropped clause, and revisions 3
// and 4 no longer store it.
QVR_REVISION_INSTANTIATE(sql::RecordAccess);
QVR_REVISION_INSTANTIATE(sql::JwtAccess);
QVR_REVISION_INSTANTIATE(sql::BearerAccess);
QVR_REVISION_INSTANTIATE(std::optional<sql::BearerAccess>);
QVR_REVISION_INSTANTIATE(sql::Algorithm);
QVR_REVISION_INSTANTIATE(sql::AccessGrant);
QVR_REVISION_INSTANTIATE(sql::Grant);
QVR_REVISION_INSTANTIATE(std::optional<sql::Datetime>);

}  // namespace engine::revision
