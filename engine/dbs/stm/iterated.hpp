#pragma once
// The frame SELECT, CREATE, UPDATE, UPSERT and DELETE share: check the options, make the
// options copy and the statement context, plan, turn every target into sources, run them,
// check the deadline and shape the result under ONLY.

#include "engine/dbs/statement_view.hpp"
#include "engine/dbs/stm/frame.hpp"

namespace engine::sql {
struct Values;
struct With;
}  // namespace engine::sql

namespace engine::dbs::stm {

// What one statement kind puts into the frame.
struct IteratedStatement {
    StatementView view;
    const sql::Values& what;
    // SELECT and CREATE run at their own VERSION (or none); the others keep the incoming one.
    bool own_version = false;
    const sql::Version* version = nullptr;
    // The index hints an UPDATE, UPSERT or DELETE plans with (a SELECT's come with its view).
    const sql::With* with = nullptr;
    // What a target the iterator refuses is reported as.
    ErrorKind refused_target = ErrorKind::InvalidStatementTarget;
    OnlyShape shape = OnlyShape::ExactlyOne;
};

// SELECT and CREATE: the frame at the statement's own VERSION.
template <typename S>
IteratedStatement at_own_version(const S& stm, ErrorKind refused, OnlyShape shape) {
    return IteratedStatement{
        .view = StatementView::of(stm),
        .what = stm.what,
        .own_version = true,
        .version = stm.version ? &*stm.version : nullptr,
        .refused_target = refused,
        .shape = shape,
    };
}

Result<Value> run_iterated(const IteratedStatement& stm, const Context& ctx, const Options& opt,
                           const CursorDoc* doc);

}  // namespace engine::dbs::stm
