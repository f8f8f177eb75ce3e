// REMOVE, REBUILD and ACCESS statements, as a stored query, block entry or subquery holds them.
// Every older revision of a REMOVE kind only lacked trailing flags, which read as false.

#include "engine/revision/catalogue_forms.hpp"
#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"

namespace engine::revision {

QVR_DESCRIBED_BODY(sql::RemoveStatement)
QVR_DESCRIBED_BODY(sql::RebuildStatement)
QVR_DESCRIBED_BODY(sql::AccessStatement)

QVR_REVISION_INSTANTIATE(sql::RemoveStatement);
QVR_REVISION_INSTANTIATE(sql::RebuildStatement);
QVR_REVISION_INSTANTIATE(sql::AccessStatement);

}  // namespace engine::revision
