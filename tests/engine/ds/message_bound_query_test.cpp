// What an error quotes of its input stays within one bound however large the input: a pattern,
// a record id, a value, an operand or two; each message keeps its wording and its start.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/err/excerpt.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace message_bound_query_test {

struct Road {
    const char* name;
    // Run once before the first size.
    const char* fixture;
    // The query over `$big`, a text of the size at hand; `big` is that text, for a query that
    // must hold it itself.
    std::function<std::string(const std::string& big)> query;
    // The start of the message, the input's own text included.
    const char* starts;
};

// The last error among the responses, or "(none)".
std::string last_error(const Datastore& ds, const std::string& text, const std::string& big) {
    sql::Object vars;
    vars.insert("big", sql::Value(big));
    Result<std::vector<dbs::Response>> r = ds.execute(text, query_table::in_test_db(), vars);
    if (!r) return r.error().message();
    std::string found = "(none)";
    for (const dbs::Response& resp : *r)
        if (!resp.result) found = resp.result.error().message();
    return found;
}

std::string fixed(const char* text) {
    return text;
}

TEST(MessageBound, ErrorsQuotingLargeInputStayFlatPastTheBound) {
    const Road roads[] = {
        {"regex at run time", "",
         [](auto&) { return fixed("RETURN string::matches('a', $big + '(')"); },
         "Incorrect arguments for function string::matches(). Argument 2 was the wrong type. "
         "Invalid regular expression: \"missing ): aaaa"},
        {"regex literal", "", [](const std::string& big) { return "RETURN /" + big + "(/"; },
         "Parse error: Invalid regex: missing ): aaaa"},
        {"field type", "DEFINE FIELD a ON ft TYPE int",
         [](auto&) { return fixed("CREATE type::thing('ft', $big) SET a = $big"); }, "Found 'aaaa"},
        {"field assert", "DEFINE FIELD a ON fa ASSERT $value = 'no'",
         [](auto&) { return fixed("CREATE type::thing('fa', $big) SET a = $big"); }, "Found 'aaaa"},
        {"field readonly", "DEFINE FIELD a ON fr READONLY",
         [](auto&) {
             return fixed(
                 "CREATE type::thing('fr', $big) SET a = 1; UPDATE type::thing('fr', $big) SET a = "
                 "2");
         },
         "Found changed value for field `a`, with record `fr:"},
        {"unique index", "DEFINE INDEX u ON fu FIELDS v UNIQUE",
         [](auto&) { return fixed("CREATE fu SET v = $big; CREATE fu SET v = $big; DELETE fu"); },
         "Database index `u` already contains 'aaaa"},
        {"two operands", "", [](auto&) { return fixed("RETURN $big - $big"); },
         "Cannot perform subtraction with 'aaaa"},
        {"cast", "", [](auto&) { return fixed("RETURN <int> $big"); },
         "Expected a int but cannot convert 'aaaa"},
        {"throw", "", [](auto&) { return fixed("THROW $big"); }, "An error occurred: aaaa"},
        {"id mismatch", "", [](auto&) { return fixed("CREATE fi:1 CONTENT { id: $big }"); },
         "Found 'aaaa"},
        {"function return", "DEFINE FUNCTION fn::same($x: string) -> int { RETURN $x; }",
         [](auto&) { return fixed("RETURN fn::same($big)"); },
         "There was a problem running the same function. Expected this function to return a "
         "value of type int, but found 'aaaa"},
        {"content", "", [](auto&) { return fixed("CREATE fc CONTENT $big"); }, "Can not use 'aaaa"},
    };
    const size_t sizes[] = {1000, size_t{100} << 10, size_t{1} << 20, size_t{8} << 20};
    query_table::Store store;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        if (*road.fixture) query_table::load_fixture(store.ds, road.fixture);
        size_t past_bound = 0;
        for (const size_t bytes : sizes) {
            const std::string big(bytes, 'a');
            const std::string m = last_error(store.ds, road.query(big), big);
            std::printf("%-18s %8zu bytes of input: a message of %zu bytes\n", road.name, bytes,
                        m.size());
            EXPECT_TRUE(m.starts_with(road.starts)) << m.substr(0, 200);
            if (bytes == sizes[0]) {
                // Under the bound the input is quoted whole.
                EXPECT_NE(m.find(big), std::string::npos) << m.substr(0, 200);
                continue;
            }
            EXPECT_LE(m.size(), kMessageQuoteBytes + 300) << bytes;
            EXPECT_NE(m.find("..."), std::string::npos);
            if (bytes > (size_t{1} << 20) - 1) {
                if (past_bound == 0) past_bound = m.size();
                EXPECT_EQ(m.size(), past_bound) << bytes;
            }
        }
    }
}

}  // namespace message_bound_query_test
}  // namespace engine::ds
