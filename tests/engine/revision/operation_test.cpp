// Stored patch operations and the lists of them that change-feed entries keep.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "syntax_test_util.hpp"
#include "tests/engine/sql/value_generator.hpp"

namespace operation_test {

using namespace revtest;
using sql::Operation;
using sql::Value;
using Ops = std::vector<Operation>;

const std::string kIo = "An IO error occured: failed to fill whole buffer";

// A path of a single field, the counterpart of what path_bytes encodes.
sql::Idiom path(const std::string& name) {
    return idiom({field(name)});
}

// Idiom revision 1, one part, Part revision 4, variant Field, the name as an Ident.
Buffer path_bytes(const std::string& name) {
    // For "a" this gives 1, 1, 4, 4, 1, 1, 'a', where the last 1 is the length of the name.
    return cat({bytes({1, 1, 4, 4, 1}), text(name)});
}

using value_gen::Generator;

TEST(OperationForm, GoldenBytes) {
    struct Case {
        const char* what;
        Operation op;
        Buffer want;
    };
    // After the revision comes the variant: 0 add, 1 remove, 2 replace, 3 change, 4 copy, 5 move,
    // 6 test. Copy and move have identical bodies, so only that index separates them. In the last
    // row 1, 0 is an idiom with no parts and 2, 2, 1 is the value true.
    const Case cases[] = {
        {"add", Operation{Operation::Add{path("a"), Value(1)}},
         cat({bytes({1, 0}), path_bytes("a"), bytes({2, 3, 1, 0, 2})})},
        {"remove: the path alone", Operation{Operation::Remove{path("a")}},
         cat({bytes({1, 1}), path_bytes("a")})},
        {"replace", Operation{Operation::Replace{path("a"), Value(sql::Null{})}},
         cat({bytes({1, 2}), path_bytes("a"), bytes({2, 1})})},
        {"change: the text patch is a strand", Operation{Operation::Change{path("a"), Value("@@")}},
         cat({bytes({1, 3}), path_bytes("a"), bytes({2, 4, 1, 2, '@', '@'})})},
        {"copy: path, then from", Operation{Operation::Copy{path("a"), path("b")}},
         cat({bytes({1, 4}), path_bytes("a"), path_bytes("b")})},
        {"move", Operation{Operation::Move{path("a"), path("b")}},
         cat({bytes({1, 5}), path_bytes("a"), path_bytes("b")})},
        {"test at the empty path", Operation{Operation::Test{idiom({}), Value(true)}},
         bytes({1, 6, 1, 0, 2, 2, 1})},
    };
    // Each row is checked in both directions, so a writer and a reader that share the same mistake
    // do not pass.
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.op), c.want) << c.what;
        EXPECT_TRUE(read_form<Operation>(c.want) == c.op) << c.what;
    }
}

TEST(OperationForm, ListIsACountThenEachOperationWithItsRevision) {
    // A remove is followed directly by the next operation: it has no value.
    Ops ops{Operation{Operation::Remove{path("a")}},
            Operation{Operation::Add{path("b"), Value(true)}}};
    // The leading 2 is the count; the list has no revision of its own. No length precedes an
    // operation either, so each one must consume exactly its own bytes for the next to be found.
    Buffer want =
        cat({bytes({2, 1, 1}), path_bytes("a"), bytes({1, 0}), path_bytes("b"), bytes({2, 2, 1})});
    EXPECT_EQ(written_form(ops), want);
    EXPECT_TRUE(read_form<Ops>(want) == ops);

    EXPECT_TRUE(read_form<Ops>(bytes({0})).empty());
    EXPECT_EQ(written_form(Ops{}), bytes({0}));
}

TEST(OperationForm, GeneratedOperationsRoundTrip) {
    Generator gen(20240611);
    for (int i = 0; i < 300; ++i) {
        Operation op = gen.operation();
        Buffer b = written_form(op);
        Operation back = read_form<Operation>(b);
        ASSERT_TRUE(back == op) << "operation " << i;
        // Writing the result again catches differences in form that the equality above might not
        // notice.
        EXPECT_EQ(written_form(back), b) << "operation " << i;
    }
    for (int i = 0; i < 100; ++i) {
        Ops ops = gen.operations();
        Buffer b = written_form(ops);
        Ops back = read_form<Ops>(b);
        ASSERT_TRUE(back == ops) << "list " << i;
        EXPECT_EQ(written_form(back), b) << "list " << i;
    }
}

