#include "engine/dbs/planner/tree.hpp"

#include <algorithm>

#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/planner/knn_condition.hpp"
#include "engine/dbs/planner/knn_search.hpp"
#include "engine/exe/stack.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/visit.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

Node unsupported(std::string reason) {
    return Node{Node::Unsupported{std::move(reason)}};
}

// Sets a flag for a scope, and puts back what it was.
struct ScopedFlag {
    ScopedFlag(bool& flag, bool value) : flag_(flag), was_(flag) { flag_ = value; }
    ~ScopedFlag() { flag_ = was_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& flag_;
    bool was_;
};

// Whether a value names the record it is evaluated on ($this, $parent).
class NamesRecord final : public sql::SyntaxVisitor {
  public:
    void on_param(const sql::Ident& name) override {
        if (name == "this" || name == "parent") seen_enough = true;
    }
};

// Whether an operand can be computed before any record is read: a statement subquery, or a
// path that starts from a value of its own (a record id, a parameter), naming no record.
bool computable_before_records(const sql::Value& v) {
    const auto* s = v.get_if<sql::Box<sql::Subquery>>();
    const auto* idiom = v.get_if<sql::Idiom>();
    const bool own_start = idiom != nullptr && !idiom->parts.empty() &&
                           std::holds_alternative<sql::Part::Start>(idiom->parts.front().v);
    if ((s == nullptr || std::holds_alternative<sql::Value>((*s)->v)) && !own_start) return false;
    NamesRecord names;
    sql::visit(v, names);
    return !names.seen_enough;
}

bool starts_with_param(const sql::Idiom& idiom) {
    if (idiom.parts.empty()) return false;
    const auto* start = std::get_if<sql::Part::Start>(&idiom.parts.front().v);
    return start != nullptr && start->value.is<sql::Param>();
}

std::shared_ptr<const std::vector<sql::Number>> shared_vector(std::vector<sql::Number> v) {
    return std::make_shared<const std::vector<sql::Number>>(std::move(v));
}

template <typename... Ops>
bool is_any(const sql::Operator& o) {
    return (std::holds_alternative<Ops>(o.v) || ...);
}

bool is_plain(const sql::DefineIndexStatement& def) {
    return std::holds_alternative<sql::Index::Idx>(def.index.v) ||
           std::holds_alternative<sql::Index::Uniq>(def.index.v);
}

// Whether the index's first column walks every element of an array (`tags[*]`).
bool first_column_has_all(const sql::DefineIndexStatement& def) {
    if (def.cols.items.empty()) return false;
    for (const sql::Part& p : def.cols.items.front().parts)
        if (std::holds_alternative<sql::Part::All>(p.v)) return true;
    return false;
}

// A flattened column holds an array as one entry, not as its elements.
bool first_column_flattened(const sql::DefineIndexStatement& def) {
    if (def.cols.items.empty()) return false;
    const auto& parts = def.cols.items.front().parts;
    return !parts.empty() && std::holds_alternative<sql::Part::Flatten>(parts.back().v);
}

// A comparison as seen from the field: `5 < a` asks what `a > 5` asks.
sql::Operator from_field_side(const sql::Operator& o, IdiomPosition pos) {
    if (pos != IdiomPosition::Right) return o;
    using O = sql::Operator;
    if (is_any<O::LessThan>(o)) return O{O::MoreThan{}};
    if (is_any<O::MoreThan>(o)) return O{O::LessThan{}};
    if (is_any<O::LessThanOrEqual>(o)) return O{O::MoreThanOrEqual{}};
    return O{O::LessThanOrEqual{}};
}

// How many of a path's steps lead with field names: past the first other step (an element, a
// wildcard, a flattening, a graph step) the path may reach anything beneath.
size_t leading_fields(const sql::Idiom& path) {
    size_t n = 0;
    while (n < path.parts.size() && std::holds_alternative<sql::Part::Field>(path.parts[n].v)) ++n;
    return n;
}

// Whether a SELECT permission of `fields` may cut something of what `path` reaches from a
// reader's view: a definition that may refuse a field whose name and the path lie one within
// the other.
bool permissions_reach(const FieldList& fields, const sql::Idiom& path) {
    const size_t p = leading_fields(path);
    return std::any_of(fields.begin(), fields.end(), [&](const sql::DefineFieldStatement& fd) {
        if (std::holds_alternative<sql::Permission::Full>(fd.permissions.select.v)) return false;
        const size_t n = std::min(p, leading_fields(fd.name));
        return std::equal(path.parts.begin(), path.parts.begin() + static_cast<ptrdiff_t>(n),
                          fd.name.parts.begin());
    });
}

}  // namespace

