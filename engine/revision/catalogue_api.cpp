// The model and config definitions, DEFINE API as a statement, and the stored endpoints with
// their parsed paths.

#include <optional>
#include <vector>

#include "engine/revision/catalogue_api_forms.hpp"

namespace engine::revision {

QVR_REVISION_INSTANTIATE(sql::DefineModelStatement);
QVR_REVISION_INSTANTIATE(sql::DefineConfigStatement);
QVR_REVISION_INSTANTIATE(sql::ConfigInner);
QVR_REVISION_INSTANTIATE(sql::GraphQLConfig);
QVR_REVISION_INSTANTIATE(sql::TablesConfig);
QVR_REVISION_INSTANTIATE(sql::FunctionsConfig);
QVR_REVISION_INSTANTIATE(sql::TableConfig);
QVR_REVISION_INSTANTIATE(std::vector<sql::TableConfig>);
QVR_REVISION_INSTANTIATE(sql::DefineApiStatement);
QVR_REVISION_INSTANTIATE(sql::ApiAction);
QVR_REVISION_INSTANTIATE(std::vector<sql::ApiAction>);
QVR_REVISION_INSTANTIATE(sql::Method);
QVR_REVISION_INSTANTIATE(sql::ApiConfig);
QVR_REVISION_INSTANTIATE(std::optional<sql::ApiConfig>);
QVR_REVISION_INSTANTIATE(sql::RequestMiddleware);
QVR_REVISION_INSTANTIATE(sql::ApiDefinition);
QVR_REVISION_INSTANTIATE(sql::Path);
QVR_REVISION_INSTANTIATE(sql::Segment);

}  // namespace engine::revision
