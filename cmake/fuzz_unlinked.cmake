# Engine sources that no fuzz target links: the fuzz tree leaves them out of its libraries, since
# compiling them with the fuzzer's instrumentation and the sanitizers cost a fifth of that tree
# and they would only sit unused in the archives. The fuzz targets reach the parser, the syntax
# tree and values, their rendering, the stored forms and the record keys; evaluation, contexts
# and the catalogue keys are reached by none. A fuzz target that comes to need one of these
# fails to link with the missing symbol: take its source off the list.
set(QVR_FUZZ_UNLINKED
  engine/api/error.cpp
  engine/api/http_objects.cpp
  engine/api/middleware.cpp
  engine/api/path_match.cpp
  engine/cnf/file_access.cpp
  engine/err/target_error.cpp
  engine/key/database/head.cpp
  engine/key/database/ml.cpp
  engine/key/database/ti.cpp
  engine/key/database/ts.cpp
  engine/key/database/vs.cpp
  engine/key/def.cpp
  engine/key/grant.cpp
  engine/key/index/count.cpp
  engine/key/index/df.cpp
  engine/key/index/entry.cpp
  engine/key/index/head.cpp
  engine/key/index/ia.cpp
  engine/key/index/ip.cpp
  engine/key/index/structure.cpp
  engine/key/live.cpp
  engine/key/namespace/di.cpp
  engine/key/namespace/head.cpp
  engine/key/node/head.cpp
  engine/key/root/head.cpp
  engine/key/root/ic.cpp
  engine/key/root/nd.cpp
  engine/key/root/ni.cpp
  engine/key/root/tl.cpp
  engine/key/root/version.cpp
  engine/key/table/head.cpp
  engine/revision/object_member.cpp
  engine/sql/ctx/notification.cpp
  engine/sql/ctx/options.cpp
  engine/sql/dump/dump_capabilities.cpp
  engine/sql/eval/compute.cpp
  engine/sql/eval/compute_path.cpp
  engine/sql/eval/recursion.cpp
  engine/sql/geometry/geometry_measures.cpp
  engine/sql/geometry/geometry_relations.cpp
  engine/sql/syntax/api_definition.cpp
  engine/sql/syntax/field_check.cpp
  engine/sql/syntax/syntax_cmp.cpp
  engine/sql/syntax/visit.cpp
  engine/sql/syntax/writeable.cpp
  engine/sql/value/definition_structure.cpp
  engine/sql/value/order_cmp.cpp
  engine/sql/value/structured_table.cpp
  engine/sql/value/text_patch.cpp
  engine/sql/value/value_changes.cpp
  engine/sql/value/value_cut.cpp
  engine/sql/value/value_del.cpp
  engine/sql/value/value_diff.cpp
  engine/sql/value/value_fetch.cpp
  engine/sql/value/value_get.cpp
  engine/sql/value/value_ops.cpp
  engine/sql/value/value_ops_assign.cpp
  engine/sql/value/value_ops_compare.cpp
  engine/sql/value/value_patch.cpp
  engine/sql/value/value_path.cpp
  engine/sql/value/value_pick_put.cpp
  engine/sql/value/value_result.cpp
  engine/sql/value/value_set.cpp
  engine/syn/error/dump.cpp
  engine/syn/error/snippet_object.cpp
  engine/syn/parser/register_hooks.cpp
  engine/syn/parser/stream.cpp
)
list(TRANSFORM QVR_FUZZ_UNLINKED PREPEND ${PROJECT_SOURCE_DIR}/)
