// Typed vectors: conversion from values and numbers, the dimension check, hashing and equality.

#include "engine/idx/vector/vector.hpp"
#include "engine/err/dump.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/err/error.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::idx::vector {
namespace {

using sql::Number;
using sql::Value;

// Checks how typed vectors are built from SQL values and numbers, then how the results compare,
// hash and print. The helpers build arrays and decimals, and from them either a vector's text or a
// shared vector, which the later tests use. Conversion is compared through text, success and
// failure alike, while the equality tests set the plain vector against its shared wrapper, which
// also carries a hash. The dump tests come last because the distance error embeds those same dumps
// in its message.
Value arr(std::vector<Value> items) {
    return Value(sql::Array(std::move(items)));
}

// The parse result is unwrapped without a check, so the text must be a valid decimal.
Number dec(const char* text) {
    return Number(sql::Decimal::parse(text).value());
}

// Ten to the twentieth, past every 64-bit integer.
Number dec_1e20() {
    // The product is built up in 128 bits, since 10^20 is above the 64-bit maximum of about 1.8 *
    // 10^19 and cannot be written as a plain integer literal.
    sql::Decimal::u128 m = 1;
    for (int i = 0; i < 20; ++i) m *= 10;
    return Number(sql::Decimal::from_parts(m, 0, false).value());
}

// Folds both outcomes into one string, so a table row can expect either the vector's text or the
// error message. The size argument of 0 does not limit the result: longer arrays convert in full.
std::string text_of(VectorType t, const Value& v) {
    auto r = Vector::try_from_value(t, 0, v);
    return r ? r->to_string() : r.error().message();
}

TEST(Vectors, ConvertValuesElementByElement) {
    struct Case {
        VectorType t;
        Value v;
        const char* want;
    };
    // Nested arrays flatten in order. Floats are cut towards zero and clamped to the target's
    // range, so 1e19 becomes the largest i64 and NaN becomes 0. Decimals are cut as well, but one
    // out of range gives 0 instead of the limit. Integers that do not fit are refused with an
    // error: 40000 is above the i16 maximum of 32767. 16777217 is 2^24 + 1, which a 32-bit float
    // cannot hold, so it rounds to 16777216. A non-numeric element fails the whole conversion, and
    // the message names that element, not the array.
    const Case cases[] = {
        {VectorType::I64, arr({arr({1, 2}), arr({3})}), "[1, 2, 3]"},
        {VectorType::F64, arr({}), "[]"},
        {VectorType::I32, arr({2.9, -2.9, std::nan("")}), "[2, -2, 0]"},
        {VectorType::I64, arr({1e19, -1e19}), "[9223372036854775807, -9223372036854775808]"},
        {VectorType::I64, arr({Value(dec_1e20()), Value(dec("-7.9"))}), "[0, -7]"},
        {VectorType::I32, arr({Value(dec_1e20())}), "[0]"},
        {VectorType::F32, arr({int64_t{16777217}}), "[16777216f]"},
        {VectorType::F64, arr({Value(dec("0.1"))}), "[0.1f]"},
        {VectorType::I16, arr({32767, -32768}), "[32767, -32768]"},
        {VectorType::I32, arr({int64_t{3000000000}}),
         "Expected a i32 but cannot convert 3000000000 into a i32"},
        {VectorType::I16, arr({40000}), "Expected a i16 but cannot convert 40000 into a i16"},
        {VectorType::F64, arr({"a", 1}), "The value cannot be converted to a vector: a"},
        {VectorType::F64, arr({1, Value(sql::Null{})}),
         "The value cannot be converted to a vector: NULL"},
    };
    for (const Case& c : cases) {
        // Puts the input value into any failure report, since all rows share the one assertion
        // below.
        SCOPED_TRACE(c.v.to_string());
        EXPECT_EQ(text_of(c.t, c.v), c.want);
    }
}

TEST(Vectors, ConvertNumbersAndCheckTheDimension) {
    // Numbers follow the same rules as values: the float 2.7 is cut to 2, while the integer 70000
    // further down is an error.
    auto v = Vector::try_from_vector(VectorType::I16, {Number(int64_t{1}), Number(2.7)});
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->to_string(), "[1, 2]");
    EXPECT_EQ(v->type(), VectorType::I16);
    EXPECT_TRUE(check_dimension(*v, 2).has_value());
    // The message gives the actual length first and the expected one second.
    EXPECT_EQ(check_dimension(*v, 3).error().message(),
              "Incorrect vector dimension (2). Expected a vector of 3 dimension.");
    EXPECT_EQ(Vector::try_from_vector(VectorType::I16, {Number(int64_t{70000})}).error().message(),
              "Expected a i16 but cannot convert 70000 into a i16");
    // The size passed in is 4, yet the vector has dimension 0: the dimension comes from the
    // elements, not from that argument.
    const Vector empty = Vector::try_from_value(VectorType::F64, 4, arr({})).value();
    EXPECT_TRUE(check_dimension(empty, 0).has_value());
    EXPECT_FALSE(check_dimension(empty, 1).has_value());
}

SharedVector shared(VectorType t, std::vector<Value> items) {
    return SharedVector(Vector::try_from_value(t, items.size(), arr(std::move(items))).value());
}

