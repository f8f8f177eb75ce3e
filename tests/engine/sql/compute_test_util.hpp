#pragma once
// A context for the evaluation tests, with services that answer a few function calls:
// `count()` gives how many calls were made so far (1 for the first), `fail(msg)` fails with
// Unreachable msg, `ret(x)` raises RETURN carrying x, every block evaluates to { ran: true }.

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/eval/compute.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql::ct {

using namespace rt;

class TestServices final : public Services {
  public:
    mutable int calls = 0;
    mutable int blocks = 0;

    Result<Value> compute_function(const Function& f, const Context& ctx, const Options& opt,
                                   const CursorDoc* doc) const override {
        const auto& n = std::get<Function::Normal>(f.v);
        std::vector<Value> args;
        for (const Value& a : n.args) args.push_back(QVR_TRY(a.compute(ctx, opt, doc)));
        ++calls;
        if (n.name == "count") return Value(int64_t{calls});
        if (n.name == "fail") return Error::make(ErrorKind::Unreachable, args.at(0).as_string());
        if (n.name == "ret")
            return Error::make(ErrorKind::Return, std::make_shared<const ValueDetail>(args.at(0)));
        return Error::make(ErrorKind::InvalidFunction, n.name, "unknown");
    }
    Result<Value> compute_block(const Block&, const Context&, const Options&,
                                const CursorDoc*) const override {
        ++blocks;
        return obj({{"ran", true}});
    }
};

struct Env {
    TestServices services;
    Context ctx;
    Options opt;
    Env() { ctx.set_services(services); }

    Result<Value> run(const Value& v, const CursorDoc* doc = nullptr) {
        return v.compute(ctx, opt, doc);
    }
};

inline std::string message_of(const Result<Value>& r) {
    return r ? std::string("(value) ") + r->to_string() : r.error().message();
}

}  // namespace engine::sql::ct
