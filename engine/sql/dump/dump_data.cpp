// Dumps of the writing statements (CREATE, UPDATE, UPSERT, DELETE, INSERT, RELATE), REBUILD,
// ALTER TABLE and the ACCESS statements.
#include <array>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

// Both tables are matched to their variants by position alone: a name moved here without the same
// move in the variant labels the wrong alternative.
constexpr std::array<std::string_view, 2> kSubjectNames = {"Record", "User"};
constexpr std::array<std::string_view, 4> kAccessNames = {"Grant", "Show", "Revoke", "Purge"};

// UPDATE and UPSERT hold the same fields under their own names.
template <typename R>
bool update_record(Sink& s, std::string_view name, const R& r) {
    // The members are read by name from whichever type is passed, and the caller's name is the
    // only difference in the output. A field that only one of the two statements has cannot be
    // added here without breaking the build for the other.
    return RecordDump(s, name)
        .field("only", r.only)
        .field("what", r.what)
        .field("with", r.with)
        .field("data", r.data)
        .field("cond", r.cond)
        .field("output", r.output)
        .field("timeout", r.timeout)
        .field("parallel", r.parallel)
        .field("explain", r.explain)
        .finish();
}

// SHOW and REVOKE of grants hold the same fields under their own names.
template <typename R>
bool grant_query(Sink& s, std::string_view name, const R& r) {
    // ac is wrapped directly and gr through as, so both come out as identifiers and not in the
    // form of their stored type. cond is passed unwrapped and is dumped by its own type.
    return RecordDump(s, name)
        .field("ac", IdentDump{r.ac})
        .field("base", r.base)
        .field("gr", as<IdentDump>(r.gr))
        .field("cond", r.cond)
        .finish();
}

}  // namespace

bool debug_fmt(Sink& s, const CreateStatement& r) {
    // CREATE has its own chain because it writes a version and has no with, cond or explain entry,
    // which update_record would require.
    return RecordDump(s, "CreateStatement")
        .field("only", r.only)
        .field("what", r.what)
        .field("data", r.data)
        .field("output", r.output)
        .field("timeout", r.timeout)
        .field("parallel", r.parallel)
        .field("version", r.version)
        .finish();
}

bool debug_fmt(Sink& s, const UpdateStatement& r) {
    return update_record(s, "UpdateStatement", r);
}

bool debug_fmt(Sink& s, const UpsertStatement& r) {
    return update_record(s, "UpsertStatement", r);
}

bool debug_fmt(Sink& s, const DeleteStatement& r) {
    // These are the fields of update_record without data, so passing this statement to that helper
    // would not compile.
    return RecordDump(s, "DeleteStatement")
        .field("only", r.only)
        .field("what", r.what)
        .field("with", r.with)
        .field("cond", r.cond)
        .field("output", r.output)
        .field("timeout", r.timeout)
        .field("parallel", r.parallel)
        .field("explain", r.explain)
        .finish();
}

bool debug_fmt(Sink& s, const InsertStatement& r) {
    // The target is written as into, not what, and the flags ignore, update and relation are
    // written even when they are false.
    return RecordDump(s, "InsertStatement")
        .field("into", r.into)
        .field("data", r.data)
        .field("ignore", r.ignore)
        .field("update", r.update)
        .field("output", r.output)
        .field("timeout", r.timeout)
        .field("parallel", r.parallel)
        .field("relation", r.relation)
        .field("version", r.version)
        .finish();
}

bool debug_fmt(Sink& s, const RelateStatement& r) {
    return RecordDump(s, "RelateStatement")
        .field("only", r.only)
        .field("kind", r.kind)
        .field("from", r.from)
        .field("with", r.with)
        .field("uniq", r.uniq)
        .field("data", r.data)
        .field("output", r.output)
        .field("timeout", r.timeout)
        .field("parallel", r.parallel)
        .finish();
}

bool debug_fmt(Sink& s, const RebuildIndexStatement& r) {
    return RecordDump(s, "RebuildIndexStatement")
        .field("name", IdentDump{r.name})
        .field("what", IdentDump{r.what})
        .field("if_exists", r.if_exists)
        .finish();
}

bool debug_fmt(Sink& s, const RebuildStatement& r) {
    // The name is fixed and the alternative is asked for by type. If the variant held anything
    // else, std::get would throw std::bad_variant_access and nothing would be dumped, so a second
    // kind of REBUILD needs a name table and a choice by alternative, as AccessStatement has.
    return TupleDump(s, "Index").field(std::get<RebuildIndexStatement>(r.v)).finish();
}

bool debug_fmt(Sink& s, const AlterTableStatement& r) {
    // The entries show what the statement asks to change, and they are written even for parts it
    // leaves alone. permissions, changefeed and kind take the forms defined in dump_clauses.cpp.
    return RecordDump(s, "AlterTableStatement")
        .field("name", IdentDump{r.name})
        .field("if_exists", r.if_exists)
        .field("drop", r.drop)
        .field("full", r.full)
        .field("permissions", r.permissions)
        .field("changefeed", r.changefeed)
        .field("comment", as<StrandDump>(r.comment))
        .field("kind", r.kind)
        .finish();
}

bool debug_fmt(Sink& s, const AlterStatement& r) {
    // This has the same limit as REBUILD: one fixed name and one alternative, with an exception
    // for any other.
    return TupleDump(s, "Table").field(std::get<AlterTableStatement>(r.v)).finish();
}

bool debug_fmt(Sink& s, const Subject& r) {
    return dump::variant_tuple(s, r.v, kSubjectNames, [](TupleDump& t, const auto& alt) {
        // The record's id already has a dump of its own, while the user's name is plain text and
        // needs the identifier wrapper. The branch is chosen at compile time because neither
        // member exists on both types.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, Subject::Record>)
            t.field(alt.id);
        else
            t.field(IdentDump{alt.name});
    });
}

bool debug_fmt(Sink& s, const AccessStatementGrant& r) {
    // A grant names a subject where SHOW and REVOKE select existing grants with gr and cond, so it
    // cannot share grant_query.
    return RecordDump(s, "AccessStatementGrant")
        .field("ac", IdentDump{r.ac})
        .field("base", r.base)
        .field("subject", r.subject)
        .finish();
}

bool debug_fmt(Sink& s, const AccessStatementShow& r) {
    return grant_query(s, "AccessStatementShow", r);
}

bool debug_fmt(Sink& s, const AccessStatementRevoke& r) {
    return grant_query(s, "AccessStatementRevoke", r);
}

bool debug_fmt(Sink& s, const AccessStatementPurge& r) {
    // expired and revoked are separate entries, so a purge of both kinds shows both flags,
    // followed by the grace period.
    return RecordDump(s, "AccessStatementPurge")
        .field("ac", IdentDump{r.ac})
        .field("base", r.base)
        .field("expired", r.expired)
        .field("revoked", r.revoked)
        .field("grace", r.grace)
        .finish();
}

bool debug_fmt(Sink& s, const AccessStatement& r) {
    // The four alternatives have overloads above, so no lambda is needed to write their members.
    return dump::variant_members(s, r.v, kAccessNames);
}

}  // namespace engine::sql