const Shared<sql::Idiom>* Node::field_idiom() const {
    if (const auto* f = get_if<IndexedField>()) return &f->idiom;
    if (const auto* f = get_if<RecordField>()) return &f->idiom;
    if (const auto* f = get_if<NonIndexedField>()) return &f->idiom;
    return nullptr;
}

TreeBuilder::TreeBuilder(const PlannerContext& pc, std::string_view table)
    : pc_(pc), table_(table) {
    if (pc.with != nullptr) {
        if (const auto* ix = std::get_if<sql::With::Index>(&pc.with->v)) {
            tree_.with_indexes.emplace();
            tree_.with_indexes->reserve(ix->names.size());
        }
    }
}

bool TreeBuilder::allowed(const IndexRef& ix) const {
    if (!tree_.with_indexes) return true;
    for (const IndexRef& r : *tree_.with_indexes)
        if (r == ix) return true;
    return false;
}

Result<Node> TreeBuilder::eval_value(GroupRef group, const sql::Value& v) {
    // Conditions nest as deep as the parser allows; each level may need a fresh segment.
    return exe::grow([&]() -> Result<Node> {
        using K = sql::ValueKind;
        switch (v.kind()) {
            case K::None:
            case K::Null:
            case K::Bool:
            case K::Number:
            case K::Strand:
            case K::Duration:
            case K::Datetime:
            case K::Uuid:
            case K::Geometry:
            case K::Thing:
            case K::Param:
            case K::Constant:
            case K::Function:
                ++tree_.leaf_count;
                return Node{Node::Computable{}};
            case K::Array: {
                ++tree_.leaf_count;
                sql::Array out =
                    QVR_TRY(sql::compute(*v.get_if<sql::Array>(), pc_.ctx, pc_.opt, nullptr));
                return Node{Node::Computed{std::make_shared<const sql::Value>(std::move(out))}};
            }
            case K::Idiom:
                return eval_idiom(group, *v.get_if<sql::Idiom>());
            case K::Subquery: {
                const GroupRef sub = ++group_counter_;
                const auto& s = **v.get_if<sql::Box<sql::Subquery>>();
                if (const auto* inner = std::get_if<sql::Value>(&s.v))
                    return eval_value(sub, *inner);
                return unsupported("Unsupported subquery: " + v.to_string());
            }
            case K::Expression: {
                const sql::Expression& e = **v.get_if<sql::Box<sql::Expression>>();
                if (const auto* b = std::get_if<sql::Expression::Binary>(&e.v))
                    return eval_binary(group, e, *b);
                ++tree_.leaf_count;
                {
                    // No index serves it, but the full-text and nearest-neighbour operators
                    // beneath it are noted all the same: the operand's truth for each record
                    // is answered through them.
                    const ScopedFlag as_value(in_value_, true);
                    QVR_CHECK(eval_value(group, std::get<sql::Expression::Unary>(e.v).v));
                }
                return unsupported("unary expressions not supported");
            }
            default:
                return unsupported("Unsupported value: " + v.to_string());
        }
    });
}

Result<Node> TreeBuilder::eval_idiom(GroupRef group, const sql::Idiom& idiom) {
    ++tree_.leaf_count;
    const auto key = std::shared_ptr<const sql::Idiom>(std::shared_ptr<void>(), &idiom);
    if (auto it = resolved_idioms_.find(key); it != resolved_idioms_.end()) return it->second;
    if (starts_with_param(idiom)) {
        // Known before any record is read: computed now, its value planned as the operand.
        Result<sql::Value> value = sql::compute(idiom, pc_.ctx, pc_.opt, nullptr);
        if (!value && value.error().is(ErrorKind::Return))
            value = sql::take_error_value(std::move(value).error());
        if (!value) return std::move(value).error();
        return eval_value(group, *value);
    }
    return resolve_idiom(idiom);
}

