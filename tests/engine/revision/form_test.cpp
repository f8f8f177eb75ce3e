// The description mechanism on small types that change shape across revisions the way stored
// engine types do: fields appended with defaults, a field dropped, variants appended and
// inserted, and recursion that must stop at the nesting limit.

#include "engine/revision/form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "catalogue_test_util.hpp"
#include "engine/revision/catalogue_forms.hpp"
#include "engine/revision/value_forms.hpp"
#include "test_util.hpp"

namespace sample {

// Revision 3. Revisions 1 and 2 stored a `legacy` count after the name; `flag` came with
// revision 2 and `limit` with revision 3, which fills it with 10 for older records.
struct Settings {
    std::string name;
    bool flag = false;
    // The initial 0 differs from the 10 given to older records, so a decoded 10 shows that
    // default_limit really ran.
    uint32_t limit = 0;
    std::optional<std::string> note;
    bool operator==(const Settings&) const = default;
};

// Called by the field's description with the member to fill, when the record is older than the
// field.
inline void default_limit(uint32_t& l) {
    l = 10;
}

struct Circle {
    double r = 0;
    bool operator==(const Circle&) const = default;
};
struct Dot {
    bool operator==(const Dot&) const = default;
};
struct Square {
    double side = 0;
    bool operator==(const Square&) const = default;
};
struct Label {
    std::string text;
    bool operator==(const Label&) const = default;
};

// Revision 3. Revision 1 had Circle and Square; revision 2 inserted Dot between them;
// revision 3 appended Label.
struct Shape {
    // The order of alternatives is the index order of the current revision. Older revisions reach
    // it through the mapping in Stored<Shape>.
    std::variant<Circle, Dot, Square, Label> v;
    bool operator==(const Shape&) const = default;
};

enum class Colour : uint8_t { Red, Green, Blue };

struct Tree {
    // A vector may hold the type it is a member of, which gives recursion without a pointer of its
    // own.
    std::vector<Tree> kids;
};

}  // namespace sample

namespace engine::revision {

template <>
struct Stored<sample::Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr uint16_t revision = 3;
    template <typename S>
    static auto refs(S& s) {
        // The members in stored order. Four are tied for five entries in `fields`, since a dropped
        // field is read past and has no member to go to.
        return std::tie(s.name, s.flag, s.limit, s.note);
    }
    using fields = Fields<Field<>, Dropped<uint64_t, 1, 3>, Field<Auto, 2>,
                          Field<Auto, 3, &sample::default_limit>, Field<OptionOf<AsStrand>>>;
};

template <>
struct Stored<sample::Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr uint16_t revision = 3;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
    // How many indexes a revision has; a larger index is an invalid discriminant. Revision 1 knows
    // 0 and 1, so its index 2 fails although the current type has such an alternative.
    static constexpr uint32_t known(uint16_t rev) { return rev == 1 ? 2 : rev == 2 ? 3 : 4; }
    // Maps a stored index to the current alternative. Square was 1 in revision 1 and is 2 now;
    // without this step its eight bytes would be left over after reading a Dot. The other known
    // indexes did not move.
    static constexpr size_t alternative(uint16_t rev, uint32_t index) {
        return rev == 1 && index == 1 ? 2 : index;
    }
};

// These descriptions have neither name nor revision, so the payload is written bare: a Label "z"
// inside a Shape is 3, 3, 1, 'z', where 1 is the text's length. Dot needs no description and adds
// no bytes.
#define SAMPLE_BARE(T, m)               \
    template <>                         \
    struct Stored<T> {                  \
        template <typename S>           \
        static auto refs(S& s) {        \
            return std::tie(s.m);       \
        }                               \
        using fields = Fields<Field<>>; \
    }
SAMPLE_BARE(sample::Circle, r);
SAMPLE_BARE(sample::Square, side);
SAMPLE_BARE(sample::Label, text);
#undef SAMPLE_BARE

template <>
struct Stored<sample::Colour> {
    static constexpr std::string_view name = "Colour";
    static constexpr uint16_t revision = 2;
    // The current number of values, while known() gives the number for a given revision; both must
    // grow when a value is appended.
    static constexpr uint32_t count = 3;
    // Blue came with revision 2.
    static constexpr uint32_t known(uint16_t rev) { return rev == 1 ? 2 : 3; }
};

template <>
struct Stored<sample::Tree> {
    static constexpr std::string_view name = "Tree";
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& t) {
        return std::tie(t.kids);
    }
    using fields = Fields<Field<>>;
};

}  // namespace engine::revision

