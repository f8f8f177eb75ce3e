// Session facts read from the context, the key of a record id, and the closure forms called
// without execution options.
#include <gtest/gtest.h>

#include <string>

#include "engine/fnc/call_builtins.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc {
namespace {

using sql::Value;
using test::Case;
using test::Env;

TEST(SessionFunctions, NoSessionGivesNone) {
    Env env;
    // A fresh Env has no "session" value in its context, and each function must then answer NONE
    // instead of failing.
    test::expect_cases(env, {{"[session::ns(), session::db(), session::ac(), session::id(), "
                              "session::ip(), session::origin(), session::rd(), session::token()]",
                              "[NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE]"}});
}

TEST(SessionFunctions, ReadTheirOwnField) {
    Env env;
    // The functions look up the context value named "session". It leaves out db on purpose, so a
    // missing field can be seen to give NONE while its neighbours are still read. The token is
    // returned as a whole object, rendered with its keys in order.
    env.ctx.add_value("session",
                      syn::value("{ ns: 'acme', ac: 'users', id: 's1', ip: '10.0.0.1', "
                                 "or: 'https://x.test', rd: user:7, tk: { sub: 'me', n: 1 }, "
                                 "exp: 5 }")
                          .value());
    test::expect_cases(env, {
                                {"[session::ns(), session::db()]", "['acme', NONE]"},
                                {"[session::ac(), session::id(), session::ip(), "
                                 "session::origin(), session::rd()]",
                                 "['users', 's1', '10.0.0.1', 'https://x.test', user:7]"},
                                {"session::token()", "{ n: 1, sub: 'me' }"},
                            });
}

TEST(SessionFunctions, SessionThatIsNoObjectGivesNone) {
    Env env;
    // A text where an object is expected is treated like a missing session, not as an error.
    env.ctx.add_value("session", Value("text"));
    test::expect_cases(env, {{"session::ns()", "NONE"}});
}

// A generated key is made when asked for: each kind gives a fresh key of its form.
TEST(RecordIdKey, GeneratorKeysAreMade) {
    Env env;
    // The list type is spelled out because nested braces alone give the loop no type to deduce.
    // The second member only labels failures.
    for (const auto& [gen, check] : std::initializer_list<std::pair<sql::Gen, std::string_view>>{
             {sql::Gen::Rand, "rand"}, {sql::Gen::Ulid, "ulid"}, {sql::Gen::Uuid, "uuid"}}) {
        // Builds a new Call each time, as the arguments are moved into it. The id holds the
        // generator itself and no key yet, so two calls on equal ids must give different keys.
        auto key = [&] {
            std::vector<Value> args;
            args.push_back(Value(sql::Thing{"t", sql::Id{gen}}));
            detail::Call c{env.ctx, &env.opt, nullptr, "meta::id", std::move(args)};
            return record::id(c).value();
        };
        const Value a = key(), b = key();
        EXPECT_FALSE(a.eq(b)) << check;
        // A Uuid key is a value of its own kind and has no text, so the string checks below do not
        // apply to it.
        if (gen == sql::Gen::Uuid) {
            EXPECT_EQ(a.kind(), sql::ValueKind::Uuid);
            continue;
        }
        // Guards the dereference on the next line.
        ASSERT_NE(a.strand(), nullptr) << check;
        const std::string& s = *a.strand();
        if (gen == sql::Gen::Rand) {
            EXPECT_EQ(s.size(), 20u);
            EXPECT_EQ(s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
                      std::string::npos);
        } else {
            EXPECT_EQ(s.size(), 26u);
            EXPECT_EQ(s.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
        }
    }
}

// Without options the closure forms answer NONE and call nothing, but still check arguments.
TEST(ClosureForms, WithoutOptionsGiveNone) {
    Env env;
    // Throws if it is ever called, so an answer of NONE also proves that the closure did not run.
    const Value fails = syn::value("|$v| { THROW 'called' }").value();
    for (auto fn :
         {&closures::any, &closures::all, &closures::find, &closures::find_index, &closures::filter,
          &closures::filter_index, &closures::map, &closures::reduce}) {
        // Rebuilt for each function, since the call takes the arguments by move.
        std::vector<Value> args = test::values({"[1, 2]"});
        args.push_back(fails);
        // The null second member stands for the absent options; env.opt exists but is deliberately
        // not passed.
        detail::Call c{env.ctx, nullptr, nullptr, "f", std::move(args)};
        EXPECT_EQ(test::outcome(fn(c)), "NONE");
    }
    // Also without options, but the first argument is no array: the type error must win over the
    // NONE answer, so arguments are checked first.
    detail::Call bad{env.ctx, nullptr, nullptr, "array::map", test::values({"1", "2"})};
    EXPECT_EQ(test::outcome(closures::map(bad)),
              "Incorrect arguments for function array::map(). Argument 1 was the wrong type. "
              "Expected a array but found 1");
}

}  // namespace
}  // namespace engine::fnc