TEST(Vectors, HashFoldsRawBitsAndEqualityTellsApart) {
    // Element type and order take no part in the hash.
    const SharedVector f = shared(VectorType::F64, {1.0});
    // This integer has the same 64 bits as the double 1.0, so the hashes meet although the types
    // differ. Equal hashes therefore do not prove equal vectors, and equality must still compare
    // type and elements.
    const SharedVector i = shared(VectorType::I64, {int64_t{4607182418800017408}});
    EXPECT_EQ(f.hash(), i.hash());
    EXPECT_NE(f, i);
    EXPECT_EQ(shared(VectorType::I16, {1, 2}).hash(), shared(VectorType::I16, {2, 1}).hash());
    // Two equal elements cancel out in the hash, as they do under XOR, so {1, 1} and {7, 7} both
    // hash like the empty vector.
    const SharedVector a = shared(VectorType::I16, {1, 1});
    const SharedVector b = shared(VectorType::I16, {});
    const SharedVector c = shared(VectorType::I16, {7, 7});
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(b.hash(), c.hash());
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, shared(VectorType::I16, {1, 1}));
    // Zeros of two signs hash apart; a NaN is unequal even to its own copy.
    EXPECT_NE(shared(VectorType::F64, {0.0}), shared(VectorType::F64, {-0.0}));
    // Dereferencing compares the plain vectors, where 0.0 equals -0.0. The shared wrappers above
    // differ for the same elements because their hashes do.
    EXPECT_EQ(*shared(VectorType::F64, {0.0}), *shared(VectorType::F64, {-0.0}));
    const SharedVector n = shared(VectorType::F64, {std::nan("")});
    const SharedVector copy = n;  // NOLINT(performance-unnecessary-copy-initialization)
    // Equality takes no shortcut for a copy: the elements are still compared, and NaN differs from
    // itself.
    EXPECT_NE(n, copy);
}

TEST(Vectors, DumpsAsTheElementTypeAroundTheArrayText) {
    // This ending is the same for every element type and length, even for the empty vector, so the
    // rows spell out just the type, elements and shape.
    const std::string tail = "strides=[1], layout=CFcf (0xf), const ndim=1)";
    const SharedVector f = shared(VectorType::F64, {1.0, 2.0});
    struct Case {
        SharedVector v;
        std::string dump;
    } cases[] = {
        {f, "F64([1.0, 2.0], shape=[2], " + tail},
        {shared(VectorType::F32, {0.1}), "F32([0.1], shape=[1], " + tail},
        {shared(VectorType::I64, {-7}), "I64([-7], shape=[1], " + tail},
        {shared(VectorType::I32, {5, 6}), "I32([5, 6], shape=[2], " + tail},
        {shared(VectorType::I16, {1, 2, 3}), "I16([1, 2, 3], shape=[3], " + tail},
        {shared(VectorType::I16, {}), "I16([], shape=[0], " + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(dump::to_dump(*c.v), c.dump);
    // The shared wrapper adds its name and, after the inner dump, its hash in decimal. The hash is
    // taken from the object, so the test does not fix its value.
    EXPECT_EQ(dump::to_dump(f), "SharedVector(F64([1.0, 2.0], shape=[2], " + tail + ", " +
                                    std::to_string(f.hash()) + ")");
    // The tuple spreads over lines; the array text stays on one.
    EXPECT_EQ(dump::to_dump(*f, true),
              "F64(\n    [1.0, 2.0], shape=[2], strides=[1], layout=CFcf (0xf), const ndim=1,\n)");
}

TEST(Vectors, LongArraysDumpTheirEndsUnlessMultiLine) {
    std::vector<Value> items;
    for (int i = 0; i < 500; ++i) items.emplace_back(static_cast<double>(i));
    const SharedVector full = shared(VectorType::F64, items);
    // The helper takes its items by value, so the list is still whole here, and dropping one
    // element gives 499, just under the length at which the dump is shortened.
    items.pop_back();
    const SharedVector short_one = shared(VectorType::F64, items);
    EXPECT_THAT(dump::to_dump(*full),
                testing::StartsWith("F64([0.0, 1.0, 2.0, 3.0, 4.0, ..., 495.0, 496.0, 497.0, "
                                    "498.0, 499.0], shape=[500], "));
    const std::string whole = dump::to_dump(*short_one);
    // The shortened form shows five elements at each end, so 5.0 right after 4.0 proves that
    // nothing was left out.
    EXPECT_THAT(whole, testing::HasSubstr("4.0, 5.0, 6.0"));
    EXPECT_THAT(whole, testing::HasSubstr("497.0, 498.0], shape=[499], "));
    // Elements from the middle of the 500 appear, so the multi-line form is not shortened at this
    // length.
    EXPECT_THAT(dump::to_dump(*full, true), testing::HasSubstr("249.0, 250.0"));
}

TEST(Vectors, DistanceErrorShowsBothVectorsByTheirDumps) {
    const SharedVector a = shared(VectorType::F64, {1.0});
    const SharedVector b = shared(VectorType::F64, {2.0});
    // The error receives each vector as detail made from the shared wrapper, so the expected text
    // includes the wrapper's name and hash, not just the elements.
    const Error e = Error::make(ErrorKind::InvalidVectorDistance, vector_detail(a),
                                vector_detail(b), std::nan(""));
    const std::string da = dump::to_dump(a);
    const std::string db = dump::to_dump(b);
    EXPECT_EQ(e.message(),
              "Unable to compute distance.The calculated result is not a valid "
              "number: NaN. Vectors: " +
                  da + " - " + db);
    // The structured dump carries the same two vector dumps under named fields, without quotes
    // around them.
    EXPECT_EQ(e.dump(), "InvalidVectorDistance { left: " + da + ", right: " + db + ", dist: NaN }");
}

}  // namespace
}  // namespace engine::idx::vector
