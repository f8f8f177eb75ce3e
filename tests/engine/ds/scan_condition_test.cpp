// WHERE conditions that a table scan decides on the stored records before decoding them give
// the records that evaluating the condition on each decoded record gives. `!!(cond)` has the
// same truth as `cond` but is not a comparison, so it is decided by the document pipeline:
// each query runs both ways over records of every kind of value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

// The numbers in the ids matter, since the last test names them. t:1, t:2 and t:3 hold one as an
// integer, a float and a decimal, while t:4 holds it as text. t:6 stores NULL in `f`, but t:7 has
// no `f` at all, so the two tell NULL from NONE.
constexpr const char* kRecords = R"(
    CREATE t:1 SET f = 1, g = 'x';
    CREATE t:2 SET f = 1.0, g = 'y', n = { f: 1 };
    CREATE t:3 SET f = 1dec, g = 'x', h = [1, { a: 'x' }];
    CREATE t:4 SET f = '1', g = [1, 'x'];
    CREATE t:5 SET f = 'a', g = t:1, r = /a+/;
    CREATE t:6 SET f = NULL;
    CREATE t:7 SET g = 'x';
    CREATE t:8 SET f = true, g = false;
    CREATE t:9 SET f = d'2026-01-01T00:00:00Z';
    CREATE t:10 SET f = 2d, g = 'x';
    CREATE t:11 SET f = [1];
    CREATE t:12 SET f = { x: 1 };
    CREATE t:13 SET f = t:1;
    CREATE t:14 SET f = 'αβ', g = u'0191f946-0000-7000-8000-000000000000';
    CREATE t:15 SET f = u'0191f946-0000-7000-8000-000000000000';
    CREATE t:16 SET f = 2, g = 'z';
    CREATE t:17 SET f = -3.5, g = 'x';
    CREATE t:18 SET f = 'b', g = 'x';
)";

class ScanCondition : public ::testing::Test {
  protected:
    void SetUp() override {
        ds_.emplace(Datastore::open("rocksdb://" + dir_.path()).value());
        session_.ns = "test";
        session_.db = "test";
        // A CREATE that works answers with an array of one record, so its text starts with "[{";
        // an error's message does not, and stops the test before it runs on partial data.
        for (const std::string& r : run(kRecords, {})) ASSERT_EQ(r.rfind("[{", 0), 0) << r;
    }

    // Each statement's result as query text, or its error's message.
    std::vector<std::string> run(const std::string& text, std::optional<sql::Value> v) const {
        sql::Object vars;
        // Only nullopt leaves `$v` unbound: a default-made Value is still bound.
        if (v) vars.insert("v", *v);
        auto r = ds_->execute(text, session_, std::move(vars));
        // A text refused as a whole gives one message, which ids() then returns like a statement's
        // result.
        if (!r) return {r.error().message()};
        std::vector<std::string> out;
        for (const dbs::Response& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }
    // The query has no ORDER BY, so comparing two of these strings compares the order of the
    // records too.
    std::string ids(const std::string& cond, std::optional<sql::Value> v = std::nullopt) const {
        std::vector<std::string> r = run("SELECT VALUE id FROM t WHERE " + cond, std::move(v));
        return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " results)";
    }

    // Declared before the datastore, so destroyed after it: members go in reverse order.
    kvs_test::TempDir dir_;
    std::optional<Datastore> ds_;
    iam::Session session_;
};

TEST_F(ScanCondition, ComparisonsOnAFieldAgreeWithThePipeline) {
    // The literal stands on either side (`2 > f` is `f < 2`), and `missing` is a field that no
    // record sets.
    const char* conds[] = {
        "f = 1",
        "f == 1",
        "f != 1",
        "f < 2",
        "f <= 1",
        "f > 1",
        "f >= 'a'",
        "1 = f",
        "2 > f",
        "f = NONE",
        "f = NULL",
        "f != NONE",
        "f = 'αβ'",
        "g = 'x'",
        "f < d'2030-01-01'",
        "f > 1d",
        "f = true",
        "missing = NONE",
        "f = 1 AND g = 'x'",
        "g = 'x' AND f > 0",
        "f > 0 AND g = 'x' AND f < 2",
        "f = 1 AND n.f = 1",
        "id = t:1",
        "f = [1]",
        "f = u'0191f946-0000-7000-8000-000000000000'",
    };
    // The parentheses make `!!` cover a whole AND chain, not just its first operand.
    for (const char* cond : conds)
        EXPECT_EQ(ids(cond), ids(std::string("!!(") + cond + ")")) << cond;
}

TEST_F(ScanCondition, ParametersAgreeWithThePipeline) {
    // The duration is 172800 seconds, or two days, which equals the `2d` of t:10.
    const std::vector<sql::Value> values = {
        sql::Value(1),
        sql::Value(1.0),
        sql::Value("a"),
        sql::Value(sql::Null{}),
        sql::Value(),
        sql::Value(true),
        sql::Value(sql::Duration{172800, 0}),
        sql::Value(sql::Array(std::vector<sql::Value>{sql::Value(1)})),
    };
    for (const char* cond : {"f = $v", "f != $v", "$v < f", "f >= $v", "g = 'x' AND f = $v"})
        for (const sql::Value& v : values)
            EXPECT_EQ(ids(cond, v), ids(std::string("!!(") + cond + ")", v))
                << cond << " with $v = " << v.to_string();
}

TEST_F(ScanCondition, RefusedRecordsAreSkippedAndTheRestAreReturnedWhole) {
    EXPECT_EQ(ids("f = 1"), "[t:1, t:2, t:3]");
    // Of the records with g = 'x', t:7 has no `f` and t:17 holds -3.5, so both drop out. The
    // duration of t:10 and the string of t:18 stay, as both kinds sort above numbers.
    EXPECT_EQ(ids("g = 'x' AND f > 0"), "[t:1, t:3, t:10, t:18]");
    EXPECT_EQ(run("SELECT * FROM t WHERE g = 'z'", std::nullopt),
              std::vector<std::string>{"[{ f: 2, g: 'z', id: t:16 }]"});
    EXPECT_EQ(run("SELECT count() FROM t WHERE f = 1 GROUP ALL", std::nullopt),
              std::vector<std::string>{"[{ count: 3 }]"});
    // Ids sort as numbers: as text, t:7 would come before t:18.
    EXPECT_EQ(run("SELECT VALUE id FROM t WHERE g = 'x' ORDER BY id DESC LIMIT 2", std::nullopt),
              std::vector<std::string>{"[t:18, t:17]"});
}

}  // namespace
}  // namespace engine::ds
