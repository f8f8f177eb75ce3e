/*
 * Provides short builders for path steps and operand values, and an in-memory evaluator that
 * stands behind a path walk. A test fills the evaluator's public fields, builds a path from the
 * builders and walks it; the walk calls back into the evaluator for computed steps, methods,
 * selects and recursion. compute_idiom starts a further walk with the same evaluator, so nested
 * paths see the same data. The logs of selects, methods and recursions only grow, so a test that
 * reuses an evaluator also sees the earlier entries.
 */
#pragma once
// Steps, and a small evaluator, for the tests of the path operations.
//
// The evaluator understands a tiny expression language:
// - `$this` is the current document's value (NONE without one); `$doc` names which document
//   the evaluation saw: "caller", "none" or "made";
// - a plain idiom picks from the current document's value;
// - `l > r` and `l = r` compare computed operands;
// - `fail(msg)` fails with Unreachable msg; `ret(x)` raises RETURN carrying x;
//   `fail_on(x)` fails with "failed on x" when x is 3 or 7 and gives true otherwise;
// - an anonymous call of a closure gives ['called', args...];
// - anything else is its own value.
// Methods: `kind()` gives the receiver's kind name, `args(...)` its arguments, `len()` the size
// of an array or string; `boom()` fails with Unreachable; every other name is InvalidFunction.
// Records and graph edges are served from maps keyed by record id text.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path.hpp"
#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql::pt {

using namespace rt;

// ---- Steps ----

inline Part all() {
    return Part{Part::All{}};
}
inline Part flatten() {
    return Part{Part::Flatten{}};
}
inline Part first() {
    return Part{Part::First{}};
}
inline Part last() {
    return Part{Part::Last{}};
}
inline Part optional() {
    return Part{Part::Optional{}};
}
inline Part doc_step() {
    return Part{Part::Doc{}};
}
inline Part repeat() {
    return Part{Part::RepeatRecurse{}};
}
inline Part start(Value v) {
    return Part{Part::Start{std::move(v)}};
}
inline Part f(std::string name) {
    return Part{Part::Field{std::move(name)}};
}
inline Part ix(Number n) {
    return Part{Part::Index{n}};
}
inline Part where(Value cond) {
    return Part{Part::Where{std::move(cond)}};
}
inline Part computed(Value v) {
    return Part{Part::Value{std::move(v)}};
}
inline Part method(std::string name, std::vector<Value> args = {}) {
    return Part{Part::Method{std::move(name), std::move(args)}};
}
inline Part graph(Graph g) {
    return Part{Box<Graph>(std::move(g))};
}
// Follows outgoing edges to a single table. The other Graph fields keep their defaults.
inline Part graph_out(std::string table) {
    Graph g;
    g.dir = Dir::Out;
    g.what.items.push_back(GraphSubject{GraphSubject::Table{Table{std::move(table)}}});
    return graph(std::move(g));
}
// Recursion with an exact count; the two trailing options are left unset.
inline Part recurse_fixed(uint32_t n) {
    return Part{Part::Recurse{Recurse{Recurse::Fixed{n}}, std::nullopt, std::nullopt}};
}
inline Part destructure(std::vector<DestructurePart> parts) {
    return Part{Part::Destructure{std::move(parts)}};
}
inline DestructurePart d_field(std::string name) {
    return DestructurePart{DestructurePart::Field{std::move(name)}};
}
inline DestructurePart d_all(std::string name) {
    return DestructurePart{DestructurePart::All{std::move(name)}};
}
inline DestructurePart d_aliased(std::string name, std::vector<Part> path) {
    return DestructurePart{DestructurePart::Aliased{std::move(name), Idiom(std::move(path))}};
}
inline DestructurePart d_nested(std::string name, std::vector<DestructurePart> parts) {
    return DestructurePart{DestructurePart::Destructure{std::move(name), std::move(parts)}};
}

// ---- Values ----

