/*
 * Pins the exact text of engine errors in two forms: the message, made by putting an error's
 * fields into the template of its kind, and the dump, which names the kind and lists the fields.
 * Each test builds errors from a kind and its fields, then compares the whole string or cuts one
 * field out of it. The tests share no state, so their order does not matter.
 */
#include "engine/err/error.hpp"
#include "engine/err/dump.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using engine::Error;
using engine::ErrorKind;

namespace {

struct MessageCase {
    Error err;
    std::string message;
};

TEST(ErrorMessage, InsertsFieldsIntoTheCatalogueTemplate) {
    // Fields are passed in the kind's own order, which need not be that of the sentence:
    // InvalidField takes 3 and then "total", yet the text shows the name first. An empty string is
    // still inserted, which leaves '' in one message and makes the Deprecated one wholly empty.
    const MessageCase cases[] = {
        {Error(ErrorKind::Ignore), "Conditional clause is not truthy"},
        {Error::make(ErrorKind::Thrown, "boom"), "An error occurred: boom"},
        {Error::make(ErrorKind::InvalidParam, ""), "'' is a protected variable and cannot be set"},
        {Error::make(ErrorKind::Deprecated, ""), ""},
        {Error::make(ErrorKind::QueryNotExecutedDetail, ""),
         "The query was not executed due to a failed transaction. "},
        {Error::make(ErrorKind::InvalidTimeout, 0), "Invalid timeout: 0 seconds"},
        {Error::make(ErrorKind::InvalidField, 3, "total"),
         "Found 'total' in SELECT clause on line 3, but field is not an aggregate function, and is "
         "not present in GROUP BY expression"},
        {Error::make(ErrorKind::PatchTest, "a", "b"),
         "Given test operation failed for JSON Patch. Expected `a`, but got `b` instead."},
        {Error::make(ErrorKind::InvalidRegex, "a\"b\\c\n"),
         "Invalid regular expression: \"a\\\"b\\\\c\\n\""},
        {Error::make(ErrorKind::ArithmeticOverflow, "1 + 2"),
         "Failed to compute: \"1 + 2\", as the operation results in an arithmetic overflow."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.message) << c.err.dump();
}

TEST(ErrorMessage, FloatFieldsArePlainDecimal) {
    auto shown = [](double d) {
        // The operands hold no ": " of their own, so the first match is the template's. The end is
        // found by ". Vectors" because a bare dot would cut 1.5 down to 1.
        std::string m = Error::make(ErrorKind::InvalidVectorDistance, "l", "r", d).message();
        return m.substr(m.find(": ") + 2, m.find(". Vectors") - m.find(": ") - 2);
    };
    EXPECT_EQ(shown(1.5), "1.5");
    EXPECT_EQ(shown(1e21), "1000000000000000000000");
    EXPECT_EQ(shown(1.25e-7), "0.000000125");
    EXPECT_EQ(shown(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(shown(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(ErrorMessage, FloatFieldsReadBackAsTheSameNumber) {
    // Raw bit patterns reach very small and very large magnitudes, and the fixed seed repeats the
    // same ones on each run.
    std::mt19937_64 gen(20261215);
    for (int i = 0; i < 2000; ++i) {
        const double d = std::bit_cast<double>(gen());
        // NaN is unequal to itself, so the comparison below could not hold for it.
        if (!std::isfinite(d)) continue;
        std::string m = Error::make(ErrorKind::InvalidVectorDistance, "l", "r", d).message();
        const size_t from = m.find(": ") + 2;
        const std::string shown = m.substr(from, m.find(". Vectors") - from);
        // strtod reads exponents too, so reading back alone would accept 1e+21; this check is what
        // demands plain digits.
        ASSERT_EQ(shown.find_first_of("eE"), std::string::npos) << shown;
        EXPECT_EQ(std::strtod(shown.c_str(), nullptr), d) << shown;
    }
}

TEST(ErrorMessage, TableCheckSaysNotOnlyForPlainRecords) {
    auto m = [](bool rel) {
        // The boolean is not printed here but chooses the wording: false gives "is not a
        // relation", true "is a relation".
        return Error::make(ErrorKind::TableCheck, "t:1", rel, "ANY").message();
    };
    EXPECT_EQ(m(false), "Found record: `t:1` which is not a relation, but expected a ANY");
    EXPECT_EQ(m(true), "Found record: `t:1` which is a relation, but expected a ANY");
}

// The dump shows the shape of the fields: none gives the bare name, the unnamed field of Thrown
// goes in parentheses, and named fields go in braces. Strings are quoted and escaped.
TEST(ErrorDump, NamesTheVariantAndItsFields) {
    EXPECT_EQ(Error(ErrorKind::TxFinished).dump(), "TxFinished");
    EXPECT_EQ(Error::make(ErrorKind::Thrown, "x\"y").dump(), "Thrown(\"x\\\"y\")");
    EXPECT_EQ(Error::make(ErrorKind::InvalidArguments, "f", "m").dump(),
              "InvalidArguments { name: \"f\", message: \"m\" }");
}

// The multi-line form puts each field on a line of its own; kinds without fields stay bare.
TEST(ErrorDump, MultiLineForm) {
    using engine::dump::to_dump;
    const struct {
        Error err;
        std::string_view compact;
        std::string_view multi;
    } cases[] = {
        {Error(ErrorKind::QueryCancelled), "QueryCancelled", "QueryCancelled"},
        {Error::make(ErrorKind::Thrown, "boom"), "Thrown(\"boom\")", "Thrown(\n    \"boom\",\n)"},
        {Error::make(ErrorKind::NsNotFound, "test"), "NsNotFound { name: \"test\" }",
         "NsNotFound {\n    name: \"test\",\n}"},
        {Error::make(ErrorKind::IdiomRecursionLimitExceeded, 256),
         "IdiomRecursionLimitExceeded { limit: 256 }",
         "IdiomRecursionLimitExceeded {\n    limit: 256,\n}"},
        {Error::make(ErrorKind::TableCheck, "t:1", true, "ANY"),
         "TableCheck { thing: \"t:1\", relation: true, target_type: \"ANY\" }",
         "TableCheck {\n    thing: \"t:1\",\n    relation: true,\n    target_type: \"ANY\",\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.dump(), c.compact);
        EXPECT_EQ(to_dump(c.err), c.compact);
        // The last field gets a trailing comma here, unlike in the compact form.
        EXPECT_EQ(to_dump(c.err, true), c.multi);
    }
}

TEST(ErrorDetail, HigherLayerFieldsRenderThemselves) {
    struct Shown : engine::ErrorDetail {
        std::string render() const override { return "'text'"; }
    };
    Error e = Error::make(ErrorKind::InvalidContent, std::make_shared<const Shown>());
    EXPECT_EQ(e.message(), "Can not use 'text' in a CONTENT clause");
    Error copy = e;
    EXPECT_EQ(copy.message(), e.message());
    EXPECT_NE(copy.detail(0), nullptr);
}

}  // namespace
