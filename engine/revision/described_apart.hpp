#pragma once
// The types whose stored form is described in a header of its own (catalogue_forms.hpp and
// the catalogue index, access and API forms headers) rather than with the values. A file that
// stored one of them without seeing that description would give it the plain-record form (its
// fields in order, no revision) and write bytes no reader takes; form.hpp refuses that at
// compile time for every type marked here.

#include "engine/sql/syntax/syntax_types.hpp"

namespace engine::sql {
struct AccessGrant;
struct ApiDefinition;
struct Grant;
struct GrantBearer;
struct GrantJwt;
struct GrantRecord;
struct Path;
struct Segment;
}  // namespace engine::sql

namespace engine::revision {

template <typename T>
inline constexpr bool kDescribedApart = false;

#define QVR_DESCRIBED_APART(T) \
    template <>                \
    inline constexpr bool kDescribedApart<sql::T> = true;
QVR_DESCRIBED_APART(AccessDuration)
QVR_DESCRIBED_APART(AccessGrant)
QVR_DESCRIBED_APART(AccessType)
QVR_DESCRIBED_APART(Actor)
QVR_DESCRIBED_APART(ApiAction)
QVR_DESCRIBED_APART(ApiConfig)
QVR_DESCRIBED_APART(ApiDefinition)
QVR_DESCRIBED_APART(Auth)
QVR_DESCRIBED_APART(AuthLimit)
QVR_DESCRIBED_APART(Base)
QVR_DESCRIBED_APART(BearerAccess)
QVR_DESCRIBED_APART(ChangeFeed)
QVR_DESCRIBED_APART(ConfigInner)
QVR_DESCRIBED_APART(Data)
QVR_DESCRIBED_APART(DefineAccessStatement)
QVR_DESCRIBED_APART(DefineAnalyzerStatement)
QVR_DESCRIBED_APART(DefineApiStatement)
QVR_DESCRIBED_APART(DefineConfigStatement)
QVR_DESCRIBED_APART(DefineDatabaseStatement)
QVR_DESCRIBED_APART(DefineEventStatement)
QVR_DESCRIBED_APART(DefineFieldStatement)
QVR_DESCRIBED_APART(DefineFunctionStatement)
QVR_DESCRIBED_APART(DefineIndexStatement)
QVR_DESCRIBED_APART(DefineModelStatement)
QVR_DESCRIBED_APART(DefineNamespaceStatement)
QVR_DESCRIBED_APART(DefineParamStatement)
QVR_DESCRIBED_APART(DefineTableStatement)
QVR_DESCRIBED_APART(DefineUserStatement)
QVR_DESCRIBED_APART(Fetch)
QVR_DESCRIBED_APART(Field)
QVR_DESCRIBED_APART(Fields)
QVR_DESCRIBED_APART(Filter)
QVR_DESCRIBED_APART(FunctionsConfig)
QVR_DESCRIBED_APART(Grant)
QVR_DESCRIBED_APART(GrantBearer)
QVR_DESCRIBED_APART(GrantJwt)
QVR_DESCRIBED_APART(GrantRecord)
QVR_DESCRIBED_APART(GraphQLConfig)
QVR_DESCRIBED_APART(HnswParams)
QVR_DESCRIBED_APART(Index)
QVR_DESCRIBED_APART(JwtAccess)
QVR_DESCRIBED_APART(JwtAccessIssue)
QVR_DESCRIBED_APART(JwtAccessVerify)
QVR_DESCRIBED_APART(JwtAccessVerifyJwks)
QVR_DESCRIBED_APART(JwtAccessVerifyKey)
QVR_DESCRIBED_APART(Level)
QVR_DESCRIBED_APART(MTreeParams)
QVR_DESCRIBED_APART(Order)
QVR_DESCRIBED_APART(Ordering)
QVR_DESCRIBED_APART(Output)
QVR_DESCRIBED_APART(Path)
QVR_DESCRIBED_APART(Permission)
QVR_DESCRIBED_APART(Permissions)
QVR_DESCRIBED_APART(RecordAccess)
QVR_DESCRIBED_APART(Reference)
QVR_DESCRIBED_APART(ReferenceDeleteStrategy)
QVR_DESCRIBED_APART(Relation)
QVR_DESCRIBED_APART(RequestMiddleware)
QVR_DESCRIBED_APART(Resource)
QVR_DESCRIBED_APART(ResourceKind)
QVR_DESCRIBED_APART(Scoring)
QVR_DESCRIBED_APART(SearchParams)
QVR_DESCRIBED_APART(Segment)
QVR_DESCRIBED_APART(Subject)
QVR_DESCRIBED_APART(TableConfig)
QVR_DESCRIBED_APART(TableType)
QVR_DESCRIBED_APART(TablesConfig)
QVR_DESCRIBED_APART(UserDuration)
QVR_DESCRIBED_APART(Version)
QVR_DESCRIBED_APART(View)
QVR_DESCRIBED_APART(With)
#undef QVR_DESCRIBED_APART

}  // namespace engine::revision
