// The catalogue definitions: namespaces, databases, tables (with their views), fields, events,
// params and functions.

#include "engine/revision/catalogue_forms.hpp"

namespace engine::revision {

QVR_REVISION_INSTANTIATE(sql::DefineNamespaceStatement);
QVR_REVISION_INSTANTIATE(sql::DefineDatabaseStatement);
QVR_REVISION_INSTANTIATE(sql::DefineTableStatement);
QVR_REVISION_INSTANTIATE(sql::View);
QVR_REVISION_INSTANTIATE(sql::DefineFieldStatement);
QVR_REVISION_INSTANTIATE(sql::Reference);
QVR_REVISION_INSTANTIATE(sql::ReferenceDeleteStrategy);
QVR_REVISION_INSTANTIATE(sql::DefineEventStatement);
QVR_REVISION_INSTANTIATE(sql::DefineParamStatement);
QVR_REVISION_INSTANTIATE(sql::DefineFunctionStatement);

}  // namespace engine::revision
