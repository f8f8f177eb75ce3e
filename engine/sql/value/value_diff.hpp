#pragma once
// JSON Patch between values: the operations that turn one value into another, their object
// form, and applying operations given in that form. A changed string gives a `change`
// operation carrying a text patch (text_patch.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/operation.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

class Watch;

// The operations that turn `old_value` into `new_value`, their paths below `path`, in the order
// they are to be applied. Objects are compared key by key (removed keys first, then added and
// changed ones in key order), arrays position by position (then additions in ascending order,
// or removals from the last position down); differing strings give one `change`, any other
// difference one `replace`. Equal values give none. Applied with `patch`, the operations turn
// `old_value` into `new_value`. The work is counted on `watch`: its error (`QueryTimedout`,
// `QueryCancelled`) once the statement must stop.
Result<std::vector<Operation>> diff(const Value& old_value, const Value& new_value, Watch& watch,
                                    const Idiom& path = {});
// The same with the text patches' work bounded, all of them together, by `text_steps`, which is
// left with the steps not taken, so that several diffs can share one bound: a text met once they
// are taken is replaced whole, a `replace` carrying the new text, which still turns the one value
// into the other at the cost of its length alone.
Result<std::vector<Operation>> diff_bounded(const Value& old_value, const Value& new_value,
                                            Watch& watch, uint64_t& text_steps);
// The same with no bound, for work outside any statement. Never fails.
std::vector<Operation> diff(const Value& old_value, const Value& new_value, const Idiom& path = {});

// An array with one object per operation: "op", "path" and, as the operation needs, "value" or
// "from"; paths as `to_json_pointer` writes them.
Value operations_into_value(std::vector<Operation> ops);
// The same built under `watch`, a step per operation: its error once the statement must stop.
Result<Value> operations_into_value(std::vector<Operation> ops, Watch& watch);

// "/" and the path's query text with every "]" dropped and every "." and "[" made "/":
// a.b[0] gives /a/b/0. Names that query text quotes keep their backticks, which `patch_path`
// reads back.
std::string to_json_pointer(const Idiom& path);

// The operations of `ops` (objects with "op", "path", "from", "value") applied in order to a
// copy of `target`, which takes the result only when all of them succeed. `InvalidPatch` for an
// operation that cannot be read (nothing is applied then) or a text patch that cannot be read;
// `PatchTest` for a failed "test". The work is counted on `watch`, as for `diff`. With
// `named`, the members the "remove" operations name are listed there.
Status patch(Value& target, Value ops, Watch& watch, NamedMembers* named = nullptr);
// The same with no bound.
Status patch(Value& target, Value ops);

// The path of a patch member: leading "/" dropped, split at "/" and ".", each piece an index
// when it is a whole 64-bit integer, else a field; "" and "/" are the whole value. A piece in
// backticks is the name `to_json_pointer` quoted; nothing else is unescaped, so a name holding
// "/" or "." cannot be reached.
Idiom patch_path(const Value& v);

}  // namespace engine::sql
