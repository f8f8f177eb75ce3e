// The export's line writers: version time stamps, comment titles, the relation test, and the
// framing of versioned batches.
#include "engine/kvs/export/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key/thing/thing.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/syn/parser/entry.hpp"

namespace export_writer_test {

using namespace engine;
using kvs::exporting::escape_line_breaks;
using kvs::exporting::is_relation_record;
using kvs::exporting::write_version_timestamp;

// Feeds hand-made keys, values and batches straight to the export's line writers, with no
// datastore, and checks the exact lines. `record_key` and `stored` build entries in their encoded
// form, the writers decode them, and `Collect` keeps each `send` as one element, so the tests also
// fix how the output is divided into sends. This receiver accepts everything and never closes, so
// a failure can only come from the writer.
struct Collect final : kvs::TextSender {
    bool send(std::string piece) override {
        lines.push_back(std::move(piece));
        return true;
    }
    bool is_closed() const override { return false; }
    std::vector<std::string> lines;
};

// The writer appends to the string it is given, so each call starts from an empty one.
std::string stamp(uint64_t v) {
    std::string out;
    write_version_timestamp(v, out);
    return out;
}

TEST(ExportTimestamp, FractionOnlyWhenNotZeroWithTheShortestDigitGroup) {
    struct Case {
        int64_t ns;
        const char* text;
    };
    // The fraction has 3, 6 or 9 digits, the fewest that lose nothing: 1000 ns needs six. Times
    // before 1970 round down to the second and add a positive fraction, so -1 ns is second 59 of
    // the day before with .999999999.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'500'000'000, "1970-01-01T00:00:01.500Z"},
        {1'000, "1970-01-01T00:00:00.000001Z"},
        {1, "1970-01-01T00:00:00.000000001Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
        {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
        {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
    };
    // The version is passed unsigned but read as signed nanoseconds: -1 goes in as the largest
    // 64-bit number and must come out as 1969.
    for (const Case& c : cases) EXPECT_EQ(stamp(static_cast<uint64_t>(c.ns)), c.text) << c.ns;
}

TEST(ExportTitle, LineBreaksAreEscapedAndNothingElse) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A line break in a title would end its comment line and leave the rest as statement text.
    // Besides \n and \r this covers U+0085, U+2028 and U+2029. The last case ends in U+2027, which
    // shares its first two bytes with U+2028 and must pass unchanged, as must a tab and a
    // backslash.
    const Case cases[] = {
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"\xC2\x85", "\\u{0085}"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9", "x\\u{2028}y\\u{2029}"},
        {"tab\there \\ é \xE2\x80\xA7", "tab\there \\ é \xE2\x80\xA7"},
    };
    for (const Case& c : cases) {
        std::string out;
        escape_line_breaks(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ExportRelation, NeedsTheMarkAndTwoRecordIds) {
    struct Case {
        const char* value;
        bool relation;
    };
    // The mark must be the boolean true, not merely a truthy 1, and a link end that is no record
    // id disqualifies the record. A value that is no object gives false, not an error.
    const Case cases[] = {
        {"{ __: true, in: a:1, out: b:2, id: e:1 }", true},
        {"{ __: false, in: a:1, out: b:2 }", false},
        {"{ __: 1, in: a:1, out: b:2 }", false},
        {"{ __: true, in: 1, out: b:2 }", false},
        {"{ in: a:1, out: b:2 }", false},
        {"[1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_relation_record(syn::value(c.value).value()), c.relation) << c.value;
}

kvs::Key record_key(const char* tb, int64_t id) {
    return kvs::to_key(key::thing::Thing("n", "d", tb, sql::Id::number(id)).encode().value());
}
// Parses the text and serializes it as the writers expect to find it in the store; text that does
// not parse fails at `value()`.
kvs::Val stored(const char* value) {
    const auto bytes = revision::to_bytes(syn::value(value).value()).value();
    return kvs::Val(bytes.begin(), bytes.end());
}

TEST(ExportVersions, FramesEveryBatchSizeEntriesAndWritesRelationsLast) {
    // Each entry is key, value, version in nanoseconds and whether it is a deletion. The deletion
    // has an empty value, so its statement must be made from the key alone.
    const std::vector<kvs::VersionedEntry> batch = {
        {record_key("t", 1), stored("{ id: t:1, v: 1 }"), 0, false},
        {record_key("e", 2), stored("{ __: true, id: e:2, in: t:1, out: t:3 }"), 1'500'000'000,
         false},
        {record_key("t", 1), stored("{ id: t:1, v: 2 }"), 1'000, false},
        {record_key("t", 1), {}, 2'000'000'000, true},
    };
    Collect out;
    // With a size of 2 the first frame covers `t:1` and `e:2`. The relation counts towards the two
    // but is held back, so that frame has a single INSERT; the next holds the update and the
    // deletion, and the relation follows in a frame of its own.
    ASSERT_TRUE(kvs::exporting::write_versioned_batch(batch, 2, out).has_value());
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "BEGIN;\n",
                             "INSERT { id: t:1, v: 1 } VERSION d'1970-01-01T00:00:00Z';\n",
                             "COMMIT;\n",
                             "BEGIN;\n",
                             "INSERT { id: t:1, v: 2 } VERSION d'1970-01-01T00:00:00.000001Z';\n",
                             "DELETE t:1;\n",
                             "COMMIT;\n",
                             "BEGIN;\n",
                             "INSERT RELATION { __: true, id: e:2, in: t:1, out: t:3 } VERSION "
                             "d'1970-01-01T00:00:01.500Z';\n",
                             "COMMIT;\n",
                         }));
}

TEST(ExportVersions, ADeletedRecordOfACraftedTableStaysOneStatement) {
    // Unquoted, the semicolon in the table name would end the DELETE and start a second statement;
    // the backquotes keep it part of the name.
    const std::vector<kvs::VersionedEntry> batch = {
        {kvs::to_key(key::thing::Thing("n", "d", "t; REMOVE DATABASE d", sql::Id::number(1))
                         .encode()
                         .value()),
         {},
         0,
         true},
    };
    Collect out;
    ASSERT_TRUE(kvs::exporting::write_versioned_batch(batch, 10, out).has_value());
    // BEGIN, DELETE and COMMIT: a frame with fewer entries than the batch size is still closed,
    // and no empty frame for relations follows.
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1], "DELETE `t; REMOVE DATABASE d`:1;\n");
}

TEST(ExportBatch, NormalRecordsFirstThenRelationsEachOnOneLine) {
    // The kinds alternate on purpose: within each list the records keep their batch order, `e:1`
    // before `e:2`, and each list is sent whole as one line.
    const std::vector<kvs::KeyVal> batch = {
        {record_key("e", 1), stored("{ __: true, id: e:1, in: t:1, out: t:2 }")},
        {record_key("t", 1), stored("{ id: t:1 }")},
        {record_key("e", 2), stored("{ __: true, id: e:2, in: t:2, out: t:1 }")},
        {record_key("t", 2), stored("{ id: t:2, n: 'x' }")},
    };
    Collect out;
    ASSERT_TRUE(kvs::exporting::write_regular_batch(batch, out).has_value());
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "INSERT [ { id: t:1 }, { id: t:2, n: 'x' } ];\n",
                  "INSERT RELATION [ { __: true, id: e:1, in: t:1, out: t:2 }, { __: true, id: "
                  "e:2, in: t:2, out: t:1 } ];\n",
              }));
}

TEST(ExportBatch, UndecodableKeysAndValuesEndTheExport) {
    Collect out;
    auto bad_value = kvs::exporting::write_regular_batch({{record_key("t", 1), "\x01\xff"}}, out);
    ASSERT_FALSE(bad_value.has_value());
    EXPECT_TRUE(bad_value.error().message().starts_with("Versioned error: "))
        << bad_value.error().message();
    // The value is well formed here, so the error can only come from the key.
    auto bad_key = kvs::exporting::write_regular_batch({{"/!x", stored("1")}}, out);
    ASSERT_FALSE(bad_key.has_value());
    EXPECT_TRUE(bad_key.error().message().starts_with("Key decoding error: "))
        << bad_key.error().message();
    // Both calls share `out`: a record that fails to decode must not leave the start of an INSERT
    // with the receiver.
    EXPECT_TRUE(out.lines.empty());
}

}  // namespace export_writer_test
