/*
 * Default answers for the evaluation hooks: a derived class overrides those it can serve, and the
 * rest fall through to here. Nearly all ignore their arguments and return the error that one local
 * helper builds, so a caller sees a failed Result rather than an invented value. The distance
 * lookup is the exception and succeeds with NONE.
 */
#include "engine/sql/ctx/services.hpp"

namespace engine::sql {

namespace {

// `what` is the subject of the sentence, article included: "A subquery" gives "A subquery cannot
// be evaluated without the engine's statement layer".
Error refuse(std::string_view what) {
    return Error::make(
        ErrorKind::Unimplemented,
        std::string(what) + " cannot be evaluated without the engine's statement layer");
}

}  // namespace

Services::~Services() = default;

Result<Value> Services::compute_function(const Function&, const Context&, const Options&,
                                         const CursorDoc*) const {
    return refuse("A function call");
}

Result<Value> Services::compute_subquery(const Subquery&, const Context&, const Options&,
                                         const CursorDoc*) const {
    return refuse("A subquery");
}

Result<Value> Services::compute_block(const Block&, const Context&, const Options&,
                                      const CursorDoc*) const {
    return refuse("A block");
}

Result<Value> Services::compute_refs(const Refs&, const Context&, const Options&,
                                     const CursorDoc*) const {
    return refuse("A record reference list");
}

// An error rather than an empty optional, which would tell the caller that no such parameter is
// defined.
Result<std::optional<Value>> Services::db_param(const std::string&, const Context&, const Options&,
                                                const CursorDoc*) const {
    return refuse("A database parameter");
}

Result<Value> Services::call_method(Value, const std::string&, std::vector<Value>, const Context&,
                                    const Options&, const CursorDoc*) const {
    return refuse("A method call");
}

Result<Value> Services::select(const SelectStatement&, const Context&, const Options&) const {
    return refuse("A record read");
}

Result<Value> Services::index_operator(const Expression&, Value, Value, const Context&,
                                       const Options&, const CursorDoc*) const {
    return refuse("An index operator");
}

// Succeeds, unlike its neighbours: a record that no search measured simply has no distance.
Result<Value> Services::knn_distance(const Context&, const CursorDoc*, const Value*) const {
    return Value();
}

Result<Value> Services::search_function(std::string_view name, std::vector<Value>, const Context&,
                                        const Options&, const CursorDoc*) const {
    return refuse(std::string(name));
}

// Built on the first call and shared by every later caller; it has no fields, so there is no state
// to guard.
const Services& Services::unavailable() {
    static const Services none;
    return none;
}

}  // namespace engine::sql
