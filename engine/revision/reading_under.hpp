#pragma once
// The statement whose reads of stored values run on this thread: a stored regex whose compiled
// form is not in the cache compiles as work of that statement (sql::make_regex), under its
// deadline and cancel, and a long stored array stops decoding once that statement must stop.
// Set by the statements that read records while they run; the innermost one holds. A read
// under none compiles and decodes however long it takes.

#include "engine/revision/hashing_under.hpp"

namespace engine::revision {

using ReadingUnder = StatementUnder<struct Reading>;

}  // namespace engine::revision
