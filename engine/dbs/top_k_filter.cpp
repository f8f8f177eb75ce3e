/*
 * Decides from a record's stored bytes whether an ordered, limited SELECT could still keep it. The
 * factory accepts only statements whose ordered values are the stored ones, and splits each
 * ordered path into a top-level member and the names below it. For each record, the values are
 * then read into a reused buffer and offered to the heap that holds the kept rows. Doubt at any
 * step lets the record through to the full pipeline, so the filter can save work but must not
 * change the result. The heap is borrowed and has to outlive the filter.
 */
#include "engine/dbs/top_k_filter.hpp"

#include "engine/dbs/results.hpp"
#include "engine/dbs/stored_condition.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs {

namespace {

// `SELECT *` alone: the output row is the record as computed, which leaves plain data as it is.
bool selects_all(const sql::SelectStatement& s) {
    // `SELECT *, a` fails the size test. GROUP and SPLIT are ruled out because their rows no
    // longer match records one to one.
    return !s.expr.value && s.expr.items.size() == 1 &&
           std::holds_alternative<sql::Field::All>(s.expr.items.front().v) && !s.omit && !s.group &&
           !s.split;
}

const std::string* field_name(const sql::Part& p) {
    const auto* f = std::get_if<sql::Part::Field>(&p.v);
    return f != nullptr ? &f->name : nullptr;
}

}  // namespace

std::optional<TopKFilter> TopKFilter::of(const sql::Options& opt, const StatementView& stm,
                                         MemoryOrderedLimit* heap) {
    if (heap == nullptr || stm.kind != StatementKind::Select || stm.select == nullptr)
        return std::nullopt;
    const sql::SelectStatement& s = *stm.select;
    if (!selects_all(s) || !s.order) return std::nullopt;
    const auto* list = std::get_if<sql::OrderList>(&s.order->v);
    if (list == nullptr || list->items.empty()) return std::nullopt;
    // Field permissions would cut the output row.
    Result<bool> perms = iam::check_perms(opt, iam::Action::View);
    // A failed check also means no filter, which leaves the pipeline to deal with the error.
    if (!perms || *perms) return std::nullopt;

    const std::string& meta = *field_name(sql::reserved_field_meta().parts.front());
    TopKFilter out(heap);
    for (const sql::Order& item : list->items) {
        const std::vector<sql::Part>& parts = item.value.parts;
        if (parts.empty()) return std::nullopt;
        std::vector<std::string> names;
        for (const sql::Part& p : parts) {
            const std::string* name = field_name(p);
            if (name == nullptr) return std::nullopt;
            names.push_back(*name);
        }
        // The id comes from the record's key, the metadata field never reaches the output.
        if (names.front() == "id" || names.front() == meta) return std::nullopt;
        // ORDER BY `a.b.c` gives the reader `a` and the rest `b`, `c`, while a plain `a` leaves
        // the rest empty.
        std::string top = std::move(names.front());
        names.erase(names.begin());
        out.items_.push_back(Item{revision::ObjectMemberReader(std::move(top)), std::move(names)});
    }
    // Each probe passes one key per item, so the heap must compare exactly that many.
    if (out.width() != heap->width()) return std::nullopt;
    out.probe_.resize(out.width());
    out.probe_keys_.resize(out.width());
    return out;
}

// Stops at the first path it cannot settle. Earlier slots of `out` may then already be
// overwritten, so they mean nothing after false.
bool TopKFilter::read(std::span<const uint8_t> stored, sql::Value* out) {
    for (size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        if (item.rest.empty()) {
            // Read in place. None stands for a missing member: the row's walk decides that
            // comparison.
            sql::Value& v = out[i];
            if (!item.top.read_into(stored, v) || v.is_none() || !is_scalar(v)) return false;
            continue;
        }
        std::optional<sql::Value> v = item.top.read(stored);
        if (!v || v->is_none()) return false;
        for (const std::string& name : item.rest) {
            const sql::Object* o = v->object();
            const sql::Value* member = o != nullptr ? o->get(name) : nullptr;
            if (member == nullptr) return false;
            // `member` points inside `*v`. Assigning it directly would destroy the object being
            // read from, so it is copied out first.
            sql::Value next = *member;
            *v = std::move(next);
        }
        if (v->is_none() || !is_scalar(*v)) return false;
        out[i] = std::move(*v);
    }
    return true;
}

bool TopKFilter::may_keep(std::span<const uint8_t> stored, uint64_t seq) {
    if (!read(stored, probe_.data())) return true;
    // Set anew on each call, so the pointers refer to this filter's own values even after it has
    // been moved.
    for (size_t i = 0; i < probe_.size(); ++i) probe_keys_[i] = &probe_[i];
    return heap_->admits(probe_keys_.data(), seq);
}

}  // namespace engine::dbs
