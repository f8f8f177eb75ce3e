#include "engine/sql/eval/recursion.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cnf/settings.hpp"
#include "engine/exe/join.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/held_bytes.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_hash.hpp"

namespace engine::sql {

namespace {

using PartSpan = std::span<const Part>;

// How an `@` inside a destructure continues the recursion: `Repeat` is the `@` itself; a
// `Destructure` reads `before` from the level's value, applies the inner plan there, reads
// `after` from that, and puts the result under `field` of the level's own destructure (`shell`,
// the destructure's other entries).
struct RecursionPlan {
    struct Repeat {};
    struct Destructure {
        Part shell;
        Ident field;
        std::vector<Part> before;
        std::vector<Part> after;
        std::unique_ptr<RecursionPlan> plan;
    };

    std::variant<Repeat, Destructure> v;
};

std::optional<RecursionPlan> part_plan(const Part& p);

// The first step of `path` that yields a plan, with its position.
std::optional<std::pair<size_t, RecursionPlan>> locate_plan(PartSpan path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (std::optional<RecursionPlan> p = part_plan(path[i])) return std::pair{i, std::move(*p)};
    }
    return std::nullopt;
}

std::optional<RecursionPlan> destructure_plan(const std::vector<DestructurePart>& parts) {
    for (size_t j = 0; j < parts.size(); ++j) {
        RecursionPlan::Destructure out;
        std::optional<RecursionPlan> inner;
        if (const auto* a = std::get_if<DestructurePart::Aliased>(&parts[j].v)) {
            std::optional<std::pair<size_t, RecursionPlan>> found = locate_plan(a->path.parts);
            if (!found) continue;
            const auto at = a->path.parts.begin() + static_cast<std::ptrdiff_t>(found->first);
            out.field = a->field;
            out.before.assign(a->path.parts.begin(), at);
            out.after.assign(at + 1, a->path.parts.end());
            inner = std::move(found->second);
        } else if (const auto* d = std::get_if<DestructurePart::Destructure>(&parts[j].v)) {
            inner = destructure_plan(d->parts);
            if (!inner) continue;
            out.field = d->field;
            out.before.push_back(Part{Part::Field{d->field}});
        } else {
            continue;
        }
        Part::Destructure others;
        others.parts.reserve(parts.size() - 1);
        for (size_t k = 0; k < parts.size(); ++k)
            if (k != j) others.parts.push_back(parts[k]);
        out.shell = Part{std::move(others)};
        out.plan = std::make_unique<RecursionPlan>(std::move(*inner));
        return RecursionPlan{std::move(out)};
    }
    return std::nullopt;
}

std::optional<RecursionPlan> part_plan(const Part& p) {
    if (std::holds_alternative<Part::RepeatRecurse>(p.v))
        return RecursionPlan{RecursionPlan::Repeat{}};
    if (const auto* d = std::get_if<Part::Destructure>(&p.v)) return destructure_plan(d->parts);
    return std::nullopt;
}

// What a stopped run gives in place of a value: an empty array for an array, NULL for NULL,
// NONE otherwise.
Value end_value(const Value& v) {
    if (v.array()) return Value(Array());
    if (v.is_null()) return Value(Null{});
    return Value();
}

bool is_none_or_null(const Value& v) {
    return v.is_none() || v.is_null();
}

// One run's borrowed view of the recursion.
struct State {
    std::optional<uint32_t> max;
    const Value* current;
    PartSpan path;
    const RecursionPlan* plan;
    const RecurseInstruction* instruction;
    uint32_t min;
    uint32_t iterated;