Result<Node> TreeBuilder::eval_binary(GroupRef group, const sql::Expression& e,
                                      const sql::Expression::Binary& b) {
    // An equal expression of another group is another leaf of the plan: its group reads it too.
    const ResolvedKey probe{group,
                            std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &e)};
    if (!in_value_) {
        if (auto it = resolved_expressions_.find(probe); it != resolved_expressions_.end())
            return Node{it->second};
    }
    note_boolean_operator(group, b.o);
    Node left{Node::Computable{}};
    Node right{Node::Computable{}};
    {
        // Beneath any operator but AND and OR a condition is a value, which may hold for records
        // its index does not hold ((a > 1) = false): no read is narrowed by it.
        const ScopedFlag as_value(in_value_,
                                  in_value_ || !is_any<sql::Operator::And, sql::Operator::Or>(b.o));
        left = QVR_TRY(eval_value(group, b.l));
        right = QVR_TRY(eval_value(group, b.r));
    }
    if (left.is<Node::Computable>() && right.is<Node::Computable>())
        return Node{Node::Computable{}};

    auto exp = std::make_shared<const sql::Expression>(e);
    Node ln = compute_operand(b.l, std::move(left));
    Node rn = compute_operand(b.r, std::move(right));
    const bool nearest = is_any<sql::Operator::Knn, sql::Operator::Ann>(b.o);
    if (nearest && ln.field_idiom() != nullptr)
        rn = QVR_TRY(knn_query_vector(b.r, std::move(rn), exp));
    else if (nearest && rn.field_idiom() != nullptr)
        ln = QVR_TRY(knn_query_vector(b.l, std::move(ln), exp));
    auto l = std::make_shared<const Node>(std::move(ln));
    auto r = std::make_shared<const Node>(std::move(rn));

    // An indexed field on the left is the one offered, even when it gives nothing.
    std::optional<IndexOption> option;
    if (l->is<Node::IndexedField>() || l->is<Node::RecordField>())
        option = QVR_TRY(option_for_field(b.o, *l, *r, exp, IdiomPosition::Left));
    else if (r->is<Node::IndexedField>() || r->is<Node::RecordField>())
        option = QVR_TRY(option_for_field(b.o, *r, *l, exp, IdiomPosition::Right));

    if (const auto* id = l->field_idiom()) {
        QVR_CHECK(note_brute_force_knn(**id, *r, exp));
        if (!option && !l->is<Node::RecordField>()) QVR_CHECK(measure_without_index(**id, *r, exp));
    } else if (const auto* rid = r->field_idiom()) {
        QVR_CHECK(note_brute_force_knn(**rid, *l, exp));
        if (!option && !r->is<Node::RecordField>())
            QVR_CHECK(measure_without_index(**rid, *l, exp));
    }
    // Its full-text and vector entries stay: the records are matched through them.
    if (in_value_) option.reset();
    if (option && allowed(option->ix_ref)) tree_.indexed_leaf_count += 2;

    Node::Expression node{group, std::move(option), std::move(l), std::move(r), exp};
    if (!in_value_) resolved_expressions_.insert_or_assign(ResolvedKey{group, exp}, node);
    return Node{std::move(node)};
}

Node TreeBuilder::compute_operand(const sql::Value& v, Node node) const {
    if (!node.is<Node::Computable>()) return node;
    Result<sql::Value> out = v.compute(pc_.ctx, pc_.opt, nullptr);
    // A failing operand is the planner's loss, not the statement's: the scan will meet it.
    if (!out.has_value()) return unsupported("Unsupported value: " + v.to_string());
    return Node{Node::Computed{std::make_shared<const sql::Value>(std::move(out).value())}};
}

void TreeBuilder::note_boolean_operator(GroupRef group, const sql::Operator& o) {
    const bool breaks_and = std::holds_alternative<sql::Operator::Or>(o.v) ||
                            std::holds_alternative<sql::Operator::Neg>(o.v);
    if (breaks_and) {
        all_and_ = false;
        tree_.all_and_groups[group] = false;
        return;
    }
    if (std::holds_alternative<sql::Operator::And>(o.v) && !all_and_) all_and_ = true;
    tree_.all_and_groups.try_emplace(group, true);
}

