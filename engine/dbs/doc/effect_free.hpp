#pragma once
// Whether a field clause may be computed again unseen, as the judging of a write as its next
// bare UPDATE computes it. The tree is only inspected, never evaluated.

namespace engine::sql {
class Value;
}

namespace engine::doc {

// Whether computing `v` can have no effect at all, and so may be computed again unseen: it is
// built of plain data, operators, casts, the parameters a field clause is handed (`$value`,
// `$after`, `$before`, `$input`, `$this`) read along plain paths, and calls of the built-ins
// and methods that touch no transaction and run no code (fnc::is_effect_free_builtin). It
// calls no defined function or closure, runs no statement, block or model, follows no graph
// edge and reads no other parameter, whose value may be code that reading it runs. Reading
// data that holds a future runs that future: the caller makes sure the data read holds none.
bool effect_free(const sql::Value& v);

}  // namespace engine::doc