    State at(const Value& v, uint32_t i) const {
        State s = *this;
        s.current = &v;
        s.iterated = i;
        return s;
    }
};

// The walked paths an instruction step starts from: each array element of the current value is
// one path, any other element (or a current value that is no array) a path of that one value.
std::vector<std::span<const Value>> paths_of(const Value& current) {
    std::vector<std::span<const Value>> out;
    const Array* a = current.array();
    if (!a) {
        out.emplace_back(&current, 1);
        return out;
    }
    out.reserve(a->items.size());
    for (const Value& e : a->items) {
        if (const Array* p = e.array())
            out.emplace_back(p->items);
        else
            out.emplace_back(&e, 1);
    }
    return out;
}

std::span<const Value> members_of(const Value& v) {
    if (const Array* a = v.array()) return a->items;
    return {&v, 1};
}

void push_unique(std::vector<Value>& finished, const Value& v) {
    if (std::find(finished.begin(), finished.end(), v) == finished.end()) finished.push_back(v);
}

// The evaluator a walk reads through: everything is the statement's evaluator's, except that
// each element a read maps (the successors of each value the walk stands at) counts, as soon as
// it is read, in what the step at hand builds. A step multiplies what the walk stands at by the
// records' out-degree, so it is refused at the element that passes the statement's bound, not
// once it is whole.
class StepReads final : public PathEvaluator {
  public:
    explicit StepReads(PathEvaluator& base) : base_(base), ctx_(base.statement_context()) {}

    Result<Value> compute(const Value& expr, PathDoc doc) override {
        return base_.compute(expr, doc);
    }
    Result<Value> compute_idiom(std::span<const Part> path, PathDoc doc) override {
        return base_.compute_idiom(path, doc);
    }
    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value> args,
                              PathDoc doc) override {
        return base_.call_method(std::move(receiver), name, std::move(args), doc);
    }
    Result<Value> select(const SelectStatement& stm) override { return base_.select(stm); }
    Result<IdRange> compute_id_range(const IdRange& range, PathDoc doc) override {
        return base_.compute_id_range(range, doc);
    }
    Result<Value> compute_future(const Future& future, PathDoc doc) override {
        return base_.compute_future(future, doc);
    }
    Result<Value> compute_refs(const Refs& refs, PathDoc doc) override {
        return base_.compute_refs(refs, doc);
    }
    Result<Value> recurse(const Value& start, std::span<const Part> path, PathDoc doc) override {
        return base_.recurse(start, path, doc);
    }
    std::optional<Thing> doc_record_id() override { return base_.doc_record_id(); }
    const Context* statement_context() const override { return ctx_; }
    uint32_t max_path_length() const override { return base_.max_path_length(); }
    Status step(uint64_t steps) override { return base_.step(steps); }

    // Counted once, as the outermost mapping's element: what inner mappings built lies in it.
    Result<Value> get_element(const Value& item, std::span<const Part> path, PathDoc doc) override {
        ++depth_;
        Result<Value> r = item.get(*this, path, doc);
        --depth_;
        if (r && depth_ == 0) QVR_CHECK(count(charged_size(*r)));
        return r;
    }

    // Adds `bytes` to what the step at hand builds; `QueryBeyondMemoryThreshold` past the bound.
    Status count(uint64_t bytes) {
        if (into_ == nullptr || ctx_ == nullptr) return {};
        return into_->hold(*ctx_, bytes);
    }

    // While it lives, what is read and built counts in `held`; then in what counted before.
    class Into {
      public:
        Into(StepReads& reads, HeldBytes& held)
            : reads_(reads), before_(std::exchange(reads.into_, &held)) {}
        ~Into() { reads_.into_ = before_; }
        Into(const Into&) = delete;
        Into& operator=(const Into&) = delete;

      private:
        StepReads& reads_;
        HeldBytes* before_;
    };

  private:
    PathEvaluator& base_;
    const Context* ctx_;
    HeldBytes* into_ = nullptr;
    uint32_t depth_ = 0;
};

class Runner {
  public:
    Runner(StepReads& ev, PathDoc doc, uint32_t limit) : ev_(ev), doc_(doc), limit_(limit) {}

    Result<Value> run(const State& s);