Status TreeBuilder::note_brute_force_knn(const sql::Idiom& idiom, const Node& node,
                                         const Shared<sql::Expression>& exp) {
    const auto& b = std::get<sql::Expression::Binary>(exp->v);
    const auto* knn = std::get_if<sql::Operator::Knn>(&b.o.v);
    const auto* computed = node.get_if<Node::Computed>();
    if (knn == nullptr || !knn->distance || computed == nullptr) return {};
    auto vector = shared_vector(QVR_TRY(computed->value->to_number_vector()));
    tree_.knn_expressions.insert(exp);
    tree_.knn_brute_force.insert_or_assign(
        exp, BruteForceKnn{knn->k, idiom, BruteForceKnn::Named{std::move(vector), *knn->distance},
                           true});
    return {};
}

Result<Node> TreeBuilder::knn_query_vector(const sql::Value& v, Node node,
                                           const Shared<sql::Expression>& exp) const {
    if (node.is<Node::Computed>()) return node;
    // An operand computed and failed here fails the statement: no record is near a query that
    // cannot be made.
    if (!computable_before_records(v) && !node.is<Node::Unsupported>())
        return Error::make(ErrorKind::Unimplemented,
                           "a nearest-neighbour query vector that depends on the record: " +
                               sql::Value(sql::Box<sql::Expression>(*exp)).to_string());
    Result<sql::Value> value = v.compute(pc_.ctx, pc_.opt, nullptr);
    if (!value && value.error().is(ErrorKind::Return))
        value = sql::take_error_value(std::move(value).error());
    if (!value) return std::move(value).error();
    return Node{Node::Computed{std::make_shared<const sql::Value>(std::move(*value))}};
}

Status TreeBuilder::measure_without_index(const sql::Idiom& idiom, const Node& vector,
                                          const Shared<sql::Expression>& exp) {
    const auto& b = std::get<sql::Expression::Binary>(exp->v);
    const auto* knn = std::get_if<sql::Operator::Knn>(&b.o.v);
    const auto* ann = std::get_if<sql::Operator::Ann>(&b.o.v);
    const auto* computed = vector.get_if<Node::Computed>();
    if ((knn == nullptr && ann == nullptr) || (knn != nullptr && knn->distance) ||
        computed == nullptr)
        return {};
    const TableSchema schema = QVR_TRY(table_schema(table_));
    for (const sql::DefineIndexStatement& def : *schema.building) {
        const bool kind = knn != nullptr ? std::holds_alternative<sql::MTreeParams>(def.index.v)
                                         : std::holds_alternative<sql::HnswParams>(def.index.v);
        if (!kind || def.cols.items.empty() || !(def.cols.items.front() == idiom)) continue;
        const auto query = QVR_TRY(computed->value->to_number_vector());
        auto measure =
            std::make_shared<const IndexMeasure>(QVR_TRY(IndexMeasure::make(def, query)));
        tree_.knn_expressions.insert(exp);
        tree_.knn_brute_force.insert_or_assign(
            exp, BruteForceKnn{knn != nullptr ? knn->k : ann->k, idiom, std::move(measure), false});
        return {};
    }
    // With no index of its kind on the field there is no distance to measure by.
    return Error::make(ErrorKind::NoIndexFoundForMatch,
                       sql::Value(sql::Box<sql::Expression>(*exp)).to_string());
}

Result<std::optional<IndexOption>> TreeBuilder::option_for_field(const sql::Operator& o,
                                                                 const Node& field,
                                                                 const Node& other,
                                                                 const Shared<sql::Expression>& exp,
                                                                 IdiomPosition pos) {
    if (const auto* f = field.get_if<Node::IndexedField>())
        return option_from_indexes(f->matches, o, f->idiom, other, exp, pos, true);
    const auto& link = std::get<Node::RecordField>(field.v);
    auto join = std::make_shared<IndexOperator::Join>();
    for (const auto& [rest, matches] : *link.options.remotes) {
        std::optional<IndexOption> remote =
            QVR_TRY(option_from_indexes(matches, o, rest, other, exp, pos, false));
        if (!remote) return std::optional<IndexOption>();
        join->options.push_back(std::move(*remote));
    }
    for (const IndexMatch& m : link.options.locals) {
        if (m.col != 0 || !is_plain(m.ix_ref.def())) continue;
        return std::optional<IndexOption>(
            IndexOption{m.ix_ref, link.idiom, pos,
                        std::make_shared<const IndexOperator>(IndexOperator{std::move(join)})});
    }
    return std::optional<IndexOption>();
}

