/*
 * Renders an index option as the object that EXPLAIN shows. The index name goes in first, then a
 * visit over the operator variant adds keys whose shape depends on the kind of read. A join calls
 * the same rendering for its own options, so the output nests as deeply as the joins do. Nothing
 * here reads an index or changes the option.
 */
#include "engine/dbs/planner/index_option.hpp"

#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/render.hpp"

namespace engine::dbs {

namespace {

std::string operator_text(sql::Operator op) {
    return sql::fmt::to_text(op);
}

// Copies the numbers in order, since the vector is shared and const; an empty vector gives an
// empty array.
sql::Value numbers(const std::vector<sql::Number>& v) {
    std::vector<sql::Value> out;
    out.reserve(v.size());
    for (const sql::Number& n : v) out.emplace_back(n);
    return sql::Value(sql::Array(std::move(out)));
}

}  // namespace

// Needs a non-null operator and an index position inside its list, as both are dereferenced
// unchecked.
sql::Value IndexOption::explain() const {
    using O = sql::Operator;
    sql::Object out;
    out.insert("index", sql::Value(ix_ref.def().name));
    // For kinds that have exactly one operator and one value; joins, compound ranges, orders and
    // counts insert their own keys.
    const auto set = [&](std::string op, sql::Value value) {
        out.insert("operator", sql::Value(std::move(op)));
        out.insert("value", std::move(value));
    };
    // The last branch takes whatever no earlier one names, so an alternative added to the variant
    // without its own branch would be shown as "Count".
    std::visit(
        [&]<typename T>(const T& o) {
            // [5] is shown as 5, while [5, 6] stays an array. The order_reverse and exact fields
            // are not shown, so options differing only in them look alike.
            if constexpr (std::is_same_v<T, IndexOperator::Equality>) {
                // A single-column value reads better as the value itself.
                const sql::Array* arr = o.value->template get_if<sql::Array>();
                set(operator_text(O{O::Equal{}}),
                    arr != nullptr && arr->items.size() == 1 ? arr->items.front() : *o.value);
            } else if constexpr (std::is_same_v<T, IndexOperator::Union>) {
                set("union", *o.value);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const IndexOperator::Join>>) {
                std::vector<sql::Value> joins;
                joins.reserve(o->options.size());
                for (const IndexOption& j : o->options) joins.push_back(j.explain());
                out.insert("operator", sql::Value("join"));
                out.insert("joins", sql::Value(sql::Array(std::move(joins))));
            } else if constexpr (std::is_same_v<T, IndexOperator::RangePart>) {
                set(operator_text(o.op), *o.value);
            } else if constexpr (std::is_same_v<T, IndexOperator::Range>) {
                out.insert("prefix", sql::Value(sql::Array(o.prefix)));
                std::vector<sql::Value> ranges;
                ranges.reserve(o.ranges.size());
                // Bounds keep their stored order, one object each: two bounds after prefix [1]
                // give a one-item "prefix" and a two-item "ranges".
                for (const auto& [op, value] : o.ranges) {
                    sql::Object r;
                    r.insert("operator", sql::Value(operator_text(op)));
                    r.insert("value", *value);
                    ranges.emplace_back(std::move(r));
                }
                out.insert("ranges", sql::Value(sql::Array(std::move(ranges))));
            } else if constexpr (std::is_same_v<T, IndexOperator::Matches>) {
                set(operator_text(O{O::Matches{o.reference}}), sql::Value(o.query));
            } else if constexpr (std::is_same_v<T, IndexOperator::Knn>) {
                set(operator_text(O{O::Knn{o.k, std::nullopt}}), numbers(*o.vector));
            } else if constexpr (std::is_same_v<T, IndexOperator::Ann>) {
                set(operator_text(O{O::Ann{o.k, o.ef}}), numbers(*o.vector));
            } else if constexpr (std::is_same_v<T, IndexOperator::Order>) {
                out.insert("operator", sql::Value(o.reverse ? "ReverseOrder" : "Order"));
            } else {
                out.insert("operator", sql::Value("Count"));
            }
        },
        op->v);
    return sql::Value(std::move(out));
}

}  // namespace engine::dbs
