// The index stage: every index of the record's table follows the record from the values it
// held before the statement to those it holds after, directly or through the queue of the
// index's running build.

#include <bit>
#include <memory>
#include <optional>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/index_operation.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/exe/stack.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::doc {
namespace {

bool same_number(const sql::Number& a, const sql::Number& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_int()) return a.int_value() == b.int_value();
    if (a.is_float())
        return std::bit_cast<uint64_t>(a.float_value()) == std::bit_cast<uint64_t>(b.float_value());
    const sql::Decimal& x = a.decimal_value();
    const sql::Decimal& y = b.decimal_value();
    return x.mantissa() == y.mantissa() && x.flags() == y.flags();
}

// Equal, and held in the same form: index keys are written from the form, so values that
// compare equal in other forms (0, 0f and -0dec; 1dec and 1.0dec) still change the entries.
bool same_form(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* x = a.get_if<sql::Number>()) return same_number(*x, *b.get_if<sql::Number>());
    if (const auto* x = a.get_if<sql::Array>()) {
        const auto& y = *b.get_if<sql::Array>();
        if (x->items.size() != y.items.size()) return false;
        if (!exe::stack_has_room()) [[unlikely]]
            return exe::grow([&] { return same_form(a, b); });
        for (size_t i = 0; i < x->items.size(); ++i)
            if (!same_form(x->items[i], y.items[i])) return false;
        return true;
    }
    if (const auto* x = a.get_if<sql::Object>()) {
        const auto& y = *b.get_if<sql::Object>();
        if (x->entries.size() != y.entries.size()) return false;
        if (!exe::stack_has_room()) [[unlikely]]
            return exe::grow([&] { return same_form(a, b); });
        for (size_t i = 0; i < x->entries.size(); ++i)
            if (x->entries[i].first != y.entries[i].first ||
                !same_form(x->entries[i].second, y.entries[i].second))
                return false;
        return true;
    }
    return a.eq(b);
}

bool same_values(const std::optional<std::vector<Value>>& a,
                 const std::optional<std::vector<Value>>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i)
        if (!same_form((*a)[i], (*b)[i])) return false;
    return true;
}

}  // namespace

Status Document::update_indexes(const Context& ctx, const Options& opt, const StatementView&) {
    if (opt.force().kind != sql::Force::Kind::All && same_form(stored.value(), current.value()))
        return {};
    const auto defs = QVR_TRY(index_defs(ctx, opt));
    const auto table = QVR_TRY(table_def(ctx, opt));
    if (table->drop) return {};
    if (!record_id)
        return QVR_DOC_UNREACHABLE("doc/document", "Expected a document id to be present");
    const sql::Thing& rid = *record_id;
    for (const sql::DefineIndexStatement& def : *defs) {
        auto before = QVR_TRY(index_values(ctx, opt, def, stored.value()));
        auto after = QVR_TRY(index_values(ctx, opt, def, current.value()));
        if (same_values(before, after)) continue;
        QVR_CHECK(update_index(ctx, opt, def, std::move(before), std::move(after), rid));
    }
    return {};
}

Result<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> Document::index_defs(
    const Context& ctx, const Options& opt) const {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    if (TablePlan* plan = record_table_plan(ctx, opt); plan != nullptr && plan->indexes)
        return plan->indexes;
    const auto table = QVR_TRY(table_def(ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    return planned(table_plan(tx, *opt.ns(), *opt.db(), table->name), &TablePlan::indexes,
                   [&] { return tx.all_tb_indexes(*opt.ns(), *opt.db(), table->name); });
}

Result<std::optional<std::vector<Value>>> Document::index_values(
    const Context& ctx, const Options& opt, const sql::DefineIndexStatement& def,
    const Value& value) const {
    return compute_index_values(ctx, opt, def, record_id.get(), value);
}

Status Document::update_index(const Context& ctx, const Options& opt,
                              const sql::DefineIndexStatement& def,
                              std::optional<std::vector<Value>> before,
                              std::optional<std::vector<Value>> after, const sql::Thing& rid) {
    if (const auto& builder = ctx.index_builder()) {
        Result<ChangeRouting> routed =
            builder->intercept_change(ctx, opt, def, std::move(before), std::move(after), rid);
        if (!routed) return std::move(routed).error();
        auto* passed = std::get_if<PassThrough>(&*routed);
        if (!passed) return {};
        before = std::move(passed->before);
        after = std::move(passed->after);
    }
    bool needs_compaction = false;
    IndexOperation op(ctx, opt, def, std::move(before), std::move(after), rid);
    QVR_CHECK(op.compute(needs_compaction));
    if (!needs_compaction) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    kvs::Transaction& tx = *ctx.tx();
    if (opt.id() == sql::Uuid::nil()) return no_node_id();
    return IndexOperation::queue_compaction(*opt.ns(), *opt.db(), def.what, def.name, tx, opt.id());
}

}  // namespace engine::doc
