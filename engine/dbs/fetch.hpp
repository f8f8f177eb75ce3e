#pragma once
// FETCH clauses: the paths each item stands for, and the record ids of a result replaced by
// their records along them.

#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct Fetch;
struct Fetchs;
struct Idiom;
}  // namespace engine::sql

namespace engine::dbs {

// `Fetch::compute`: appends the paths one item names: an idiom as it is; a parameter's value
// (a string is one field named by the whole text); the first argument of type::field (a
// parameter evaluated, anything else as written) or of type::fields (an array whose strings
// are parsed as paths). Anything else is `InvalidFetch`. Paths appended before a failure stay.
Status fetch_paths(const sql::Fetch& item, const sql::Context& ctx, const sql::Options& opt,
                   std::vector<sql::Idiom>& out);

// Every item of the clause, in order, then each value fetched along each path in turn.
Status apply_fetch(std::span<sql::Value> values, const sql::Fetchs& clause, const sql::Context& ctx,
                   const sql::Options& opt);

}  // namespace engine::dbs