inline Value this_() {
    // The name has a trailing underscore because this is a keyword.
    return param("this");
}
inline Value gt(Value l, Value r) {
    return bin(std::move(l), op<Operator::MoreThan>(), std::move(r));
}
inline Value is(Value l, Value r) {
    return bin(std::move(l), op<Operator::Equal>(), std::move(r));
}
// Building the call does nothing yet; the failure comes only when the evaluator computes it. A
// test can therefore place it where a step should be skipped and see whether it was reached.
inline Value fail(std::string msg) {
    return call("fail", {str(std::move(msg))});
}
inline Value ret(Value v) {
    return call("ret", {std::move(v)});
}
inline Value fail_on(Value v) {
    return call("fail_on", {std::move(v)});
}
inline Value point(double x, double y) {
    return Value(Geometry(Point{x, y}));
}
inline Value rec(std::string tb, int64_t id) {
    return thing(std::move(tb), id);
}
// Includes the start and excludes the end, whereas range_incl takes in both.
inline Value range_excl(Value beg, Value end) {
    return range(Bound<Value>::included(std::move(beg)), Bound<Value>::excluded(std::move(end)));
}
inline Value range_incl(Value beg, Value end) {
    return range(Bound<Value>::included(std::move(beg)), Bound<Value>::included(std::move(end)));
}
inline Value range_from(Value beg) {
    return range(Bound<Value>::included(std::move(beg)), Bound<Value>::unbounded());
}

// Query text: Int 1 and Float 1.0 read differently, unlike under equality.
inline std::string text(const Value& v) {
    return v.to_string();
}

// ---- The evaluator ----

class FakeEvaluator : public PathEvaluator {
  public:
    Value caller_doc;
    // Set independently of caller_doc; filling one doesn't fill the other.
    std::optional<Thing> caller_rid;
    // The key must be exactly what to_string gives for the id, since record looks it up by that
    // text. An id that isn't found reads as NONE.
    std::map<std::string, Value> records;             // by record id text
    std::map<std::string, std::vector<Value>> edges;  // origin record id text -> ids reached
    Value refs_result;
    // When set, a future is handed back unevaluated, so a test can see where one stays in the
    // result.
    bool futures_never = false;
    uint32_t path_limit = 120;

    // What was asked of it.
    std::vector<SelectStatement> selects;
    std::vector<std::string> methods;
    std::vector<std::string> recursions;

    // Null means there is no document, which differs from a document whose value is NONE. The
    // pointer is borrowed from this evaluator or from the PathDoc, so it must not outlive them.
    const Value* doc_value(PathDoc doc) const {
        switch (doc.kind()) {
            case PathDoc::Kind::Caller:
                return &caller_doc;
            case PathDoc::Kind::Made:
                return doc.value();
            case PathDoc::Kind::None:
                return nullptr;
        }
        // Reached only for a kind outside the enumerators; it keeps every path returning a value.
        return nullptr;
    }

    Result<Value> compute(const Value& e, PathDoc doc) override {
        if (const Param* p = e.get_if<Param>()) {
            if (p->name == "doc") {
                return str(doc.kind() == PathDoc::Kind::Caller ? "caller"
                           : doc.kind() == PathDoc::Kind::None ? "none"
                                                               : "made");
            }
            const Value* d = doc_value(doc);
            return d ? *d : Value();
        }
        if (const Idiom* i = e.get_if<Idiom>()) {
            const Value* d = doc_value(doc);
            // pick takes no evaluator, so steps here are read straight from the value;
            // compute_idiom uses get and passes this evaluator along.
            return d ? d->pick(i->parts) : Value();
        }
        if (const auto* x = e.get_if<Box<Expression>>()) {
            // Expects a binary expression; any other form makes std::get throw.
            const auto& b = std::get<Expression::Binary>((*x)->v);
            // The left side goes first and a failure returns at once, so the right side is then
            // never evaluated.
            const Value l = QVR_TRY(evaluate(b.l, doc));
            const Value r = QVR_TRY(evaluate(b.r, doc));
            // Values that can't be ordered are not greater, so the result is false. Operators
            // other than MoreThan take the equality branch below.
            if (std::holds_alternative<Operator::MoreThan>(b.o.v))
                return Value(l.partial_cmp(r) == std::partial_ordering::greater);
            return Value(l.eq(r));
        }
        if (const auto* fn = e.get_if<Box<Function>>()) {
            if (const auto* a = std::get_if<Function::Anonymous>(&(*fn)->v)) {
                if (a->callee.kind() != ValueKind::Closure)
                    return Error::make(ErrorKind::InvalidFunction, "ANONYMOUS", "not a closure");
                std::vector<Value> out{str("called")};
                out.insert(out.end(), a->args.begin(), a->args.end());
                return Value(Array(std::move(out)));
            }
            const auto& n = std::get<Function::Normal>((*fn)->v);
            // Only the first argument is evaluated, and before the name is looked at, so an error
            // inside it wins over whatever the function would do. With no arguments it is NONE.
            const Value arg = n.args.empty() ? Value() : QVR_TRY(evaluate(n.args[0], doc));
            if (n.name == "fail") return Error::make(ErrorKind::Unreachable, arg.as_string());
            // RETURN travels as an error that carries the value, so it unwinds through the same
            // early returns as a failure.
            if (n.name == "ret")
                return Error::make(ErrorKind::Return, std::make_shared<const ValueDetail>(arg));
            if (n.name == "fail_on") {
                if (arg.eq(Value(3)) || arg.eq(Value(7)))
                    return Error::make(ErrorKind::Unreachable, "failed on " + arg.to_string());
                return Value(true);
            }
        }
        // A call with an unknown name also ends up here and comes back as the unevaluated call.
        return e;
    }

