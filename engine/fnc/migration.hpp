#pragma once
// `migration::diagnose`: the stored definitions and records in the session's scope whose
// meaning changes in the next storage version, as the findings of the next-version pass.

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
}  // namespace engine::sql

namespace engine::fnc {

// Every finding as an object, in the order found. With `probe`, each table's records are read
// only up to NIMBRAL_MIGRATION_TABLE_PROBE_COUNT; without it, all of them. Reads only.
Result<sql::Value> migration_diagnose(const sql::Context& ctx, const sql::Options& opt, bool probe);

}  // namespace engine::fnc
