#pragma once
// The condition tree of one table target: `Tree::build` reads the WHERE condition, the first
// ORDER BY item and a count()-only projection and records what the table's indexes could
// serve, with the facts the plan builder chooses by. Operands that depend only on constants
// and parameters are computed here, once, before any record is read; constructs the planner
// cannot use become `Unsupported` nodes whose reason the table scan then carries.
//
// The table's index and field definitions are read at most once per build.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/dbs/planner/index_option.hpp"
#include "engine/dbs/planner/knn_condition.hpp"
#include "engine/dbs/planner/planner_context.hpp"
#include "engine/sql/syntax/distance.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

using GroupRef = uint16_t;
using FieldList = std::vector<sql::DefineFieldStatement>;

// The index and field definitions of one table, shared.
struct TableSchema {
    Shared<IndexList> indexes;
    Shared<FieldList> fields;
    // The indexes still being built, which no read may use yet.
    Shared<IndexList> building;
};

// An index that holds an idiom, with the idiom's position among its columns.
struct IndexMatch {
    IndexRef ix_ref;
    uint32_t col = 0;
    // The reader's view of a record may lack some of what the column holds of it.
    bool cut = false;
};
using IndexMatches = std::vector<IndexMatch>;

// An idiom through a record-link field: the link field's matches here, and the rest of the
// path's matches in each linked table, in the order the field's kind names them.
struct RecordLinkOptions {
    IndexMatches locals;
    Shared<std::vector<std::pair<Shared<sql::Idiom>, IndexMatches>>> remotes;
};

struct Node;
using SharedNode = Shared<Node>;

struct Node {
    struct Expression {
        GroupRef group = 0;
        std::optional<IndexOption> option;
        SharedNode left;
        SharedNode right;
        Shared<sql::Expression> exp;
    };
    struct IndexedField {
        Shared<sql::Idiom> idiom;
        IndexMatches matches;
    };
    struct RecordField {
        Shared<sql::Idiom> idiom;
        RecordLinkOptions options;
    };
    struct NonIndexedField {
        Shared<sql::Idiom> idiom;
    };
    struct Computable {};
    struct Computed {
        Shared<sql::Value> value;
    };
    struct Unsupported {
        std::string reason;
    };

    using Variant = std::variant<Expression, IndexedField, RecordField, NonIndexedField, Computable,
                                 Computed, Unsupported>;
    Variant v;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    // The idiom of a field node, else null.
    const Shared<sql::Idiom>* field_idiom() const;
};

class IndexMeasure;

// A nearest-neighbour condition answered by measuring records.
struct BruteForceKnn {
    // A condition that names its distance measures the raw numbers as the vector built-ins do.
    struct Named {
        Shared<std::vector<sql::Number>> vector;
        sql::Distance distance;
    };
    // An index's condition measured in its stead, as the index measures.
    using Measure = std::variant<Named, std::shared_ptr<const IndexMeasure>>;

    uint32_t k = 0;
    sql::Idiom idiom;
    Measure measure;
    // Whether vector::distance::knn() gives the measured distances: for a condition that names
    // its distance, and for an index's condition measured on the reader's views in its stead.
    bool gives_distance = false;
};

struct Tree {
    std::optional<Node> root;
    // The options of the expressions, in the order met; an expression met in several groups
    // stands once for each.
    std::vector<std::pair<Shared<sql::Expression>, IndexOption>> index_options;
    std::unordered_map<IndexRef, std::vector<std::vector<IndexOperator>>, IndexRefHash>
        compound_candidates;
    std::optional<IndexOption> order_option;
    // The first ORDER BY item, when an index on its path gives the rows in its order.
    const sql::Order* index_order = nullptr;
    std::optional<IndexOption> count_option;
    std::optional<std::vector<IndexRef>> with_indexes;
    SharedNodeSet<sql::Expression> knn_expressions;
    SharedNodeMap<sql::Expression, BruteForceKnn> knn_brute_force;
    // The conditions each nearest-neighbour expression counts its k nearest under.
    KnnRests knn_rests;
    // The expressions whose full-text or vector option reads a column cut from the reader's
    // views (`IndexMatch::cut`): the index answers only record by record, on her view.
    SharedNodeSet<sql::Expression> judged_on_views;
    bool all_expressions_with_index = false;
    bool all_and = true;
    std::unordered_map<GroupRef, bool> all_and_groups;
    // Leaves evaluated, and twice the expressions that obtained an allowed option.
    uint64_t leaf_count = 0;
    uint64_t indexed_leaf_count = 0;

    static Result<Tree> build(const PlannerContext& pc, std::string_view table);
};

class TreeBuilder {
  public:
    TreeBuilder(const PlannerContext& pc, std::string_view table);

