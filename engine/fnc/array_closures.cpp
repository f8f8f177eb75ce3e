#include <optional>
#include <utility>
#include <vector>

#include "engine/fnc/args.hpp"
#include "engine/fnc/call_builtins.hpp"
#include "engine/fnc/custom.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::fnc::closures {

namespace {

using detail::Call;
using sql::Value;

Value position(size_t i) {
    return Value(static_cast<int64_t>(i));
}

// An element as the closure or the comparison sees it; data values need no evaluation.
Result<Value> evaluated(const Call& c, Value&& element) {
    if (element.is_static()) return std::move(element);
    return element.compute(c.ctx, *c.opt, c.doc);
}

// Each call is a step of a loop over the array: a long one stops at the statement's deadline.
Result<Value> call(const Call& c, const sql::Closure& fn, std::vector<Value> args) {
    QVR_CHECK(c.ctx.check_done());
    return call_closure(fn, c.ctx, *c.opt, c.doc, std::move(args));
}

// What decides for one element: a closure's result tested for truth, equality with the given
// value (the element on the left), or, with nothing given, the element's own truth.
class Test {
  public:
    // `positional`: the closure also receives the element's position.
    // `given`: the closure or the value to compare with; none for the element's own truth.
    Test(const Call& c, const Value* given, bool positional) : c_(c), positional_(positional) {
        if (!given) return;
        if (const auto* fn = given->get_if<sql::Box<sql::Closure>>())
            fn_ = &**fn;
        else
            value_ = &*given;
    }

    Result<bool> operator()(Value element, size_t pos) const {
        if (fn_) {
            std::vector<Value> args;
            args.reserve(positional_ ? 2 : 1);
            args.push_back(std::move(element));
            if (positional_) args.push_back(position(pos));
            return QVR_TRY(call(c_, *fn_, std::move(args))).is_truthy();
        }
        if (value_) return element.eq(*value_);
        return element.is_truthy();
    }

  private:
    const Call& c_;
    bool positional_;
    const sql::Closure* fn_ = nullptr;
    const Value* value_ = nullptr;
};

// The position of the first element the test passes (`want` true) or fails (`want` false).
Result<std::optional<size_t>> first_where(const Call& c, sql::Array& items, const Test& test,
                                          bool want, std::optional<Value>* found = nullptr) {
    for (size_t i = 0; i < items.items.size(); ++i) {
        Value element = QVR_TRY(evaluated(c, std::move(items.items[i])));
        // Only find keeps the element it tested.
        const bool passed = QVR_TRY(test(found ? Value(element) : std::move(element), i));
        if (passed == want) {
            if (found) *found = std::move(element);
            return std::optional<size_t>(i);
        }
    }
    return std::optional<size_t>();
}

Result<Value> any_or_all(Call& c, bool any) {
    auto [items, given] = QVR_TRY(args::take_array_opt_value(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    const Test test(c, given ? &*given : nullptr, false);
    // any: stops at the first that passes; all: at the first that fails.
    const std::optional<size_t> hit = QVR_TRY(first_where(c, items, test, any));
    return Value(hit.has_value() == any);
}

}  // namespace

Result<Value> any(Call& c) {
    return any_or_all(c, true);
}

Result<Value> all(Call& c) {
    return any_or_all(c, false);
}

Result<Value> find(Call& c) {
    auto [items, given] = QVR_TRY(args::take_array_value(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    std::optional<Value> found;
    QVR_CHECK(first_where(c, items, Test(c, &given, false), true, &found));
    return found ? std::move(*found) : Value();
}

Result<Value> find_index(Call& c) {
    auto [items, given] = QVR_TRY(args::take_array_value(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    const std::optional<size_t> hit = QVR_TRY(first_where(c, items, Test(c, &given, true), true));
    return hit ? position(*hit) : Value();
}

Result<Value> filter(Call& c) {
    auto [items, given] = QVR_TRY(args::take_array_value(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    const Test test(c, &given, false);
    sql::Array out;
    for (size_t i = 0; i < items.items.size(); ++i) {
        Value element = QVR_TRY(evaluated(c, std::move(items.items[i])));
        if (QVR_TRY(test(element, i))) out.items.push_back(std::move(element));
    }
    return Value(std::move(out));
}

Result<Value> filter_index(Call& c) {
    auto [items, given] = QVR_TRY(args::take_array_value(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    const Test test(c, &given, true);
    sql::Array out;
    for (size_t i = 0; i < items.items.size(); ++i) {
        Value element = QVR_TRY(evaluated(c, std::move(items.items[i])));
        if (QVR_TRY(test(std::move(element), i))) out.items.push_back(position(i));
    }
    return Value(std::move(out));
}

Result<Value> map(Call& c) {
    auto [items, fn] = QVR_TRY(args::take_array_closure(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    for (size_t i = 0; i < items.items.size(); ++i) {
        Value element = QVR_TRY(evaluated(c, std::move(items.items[i])));
        std::vector<Value> args;
        args.reserve(2);
        args.push_back(std::move(element));
        args.push_back(position(i));
        // The result takes the element's place: the input is ours and consumed.
        items.items[i] = QVR_TRY(call(c, fn, std::move(args)));
    }
    return Value(std::move(items));
}

namespace {
// The accumulator through items[from..], each call given (accumulator, element, position)
// with positions counted from 0 at `from`.
Result<Value> accumulate(const Call& c, const sql::Closure& fn, Value acc, sql::Array& items,
                         size_t from) {
    for (size_t i = from; i < items.items.size(); ++i) {
        std::vector<Value> args;
        args.reserve(3);
        args.push_back(std::move(acc));
        args.push_back(std::move(items.items[i]));
        args.push_back(position(i - from));
        acc = QVR_TRY(call(c, fn, std::move(args)));
    }
    return acc;
}
}  // namespace

Result<Value> reduce(Call& c) {
    auto [items, fn] = QVR_TRY(args::take_array_closure(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    if (items.empty()) return Value();
    Value first = std::move(items.items.front());
    return accumulate(c, fn, std::move(first), items, 1);
}

Result<Value> fold(Call& c) {
    auto [items, init, fn] = QVR_TRY(args::take_array_value_closure(c.name, std::move(c.args)));
    if (!c.opt) return Value();
    return accumulate(c, fn, std::move(init), items, 0);
}

}  // namespace engine::fnc::closures
