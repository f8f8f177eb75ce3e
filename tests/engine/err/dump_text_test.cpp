// How diagnostic dumps write texts and floats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/err/dump.hpp"
#include "engine/err/error.hpp"

namespace {

using namespace std::string_literals;

std::string dumped_text(std::string_view s) {
    std::string out;
    engine::dump_quoted(out, s);
    return out;
}

std::string floated(double d) {
    std::string out;
    engine::dump_float(out, d);
    return out;
}

TEST(DumpText, EscapesWhatAReaderCouldNotSeeOrTellApart) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"a\nb\"", R"("a\nb\"")"},
        {"x\0y"s, R"("x\0y")"},
        {"\t\r\\'", R"("\t\r\\'")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        // No-break space, combining acute accent, zero-width joiner, line separator.
        {"\xC2\xA0|e\xCC\x81|\xE2\x80\x8D|\xE2\x80\xA8", R"("\u{a0}|e\u{301}|\u{200d}|\u{2028}")"},
        // Letters, symbols and emoji of any script stay as they are.
        {"é∑中🙂", "\"é∑中🙂\""},
        // A byte that is not UTF-8, and a replacement character that is.
        {"a\xFF"
         "b\xEF\xBF\xBD",
         "\"a\\u{fffd}b\xEF\xBF\xBD\""},
        {"\xE2\x82", R"("\u{fffd}\u{fffd}")"},
    };
    for (const Case& c : cases) EXPECT_EQ(dumped_text(c.in), c.out) << c.in;
}

TEST(DumpText, FloatsKeepAFractionOrTakeAnExponent) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {1e-5, "1e-5"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {2.5e20, "2.5e20"},
        {-0.0, "-0.0"},
        {-12.25, "-12.25"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "5e-324"},
    };
    for (const Case& c : cases) EXPECT_EQ(floated(c.in), c.out) << c.out;
}

// Single-precision numbers take the shortest digits of their own precision, and the bounds of
// the exponent form at that precision.
TEST(DumpText, SinglePrecisionFloatsUseTheirOwnDigits) {
    const std::pair<float, const char*> cases[] = {
        {1.2f, "1.2"},
        {0.75f, "0.75"},
        {0.1f, "0.1"},
        {0.0001f, "0.0001"},
        {1e-5f, "1e-5"},
        {1e16f, "1e16"},
        {3.4028235e38f, "3.4028235e38"},
        {-0.0f, "-0.0"},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        engine::dump_float(got, in);
        EXPECT_EQ(got, out);
    }
}

TEST(DumpText, ErrorDumpsUseBothForms) {
    const engine::Error e = engine::Error::make(engine::ErrorKind::Thrown, "nul\0here"s);
    EXPECT_EQ(e.dump(), R"(Thrown("nul\0here"))");
    EXPECT_EQ(engine::Error::make(engine::ErrorKind::Thrown, 1.0).dump(), "Thrown(1.0)");
}

}  // namespace
