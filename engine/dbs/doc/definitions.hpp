#pragma once
// The record checks and the output, over a source of the record's table and field definitions.
// The `Document` members of the same names read them through the document's own catalogue
// reads (`table_def`, `field_defs`); callers that already hold the definitions (the view and
// live-query stages, tests) pass them in directly. Each definition is read only when the
// operation gets to the point where it needs it, so a session without permission checks reads
// nothing.

#include <memory>
#include <vector>

#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

using FieldDefs = std::shared_ptr<const std::vector<sql::DefineFieldStatement>>;

class Definitions {
  public:
    virtual ~Definitions() = default;
    virtual Result<Shared<sql::DefineTableStatement>> table(const Context& ctx,
                                                            const Options& opt) const = 0;
    virtual Result<FieldDefs> fields(const Context& ctx, const Options& opt) const = 0;
};

// The document's own catalogue reads.
class CatalogueDefinitions final : public Definitions {
  public:
    explicit CatalogueDefinitions(const Document& doc) : doc_(doc) {}
    Result<Shared<sql::DefineTableStatement>> table(const Context& ctx,
                                                    const Options& opt) const override {
        return doc_.table_def(ctx, opt);
    }
    Result<FieldDefs> fields(const Context& ctx, const Options& opt) const override {
        return doc_.field_defs(ctx, opt);
    }

  private:
    const Document& doc_;
};

Status verify_record_kind(Document& doc, const Definitions& defs, const Context& ctx,
                          const Options& opt, const StatementView& stm);
Status verify_condition(Document& doc, const Definitions& defs, const Context& ctx,
                        const Options& opt, const StatementView& stm);
Status precheck_table_permission(Document& doc, const Definitions& defs, const Context& ctx,
                                 const Options& opt, const StatementView& stm);
Status verify_table_permission(Document& doc, const Definitions& defs, const Context& ctx,
                               const Options& opt, const StatementView& stm);

Result<Value> pluck(Document& doc, const Definitions& defs, const Context& ctx, const Options& opt,
                    const StatementView& stm);
Status verify_select_permission(Document& doc, const Definitions& defs, const Context& ctx,
                                const Options& opt, const StatementView& stm);
// `*` alone: the whole record.
bool whole_record(const sql::Fields& fields);
// PlainSelect (plain_select.hpp) of the statement, made for this record alone.
Result<std::optional<Value>> plain_select_output(const Context& ctx, const Options& opt,
                                                 const StatementView& stm, ProcessedRecord& rec);
Result<bool> compute_reduced_views(Document& doc, const Definitions& defs, const Context& ctx,
                                   const Options& opt, ReducedTarget target);
// Where the session's view of the record may be cut (`views_cut`): `current_reduced` made
// from `current`, and what it lacks. Otherwise nothing, and the views untouched.
Result<std::optional<HiddenParts>> reduce_current_view(Document& doc, const Definitions& defs,
                                                       const Context& ctx, const Options& opt);
Result<DocumentView> reduce_by_field_permissions(const Definitions& defs, const Context& ctx,
                                                 const Options& opt, const DocumentView& view);
// Whether a reduced view may hold less than the full one: the document has a record id,
// permissions apply to the session, and a field definition's SELECT permission is not FULL.
Result<bool> views_cut(const Document& doc, const Definitions& defs, const Context& ctx,
                       const Options& opt);

// Whether a table permission lets the record through: NONE never, FULL always, an expression
// when its value (a RETURN inside gives its value) is truthy, evaluated with permission checks
// off and `view` as the current document.
Result<bool> permission_allows(const sql::Permission& p, const Context& ctx, const Options& opt,
                               const DocumentView& view);

// Cuts from `out`, a projection of `source`, each field that `source`'s cut view lacks by the
// field definitions' SELECT permissions, named by field steps alone: a projection of such a
// field shows it missing, as the view does. A path through an array's element is left aside:
// its position in a projection is not its position in the record, and the view it was made of
// holds only the elements the session may select.
Status cut_refused_fields(const Definitions& defs, const Context& ctx, const Options& opt,
                          const DocumentView& source, Value& out);

// The concrete paths that `name` (which may hold `*`, `[*]`, `[$]`, first and index steps)
// reaches in `v`, in order. A field that is not there is not reached.
std::vector<sql::Idiom> expand_paths(const Value& v, const sql::Idiom& name);

}  // namespace engine::doc
