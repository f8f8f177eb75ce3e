/*
 * Decides whether a field's type can stand with its REFERENCE clause and its other clauses, from
 * the definition and the capabilities alone, without reading the store. The type is first split
 * into its top-level alternatives. If one of them is a `references` type, the check is about that
 * type and ends there; otherwise only a field with a REFERENCE clause is looked at further, and
 * its type must come down to records.
 */
#include "engine/dbs/stm/field_kinds.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs::define {

namespace {

using sql::Kind;
using sql::Literal;

// The result points into `k` and lives no longer than it. Nested options are all peeled: an option
// of an option of an array gives the array.
const Kind& strip_options(const Kind& k) {
    const Kind* at = &k;
    while (const auto* o = std::get_if<Kind::Option>(&at->v)) at = &*o->kind;
    return *at;
}

}  // namespace

Status check_reference_clause(const sql::DefineFieldStatement& fd, const sql::Capabilities& caps) {
    if (!caps.allows_experimental(sql::kExperimentalRecordReferences)) return {};
    if (!fd.kind) return {};
    const Kind& kind = *fd.kind;
    std::vector<const Kind*> top;
    if (const auto* e = std::get_if<Kind::Either>(&kind.v)) {
        for (const Kind& m : e->kinds) top.push_back(&m);
    } else {
        top.push_back(&kind);
    }
    auto is_refs = [](const Kind* k) { return std::holds_alternative<Kind::References>(k->v); };
    // One `references` alternative obliges the rest to be the same: a union of two `references`
    // types goes on to the clause check, while a union of one with a string is refused.
    if (std::any_of(top.begin(), top.end(), is_refs)) {
        if (!std::all_of(top.begin(), top.end(), is_refs))
            return Error(ErrorKind::RefsMismatchingVariants);
        // The first clause present in this order is the one reported, so a field with both DEFAULT
        // and READONLY names DEFAULT.
        const char* keyword = fd.reference  ? "REFERENCE"
                              : fd.default_ ? "DEFAULT"
                              : fd.value    ? "VALUE"
                              : fd.assert   ? "ASSERT"
                              : fd.flex     ? "FLEXIBLE"
                              : fd.readonly ? "READONLY"
                                            : nullptr;
        if (keyword != nullptr)
            return Error::make(ErrorKind::RefsTypeConflict, std::string(keyword),
                               sql::to_text(kind));
        return {};
    }
    if (!fd.reference) return {};
    const Kind& bare = strip_options(kind);
    std::vector<const Kind*> records;
    // Opens a single level of union. An array of `record<a> | record<b>` yields two records and
    // passes; an array of arrays of records yields the inner array, which is not a record, and
    // fails.
    auto members_of = [&](const Kind& k) {
        if (const auto* e = std::get_if<Kind::Either>(&k.v)) {
            for (const Kind& m : e->kinds) records.push_back(&m);
        } else {
            records.push_back(&k);
        }
    };
    if (const auto* a = std::get_if<Kind::Array>(&bare.v)) {
        members_of(*a->kind);
    } else if (const auto* s = std::get_if<Kind::Set>(&bare.v)) {
        members_of(*s->kind);
    } else if (std::holds_alternative<Kind::Either>(bare.v)) {
        members_of(bare);
    } else if (const auto* lit = std::get_if<Literal>(&bare.v);
               lit != nullptr && std::holds_alternative<Literal::Array>(lit->v)) {
        for (const Kind& k : std::get<Literal::Array>(lit->v).kinds) records.push_back(&k);
    } else {
        records.push_back(&bare);
    }
    // A list literal without elements collects nothing, and all_of over nothing is true, so it
    // passes.
    const bool all_records = std::all_of(records.begin(), records.end(), [](const Kind* k) {
        return std::holds_alternative<Kind::Record>(k->v);
    });
    if (!all_records) return Error::make(ErrorKind::ReferenceTypeConflict, sql::to_text(kind));
    return {};
}

}  // namespace engine::dbs::define