  private:
    // Makes `held` count `v` in the statement's bound in place of what it counted; refused
    // with `QueryBeyondMemoryThreshold` past the bound. Over a graph with cycles the values a
    // walk stands at and the paths it keeps grow at every step, faster than any deadline
    // looks at them.
    Status keep(HeldBytes& held, const Value& v) const;
    // Adds `finished[from..]` to what `held` counts.
    Status keep_more(HeldBytes& held, const std::vector<Value>& finished, size_t from) const;
    Error limit_error() const {
        return Error::make(ErrorKind::IdiomRecursionLimitExceeded, uint64_t{limit_});
    }
    Result<Value> instruction_step(const State& s, std::vector<Value>& finished);
    Result<Value> collect(const State& s, bool inclusive, std::vector<Value>& finished);
    // `+path`, or `+shortest` when `target` is set.
    Result<Value> walk_paths(const State& s, bool inclusive, const Value* target,
                             std::vector<Value>& finished);
    Result<Value> plan_compute(const RecursionPlan& p, const State& s);
    Result<Value> plan_one(const RecursionPlan& p, const State& s);

    StepReads& ev_;
    PathDoc doc_;
    uint32_t limit_;
};

Status Runner::keep(HeldBytes& held, const Value& v) const {
    const Context* ctx = ev_.statement_context();
    if (ctx == nullptr) return {};
    HeldBytes next;
    const Status kept = next.hold(*ctx, charged_size(v));
    held = std::move(next);
    return kept;
}

Status Runner::keep_more(HeldBytes& held, const std::vector<Value>& finished, size_t from) const {
    const Context* ctx = ev_.statement_context();
    if (ctx == nullptr || from >= finished.size()) return {};
    uint64_t bytes = 0;
    for (size_t i = from; i < finished.size(); ++i)
        bytes = saturating_add(bytes, charged_size(finished[i]));
    return held.hold(*ctx, bytes);
}

Result<Value> Runner::run(const State& s) {
    if (s.plan) {
        // A level below the first: stop at a dead end, at the maximum or at the limit.
        if (is_dead_end(*s.current)) return end_value(*s.current);
        if (s.max && s.iterated >= *s.max) return *s.current;
        if (!s.max && s.iterated >= limit_) return limit_error();
    }
    uint32_t i = s.iterated;
    Value cur = *s.current;
    std::vector<Value> finished;
    // What the walk stands at, and what it has finished (collected values, complete paths).
    HeldBytes held_current;
    HeldBytes held_finished;
    for (;;) {
        ++i;
        Value v;
        const size_t before = finished.size();
        {
            // What the step builds counts while it is built, until the step's value is kept.
            HeldBytes held_step;
            const StepReads::Into counting(ev_, held_step);
            if (s.instruction)
                v = QVR_TRY(instruction_step(s.at(cur, i), finished));
            else
                v = QVR_TRY(cur.get(ev_, s.path, doc_));
            if (s.plan) {
                Value planned = QVR_TRY(plan_compute(*s.plan, s.at(v, i)));
                v = std::move(planned);
            }
            if (!s.instruction) v = prune_and_flatten(std::move(v));
        }
        QVR_CHECK(keep_more(held_finished, finished, before));
        QVR_CHECK(keep(held_current, v));
        if (is_dead_end(v) || v == cur) {
            // Without an instruction the value at depth i - 1 is the last one that counted.
            if (s.instruction)
                return i >= s.min ? Value(Array(std::move(finished))) : Value(Array());
            if (i > s.min) return cur;
            return end_value(v);
        }
        cur = std::move(v);
        if (s.max) {
            if (i >= *s.max)
                return s.instruction ? Value(Array(std::move(finished))) : std::move(cur);
        } else if (i >= limit_) {
            return limit_error();
        }
        if (s.plan) return cur;
    }
}

Result<Value> Runner::instruction_step(const State& s, std::vector<Value>& finished) {
    const RecurseInstruction& in = *s.instruction;
    if (const auto* c = std::get_if<RecurseInstruction::Collect>(&in.v))
        return collect(s, c->inclusive, finished);
    if (const auto* p = std::get_if<RecurseInstruction::Path>(&in.v))
        return walk_paths(s, p->inclusive, nullptr, finished);
    const auto& sh = std::get<RecurseInstruction::Shortest>(in.v);
    // Evaluated anew at every step: the target may depend on what the step sees.
    Value target = QVR_TRY(ev_.evaluate(sh.expects, doc_));
    if (!target.thing()) return coerce_to_error(std::move(target), "record");
    return walk_paths(s, sh.inclusive, &target, finished);
}

