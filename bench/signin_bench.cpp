// A failed sign-in of a database user by an unknown name and by a known name with a wrong
// password: both run one check against a hash of the same kind and cost, so their times are the
// same within noise and tell no name apart. The successful sign-in beside them is the cost of
// the check itself.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/engine_store.hpp"
#include "engine/ds/auth_store.hpp"
#include "engine/exe/stack.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;

bench::EngineStore& store() {
    static bench::EngineStore* s = [] {
        auto* e = new bench::EngineStore("signin");
        auto q = exe::run_on_big_stack(
            [] { return syn::parse("DEFINE USER known ON DATABASE PASSWORD 'right-pw';"); });
        bench::must(q.has_value(), "parse");
        bench::must(!e->run(*q), "define user");
        return e;
    }();
    return *s;
}

void sign_in(benchmark::State& state, std::string_view user, std::string_view pass, bool ok) {
    bench::EngineStore& s = store();
    sql::Object creds;
    creds.insert("NS", sql::Value(std::string("bench")));
    creds.insert("DB", sql::Value(std::string("bench")));
    creds.insert("user", sql::Value(std::string(user)));
    creds.insert("pass", sql::Value(std::string(pass)));
    for (auto _ : state) {
        iam::Session session;
        auto r = iam::signin::signin(*s.ds, session, creds);
        if (r.has_value() != ok) state.SkipWithError("unexpected sign-in outcome");
        benchmark::DoNotOptimize(r);
    }
}

void Signin_UnknownName(benchmark::State& state) {
    sign_in(state, "ghost", "wrong-pw", false);
}
void Signin_WrongPassword(benchmark::State& state) {
    sign_in(state, "known", "wrong-pw", false);
}
void Signin_RightPassword(benchmark::State& state) {
    sign_in(state, "known", "right-pw", true);
}

BENCHMARK(Signin_UnknownName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Signin_WrongPassword)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Signin_RightPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