Result<std::optional<IndexOption>> TreeBuilder::option_from_indexes(
    const IndexMatches& matches, const sql::Operator& o, const Shared<sql::Idiom>& idiom,
    const Node& other, const Shared<sql::Expression>& exp, IdiomPosition pos, bool local) {
    using O = sql::Operator;
    const auto* computed = other.get_if<Node::Computed>();
    std::optional<IndexOption> found;
    bool found_orders = false;
    bool found_cut = false;
    for (const IndexMatch& m : matches) {
        std::optional<IndexOperator> op;
        const auto& kind = m.ix_ref.def().index.v;
        const bool lead = m.col == 0 && computed != nullptr;
        if (is_plain(m.ix_ref.def())) {
            op = plain_index_operator(m, o, other, pos, local);
        } else if (std::holds_alternative<sql::SearchParams>(kind)) {
            if (const auto* mt = std::get_if<O::Matches>(&o.v); mt && lead)
                op = IndexOperator{
                    IndexOperator::Matches{computed->value->as_string(), mt->reference}};
        } else if (std::holds_alternative<sql::MTreeParams>(kind)) {
            if (const auto* knn = std::get_if<O::Knn>(&o.v); knn && !knn->distance && lead) {
                auto vec = QVR_TRY(computed->value->to_number_vector());
                tree_.knn_expressions.insert(exp);
                op = IndexOperator{IndexOperator::Knn{shared_vector(std::move(vec)), knn->k}};
            }
        } else if (std::holds_alternative<sql::HnswParams>(kind)) {
            if (const auto* ann = std::get_if<O::Ann>(&o.v); ann && lead) {
                auto vec = QVR_TRY(computed->value->to_number_vector());
                tree_.knn_expressions.insert(exp);
                op = IndexOperator{
                    IndexOperator::Ann{shared_vector(std::move(vec)), ann->k, ann->ef}};
            }
        }
        // An equality on the first column of an index whose next column is the first ORDER BY
        // item is preferred: that index gives the records in the statement's order.
        const bool orders =
            op && op->get_if<IndexOperator::Equality>() != nullptr && serves_first_order(m);
        if (op && (!found || (orders && !found_orders))) {
            found = IndexOption{m.ix_ref, idiom, pos,
                                std::make_shared<const IndexOperator>(std::move(*op))};
            found_orders = orders;
            found_cut = m.cut;
        }
    }
    if (found) tree_.index_options.emplace_back(exp, *found);
    if (found && found_cut) tree_.judged_on_views.insert(exp);
    return found;
}

bool TreeBuilder::serves_first_order(const IndexMatch& m) const {
    const sql::Order* first = tree_.index_order;
    const auto& cols = m.ix_ref.def().cols.items;
    return first != nullptr && m.col == 0 && cols.size() > 1 && cols[1] == first->value;
}