Result<Value> Runner::collect(const State& s, bool inclusive, std::vector<Value>& finished) {
    if (s.iterated == 1 && inclusive)
        for (const Value& e : members_of(*s.current)) push_unique(finished, e);
    Value v = prune_and_flatten(QVR_TRY(s.current->get(ev_, s.path, doc_)));
    for (const Value& e : members_of(v)) push_unique(finished, e);
    return v;
}

Result<Value> Runner::walk_paths(const State& s, bool inclusive, const Value* target,
                                 std::vector<Value>& finished) {
    const bool reached = s.max && s.iterated >= *s.max;
    // On the first step a path starts at its first successor unless the start is included.
    const bool keep_prefix = s.iterated != 1 || inclusive;
    std::vector<Value> next_paths;
    // A shortest-path search goes on from each record once a step: a later path to the same
    // record reaches nothing sooner than the first, which wins every tie.
    std::unordered_set<Value, ValueHash, ValueEq> reached_ends;
    for (std::span<const Value> p : paths_of(*s.current)) {
        if (p.empty()) continue;
        const Value& last = p.back();
        Value next;
        {
            // The successors of one path are let go before the next path's are read.
            HeldBytes held_next;
            const StepReads::Into counting(ev_, held_next);
            next = QVR_TRY(last.get(ev_, s.path, doc_));
        }
        if (is_dead_end(next) || next == last) {
            // A complete path; a shortest-path search drops it.
            if (!target && keep_prefix && s.iterated >= s.min) {
                Value done(Array(std::vector<Value>(p.begin(), p.end())));
                QVR_CHECK(ev_.count(charged_size(done)));
                finished.push_back(std::move(done));
            }
            continue;
        }
        for (const Value& e : members_of(next)) {
            const bool found = target && e == *target;
            if (target && !found && (reached || !reached_ends.insert(e).second)) continue;
            std::vector<Value> np;
            if (keep_prefix) {
                np.reserve(p.size() + 1);
                np.assign(p.begin(), p.end());
            }
            np.push_back(e);
            if (found) {
                // The path itself is the result; NONE ends the run.
                finished.insert(finished.end(), std::make_move_iterator(np.begin()),
                                std::make_move_iterator(np.end()));
                return Value();
            }
            Value walked(Array(std::move(np)));
            QVR_CHECK(ev_.count(charged_size(walked)));
            (reached ? finished : next_paths).push_back(std::move(walked));
        }
    }
    return Value(Array(std::move(next_paths)));
}

Result<Value> Runner::plan_compute(const RecursionPlan& p, const State& s) {
    if (const Array* a = s.current->array()) {
        // The branches finished so far are kept while the next ones are built.
        HeldBytes held_branches;
        const Context* ctx = ev_.statement_context();
        std::vector<Value> out =
            QVR_TRY(exe::try_join_all_buffered(a->items.size(), [&](size_t i) -> Result<Value> {
                Value branch = QVR_TRY(plan_one(p, s.at(a->items[i], s.iterated)));
                if (ctx != nullptr) QVR_CHECK(held_branches.hold(*ctx, charged_size(branch)));
                return branch;
            }));
        return Value(Array(std::move(out)));
    }
    return exe::grow([&] { return plan_one(p, s); });
}

Result<Value> Runner::plan_one(const RecursionPlan& p, const State& s) {
    if (std::holds_alternative<RecursionPlan::Repeat>(p.v)) return run(s);
    const auto& d = std::get<RecursionPlan::Destructure>(p.v);
    const Value start = QVR_TRY(s.current->get(ev_, d.before, doc_));
    const Value inner = QVR_TRY(plan_compute(*d.plan, s.at(start, s.iterated)));
    Value kept = prune_and_flatten(QVR_TRY(inner.get(ev_, d.after, doc_)));
    if (s.iterated < s.min && is_dead_end(kept)) return Value();
    Value shell = QVR_TRY(s.current->get(ev_, PartSpan(&d.shell, 1), doc_));
    if (Object* o = shell.object()) {
        o->insert(d.field, std::move(kept));
        return shell;
    }
    if (shell.is_none()) return Value();
    return Error::make(ErrorKind::Unreachable,
                       "Expected an object or none, found " + std::string(shell.kind_name()) + ".");
}

}  // namespace