    Result<Node> eval_value(GroupRef group, const sql::Value& v);
    Result<Node> resolve_idiom(const sql::Idiom& idiom);
    // The indexes of `all` that the planner may read in this statement's transaction, and
    // those still being built.
    std::pair<Shared<IndexList>, Shared<IndexList>> readable_indexes(Shared<IndexList> all,
                                                                     std::string_view table);
    Result<TableSchema> table_schema(std::string_view table);
    IndexMatches match_indexes(std::string_view table, const sql::Idiom& idiom,
                               const TableSchema& schema);
    Result<std::optional<RecordLinkOptions>> resolve_record_link(const sql::Idiom& idiom,
                                                                 const FieldList& fields);

    // The first ORDER BY item when an index on its path gives the rows in its order
    // (`PlannerContext::index_order`) and no field permission hides that path in some rows.
    Result<const sql::Order*> index_order(std::string_view table);

    // Moves the builder's results out, with the summary flags.
    Tree finish() &&;

    const std::optional<std::vector<IndexRef>>& with_indexes() const { return tree_.with_indexes; }
    Tree& tree() { return tree_; }

  private:
    Result<Node> eval_idiom(GroupRef group, const sql::Idiom& idiom);
    Result<Node> eval_binary(GroupRef group, const sql::Expression& e,
                             const sql::Expression::Binary& b);
    Node compute_operand(const sql::Value& v, Node node) const;
    void note_boolean_operator(GroupRef group, const sql::Operator& o);
    Status note_brute_force_knn(const sql::Idiom& idiom, const Node& node,
                                const Shared<sql::Expression>& exp);
    // The query vector of a nearest-neighbour operator, needed before any record is read: a
    // subquery or a path from a record id is computed now, once for the statement. `Unimplemented`
    // for one the record decides.
    Result<Node> knn_query_vector(const sql::Value& v, Node node,
                                  const Shared<sql::Expression>& exp) const;
    // A nearest-neighbour operator without a distance of its own that found no index to search:
    // measured as its index measures while that index is being built; refused without one.
    Status measure_without_index(const sql::Idiom& idiom, const Node& vector,
                                 const Shared<sql::Expression>& exp);
    // The index option that serves a comparison of an indexed or record-link field with the
    // other operand's node; through a record link, a join of the linked tables' options on
    // the link field's own index. Fails only when a vector operand is no list of numbers.
    Result<std::optional<IndexOption>> option_for_field(const sql::Operator& o, const Node& field,
                                                        const Node& other,
                                                        const Shared<sql::Expression>& exp,
                                                        IdiomPosition pos);
    // The option of the first match that can serve the operator, recorded with `exp`; every
    // match is still examined for its compound candidates and nearest-neighbour notes.
    // `local`: the matches are the planned table's own (linked tables give no candidates).
    Result<std::optional<IndexOption>> option_from_indexes(
        const IndexMatches& matches, const sql::Operator& o, const Shared<sql::Idiom>& idiom,
        const Node& other, const Shared<sql::Expression>& exp, IdiomPosition pos, bool local);
    // Whether the match is the first column of a compound index whose second column is the
    // statement's first ORDER BY item.
    bool serves_first_order(const IndexMatch& m) const;
    std::optional<IndexOperator> plain_index_operator(const IndexMatch& m, const sql::Operator& o,
                                                      const Node& other, IdiomPosition pos,
                                                      bool local);
    void add_compound_candidate(const IndexRef& ix, uint32_t col, IndexOperator op);
    bool allowed(const IndexRef& ix) const;

    const PlannerContext& pc_;
    std::string table_;
    Tree tree_;
    std::optional<bool> all_and_;
    GroupRef group_counter_ = 0;
    // Set while the operands of an operator other than AND and OR are evaluated.
    bool in_value_ = false;
    std::unordered_map<std::string, TableSchema> schemas_;
    std::unordered_map<std::string, SharedNodeMap<sql::Idiom, IndexMatches>> idiom_indexes_;
    SharedNodeMap<sql::Idiom, Node> resolved_idioms_;
    SharedNodeMap<sql::Idiom, RecordLinkOptions> record_links_;
    // Each expression evaluated so far in each group, answered again with shared nodes.
    struct ResolvedKey {
        GroupRef group;
        Shared<sql::Expression> exp;
    };
    struct ResolvedHash {
        // Its keys are drawn once, with the map's hasher.
        SharedNodeHash<sql::Expression> exp;
        size_t operator()(const ResolvedKey& k) const { return exp(k.exp) * 31 + k.group; }
    };
    struct ResolvedEq {
        bool operator()(const ResolvedKey& a, const ResolvedKey& b) const {
            return a.group == b.group && *a.exp == *b.exp;
        }
    };
    std::unordered_map<ResolvedKey, Node::Expression, ResolvedHash, ResolvedEq>
        resolved_expressions_;
};

}  // namespace engine::dbs