std::optional<IndexOperator> TreeBuilder::plain_index_operator(const IndexMatch& m,
                                                               const sql::Operator& o,
                                                               const Node& other, IdiomPosition pos,
                                                               bool local) {
    using O = sql::Operator;
    const auto* computed = other.get_if<Node::Computed>();
    if (computed == nullptr) return std::nullopt;
    const Shared<sql::Value>& v = computed->value;
    const sql::Array* arr = v->get_if<sql::Array>();
    const bool lead = m.col == 0;
    const bool left = pos == IdiomPosition::Left;
    const bool union_op =
        left ? is_any<O::ContainAll, O::ContainAny>(o) : is_any<O::AllInside, O::AnyInside>(o);
    // Every value holds all of an empty list, and no entry stands for that: the table is read.
    if (arr != nullptr && arr->items.empty() &&
        (left ? is_any<O::ContainAll>(o) : is_any<O::AllInside>(o)))
        return std::nullopt;
    // The index holds the elements of an array, never the array: an array operand, or an
    // array among the members of a list, finds no entry of the records that hold it.
    if (arr != nullptr && (!(union_op || (is_any<O::Inside>(o) && left)) ||
                           std::any_of(arr->items.begin(), arr->items.end(),
                                       [](const sql::Value& e) { return e.is<sql::Array>(); })))
        return std::nullopt;
    // A unique index holds no entry for a record whose values are all NONE or NULL: it serves
    // no read whose answer may hold such a record.
    const bool unique = std::holds_alternative<sql::Index::Uniq>(m.ix_ref.def().index.v);
    // Through a record link, so does a link to no record, or to one without the field: the
    // joined read holds only the records the remote index finds.
    if ((unique || !local) &&
        (v->is_nullish() ||
         (arr != nullptr && std::any_of(arr->items.begin(), arr->items.end(),
                                        [](const sql::Value& e) { return e.is_nullish(); }))))
        return std::nullopt;
    // `=` matches a text against a regex operand, where the index holds only regex values.
    if (is_any<O::Equal, O::Inside, O::ContainAny, O::ContainAll, O::AnyInside, O::AllInside>(o) &&
        (v->is<sql::Regex>() ||
         (arr != nullptr && std::any_of(arr->items.begin(), arr->items.end(),
                                        [](const sql::Value& e) { return e.is<sql::Regex>(); }))))
        return std::nullopt;
    const auto note = [&](IndexOperator op) {
        if (local && !in_value_) add_compound_candidate(m.ix_ref, m.col, std::move(op));
    };
    if (is_any<O::Equal, O::Exact>(o)) {
        note(IndexOperator{IndexOperator::Equality{v, std::nullopt}});
        if (lead)
            return IndexOperator{IndexOperator::Equality{v, std::nullopt, is_any<O::Exact>(o)}};
        return std::nullopt;
    }
    if (is_any<O::LessThan, O::LessThanOrEqual, O::MoreThan, O::MoreThanOrEqual>(o)) {
        const sql::Operator side = from_field_side(o, pos);
        // Below any bound lie NONE and NULL, which a unique index's first column may lack, and
        // a link to no record.
        if ((unique || !local) && lead && is_any<O::LessThan, O::LessThanOrEqual>(side))
            return std::nullopt;
        IndexOperator part{IndexOperator::RangePart{side, v}};
        note(part);
        if (lead) return part;
        return std::nullopt;
    }
    if (is_any<O::Inside>(o) && left) {
        if (arr == nullptr) return std::nullopt;
        for (const sql::Value& e : arr->items)
            note(IndexOperator{
                IndexOperator::Equality{std::make_shared<const sql::Value>(e), std::nullopt}});
        if (lead) return IndexOperator{IndexOperator::Union{v}};
        return std::nullopt;
    }
    if (!lead) return std::nullopt;
    // What an array holds is found through the entries of its elements, which a flattened
    // column does not write.
    if (first_column_flattened(m.ix_ref.def())) return std::nullopt;
    if ((is_any<O::Contain>(o) && left) || (is_any<O::Inside>(o) && !left)) {
        if (first_column_has_all(m.ix_ref.def()))
            return IndexOperator{IndexOperator::Equality{v, std::nullopt}};
        return std::nullopt;
    }
    // A text contains its parts and a geometry the shapes within it, which the index does not
    // hold: such members are found through a column of each element only.
    const bool contained_in_kind =
        arr != nullptr &&
        std::any_of(arr->items.begin(), arr->items.end(), [](const sql::Value& e) {
            return e.is<std::string>() || e.is<sql::Box<sql::Geometry>>();
        });
    if (union_op && arr != nullptr && (!contained_in_kind || first_column_has_all(m.ix_ref.def())))
        return IndexOperator{IndexOperator::Union{v}};
    return std::nullopt;
}

void TreeBuilder::add_compound_candidate(const IndexRef& ix, uint32_t col, IndexOperator op) {
    auto [it, fresh] = tree_.compound_candidates.try_emplace(ix);
    if (fresh) it->second.resize(ix.def().cols.items.size());
    if (col < it->second.size()) it->second[col].push_back(std::move(op));
}

