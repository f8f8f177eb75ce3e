#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"

// The data a statement writes must not contradict the record id or a relation's ends: a
// given `id`, `in` or `out` has to name the same record (or its key), and none may be a range.

namespace engine::doc {

namespace {

struct FieldErrors {
    ErrorKind invalid;
    ErrorKind mismatch;
};

constexpr FieldErrors kIdErrors{ErrorKind::IdInvalid, ErrorKind::IdMismatch};
constexpr FieldErrors kInErrors{ErrorKind::InInvalid, ErrorKind::InMismatch};
constexpr FieldErrors kOutErrors{ErrorKind::OutInvalid, ErrorKind::OutMismatch};

bool is_range(const sql::Thing& t) {
    return t.id.kind() == sql::Id::Kind::Range;
}

// A given value agrees with the expected record id when it is that record id or stands for its
// key; a record id with a range key names no single record.
Status agrees(const Value& given, const sql::Thing& expected, const FieldErrors& errors) {
    if (const sql::Thing* t = given.thing()) {
        if (is_range(*t)) return Error::make(errors.invalid, sql::message_text(*t));
        if (*t == expected) return {};
    }
    if (sql::id_matches_value(expected.id, given)) return {};
    return Error::make(errors.mismatch, sql::message_text(given));
}

struct Checked {
    const sql::Idiom& path;
    const sql::Thing& expected;
    const FieldErrors& errors;
};

}  // namespace

Status Document::verify_id_in_out(const Context& ctx, const Options& opt,
                                  const StatementView& stm) {
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    // An id made for this statement came from its own data.
    if (generate_table) return {};
    if (is_range(*rid)) return Error::make(ErrorKind::IdInvalid, sql::message_text(*rid));
    const sql::Data* data = stm.data();
    if (extras.is_insert()) return {};
    const auto* relate = std::get_if<DocumentExtras::Relate>(&extras.v);
    if (!relate) {
        if (!data) return {};
        auto given = QVR_TRY(data_field_value(*data, ctx, opt, sql::reserved_field_id()));
        if (given) QVR_CHECK(agrees(*given, *rid, kIdErrors));
        return {};
    }
    const Checked fields[] = {{sql::reserved_field_id(), *rid, kIdErrors},
                              {sql::reserved_field_in(), relate->in, kInErrors},
                              {sql::reserved_field_out(), relate->out, kOutErrors}};
    if (data) {
        for (const Checked& f : fields) {
            auto given = QVR_TRY(data_field_value(*data, ctx, opt, f.path));
            if (given) QVR_CHECK(agrees(*given, f.expected, f.errors));
        }
        return {};
    }
    if (!relate->data) return {};
    const sql::CursorDoc cursor = current.cursor();
    for (const Checked& f : fields) {
        const Value picked = relate->data->pick(f.path.parts);
        const Value given = QVR_TRY(picked.compute(ctx, opt, &cursor));
        // Edge data without an `id` names none; missing ends still have to match.
        if (&f.path == &sql::reserved_field_id() && given.is_none()) continue;
        QVR_CHECK(agrees(given, f.expected, f.errors));
    }
    return {};
}

}  // namespace engine::doc
