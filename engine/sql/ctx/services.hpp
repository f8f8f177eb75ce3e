#pragma once
// What evaluation needs from the layers above this library: function calls, statements,
// blocks, stored definitions, record reads and the index operators. The datastore installs an
// implementation in every statement's Context; until a layer provides its part, the default
// here refuses with `Unimplemented` naming what was asked, so no result is ever made up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

class Context;
class Options;
struct CursorDoc;
struct Block;
struct Function;
struct Subquery;
struct Expression;
struct SelectStatement;
struct Refs;

class Services {
  public:
    virtual ~Services();

    // `Function::compute`: a built-in, custom, script or anonymous call.
    virtual Result<Value> compute_function(const Function& f, const Context& ctx,
                                           const Options& opt, const CursorDoc* doc) const;
    // `Subquery::compute`: the statement run in a child context (a RETURN becomes its result).
    virtual Result<Value> compute_subquery(const Subquery& s, const Context& ctx,
                                           const Options& opt, const CursorDoc* doc) const;
    // `Block::compute`: the entries in order; a RETURN inside leaves as the `Return` error.
    virtual Result<Value> compute_block(const Block& b, const Context& ctx, const Options& opt,
                                        const CursorDoc* doc) const;
    // `Refs::compute`: the records that refer to the current record.
    virtual Result<Value> compute_refs(const Refs& r, const Context& ctx, const Options& opt,
                                       const CursorDoc* doc) const;
    // The value of the parameter `name` defined in the options' namespace and database, after
    // its permission check; none when no such parameter is defined. The caller has checked that
    // a namespace and a database are selected.
    virtual Result<std::optional<Value>> db_param(const std::string& name, const Context& ctx,
                                                  const Options& opt, const CursorDoc* doc) const;
    // `fnc::idiom`: the built-in method `name` of the receiver's type.
    virtual Result<Value> call_method(Value receiver, const std::string& name,
                                      std::vector<Value> args, const Context& ctx,
                                      const Options& opt, const CursorDoc* doc) const;
    // `SelectStatement::compute` without a current document.
    virtual Result<Value> select(const SelectStatement& stm, const Context& ctx,
                                 const Options& opt) const;
    // MATCHES and the nearest-neighbour operators, answered through the query executor, with
    // both operands already evaluated.
    virtual Result<Value> index_operator(const Expression& e, Value l, Value r, const Context& ctx,
                                         const Options& opt, const CursorDoc* doc) const;
    // The distance a nearest-neighbour search found for the current record, from the result
    // list at `list` (0 when absent); NONE where no search measured it, as here.
    virtual Result<Value> knn_distance(const Context& ctx, const CursorDoc* doc,
                                       const Value* list) const;

    // The `search::` built-ins over full-text indexes (`name` with its family), with their
    // arguments converted.
    virtual Result<Value> search_function(std::string_view name, std::vector<Value> args,
                                          const Context& ctx, const Options& opt,
                                          const CursorDoc* doc) const;

    // The instance used by a context that has none: it refuses everything.
    static const Services& unavailable();
};

}  // namespace engine::sql
