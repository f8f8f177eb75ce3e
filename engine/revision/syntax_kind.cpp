// Kinds and literals.

#include <optional>

#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/fields.hpp"

namespace engine::revision {

// Both types rely on the described body alone, with no conversion of their own; Kind is also
// instantiated as an optional and a list.
QVR_DESCRIBED_BODY(sql::Kind)
QVR_DESCRIBED_BODY(sql::Literal)

QVR_REVISION_INSTANTIATE(sql::Kind);
QVR_REVISION_INSTANTIATE(sql::Literal);
QVR_REVISION_INSTANTIATE(std::optional<sql::Kind>);
QVR_REVISION_INSTANTIATE(std::vector<sql::Kind>);

}  // namespace engine::revision