Result<Node> TreeBuilder::resolve_idiom(const sql::Idiom& idiom) {
    const TableSchema schema = QVR_TRY(table_schema(table_));
    auto shared = std::make_shared<const sql::Idiom>(idiom);
    IndexMatches matches = match_indexes(table_, idiom, schema);
    std::optional<RecordLinkOptions> link;
    if (matches.empty()) link = QVR_TRY(resolve_record_link(idiom, *schema.fields));
    Node node = !matches.empty() ? Node{Node::IndexedField{shared, std::move(matches)}}
                : link           ? Node{Node::RecordField{shared, std::move(*link)}}
                                 : Node{Node::NonIndexedField{shared}};
    resolved_idioms_.insert_or_assign(shared, node);
    return node;
}

std::pair<Shared<IndexList>, Shared<IndexList>> TreeBuilder::readable_indexes(
    Shared<IndexList> all, std::string_view table) {
    static const Shared<IndexList> none = std::make_shared<const IndexList>();
    const auto& builder = pc_.ctx.index_builder();
    if (!builder || all->empty()) return {std::move(all), none};
    const kvs::Transaction* tx = pc_.ctx.tx().get();
    const std::string ns(*pc_.opt.ns());
    const std::string db(*pc_.opt.db());
    const std::string tb(table);
    std::vector<bool> keep(all->size());
    bool every = true;
    for (size_t p = 0; p < all->size(); ++p) {
        keep[p] = builder->readable(tx, ns, db, tb, (*all)[p].name);
        every = every && keep[p];
    }
    if (every) return {std::move(all), none};
    // An index still being built lacks entries of records already held: the plan reads the
    // table (or another index) instead.
    auto some = std::make_shared<IndexList>();
    auto building = std::make_shared<IndexList>();
    for (size_t p = 0; p < all->size(); ++p) (keep[p] ? some : building)->push_back((*all)[p]);
    return {std::move(some), std::move(building)};
}

