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

// Applies the SELECT permissions of `fds` to `target`, path by path: each definition's name is
// expanded against `target` as it stands, a NONE permission removes the path (`del_for_none`:
// with the evaluating path delete, else with the plain cut), and an expression is evaluated with
// permissions off under the definition's rights limit, `$value` bound to what `source` holds at
// the path and `source` as the current document; a path it does not hold true for is cut.
Status apply_field_permissions(const std::vector<sql::DefineFieldStatement>& fds, Value& target,
                               const DocumentView& source, const Context& ctx, const Options& opt,
                               bool del_for_none);

// The concrete paths that `name` (which may hold `*`, `[*]`, `[$]`, first and index steps)
// reaches in `v`, in order. A field that is not there is not reached.
std::vector<sql::Idiom> expand_paths(const Value& v, const sql::Idiom& name);

}  // namespace engine::doc
