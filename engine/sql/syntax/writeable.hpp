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

}  // namespace engine::sql