TEST(OperationForm, BytesAfterAnOperationAreLeft) {
    Buffer in = cat({bytes({1, 1}), path_bytes("a"), bytes({9, 9})});
    rev::Reader r(in);
    // Reading stops at the end of the operation and does not insist on the end of input. Lists
    // need this, since their operations follow one another in one reader.
    auto op = rev::deserialize_revisioned<Operation>(r);
    ASSERT_TRUE(op.has_value()) << op.error().message();
    EXPECT_TRUE(*op == Operation{Operation::Remove{path("a")}});
    EXPECT_EQ(r.remaining(), 2u);
}

TEST(OperationForm, Failures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    const Buffer add = cat({bytes({1, 0}), path_bytes("a"), bytes({2, 3, 1, 0, 2})});
    // 251 announces a two-byte integer, so 251, 7, 0 is index 7 again and must give the same
    // message as the short form. The bad value is a bool whose byte is 2; its message stands
    // alone, without the general prefix.
    const Case cases[] = {
        {"revision 0", cat({bytes({0, 1}), path_bytes("a")}),
         kDe + "Invalid revision `0` for type `Operation`"},
        {"revision 2", cat({bytes({2, 1}), path_bytes("a")}),
         kDe + "Invalid revision `2` for type `Operation`"},
        {"variant 7", cat({bytes({1, 7}), path_bytes("a")}),
         kDe + "Invalid discriminant `7` for enum `Operation` revision `1`"},
        {"variant 7 in the long form", bytes({1, 251, 7, 0}),
         kDe + "Invalid discriminant `7` for enum `Operation` revision `1`"},
        {"empty input", bytes({}), kIo},
        {"no variant", bytes({1}), kIo},
        {"no path", bytes({1, 0}), kIo},
        {"add without its value", cat({bytes({1, 0}), path_bytes("a")}), kIo},
        {"copy without its source", cat({bytes({1, 4}), path_bytes("a")}), kIo},
        {"a path cut inside its name", bytes({1, 1, 1, 1, 4, 4, 1, 3, 'a'}), kIo},
        {"a bad value", cat({bytes({1, 6}), path_bytes("a"), bytes({2, 2, 2})}),
         "Tried to deserialize a boolean value with an invalid byte value."},
    };
    for (const Case& c : cases) EXPECT_EQ(read_failure_of<Operation>(c.in), c.want) << c.what;

    // One input ends in a value and the other in a second path, so the cuts fall in both kinds of
    // ending.
    every_prefix_fails<Operation>(add);
    every_prefix_fails<Operation>(cat({bytes({1, 5}), path_bytes("a"), path_bytes("b")}));
}

TEST(OperationForm, ListFailures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // A remove is the shortest complete operation here: revision, variant and path.
    const Buffer remove = cat({bytes({1, 1}), path_bytes("a")});
    // One bad operation fails the whole list, even after a good one, and its own message comes
    // through unchanged. The count of eight 255 bytes is 2^64 - 1, yet the expected failure is the
    // ordinary end of input after the first operation.
    const Case cases[] = {
        {"empty input", bytes({}), kIo},
        {"a count of 3 with one operation", cat({bytes({3}), remove}), kIo},
        // Room is reserved for what the bytes can hold, not for the count.
        {"the largest count with one operation",
         cat({bytes({253, 255, 255, 255, 255, 255, 255, 255, 255}), remove}), kIo},
        {"a bad second operation", cat({bytes({2}), remove, bytes({1, 7})}),
         kDe + "Invalid discriminant `7` for enum `Operation` revision `1`"},
        {"a second operation of revision 2", cat({bytes({2}), remove, bytes({2, 1})}),
         kDe + "Invalid revision `2` for type `Operation`"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_failure_of<Ops>(c.in), c.want) << c.what;
}

}  // namespace operation_test
