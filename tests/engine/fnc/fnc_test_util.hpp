#pragma once
// Evaluates query text with function calls answered by the function entry, and renders the
// outcome as one text: the value's query text, or the error's message.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fnc/function.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::fnc::test {

using sql::Value;

class FnServices final : public sql::Services {
  public:
    Result<Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                   const sql::Options& opt,
                                   const sql::CursorDoc* doc) const override {
        return fnc::compute_function(f, ctx, opt, doc);
    }
    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value> args,
                              const sql::Context& ctx, const sql::Options& opt,
                              const sql::CursorDoc* doc) const override {
        return fnc::call_method(std::move(receiver), name, std::move(args), ctx, opt, doc);
    }
};

inline std::string outcome(const Result<Value>& r) {
    return r ? r->to_string() : r.error().message();
}

struct Env {
    FnServices services;
    sql::Context ctx;
    sql::Options opt;
    Env() { ctx.set_services(services); }
    explicit Env(sql::Capabilities caps) : Env() {
        ctx.set_capabilities(std::make_shared<const sql::Capabilities>(std::move(caps)));
    }

    Result<Value> eval(std::string_view text, const sql::CursorDoc* doc = nullptr) {
        Result<Value> v = syn::value(text);
        if (!v) return v;
        return v->compute(ctx, opt, doc);
    }
    std::string run(std::string_view text) { return outcome(eval(text)); }
};

// Parses each text as a value (a literal, not a call), for handing to a dispatcher directly.
inline std::vector<Value> values(std::initializer_list<std::string_view> texts) {
    std::vector<Value> out;
    for (std::string_view t : texts) {
        Result<Value> v = syn::value(t);
        EXPECT_TRUE(v) << t;
        out.push_back(v ? std::move(v).value() : Value());
    }
    return out;
}

struct Case {
    std::string_view text;
    std::string_view expected;
};

// The message of a call whose arguments the function refuses.
inline std::string invalid_arguments(std::string_view fn, std::string_view msg) {
    return "Incorrect arguments for function " + std::string(fn) + "(). " + std::string(msg);
}

// Each call text gives the expected value text or error message.
inline void expect_cases(Env& env, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(env.run(c.text), c.expected) << c.text;
}

}  // namespace engine::fnc::test
