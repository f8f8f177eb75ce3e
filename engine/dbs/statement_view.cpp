#include "engine/dbs/statement_view.hpp"

#include <array>
#include <string_view>

#include "engine/err/dump.hpp"
#include "engine/sql/dump/dump_sql.hpp"

namespace engine::dbs {

namespace {

const sql::Value* cond_of(const std::optional<sql::Cond>& c) {
    return c ? &c->value : nullptr;
}

}  // namespace

StatementView StatementView::of(const sql::SelectStatement& s) {
    return StatementView{StatementKind::Select, s.only, cond_of(s.cond), &s, &s};
}
StatementView StatementView::of(const sql::CreateStatement& s) {
    return StatementView{StatementKind::Create, s.only, nullptr, nullptr, &s};
}
StatementView StatementView::of(const sql::UpsertStatement& s) {
    return StatementView{StatementKind::Upsert, s.only, cond_of(s.cond), nullptr, &s};
}
StatementView StatementView::of(const sql::UpdateStatement& s) {
    return StatementView{StatementKind::Update, s.only, cond_of(s.cond), nullptr, &s};
}
StatementView StatementView::of(const sql::RelateStatement& s) {
    return StatementView{StatementKind::Relate, s.only, nullptr, nullptr, &s};
}
StatementView StatementView::of(const sql::DeleteStatement& s) {
    return StatementView{StatementKind::Delete, s.only, cond_of(s.cond), nullptr, &s};
}
StatementView StatementView::of(const sql::InsertStatement& s) {
    return StatementView{StatementKind::Insert, false, nullptr, nullptr, &s};
}
StatementView StatementView::of(const sql::LiveStatement& s) {
    return StatementView{StatementKind::Other, false, nullptr, nullptr, &s};
}
StatementView StatementView::of(const sql::ShowStatement& s) {
    return StatementView{StatementKind::Other, false, nullptr, nullptr, &s};
}
StatementView StatementView::of(const sql::AccessStatement& s) {
    return StatementView{StatementKind::Other, false, nullptr, nullptr, &s};
}

StatementView StatementView::of(const sql::Statement& stm) {
    return std::visit(
        []<typename S>(const S& s) -> StatementView {
            if constexpr (requires { StatementRef::Variant(&s); })
                return StatementView::of(s);
            else
                return StatementView{};
        },
        stm.v);
}

namespace {

template <typename F>
auto visit_ref(const StatementRef& ref, F f) {
    return std::visit(
        [&]<typename P>(P p) {
            if constexpr (std::is_same_v<P, std::monostate>)
                return f(static_cast<const sql::SelectStatement*>(nullptr), false);
            else
                return f(p, true);
        },
        ref.v);
}

}  // namespace

const sql::Data* StatementView::data() const {
    if (auto i = get<sql::InsertStatement>()) return i->update ? &*i->update : nullptr;
    return visit_ref(ref, []<typename S>(const S* s, bool set) -> const sql::Data* {
        if constexpr (requires { s->data.has_value(); }) {
            if (set && s->data) return &*s->data;
        }
        return nullptr;
    });
}

const sql::Output* StatementView::output() const {
    return visit_ref(ref, []<typename S>(const S* s, bool set) -> const sql::Output* {
        if constexpr (requires { s->output; }) {
            if (set && s->output) return &*s->output;
        }
        return nullptr;
    });
}

const sql::Timeout* StatementView::timeout() const {
    return visit_ref(ref, []<typename S>(const S* s, bool set) -> const sql::Timeout* {
        if constexpr (requires { s->timeout; }) {
            if (set && s->timeout) return &*s->timeout;
        }
        return nullptr;
    });
}

bool StatementView::parallel() const {
    return visit_ref(ref, []<typename S>(const S* s, bool set) {
        if constexpr (requires { s->parallel; }) return set && s->parallel;
        return false;
    });
}

const sql::With* StatementView::with() const {
    return visit_ref(ref, []<typename S>(const S* s, bool set) -> const sql::With* {
        if constexpr (requires { s->with->v; }) {
            if (set && s->with) return &*s->with;
        }
        return nullptr;
    });
}

const sql::Explain* StatementView::explain() const {
    return visit_ref(ref, []<typename S>(const S* s, bool set) -> const sql::Explain* {
        if constexpr (requires { s->explain; }) {
            if (set && s->explain) return &*s->explain;
        }
        return nullptr;
    });
}

const sql::OrderList* StatementView::order_list() const {
    if (!has_order()) return nullptr;
    return std::get_if<sql::OrderList>(&select->order->v);
}

bool debug_fmt(dump::Sink& s, const StatementRef& r) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "None",   "Live",   "Show",   "Select", "Create", "Upsert",
        "Update", "Relate", "Delete", "Insert", "Access"};
    return dump::variant_tuple(s, r.v, kNames,
                               [](dump::TupleDump& t, const auto* stm) { t.field(*stm); });
}

}  // namespace engine::dbs