Result<TableSchema> TreeBuilder::table_schema(std::string_view table) {
    if (auto it = schemas_.find(std::string(table)); it != schemas_.end()) return it->second;
    if (pc_.opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (pc_.opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    kvs::Transaction& tx = *pc_.ctx.tx();
    auto indexes = QVR_TRY(tx.all_tb_indexes(*pc_.opt.ns(), *pc_.opt.db(), table));
    auto [readable, building] = readable_indexes(std::move(indexes), table);
    auto fields = QVR_TRY(tx.all_tb_fields(*pc_.opt.ns(), *pc_.opt.db(), table));
    TableSchema schema{std::move(readable), std::move(fields), std::move(building)};
    schemas_.insert_or_assign(std::string(table), schema);
    return schema;
}

IndexMatches TreeBuilder::match_indexes(std::string_view table, const sql::Idiom& idiom,
                                        const TableSchema& schema) {
    auto& per_table = idiom_indexes_[std::string(table)];
    const auto probe = std::shared_ptr<const sql::Idiom>(std::shared_ptr<void>(), &idiom);
    if (auto it = per_table.find(probe); it != per_table.end()) return it->second;
    IndexMatches matches;
    const sql::With::Index* named =
        pc_.with != nullptr ? std::get_if<sql::With::Index>(&pc_.with->v) : nullptr;
    const bool cut = pc_.judges_cut_views && permissions_reach(*schema.fields, idiom);
    for (uint32_t p = 0; p < schema.indexes->size(); ++p) {
        const sql::DefineIndexStatement& def = (*schema.indexes)[p];
        const auto& cols = def.cols.items;
        for (uint32_t c = 0; c < cols.size(); ++c) {
            if (!(cols[c] == idiom)) continue;
            // A plain index finds records by values their views may not hold (a refused field
            // is NONE there): the reader's condition is read elsewhere, by the scan at worst.
            if (cut && is_plain(def)) break;
            IndexRef ref{schema.indexes, p};
            if (named != nullptr) {
                for (const std::string& n : named->names) {
                    if (n != def.name) continue;
                    if (!tree_.with_indexes) tree_.with_indexes.emplace();
                    tree_.with_indexes->push_back(ref);
                    break;
                }
            }
            matches.push_back(IndexMatch{std::move(ref), c, cut});
            break;
        }
    }
    per_table.insert_or_assign(std::make_shared<const sql::Idiom>(idiom), matches);
    return matches;
}

Result<std::optional<RecordLinkOptions>> TreeBuilder::resolve_record_link(const sql::Idiom& idiom,
                                                                          const FieldList& fields) {
    for (const sql::DefineFieldStatement& fd : fields) {
        if (!fd.kind) continue;
        const auto* record = std::get_if<sql::Kind::Record>(&fd.kind->v);
        if (record == nullptr) continue;
        const auto& name = fd.name.parts;
        if (idiom.parts.size() < name.size()) continue;
        if (!std::equal(name.begin(), name.end(), idiom.parts.begin())) continue;
        if (idiom.parts.size() == name.size()) return std::optional<RecordLinkOptions>();

        const sql::Idiom local(
            std::vector<sql::Part>(idiom.parts.begin(), idiom.parts.begin() + name.size()));
        const TableSchema here = QVR_TRY(table_schema(table_));
        RecordLinkOptions out;
        out.locals = match_indexes(table_, local, here);
        auto remote = std::make_shared<const sql::Idiom>(
            std::vector<sql::Part>(idiom.parts.begin() + name.size(), idiom.parts.end()));
        auto remotes = std::make_shared<std::vector<std::pair<Shared<sql::Idiom>, IndexMatches>>>();
        for (const sql::Table& tb : record->tables) {
            const TableSchema there = QVR_TRY(table_schema(tb.name));
            remotes->emplace_back(remote, match_indexes(tb.name, *remote, there));
        }
        out.remotes = std::move(remotes);
        record_links_.insert_or_assign(std::make_shared<const sql::Idiom>(idiom), out);
        return std::optional<RecordLinkOptions>(std::move(out));
    }
    return std::optional<RecordLinkOptions>();
}

Result<const sql::Order*> TreeBuilder::index_order(std::string_view table) {
    const sql::Order* order = pc_.index_order();
    if (order == nullptr || !pc_.judges_cut_views) return order;
    const TableSchema schema = QVR_TRY(table_schema(table));
    return permissions_reach(*schema.fields, order->value) ? nullptr : order;
}

Tree TreeBuilder::finish() && {
    tree_.all_expressions_with_index =
        tree_.leaf_count != 0 && tree_.leaf_count == tree_.indexed_leaf_count;
    tree_.all_and = all_and_.value_or(true);
    return std::move(tree_);
}

Result<Tree> Tree::build(const PlannerContext& pc, std::string_view table) {
    TreeBuilder b(pc, table);
    b.tree().index_order = QVR_TRY(b.index_order(table));
    if (pc.cond != nullptr) {
        b.tree().root = QVR_TRY(b.eval_value(0, *pc.cond));
        if (!b.tree().knn_expressions.empty())
            b.tree().knn_rests = QVR_TRY(dbs::knn_rests(b.tree().knn_expressions, *pc.cond));
    }
    if (const sql::Order* first = b.tree().index_order) {
        const Node node = QVR_TRY(b.resolve_idiom(first->value));
        if (const auto* f = node.get_if<Node::IndexedField>()) {
            for (const IndexMatch& m : f->matches) {
                // A unique index lacks the records without values, which an order still lists.
                if (m.col != 0 || std::holds_alternative<sql::Index::Uniq>(m.ix_ref.def().index.v))
                    continue;
                b.tree().order_option =
                    IndexOption{m.ix_ref, f->idiom, IdiomPosition::None,
                                std::make_shared<const IndexOperator>(
                                    IndexOperator{IndexOperator::Order{!first->direction}})};
                break;
            }
        }
    }
    if (pc.only_count_projection() && pc.group != nullptr && pc.group->items.empty() &&
        pc.cond == nullptr) {
        const TableSchema schema = QVR_TRY(b.table_schema(table));
        for (uint32_t p = 0; p < schema.indexes->size(); ++p) {
            if (!std::holds_alternative<sql::Index::Count>((*schema.indexes)[p].index.v)) continue;
            IndexRef ref{schema.indexes, p};
            if (!b.tree().with_indexes ||
                std::find(b.tree().with_indexes->begin(), b.tree().with_indexes->end(), ref) !=
                    b.tree().with_indexes->end()) {
                b.tree().count_option =
                    IndexOption::make(ref, IndexOperator{IndexOperator::Count{}});
                break;
            }
        }
    }
    return std::move(b).finish();
}

}  // namespace engine::dbs