bool is_dead_end(const Value& v) {
    if (is_none_or_null(v)) return true;
    const Array* a = v.array();
    return a && std::all_of(a->items.begin(), a->items.end(), is_none_or_null);
}

Value prune_and_flatten(Value v) {
    Array* a = v.array();
    if (!a) return v;
    size_t count = 0;
    for (const Value& e : a->items) {
        if (is_none_or_null(e)) continue;
        const Array* inner = e.array();
        count += inner ? (is_dead_end(e) ? 0 : inner->items.size()) : 1;
    }
    // Moved, each inner array let go once spliced: a recursion's step holds the walk's values
    // once, not nested and flat side by side.
    std::vector<Value> kept;
    kept.reserve(count);
    for (Value& e : a->items) {
        if (is_none_or_null(e)) continue;
        if (Array* inner = e.array()) {
            if (is_dead_end(e)) continue;
            // Spliced in whole: its own NONE and NULL elements stay.
            for (Value& x : inner->items) kept.push_back(std::move(x));
            std::vector<Value>().swap(inner->items);
            continue;
        }
        kept.push_back(std::move(e));
    }
    return Value(Array(std::move(kept)));
}

Result<Value> read_recursion(const Value& start, PathEvaluator& ev, PartSpan path, PathDoc doc) {
    const auto& part = std::get<Part::Recurse>(path.front().v);
    PartSpan rec = path.subspan(1);
    PartSpan after;
    if (part.path) {
        after = rec;
        rec = part.path->parts;
    }
    // A split at position k: the run applies the steps before k, the result is read along the
    // steps behind k followed by what came after the recursion.
    std::vector<Part> after_owned;
    const auto split_at = [&](size_t k) {
        after_owned.assign(rec.begin() + static_cast<std::ptrdiff_t>(k) + 1, rec.end());
        after_owned.insert(after_owned.end(), after.begin(), after.end());
        after = after_owned;
        rec = rec.first(k);
    };
    std::optional<RecursionPlan> plan;
    const auto repeat = std::find_if(rec.begin(), rec.end(), [](const Part& p) {
        return std::holds_alternative<Part::RepeatRecurse>(p.v);
    });
    if (repeat != rec.end()) {
        split_at(static_cast<size_t>(repeat - rec.begin()));
    } else if (std::optional<std::pair<size_t, RecursionPlan>> found = locate_plan(rec)) {
        if (part.instruction) return Error(ErrorKind::RecursionInstructionPlanConflict);
        plan = std::move(found->second);
        split_at(found->first);
    }

    uint32_t min = 1;
    std::optional<uint32_t> max;
    if (const auto* f = std::get_if<Recurse::Fixed>(&part.recurse.v)) {
        min = f->depth;
        max = f->depth;
    } else {
        const auto& r = std::get<Recurse::Range>(part.recurse.v);
        min = r.min.value_or(1);
        max = r.max;
    }
    // Compared in 32 bits; the message shows the setting as it was given.
    const uint64_t setting = cnf::IDIOM_RECURSION_LIMIT();
    const auto limit = static_cast<uint32_t>(setting);
    if (min == 0) return Error::make(ErrorKind::InvalidBound, "0", "at least 1");
    if (max && *max > limit)
        return Error::make(ErrorKind::InvalidBound, std::to_string(*max),
                           std::to_string(setting) + " at most");

    const State s{
        max, &start, rec, plan ? &*plan : nullptr, part.instruction ? &*part.instruction : nullptr,
        min, 0};
    StepReads reads(ev);
    Runner runner(reads, doc, limit);
    Value out = QVR_TRY(runner.run(s));
    if (after.empty()) return out;
    return out.get(ev, after, doc);
}

}  // namespace engine::sql
