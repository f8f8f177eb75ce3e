// The index and analyzer definitions, with the conversion of the first M-tree parameters and
// their old distance type.

#include <utility>
#include <variant>

#include "engine/revision/catalogue_index_forms.hpp"

namespace engine::revision {

// The new distance is built from the type of the held alternative, not from its index, so the
// differing variant orders do not matter: index 2 here is Cosine and stays Cosine wherever
// sql::Distance lists it. The held value is moved out, hence the rvalue qualifier.
sql::Distance Distance1::into_distance() && {
    return std::visit([](auto&& d) { return sql::Distance{std::move(d)}; }, std::move(v));
}

Status Stored<sql::MTreeParams>::write_body(Writer& w, const sql::MTreeParams& p) {
    return detail::write_fields(w, p, fields{});
}

Status Stored<sql::MTreeParams>::read_body(Reader& r, uint16_t revision, sql::MTreeParams& p) {
    if (revision >= 2) return detail::read_fields(r, revision, p, fields{});
    // Revision 1 carries no field names to match on, so these reads must keep this order:
    // dimension, distance, vector type, capacity, doc_ids_order.
    QVR_CHECK(decode(r, p.dimension));
    Distance1 old;
    QVR_CHECK(decode(r, old));
    p.distance = std::move(old).into_distance();
    QVR_CHECK(decode(r, p.vector_type));
    QVR_CHECK(decode(r, p.capacity));
    QVR_CHECK(decode(r, p.doc_ids_order));
    // Assigned outright, so that values p held before the read do not survive.
    p.doc_ids_cache = 0;
    p.mtree_cache = 0;
    return {};
}

QVR_REVISION_INSTANTIATE(sql::DefineIndexStatement);
QVR_REVISION_INSTANTIATE(sql::Index);
QVR_REVISION_INSTANTIATE(sql::SearchParams);
QVR_REVISION_INSTANTIATE(sql::Scoring);
QVR_REVISION_INSTANTIATE(sql::MTreeParams);
QVR_REVISION_INSTANTIATE(sql::HnswParams);
QVR_REVISION_INSTANTIATE(sql::VectorType);
QVR_REVISION_INSTANTIATE(Distance1);
QVR_REVISION_INSTANTIATE(sql::DefineAnalyzerStatement);
QVR_REVISION_INSTANTIATE(sql::Tokenizer);
QVR_REVISION_INSTANTIATE(sql::Filter);
QVR_REVISION_INSTANTIATE(sql::Language);

}  // namespace engine::revision
