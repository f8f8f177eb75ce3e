#pragma once
// What the iteration needs to know of the data statement it serves: its kind, its ONLY flag,
// its WHERE condition and, for SELECT, the clauses that decide the result store and the START
// and LIMIT strategy. A view borrows the statement, which outlives it.

#include <cstdint>
#include <variant>

#include "engine/sql/syntax/statement.hpp"

namespace engine::dump {
class Sink;
}

namespace engine::dbs {

// The kinds with an ONLY flag come first, in the order the engine checks them.
enum class StatementKind : uint8_t {
    Select,
    Create,
    Upsert,
    Update,
    Relate,
    Delete,
    Insert,
    Other
};

// The statement that drives record iteration and the document pipeline, by kind. A view of any
// other statement refers to none.
struct StatementRef {
    using Variant =
        std::variant<std::monostate, const sql::LiveStatement*, const sql::ShowStatement*,
                     const sql::SelectStatement*, const sql::CreateStatement*,
                     const sql::UpsertStatement*, const sql::UpdateStatement*,
                     const sql::RelateStatement*, const sql::DeleteStatement*,
                     const sql::InsertStatement*, const sql::AccessStatement*>;
    Variant v;
};
// The kind's name around the statement's own dump: Select(SelectStatement { .. }).
bool debug_fmt(dump::Sink& s, const StatementRef& r);

struct StatementView {
    StatementKind kind = StatementKind::Other;
    bool only = false;
    // The WHERE value, for the kinds with a WHERE clause that have one.
    const sql::Value* cond = nullptr;
    // Set for SELECT only.
    const sql::SelectStatement* select = nullptr;
    // The statement itself.
    StatementRef ref;

    template <typename S>
    const S* get() const {
        auto p = std::get_if<const S*>(&ref.v);
        return p ? *p : nullptr;
    }
    // The data clause that shapes a record: CREATE, UPSERT, UPDATE and RELATE's `data`, the
    // ON DUPLICATE KEY UPDATE clause of INSERT; none for the others.
    const sql::Data* data() const;
    // The RETURN clause, when the statement has one.
    const sql::Output* output() const;
    const sql::Timeout* timeout() const;
    bool parallel() const;
    const sql::With* with() const;
    const sql::Explain* explain() const;

    static StatementView of(const sql::Statement& stm);
    static StatementView of(const sql::SelectStatement& s);
    static StatementView of(const sql::CreateStatement& s);
    static StatementView of(const sql::UpsertStatement& s);
    static StatementView of(const sql::UpdateStatement& s);
    static StatementView of(const sql::RelateStatement& s);
    static StatementView of(const sql::DeleteStatement& s);
    static StatementView of(const sql::InsertStatement& s);
    // Statements the pipeline has no path for: a view of them only names them.
    static StatementView of(const sql::LiveStatement& s);
    static StatementView of(const sql::ShowStatement& s);
    static StatementView of(const sql::AccessStatement& s);

    // A deferring statement makes the records it names instead of reading them.
    bool is_deferring() const {
        return kind == StatementKind::Create || (kind == StatementKind::Upsert && cond == nullptr);
    }
    bool has_only_flag() const { return kind <= StatementKind::Delete; }
    bool has_group() const { return select != nullptr && select->group.has_value(); }
    bool has_order() const { return select != nullptr && select->order.has_value(); }
    // The ORDER BY list of a SELECT, when it orders by fields rather than at random.
    const sql::OrderList* order_list() const;
};

}  // namespace engine::dbs
