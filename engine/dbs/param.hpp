#pragma once
// The parameters defined in a database (DEFINE PARAM), as evaluation reads them: the datastore's
// `Services::db_param` answers with `db_param`.

#include <optional>
#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::dbs {

// The stored value of the parameter `name` of the options' namespace and database, read through
// the context's transaction (`kvs::Transaction::get_db_param`, so once per transaction), not yet
// evaluated; none when no such parameter is defined. When PERMISSIONS apply to the reader, NONE
// refuses and WHERE refuses unless its condition (evaluated without permission checks, with
// `doc`) is truthy: `ParamPermissions`. No namespace or database selected is `NsEmpty` /
// `DbEmpty`; other read failures pass through.
Result<std::optional<sql::Value>> db_param(const std::string& name, const sql::Context& ctx,
                                           const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::dbs
