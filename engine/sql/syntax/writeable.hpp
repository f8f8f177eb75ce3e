#pragma once
// Write intent: whether computing a value, a block entry or a statement may change stored data.
// The executor opens a statement's own transaction for writing only when its statement may
// write; a single value computed by the datastore is committed only when it may write. The
// tree is only inspected, never evaluated; nothing is allocated and nothing fails.

namespace engine::sql {

class Value;
struct Entry;
struct Statement;

bool writeable(const Value& v);
bool writeable(const Entry& e);
bool writeable(const Statement& s);

// Whether computing `v` can have no effect at all, and so may be computed again unseen: it is
// built of plain data, operators, casts and the parameters a field clause is handed (`$value`,
// `$after`, `$before`, `$input`, `$this`), read along plain paths. It calls no function,
// runs no statement, block or closure, follows no graph edge and reads no other parameter,
// whose value may be code that reading it runs. Reading data that holds a future runs that
// future: the caller makes sure the data read holds none.
bool effect_free(const Value& v);

}  // namespace engine::sql
