#pragma once
// What the planner's stages hand one another about indexes: a reference to one index of a
// table, the way it is to be read (`IndexOption`), and the iterator entries of a table's
// executor. Options share their operator and idiom; copies are cheap.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace engine::dbs {

template <typename T>
using Shared = std::shared_ptr<const T>;

// Hash and equality of shared syntax nodes by their structure, so that equal expressions met
// at different places of a condition share one entry.
template <typename T>
struct SharedNodeHash {
    sql::NodeHash<T> inner;
    size_t operator()(const Shared<T>& p) const { return inner(*p); }
};
template <typename T>
struct SharedNodeEq {
    bool operator()(const Shared<T>& a, const Shared<T>& b) const { return *a == *b; }
};
template <typename T, typename V>
using SharedNodeMap = std::unordered_map<Shared<T>, V, SharedNodeHash<T>, SharedNodeEq<T>>;
template <typename T>
using SharedNodeSet = std::unordered_set<Shared<T>, SharedNodeHash<T>, SharedNodeEq<T>>;

using IndexList = std::vector<sql::DefineIndexStatement>;

// One index definition of a table: the table's shared list and a position in it. References
// hash by position; equal references also share the list, so that an index of a linked table
// never stands for the planned table's index at the same position.
struct IndexRef {
    Shared<IndexList> list;
    uint32_t pos = 0;

    const sql::DefineIndexStatement& def() const { return (*list)[pos]; }
    friend bool operator==(const IndexRef& a, const IndexRef& b) {
        return a.pos == b.pos && a.list == b.list;
    }
};

struct IndexRefHash {
    size_t operator()(const IndexRef& r) const { return std::hash<uint32_t>{}(r.pos); }
};

// On which side of the condition's operator the indexed idiom stood.
enum class IdiomPosition : uint8_t { Left, Right, None };

struct IndexOperator {
    struct Equality {
        Shared<sql::Value> value;
        // Set when the plan reads a compound prefix in the order of the next column (reversed
        // when true), because the statement orders by that column.
        std::optional<bool> order_reverse;
        // The condition's `==`, under which no regex equals a text.
        bool exact = false;
    };
    struct Union {
        Shared<sql::Value> value;
    };
    struct Join;
    struct RangePart {
        sql::Operator op;
        Shared<sql::Value> value;
    };
    struct Range {
        std::vector<sql::Value> prefix;
        std::vector<std::pair<sql::Operator, Shared<sql::Value>>> ranges;
    };
    struct Matches {
        std::string query;
        std::optional<uint8_t> reference;
    };
    struct Knn {
        Shared<std::vector<sql::Number>> vector;
        uint32_t k = 0;
    };
    struct Ann {
        Shared<std::vector<sql::Number>> vector;
        uint32_t k = 0;
        uint32_t ef = 0;
    };
    struct Order {
        bool reverse = false;
    };
    struct Count {};

    using Variant = std::variant<Equality, Union, std::shared_ptr<const Join>, RangePart, Range,
                                 Matches, Knn, Ann, Order, Count>;
    Variant v;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
};

struct IndexOption {
    IndexRef ix_ref;
    Shared<sql::Idiom> id;
    IdiomPosition id_pos = IdiomPosition::None;
    Shared<IndexOperator> op;

    // An option with no idiom, at position None.
    static IndexOption make(IndexRef ix, IndexOperator op) {
        return IndexOption{std::move(ix), nullptr, IdiomPosition::None,
                           std::make_shared<const IndexOperator>(std::move(op))};
    }
    // The EXPLAIN object: "index" (the index name) and what the operator asks: "operator"
    // with "value", "joins" or neither, or "prefix" and "ranges" for a compound range.
    sql::Value explain() const;
};

// The options whose results feed a join.
struct IndexOperator::Join {
    std::vector<IndexOption> options;
};

// One end of a range; a NONE value leaves the end open.
struct RangeValue {
    Shared<sql::Value> value = std::make_shared<const sql::Value>();
    bool inclusive = false;
};

// One entry of a table executor's iterator list; an `IteratorRef` is its position.
struct IteratorEntry {
    struct Single {
        Shared<sql::Expression> exp;  // may be null
        IndexOption option;
    };
    struct Range {
        SharedNodeSet<sql::Expression> exps;
        IndexRef ix_ref;
        RangeValue from;
        RangeValue to;
    };
    std::variant<Single, Range> v;
};

}  // namespace engine::dbs
