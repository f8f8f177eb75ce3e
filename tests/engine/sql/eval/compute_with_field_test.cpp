// compute_with_field against what it stands for: the value computed, then the field added to
// the object it gives when missing. Literals are built of keys around the field's, plain data,
// calls, fields of the document, parameters and literals nested in them, at every depth.

#include <gtest/gtest.h>

#include <random>

#include "engine/exe/stack.hpp"

#include "tests/engine/sql/compute_test_util.hpp"
#include "tests/engine/sql/value_generator.hpp"

namespace engine::sql::ct {
namespace {

// The computed value with `key` added as NONE where an object lacks it, or the error.
std::string reference(Env& e, const Value& v, const CursorDoc* doc, std::string_view key) {
    Result<Value> r = e.run(v, doc);
    if (r)
        if (Object* o = r->object(); o && !o->contains(key)) o->insert(std::string(key), Value());
    return message_of(r);
}

// On an engine thread, where literals take the way that makes the field on the way.
std::string with_field(Env& e, const Value& v, const CursorDoc* doc, std::string_view key) {
    return exe::run_on_big_stack(
        [&] { return message_of(compute_with_field(v, key, e.ctx, e.opt, doc)); });
}

class Literals {
  public:
    explicit Literals(uint32_t seed) : gen_(seed), rng_(seed) {}

    // An object literal of up to five entries, at most `depth` levels of literals deep.
    Value object(int depth) {
        static const char* const kKeys[] = {"", "a", "i", "ic", "id", "id0", "idx", "z"};
        Object o;
        for (uint32_t n = below(6); n > 0; --n)
            o.insert(below(3) == 0 ? gen_.name() : kKeys[below(8)], member(depth));
        return Value(std::move(o));
    }

  private:
    Value member(int depth) {
        switch (below(depth > 0 ? 8 : 6)) {
            case 0:
            case 1:
                return gen_.value(2);
            case 2:
                return call("count", {});
            case 3:
                return field(below(2) == 0 ? "a" : "id");
            case 4:
                return param(below(2) == 0 ? "this" : "p");
            case 5:
                return below(8) == 0 ? call("fail", {str("stop")}) : Value(int64_t{below(9)});
            case 6:
                return arr({member(depth - 1), member(depth - 1)});
            default:
                return object(depth - 1);
        }
    }
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    value_gen::Generator gen_;
    std::mt19937 rng_;
};

TEST(ComputeWithField, GivesTheComputedValueWithTheFieldAdded) {
    const Value held = obj({{"a", Value(int64_t{1})}, {"id", thing("t", 1)}});
    const Value rid = thing("t", 1);
    const CursorDoc doc{rid.thing(), &held};
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Literals lit(seed);
        const Value v = lit.object(seed % 4);
        for (uint32_t depth : {0u, 1u, 2u, 3u, 120u}) {
            for (std::string_view key : {"id", "a"}) {
                // Each side in an environment of its own: the calls count from one on both.
                Env expected_env, got_env;
                for (Env* e : {&expected_env, &got_env}) {
                    e->opt.set_depth(depth);
                    e->ctx.add_value("p", obj({{"k", call("count", {})}}));
                }
                EXPECT_EQ(with_field(got_env, v, &doc, key), reference(expected_env, v, &doc, key))
                    << seed << " at depth " << depth << ": " << v.to_string();
            }
        }
    }
}

TEST(ComputeWithField, OtherValuesAreComputedAsTheyAre) {
    Env e;
    e.ctx.add_value("o", obj({{"z", Value(int64_t{1})}}));
    e.ctx.add_value("n", Value(int64_t{2}));
    struct Case {
        Value in;
        const char* out;
    };
    const Case cases[] = {
        // An object a parameter gives gets the field too; anything else stays as computed.
        {param("o"), "(value) { id: NONE, z: 1 }"},
        {param("n"), "(value) 2"},
        {arr({obj({})}), "(value) [{  }]"},
        {Value(), "(value) NONE"},
        {obj({{"id", Value()}}), "(value) { id: NONE }"},
        {obj({{"id", Value(int64_t{5})}, {"a", call("count", {})}}), "(value) { a: 1, id: 5 }"},
        {obj({{"a", call("fail", {str("stop")})}}),
         "The database encountered unreachable logic: stop"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_field(e, c.in, nullptr, "id"), c.out) << c.in.to_string();
}

}  // namespace
}  // namespace engine::sql::ct
