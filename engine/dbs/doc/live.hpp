#pragma once
// The live-query stage over a given source of the table's definitions, for callers that hold
// them already; `Document::lives` reads them through the document's catalogue.

#include "engine/dbs/doc/definitions.hpp"

namespace engine::doc {

// Sends one notification per live query of the record's table that this node serves and whose
// owner may see the change; nothing without a sender, under OPTION IMPORT, or for a record that
// did not change. A closed channel ends the stage quietly. A live query whose own evaluation
// fails (condition, fields, FETCH) is left untold; only faults of the store or transaction fail
// the change.
Status lives(Document& doc, const Definitions& defs, const Context& ctx, const Options& opt,
             const StatementView& stm);

}  // namespace engine::doc