    Result<Value> compute_idiom(std::span<const Part> path, PathDoc doc) override {
        const Value* d = doc_value(doc);
        return d ? d->get(*this, path, doc) : Value();
    }

    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value> args,
                              PathDoc) override {
        // Logged before the name is matched, so failed and unknown calls are recorded too.
        methods.push_back(name);
        if (name == "kind") return str(std::string(receiver.kind_name()));
        if (name == "args") return Value(Array(std::move(args)));
        // A receiver that is neither an array nor a string falls through to InvalidFunction.
        if (name == "len") {
            if (const Array* a = receiver.array()) return Value(static_cast<int64_t>(a->size()));
            if (const Strand* s = receiver.strand()) return Value(static_cast<int64_t>(s->size()));
        }
        if (name == "boom") return Error::make(ErrorKind::Unreachable, "boom");
        return Error::make(
            ErrorKind::InvalidFunction, name,
            "no such method found for the " + std::string(receiver.kind_name()) + " type");
    }

    Value record(const Value& id) const {
        auto it = records.find(id.to_string());
        return it == records.end() ? Value() : it->second;
    }

    Result<Value> select(const SelectStatement& stm) override {
        // The whole statement is kept, so a test can inspect what the walk asked for even if the
        // select then fails.
        selects.push_back(stm);
        const Value& what = stm.what.items.at(0);
        if (what.thing()) {
            std::vector<Value> rows;
            // A missing record gives an empty array, not a row holding NONE.
            if (Value r = record(what); !r.is_none()) rows.push_back(std::move(r));
            return Value(Array(std::move(rows)));
        }
        // Anything that isn't a record id must be an Edges value, because the pointer is
        // dereferenced without a check.
        const Edges& e = **what.get_if<Box<Edges>>();
        std::vector<Value> rows;
        auto it = edges.find(to_text(e.from));
        if (it != edges.end()) {
            for (const Value& id : it->second) {
                const Value r = record(id);
                if (stm.cond) {
                    // The condition sees the reached record as its document, not the caller's, and
                    // a failure in it ends the whole select.
                    const Value keep = QVR_TRY(evaluate(stm.cond->value, PathDoc::made_from(r)));
                    if (!keep.is_truthy()) continue;
                }
                // With a single-value selection the row is the id itself, otherwise the record's
                // content. A reached id without a stored record gives NONE here, unlike the direct
                // lookup above.
                rows.push_back(stm.expr.value ? id : r);
            }
        }
        return Value(Array(std::move(rows)));
    }

    Result<IdRange> compute_id_range(const IdRange& range, PathDoc) override {
        if (!range.beg.is_unbounded()) {
            // Only a string lower bound equal to "bad" fails; the upper bound is not examined and
            // other ranges pass through unchanged.
            if (const auto* s = std::get_if<std::string>(&range.beg.value->v); s && *s == "bad")
                return Error::make(ErrorKind::Unreachable, "bad bound");
        }
        return range;
    }

    Result<Value> compute_future(const Future& fu, PathDoc doc) override {
        if (futures_never) return Value(Box<Future>(fu));
        // Computes just the block's first entry, which has to be a plain value.
        return compute(std::get<Value>(fu.block.entries.at(0).v), doc);
    }

    Result<Value> compute_refs(const Refs&, PathDoc) override { return refs_result; }

    Result<Value> recurse(const Value& start, std::span<const Part> path, PathDoc) override {
        // Records the starting value and the number of steps, such as "1 over 2", and doesn't walk
        // the path. The fixed answer lets a test see that the walk handed over here.
        recursions.push_back(start.to_string() + " over " + std::to_string(path.size()));
        return str("recursed");
    }

    std::optional<Thing> doc_record_id() override { return caller_rid; }

    uint32_t max_path_length() const override { return path_limit; }
};

}  // namespace engine::sql::pt
