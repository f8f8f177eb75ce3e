// The record key that point reads write directly against the general writer of key kinds: the
// same bytes for every id, the same refusal for every name or text holding 0x00.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/key/thing/thing.hpp"
#include "engine/sql/value/value.hpp"

namespace engine {
namespace {

using key::thing::Thing;

// Encodes one record id by two paths and requires the same outcome: equal bytes on success, equal
// messages on refusal. The general path goes through the Record base of a Thing, while record_key
// takes the bare names and id. expect_same compares the two, and the tests feed it edge numbers,
// texts, parts holding 0x00 and other kinds of id. Random cases come from fixed seeds, so a
// failing one comes back on the next run.
Result<key::Key> general(std::string_view ns, std::string_view db, std::string_view tb,
                         const sql::Id& id) {
    const Thing t(ns, db, tb, id);
    // The cast makes the call look up encode in Record; a plain t.encode() would find the one of
    // Thing, and the direct writer would be compared with itself.
    return static_cast<const key::Record<Thing>&>(t).encode();
}

void expect_same(std::string_view ns, std::string_view db, std::string_view tb,
                 const sql::Id& id, const std::string& what) {
    const Result<key::Key> direct = key::thing::record_key(ns, db, tb, id);
    const Result<key::Key> expected = general(ns, db, tb, id);
    // Both sides must agree before either is opened: past this line the two hold keys or the two
    // hold errors. A mismatch leaves this helper only, so the calling loop goes on to its next
    // case.
    ASSERT_EQ(direct.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_EQ(*direct, *expected) << what;
        // The key struct's own encoder is the direct one.
        EXPECT_EQ(*Thing(ns, db, tb, id).encode(), *expected) << what;
    } else {
        EXPECT_EQ(direct.error().message(), expected.error().message()) << what;
    }
}

std::string random_text(std::mt19937_64& rng, size_t max_len, bool allow_nul) {
    std::uniform_int_distribution<size_t> len(0, max_len);
    // The distribution draws int because the standard does not define it for char types. The bytes
    // run up to 255, so the texts need not be valid UTF-8.
    std::uniform_int_distribution<int> byte(allow_nul ? 0 : 1, 255);
    std::string s(len(rng), ' ');
    for (char& c : s) c = static_cast<char>(byte(rng));
    return s;
}

TEST(RecordKey, NumberIdsMatchTheGeneralWriter) {
    const std::vector<int64_t> edges = {0,
                                        1,
                                        -1,
                                        255,
                                        256,
                                        -256,
                                        std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::min() + 1,
                                        std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::max() - 1};
    for (int64_t n : edges) expect_same("n", "d", "test", sql::Id::number(n), std::to_string(n));
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const auto n = static_cast<int64_t>(rng());
        const std::string ns = random_text(rng, 6, false);
        const std::string db = random_text(rng, 6, false);
        const std::string tb = random_text(rng, 12, false);
        expect_same(ns, db, tb, sql::Id::number(n), std::to_string(n));
    }
}

TEST(RecordKey, TextIdsMatchTheGeneralWriter) {
    expect_same("n", "d", "t", sql::Id::string(""), "empty id");
    expect_same("", "", "", sql::Id::string("x"), "empty names");
    expect_same("ns", "db", "tb", sql::Id::string("\xFF\xFE"), "high bytes");
    expect_same("ns", "db", "tb", sql::Id::string("\xE2\x9F\xA8id\xE2\x9F\xA9"), "unicode");
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const std::string tb = random_text(rng, 10, false);
        const std::string id = random_text(rng, 40, false);
        expect_same("ns", "db", tb, sql::Id::string(id), "text id " + std::to_string(i));
    }
}

TEST(RecordKey, NullBytesAreRefusedAsTheGeneralWriterRefusesThem) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view ns, db, tb;
        sql::Id id;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"n\0s"sv, "d", "t", sql::Id::number(1), "namespace"},
        {"n", "\0"sv, "t", sql::Id::number(1), "database"},
        {"n", "d", "t\0"sv, sql::Id::string("a"), "table"},
        {"n", "d", "t", sql::Id::string(std::string("a\0b"sv)), "text id"},
    };
    for (const Case& c : cases) {
        // Agreement alone would also hold if both writers accepted the 0x00, so the refusal by the
        // general writer is asserted first.
        ASSERT_FALSE(general(c.ns, c.db, c.tb, c.id).has_value()) << c.what;
        expect_same(c.ns, c.db, c.tb, c.id, c.what);
    }
    std::mt19937_64 rng(13);
    for (int i = 0; i < 500; ++i) {
        // Both outcomes are meant to occur here: at one chance in 256 a byte and about five bytes
        // a case, some ten of the 500 cases hold a 0x00.
        const std::string tb = random_text(rng, 4, true);
        const std::string id = random_text(rng, 6, true);
        expect_same("n", "d", tb, sql::Id::string(id), "random " + std::to_string(i));
    }
}

TEST(RecordKey, OtherIdKindsTakeTheGeneralWriter) {
    sql::Object obj;
    obj.insert("a", sql::Value(1));
    // The UUID is new on each run, so its key can be checked against the other writer but not
    // against fixed bytes.
    const std::vector<sql::Id> ids = {
        sql::Id{sql::Uuid::new_v4()},
        sql::Id{sql::Array({sql::Value(1), sql::Value("x")})},
        sql::Id{obj},
    };
    for (size_t i = 0; i < ids.size(); ++i) expect_same("n", "d", "t", ids[i], std::to_string(i));
}

}  // namespace
}  // namespace engine
