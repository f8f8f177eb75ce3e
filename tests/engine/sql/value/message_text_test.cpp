// The texts messages show of values: a value's own text while it is short, and past the bound
// its start, cut where a character starts and ended with "...".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/catalogue_get.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::sql {
namespace message_text_test {

Value numbers(int n) {
    std::vector<Value> items;
    for (int i = 0; i < n; ++i) items.emplace_back(static_cast<int64_t>(i));
    return Value(Array(std::move(items)));
}

TEST(MessageText, ShortValuesShowTheirWholeText) {
    Object o;
    o.insert("a b", Value("it's"));
    const Value values[] = {
        Value("plain"),
        Value("it's\n"),
        // A query text of just the bound's length.
        Value(std::string(kMessageValueBytes - 2, 'x')),
        numbers(10),
        Value(std::move(o)),
        Value(1.5),
        Value(Datetime::epoch()),
    };
    for (const Value& v : values) {
        EXPECT_EQ(message_text(v), v.to_string());
        EXPECT_EQ(message_plain(v), v.as_string());
    }
}

TEST(MessageText, LongValuesShowTheStartOfTheirText) {
    const std::string accents = "x" + [] {
        std::string s;
        for (int i = 0; i < 40000; ++i) s += "\xC3\xA9";
        return s;
    }();
    const Value values[] = {
        Value(std::string(100000, 'a')),
        Value(std::string(100000, '\n')),
        // A character of two bytes across the bound, in either text.
        Value(accents),
        Value(accents.substr(1)),
        numbers(1000000),
        Value(Array({numbers(100000)})),
    };
    for (const Value& v : values) {
        for (const bool plain : {true, false}) {
            const std::string whole = plain ? v.as_string() : v.to_string();
            const std::string shown = plain ? message_plain(v) : message_text(v);
            ASSERT_TRUE(shown.ends_with("...")) << shown.substr(0, 40);
            const std::string start = shown.substr(0, shown.size() - 3);
            EXPECT_LE(start.size(), kMessageValueBytes);
            EXPECT_GT(start.size(), kMessageValueBytes - 4);
            EXPECT_EQ(whole.substr(0, start.size()), start);
            // The cut falls where a character starts.
            EXPECT_NE(static_cast<unsigned char>(whole[start.size()]) & 0xC0, 0x80);
        }
        // A name from the query is shown as its text as a value would be.
        if (const Strand* text = v.strand()) {
            EXPECT_EQ(message_name(*text), message_plain(v));
        }
    }
}

// An analyzer's, a table's or another definition's name that is not found is named in its
// error by the start of its text.
TEST(MessageText, ANameNotFoundShowsTheStartOfItsText) {
    const std::string name(1 << 20, 'n');
    const Error e = kvs::catalogue::not_found(ErrorKind::AzNotFound, name);
    EXPECT_LT(e.message().size(), kMessageValueBytes + 100);
    EXPECT_NE(e.message().find(name.substr(0, 1000)), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("..."), std::string::npos);
    EXPECT_EQ(kvs::catalogue::not_found(ErrorKind::AzNotFound, "short").message(),
              Error::make(ErrorKind::AzNotFound, "short").message());
}

}  // namespace message_text_test
}  // namespace engine::sql
