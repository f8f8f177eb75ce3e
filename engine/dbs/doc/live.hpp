#pragma once
// The live-query stage over a given source of the table's definitions, for callers that hold
// them already; `Document::lives` reads them through the document's catalogue.

#include <cstdint>

#include "engine/dbs/doc/definitions.hpp"

namespace engine::doc {

// The work the text patches of one write's notes may take, all of them together, whatever the
// number of its table's live queries: a patch between two unrelated texts grows with the square
// of their length, and is made on the writer's path. About a few hundredths of a second; texts
// that differ in a few places are patched far past a few thousand characters within it, and a
// text met once it is spent is told whole, as a `replace`.
inline constexpr uint64_t kWriteNoteTextSteps = uint64_t{1} << 24;

// Sends one notification per live query of the record's table that this node serves and whose
// owner may see the change; nothing without a sender, under OPTION IMPORT, or for a record that
// did not change. A closed channel ends the stage quietly. A live query whose own evaluation
// fails (condition, fields, FETCH) is left untold; only faults of the store or transaction fail
// the change.
Status lives(Document& doc, const Definitions& defs, const Context& ctx, const Options& opt,
             const StatementView& stm);

}  // namespace engine::doc
