// Speed of the number operations that sorting, grouping and arithmetic lean on, and of the
// casts of short texts to numbers.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/sql/number/number.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace {

using engine::sql::Decimal;
using engine::sql::Number;

// Builds 256 numbers whose kind cycles with i % 3, integer, float, decimal, so neighbouring
// elements always differ in kind. The multiplication by 7919 scatters the magnitudes without a
// random generator, so each run works on the same values.
std::vector<Number> mixed_numbers() {
    std::vector<Number> v;
    for (int i = 0; i < 256; ++i) {
        switch (i % 3) {
            case 0:
                // Lies in -500 to 499: i = 3 gives 23757 % 1000 - 500 = 257.
                v.emplace_back(int64_t{i * 7919 % 1000 - 500});
                break;
            case 1:
                // Dividing by 3.0 leaves most values with a fraction that a double can't hold
                // exactly; the range is -150 to 183.
                v.emplace_back((i * 7919 % 1000) / 3.0 - 150.0);
                break;
            case 2:
                // The last argument alternates from one decimal to the next, as i goes 2, 5, 8.
                // The result is dereferenced unchecked, so the parts must stay ones that
                // from_parts accepts.
                v.emplace_back(
                    *Decimal::from_parts(static_cast<unsigned>(i * 7919 % 100000), 2, i % 2));
                break;
        }
    }
    return v;
}

// A cast of a short text, as `<int>` or `type::int` makes it.
template <typename Cast>
void cast_text(benchmark::State& state, const char* text, Cast cast) {
    for (auto _ : state) {
        // The Value is built from the text in each turn, so its construction is part of the
        // measured time. The result isn't checked: a cast that failed would be timed just the
        // same.
        auto r = cast(engine::sql::Value(text));
        benchmark::DoNotOptimize(r);
    }
}
void BM_CastInt(benchmark::State& state) {
    cast_text(state, "-1234567", [](engine::sql::Value v) {
        return engine::sql::convert_to_int(std::move(v));
    });
}
void BM_CastFloat(benchmark::State& state) {
    // This text has a sign, a fraction and an exponent; its value is -1.2345678.
    cast_text(state, "-1234.5678e-3", [](engine::sql::Value v) {
        return engine::sql::convert_to_float(std::move(v));
    });
}
void BM_CastDecimal(benchmark::State& state) {
    cast_text(state, "-1234.5678", [](engine::sql::Value v) {
        return engine::sql::convert_to_decimal(std::move(v));
    });
}
void BM_CastNumber(benchmark::State& state) {
    cast_text(state, "1234.5678", [](engine::sql::Value v) {
        return engine::sql::convert_to_number(std::move(v));
    });
}
BENCHMARK(BM_CastInt);
BENCHMARK(BM_CastFloat);
BENCHMARK(BM_CastDecimal);
BENCHMARK(BM_CastNumber);

void BM_CmpInts(benchmark::State& state) {
    Number a(int64_t{12345}), b(int64_t{12346});
    for (auto _ : state) {
        // Makes the compiler treat a as unknown in each turn, so it can't work the comparison out
        // once and reuse the answer.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(Number::cmp(a, b));
    }
}
BENCHMARK(BM_CmpInts);

void BM_CmpMixed(benchmark::State& state) {
    const auto v = mixed_numbers();
    size_t i = 0;
    for (auto _ : state) {
        // Walks 256 pairs, then repeats. The two indices are never equal, as i * 30 + 7 is odd and
        // 256 is even. Kinds mostly differ, but not always: i = 9 pairs elements 9 and 30, both
        // integers.
        benchmark::DoNotOptimize(Number::cmp(v[i % v.size()], v[(i * 31 + 7) % v.size()]));
        ++i;
    }
}
BENCHMARK(BM_CmpMixed);

void BM_CmpFloatDecimal(benchmark::State& state) {
    // The double nearest to 0.1 isn't exactly one tenth while the decimal is, so the operands are
    // almost equal, which is a hard case for a comparison across kinds.
    Number f(0.1), d(*Decimal::parse("0.1"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(Number::cmp(f, d));
    }
}
BENCHMARK(BM_CmpFloatDecimal);

void BM_DecimalAdd(benchmark::State& state) {
    // The operands have three and two decimal places, so their digits must be aligned before
    // adding; the sum is 12345.928.
    Decimal a = *Decimal::parse("12345.678"), b = *Decimal::parse("0.25");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.checked_add(b));
    }
}
BENCHMARK(BM_DecimalAdd);

void BM_DecimalMulRounded(benchmark::State& state) {
    // Each factor has 28 decimal places, so the exact product would need 56.
    Decimal a = *Decimal::parse("1.2345678901234567890123456789");
    Decimal b = *Decimal::parse("9.8765432109876543210987654321");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.checked_mul(b));
    }
}
BENCHMARK(BM_DecimalMulRounded);

void BM_DecimalDiv(benchmark::State& state) {
    // One third has no finite decimal expansion, so the quotient can't end early.
    Decimal a = *Decimal::parse("1"), b = *Decimal::parse("3");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.checked_div(b));
    }
}
BENCHMARK(BM_DecimalDiv);

void BM_DecimalFromFloat(benchmark::State& state) {
    double f = 123456.789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(Decimal::from_f64(f));
    }
}
BENCHMARK(BM_DecimalFromFloat);

void BM_Hash(benchmark::State& state) {
    const auto v = mixed_numbers();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(v[i++ % v.size()].hash());
}
BENCHMARK(BM_Hash);

void BM_Display(benchmark::State& state) {
    const auto v = mixed_numbers();
    std::string out;
    size_t i = 0;
    for (auto _ : state) {
        // One string serves all turns; it is emptied first so that no text carries over from the
        // number before.
        out.clear();
        v[i++ % v.size()].display(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Display);

}  // namespace
