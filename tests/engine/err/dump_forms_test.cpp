// The shared forms of diagnostic dumps, compact and multi-line, and their leaf members.
#include "engine/err/dump.hpp"

#include <gtest/gtest.h>

namespace {

using namespace engine;
using dump::to_dump;

// A record holding a tuple and a boolean, as removing a parameter would show.
struct Ident {
    std::string name;
};
// Kept in the same namespace as Ident so that argument-dependent lookup can find it from inside
// the dump templates; the other `debug_fmt` overloads here rely on the same rule.
bool debug_fmt(dump::Sink& s, const Ident& i) {
    return dump::TupleDump(s, "Ident").field(i.name).finish();
}
struct RemoveParam {
    Ident name;
    bool if_exists = false;
};
bool debug_fmt(dump::Sink& s, const RemoveParam& r) {
    // `name` is handed over as an Ident, not as its string, so the nested dump goes through
    // Ident's own overload and comes out as `name: Ident("limit")`.
    return dump::RecordDump(s, "RemoveParamStatement")
        .field("name", r.name)
        .field("if_exists", r.if_exists)
        .finish();
}
struct Secret {
    std::string user;
    std::string pass;
};
bool debug_fmt(dump::Sink& s, const Secret& x) {
    // `withheld` is given the member's name alone: `pass` never reaches the sink, so no form of
    // the dump can show it.
    return dump::RecordDump(s, "User").field("name", x.user).withheld("hash").finish();
}
struct Empty {};
bool debug_fmt(dump::Sink& s, const Empty&) {
    return dump::RecordDump(s, "Empty").finish();
}
struct Map {
    // A vector of pairs rather than a std::map, so entries are dumped in the order they were
    // listed.
    std::vector<std::pair<std::string, int64_t>> entries;
};
bool debug_fmt(dump::Sink& s, const Map& m) {
    dump::MapDump d(s);
    for (const auto& [k, v] : m.entries) d.entry(k, v);
    return d.finish();
}

TEST(DumpForms, CompactAndMultiLine) {
    const RemoveParam r{{"limit"}, true};
    EXPECT_EQ(to_dump(r), R"(RemoveParamStatement { name: Ident("limit"), if_exists: true })");
    // The second argument picks the multi-line form: four more spaces per level, and a comma after
    // the last member too, but none after the outermost bracket.
    EXPECT_EQ(to_dump(r, true),
              "RemoveParamStatement {\n    name: Ident(\n        \"limit\",\n    ),\n    "
              "if_exists: true,\n}");
    EXPECT_EQ(to_dump(std::optional<int64_t>(7), true), "Some(\n    7,\n)");
    EXPECT_EQ(to_dump(std::optional<int64_t>()), "None");
    // Three levels deep: twelve spaces, and no line ends in a blank.
    const std::vector<std::vector<std::vector<int64_t>>> deep{{{1}}};
    const std::string d = to_dump(deep, true);
    EXPECT_EQ(d, "[\n    [\n        [\n            1,\n        ],\n    ],\n]");
    EXPECT_EQ(d.find(" \n"), std::string::npos);
}

TEST(DumpForms, EmptyShapesAreTheSameInBothForms) {
    for (const bool alt : {false, true}) {
        EXPECT_EQ(to_dump(Empty{}, alt), "Empty");
        EXPECT_EQ(to_dump(std::vector<int64_t>{}, alt), "[]");
        EXPECT_EQ(to_dump(Map{}, alt), "{}");
        // One member, even an empty text, is not an empty shape: compact gives `Ident("")`, while
        // multi-line breaks it over lines, so the comparison must hold only when `alt` is false.
        EXPECT_EQ(to_dump(Ident{""}, alt) == "Ident(\"\")", !alt);
    }
}

TEST(DumpForms, MapsPairsAndWithheldMembers) {
    const Map m{{{"a", 1}, {"b", -2}}};
    EXPECT_EQ(to_dump(m), R"({"a": 1, "b": -2})");
    EXPECT_EQ(to_dump(m, true), "{\n    \"a\": 1,\n    \"b\": -2,\n}");
    EXPECT_EQ(to_dump(std::pair<int64_t, bool>{3, false}), "(3, false)");
    // Two users that differ only in their credential dump alike.
    EXPECT_EQ(to_dump(Secret{"ann", "h1"}), to_dump(Secret{"ann", "h2"}));
    EXPECT_EQ(to_dump(Secret{"ann", "h1"}), R"(User { name: "ann", hash: <withheld> })");
}

TEST(DumpForms, LeavesOfTime) {
    struct Span {
        uint64_t s;
        uint32_t ns;
        const char* text;
    };
    // The largest unit with a non-zero whole part is used and trailing zeros are dropped:
    // 1,250,000 ns gives 1.25ms. Nanoseconds that fill a second carry over, so 0 s and
    // 1,000,000,000 ns give 1s.
    for (const Span& c :
         {Span{2, 0, "2s"}, Span{1, 500'000'000, "1.5s"}, Span{1, 1, "1.000000001s"},
          Span{0, 1'250'000, "1.25ms"}, Span{0, 1'500, "1.5µs"}, Span{0, 0, "0ns"},
          Span{0, 999, "999ns"}, Span{0, 1'000'000'000, "1s"}}) {
        std::string out;
        dump::StringSink sink(out);
        ASSERT_TRUE(dump::time_span(sink, c.s, c.ns));
        EXPECT_EQ(out, c.text);
    }
    struct Stamp {
        int64_t y;
        unsigned mo, d, h, mi, s;
        uint32_t ns;
        const char* text;
    };
    // The fraction takes three, six or nine digits, as few as lose nothing, and is left out at
    // zero. Years outside four digits carry a sign. A full 1,000,000,000 ns on second 59 is a leap
    // second, written as 60.
    for (const Stamp& c :
         {Stamp{2024, 3, 1, 12, 0, 0, 250'000'000, "2024-03-01T12:00:00.250Z"},
          Stamp{2024, 5, 1, 12, 0, 0, 0, "2024-05-01T12:00:00Z"},
          Stamp{-1, 1, 1, 0, 0, 0, 1'000, "-0001-01-01T00:00:00.000001Z"},
          Stamp{10000, 1, 1, 0, 0, 0, 1, "+10000-01-01T00:00:00.000000001Z"},
          Stamp{2016, 12, 31, 23, 59, 59, 1'000'000'000, "2016-12-31T23:59:60Z"}}) {
        std::string out;
        dump::StringSink sink(out);
        ASSERT_TRUE(dump::time_stamp(sink, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns));
        EXPECT_EQ(out, c.text);
    }
    std::string u;
    dump::StringSink sink(u);
    std::array<uint8_t, 16> b{};
    // Only the first and last bytes are set, so a reversed byte order would show.
    b[0] = 0xAB;
    b[15] = 0x01;
    ASSERT_TRUE(dump::uuid(sink, b));
    EXPECT_EQ(u, "ab000000-0000-0000-0000-000000000001");
}

TEST(DumpForms, CharactersAndBytes) {
    // The quote escaped is the one that delimits: `'` is escaped in a character, `"` is not.
    EXPECT_EQ(to_dump(U'\''), R"('\'')");
    EXPECT_EQ(to_dump(U'"'), R"('"')");
    EXPECT_EQ(to_dump(U'\n'), R"('\n')");
    EXPECT_EQ(to_dump(U'é'), "'é'");
    std::string out;
    dump::StringSink sink(out);
    const uint8_t raw[] = {0, 255, 7};
    ASSERT_TRUE(dump::bytes(sink, raw));
    EXPECT_EQ(out, "[0, 255, 7]");
}

// Refuses every write after `left` writes.
struct Failing final : dump::Sink {
    explicit Failing(size_t left) : Sink(false), left(left) {}
    bool write_str(std::string_view t) override {
        // Tested before the decrement, since `left` is unsigned and would wrap at zero; a refused
        // text leaves `out` untouched.
        if (left == 0) return false;
        --left;
        out.append(t);
        return true;
    }
    size_t left;
    std::string out;
};

TEST(DumpForms, AFailingSinkStopsTheDumpAtTheFailedWrite) {
    // The four writes allowed are `[`, `1`, the separator and `2`; the next separator is refused.
    Failing sink(4);
    EXPECT_FALSE(debug_fmt(sink, std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(sink.out, "[1, 2");
    EXPECT_EQ(sink.left, 0u);
}

}  // namespace