namespace form_test {

using namespace revtest;
using sample::Settings;
using sample::Shape;

// Also checks how many bytes stay unread, so a reader that stops early or runs on fails even if
// the value looks right.
template <typename T>
T read_ok(const Buffer& in, size_t left = 0) {
    rev::Reader r(in);
    auto v = rev::deserialize_revisioned<T>(r);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(r.remaining(), left);
    return v.has_value() ? *v : T{};
}

template <typename T>
engine::Result<T> read(const Buffer& in) {
    return rev::from_bytes<T>(in);
}

TEST(StructForm, WritesTheCurrentRevisionInFieldOrder) {
    Settings s{"ab", true, 7, "n"};
    // Revision 3, the bare name with its length 2, the flag, the limit 7, then the note: tag 1,
    // Strand revision 1, length 1 and 'n'. No byte stands for the dropped count.
    EXPECT_EQ(*rev::to_bytes(s), bytes({3, 2, 'a', 'b', 1, 7, 1, 1, 1, 'n'}));
    EXPECT_EQ(read_ok<Settings>(*rev::to_bytes(s)), s);
}

TEST(StructForm, OlderRevisionsGetDefaultsAndDropWhatIsGone) {
    struct Case {
        const char* what;
        Buffer in;
        Settings want;
    };
    // In revision 2 the legacy count is 251, 0, 1, that is 256: it has to be skipped as a
    // three-byte number, or the flag would be read from its middle. In revision 1 the 250 is the
    // largest count in one byte.
    const Case cases[] = {
        {"revision 1: name, legacy, note", bytes({1, 1, 'x', 250, 0}), {"x", false, 10, {}}},
        {"revision 2: name, legacy, flag, note",
         bytes({2, 1, 'x', 251, 0, 1, 1, 1, 1, 1, 'y'}),
         {"x", true, 10, "y"}},
        {"revision 3", bytes({3, 1, 'x', 0, 252, 0, 0, 1, 0, 0}), {"x", false, 65536, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_ok<Settings>(c.in), c.want) << c.what;
}

TEST(StructForm, FailuresNameTheTypeThatFoundThem) {
    EXPECT_EQ(failure(read<Settings>(bytes({4}))),
              "A deserialization error occured: Invalid revision `4` for type `Settings`");
    EXPECT_EQ(failure(read<Settings>(bytes({3, 0, 0, 0, 1, 2, 0}))),
              "A deserialization error occured: Invalid revision `2` for type `Strand`");
    // The limit is stored as 4294967296 in the eight-byte form, one more than a uint32_t holds. It
    // must fail and not wrap to 0.
    EXPECT_EQ(failure(read<Settings>(bytes({3, 0, 0, 253, 0, 0, 0, 0, 1, 0, 0, 0, 0}))),
              "Encountered integer which doesn't fit the target integer type during "
              "deserialization.");
}

TEST(EnumForm, IndexTablesPerRevision) {
    struct Case {
        const char* what;
        Buffer in;
        Shape want;
    };
    // Index 1 appears under revisions 1 and 2 with different meanings. The last two bytes of the
    // first case, 0xF0 and 0x3F, are the high end of the double 1.0.
    const Case cases[] = {
        {"revision 1 index 1 is a square",
         bytes({1, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
         {sample::Square{1.0}}},
        {"revision 2 index 1 is a dot", bytes({2, 1}), {sample::Dot{}}},
        {"revision 2 index 2 is a square",
         bytes({2, 2, 0, 0, 0, 0, 0, 0, 0, 0}),
         {sample::Square{0.0}}},
        {"revision 3 label", bytes({3, 3, 1, 'z'}), {sample::Label{"z"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_ok<Shape>(c.in), c.want) << c.what;

    EXPECT_EQ(failure(read<Shape>(bytes({1, 2}))),
              "A deserialization error occured: Invalid discriminant `2` for enum `Shape` "
              "revision `1`");
    EXPECT_EQ(failure(read<Shape>(bytes({2, 3, 0}))),
              "A deserialization error occured: Invalid discriminant `3` for enum `Shape` "
              "revision `2`");
    EXPECT_EQ(*rev::to_bytes(Shape{sample::Label{"q"}}), bytes({3, 3, 1, 'q'}));
}

TEST(EnumForm, UnitVariantsWithAppendedValues) {
    EXPECT_EQ(*rev::to_bytes(sample::Colour::Blue), bytes({2, 2}));
    // Revision 1 knew only Red and Green, so index 1 is readable there and index 2 is not.
    EXPECT_EQ(read_ok<sample::Colour>(bytes({1, 1})), sample::Colour::Green);
    EXPECT_EQ(failure(read<sample::Colour>(bytes({1, 2}))),
              "A deserialization error occured: Invalid discriminant `2` for enum `Colour` "
              "revision `1`");
}

TEST(ListForm, ElementsRepeatTheirRevision) {
    std::vector<std::optional<Shape>> v(3, Shape{sample::Dot{}});
    // The list itself has only a count. Each element then spells out its optional tag 1, Shape
    // revision 3 and index 1, for three bytes per Dot.
    EXPECT_EQ(*rev::to_bytes(v), bytes({3, 1, 3, 1, 1, 3, 1, 1, 3, 1}));
    EXPECT_EQ(*rev::to_bytes(std::vector<Shape>{}), bytes({0}));
    EXPECT_EQ(*rev::to_bytes(std::optional<Shape>{}), bytes({0}));
}

TEST(ListForm, AnnouncedCountBeyondTheInputFailsShort) {
    // One Tree announces 2^62 children but only two empty ones follow. The read must end with the
    // input, not by reserving room for the announced count.
    Buffer in = bytes({1, 253, 0, 0, 0, 0, 0, 0, 0, 0x40, 1, 0, 1, 0});
    EXPECT_EQ(failure(read<sample::Tree>(in)), "An IO error occured: failed to fill whole buffer");
}

// Builds from the innermost tree outwards; levels = 1 gives a single tree without children, and 4
// wraps it three times.
sample::Tree deep_tree(int levels) {
    sample::Tree t;
    for (int i = 1; i < levels; ++i) {
        sample::Tree up;
        up.kids.push_back(std::move(t));
        t = std::move(up);
    }
    return t;
}

TEST(Nesting, WriterAndReaderStopAtTheSameDepth) {
    Buffer ok;
    rev::Writer w4(ok, 4);
    ASSERT_TRUE(rev::encode(w4, deep_tree(4)).has_value());
    // Each level is revision 1 and a child count, so four levels are three pairs (1, 1) and a last
    // (1, 0). A limit of 4 admits exactly four levels, and a limit of 3 refuses the same bytes
    // below.
    EXPECT_EQ(ok, bytes({1, 1, 1, 1, 1, 1, 1, 0}));
    {
        rev::Reader r(ok, 4);
        sample::Tree t;
        EXPECT_TRUE(rev::decode(r, t).has_value());
    }
    {
        rev::Reader r(ok, 3);
        sample::Tree t;
        EXPECT_EQ(failure(rev::decode(r, t)),
                  "A deserialization error occured: nesting deeper than 3 levels");
    }
    Buffer too_deep;
    rev::Writer w3(too_deep, 3);
    EXPECT_EQ(failure(rev::encode(w3, deep_tree(4))),
              "A serialization error occured: nesting deeper than 3 levels");
}

TEST(Nesting, HostileDepthIsAnErrorNotACrash) {
    Buffer in;
    // Each pair is a tree of revision 1 with one child, so the input nests 100000 deep. The
    // default limit of 1024 must stop the recursion well before the bytes run out.
    for (int i = 0; i < 100000; ++i) {
        in.push_back(1);
        in.push_back(1);
    }
    EXPECT_EQ(failure(read<sample::Tree>(in)),
              "A deserialization error occured: nesting deeper than 1024 levels");
}

}  // namespace form_test

// The forms of engine members that nest the mechanism's wrappers.
namespace nested_forms {

using namespace cattest;
using cattest::read_failure;
using cattest::read_ok;

// ALTER TABLE holds its change feed and comment twice optional: whether it changes them, and
// whether the new setting has a value.
TEST(AlterForms, DoublyOptionalSettings) {
    using TwiceStrand = rev::OptionOf<rev::OptionOf<rev::AsStrand>>;
    struct Case {
        Buffer in;
        std::optional<std::optional<std::string>> want;
    };
    // The second value is an outer optional that holds an empty inner one, stored as 1, 0; nullopt
    // is an empty outer one, stored as 0. They must stay distinct through reading and writing.
    const Case cases[] = {
        {bytes({0}), std::nullopt},
        {bytes({1, 0}), std::optional<std::string>()},
        {bytes({1, 1, 1, 1, 'c'}), std::optional<std::string>("c")},
    };
    for (const Case& c : cases) {
        rev::Reader r(c.in);
        std::optional<std::optional<std::string>> got;
        ASSERT_TRUE(TwiceStrand::read(r, got).has_value());
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(r.empty());
        Buffer out;
        rev::Writer w(out);
        ASSERT_TRUE(TwiceStrand::write(w, c.want).has_value());
        EXPECT_EQ(out, c.in);
    }
    Buffer bad_tag = bytes({1, 2});
    rev::Reader bad(bad_tag);
    std::optional<std::optional<std::string>> got;
    EXPECT_EQ(failure(TwiceStrand::read(bad, got)), de + "Invalid option value 2");

    using Feed = std::optional<std::optional<sql::ChangeFeed>>;
    EXPECT_TRUE(read_ok<Feed>(bytes({1, 0})) == Feed(std::optional<sql::ChangeFeed>()));
    // Two presence tags, ChangeFeed revision 2, the duration as 3 and 0, and a false flag.
    EXPECT_TRUE(read_ok<Feed>(bytes({1, 1, 2, 3, 0, 0})) ==
                Feed(sql::ChangeFeed{sql::Duration{3, 0}, false}));
    EXPECT_EQ(read_failure<Feed>(bytes({3})), de + "Invalid option value 3");
}

}  // namespace nested_forms
