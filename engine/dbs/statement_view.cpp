#include "engine/dbs/statement_view.hpp"

namespace engine::dbs {

namespace {

const sql::Value* cond_of(const std::optional<sql::Cond>& c) {
    return c ? &c->value : nullptr;
}

}  // namespace

StatementView StatementView::of(const sql::SelectStatement& s) {
    return StatementView{StatementKind::Select, s.only, cond_of(s.cond), &s};
}
StatementView StatementView::of(const sql::CreateStatement& s) {
    return StatementView{StatementKind::Create, s.only, nullptr, nullptr};
}
StatementView StatementView::of(const sql::UpsertStatement& s) {
    return StatementView{StatementKind::Upsert, s.only, cond_of(s.cond), nullptr};
}
StatementView StatementView::of(const sql::UpdateStatement& s) {
    return StatementView{StatementKind::Update, s.only, cond_of(s.cond), nullptr};
}
StatementView StatementView::of(const sql::RelateStatement& s) {
    return StatementView{StatementKind::Relate, s.only, nullptr, nullptr};
}
StatementView StatementView::of(const sql::DeleteStatement& s) {
    return StatementView{StatementKind::Delete, s.only, cond_of(s.cond), nullptr};
}
StatementView StatementView::of(const sql::InsertStatement&) {
    return StatementView{StatementKind::Insert, false, nullptr, nullptr};
}

StatementView StatementView::of(const sql::Statement& stm) {
    return std::visit(
        []<typename S>(const S& s) -> StatementView {
            constexpr bool data = std::is_same_v<S, sql::SelectStatement> ||
                                  std::is_same_v<S, sql::CreateStatement> ||
                                  std::is_same_v<S, sql::UpsertStatement> ||
                                  std::is_same_v<S, sql::UpdateStatement> ||
                                  std::is_same_v<S, sql::RelateStatement> ||
                                  std::is_same_v<S, sql::DeleteStatement> ||
                                  std::is_same_v<S, sql::InsertStatement>;
            if constexpr (data)
                return StatementView::of(s);
            else
                return StatementView{};
        },
        stm.v);
}

const sql::OrderList* StatementView::order_list() const {
    if (!has_order()) return nullptr;
    return std::get_if<sql::OrderList>(&select->order->v);
}

}  // namespace engine::dbs
