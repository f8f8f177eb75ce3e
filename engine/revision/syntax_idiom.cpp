// Idioms, their steps, graph steps and graph edges.

#include <optional>
#include <string_view>
#include <utility>

#include "engine/revision/catalogue_forms.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/fields.hpp"

namespace engine::revision {
namespace {

using GraphFields = Fields<Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>,
                           Field<>, Field<>>;

using EdgesFields = Fields<Field<>, Field<>, Field<>>;

// One Table subject per edge table, in order.
sql::GraphSubjects from_tables(sql::Tables&& tables) {
    // Takes the tables over: each one is moved into its subject, so the caller's list is spent
    // afterwards. An empty list gives no subjects.
    sql::GraphSubjects out;
    out.items.reserve(tables.items.size());
    for (sql::Table& t : tables.items)
        out.items.push_back(sql::GraphSubject{sql::GraphSubject::Table{std::move(t)}});
    return out;
}

}  // namespace

QVR_DESCRIBED_BODY(sql::Idiom)
QVR_DESCRIBED_BODY(sql::Part)

std::optional<Status> Stored<sql::Part>::read_irregular(Reader& r, uint16_t revision,
                                                        uint32_t index, sql::Part& out) {
    // Only index 13 of revision 3 is taken here. For any other pair nullopt is returned before a
    // byte is read or `out` is touched.
    if (revision != 3 || index != 13) return std::nullopt;
    // Filled in place, so a failed decode leaves `out` holding a partly read Recurse.
    auto& rec = out.v.emplace<sql::Part::Recurse>();
    QVR_CHECK(decode(r, rec.recurse));
    QVR_CHECK(decode(r, rec.path));
    // This form stores just the recurse and the path, so the instruction stays empty.
    rec.instruction.reset();
    return Status{};
}

Status Stored<sql::Graph>::write_body(Writer& w, const sql::Graph& g) {
    return detail::write_fields(w, g, GraphFields{});
}

Status Stored<sql::Graph>::read_body(Reader& r, uint16_t revision, sql::Graph& g) {
    // Revision 4 shares GraphFields with write_body, so a change to that list alters both. Older
    // revisions are decoded by hand below, in strict stored order.
    if (revision == 4) return detail::read_fields(r, revision, g, GraphFields{});
    QVR_CHECK(decode(r, g.dir));
    // Revisions 1 and 2 always stored a projection; a graph step no longer keeps it.
    if (revision >= 3) {
        // Revision 3 alone gets here, since 4 has already returned.
        QVR_CHECK(decode(r, g.expr));
    } else {
        // Decoded only to move the reader past it; otherwise the tables would be read from the
        // projection's bytes.
        sql::Fields gone;
        QVR_CHECK(decode(r, gone));
        g.expr.reset();
    }
    // Before revision 4 the subjects were stored as plain tables, so they are read as such and
    // then wrapped.
    sql::Tables tables;
    QVR_CHECK(decode(r, tables));
    g.what = from_tables(std::move(tables));
    QVR_CHECK(decode(r, g.cond));
    QVR_CHECK(decode(r, g.split));
    QVR_CHECK(decode(r, g.group));
    if (revision >= 2) {
        QVR_CHECK(decode(r, g.order));
    } else {
        // Revision 1 alone held the old ordering; it must be read at this position, between group
        // and limit.
        std::optional<OldOrders> old;
        QVR_CHECK(decode(r, old));
        g.order = into_ordering(std::move(old));
    }
    QVR_CHECK(decode(r, g.limit));
    QVR_CHECK(decode(r, g.start));
    return decode(r, g.alias);
}

Status Stored<sql::Edges>::write_body(Writer& w, const sql::Edges& e) {
    return detail::write_fields(w, e, EdgesFields{});
}

Status Stored<sql::Edges>::read_body(Reader& r, uint16_t revision, sql::Edges& e) {
    // Revision 2 is the layout write_body produces; revision 1 differs only in storing `what` as
    // plain tables.
    if (revision == 2) return detail::read_fields(r, revision, e, EdgesFields{});
    QVR_CHECK(decode(r, e.dir));
    QVR_CHECK(decode(r, e.from));
    sql::Tables tables;
    QVR_CHECK(decode(r, tables));
    e.what = from_tables(std::move(tables));
    return {};
}

QVR_REVISION_INSTANTIATE(sql::Idiom);
QVR_REVISION_INSTANTIATE(sql::Part);
QVR_REVISION_INSTANTIATE(sql::Graph);
QVR_REVISION_INSTANTIATE(sql::Dir);
QVR_REVISION_INSTANTIATE(sql::GraphSubject);
QVR_REVISION_INSTANTIATE(sql::GraphSubjects);
QVR_REVISION_INSTANTIATE(sql::DestructurePart);
QVR_REVISION_INSTANTIATE(std::vector<sql::DestructurePart>);
QVR_REVISION_INSTANTIATE(sql::Recurse);
QVR_REVISION_INSTANTIATE(sql::RecurseInstruction);
QVR_REVISION_INSTANTIATE(std::optional<sql::Idiom>);
QVR_REVISION_INSTANTIATE(std::optional<sql::RecurseInstruction>);
QVR_REVISION_INSTANTIATE(sql::Edges);

}  // namespace engine::revision
