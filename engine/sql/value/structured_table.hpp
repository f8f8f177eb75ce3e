#pragma once
// Table options and ALTER TABLE read back from the structured form: `Permission` (None, Full,
// Specific over a Value), `Permissions` { select, create, update, delete }, `ChangeFeed`
// { expiry: the bare Duration record, store_diff }, `TableType` (Any, Normal, Relation) with
// `Relation` { from, to, enforced }, and `AlterStatement` (Table) over `AlterTableStatement`,
// whose `changefeed` and `comment` tell "not given" (an empty option) from "given as none" (an
// option of an empty option). Readers follow the shared reading rules (structured_read.hpp).

#include "engine/err/result.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/alter.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/structured_value.hpp"

namespace engine::sql::structured {

Result<Permission> read_permission(StructuredData node);
// The pending value as a permission; an option node is no permission.
Result<Permission> next_permission(StructuredAccess& a);
Result<Permissions> read_permissions(StructuredData node);
Result<ChangeFeed> read_change_feed(StructuredData node);
Result<Relation> read_relation(StructuredData node);
Result<TableType> read_table_type(StructuredData node);
Result<AlterTableStatement> read_alter_table(StructuredData node);
Result<AlterStatement> read_alter(StructuredData node);

}  // namespace engine::sql::structured
