// Where a grouped view's record keeps the hidden counter of a field.

#include "engine/dbs/doc/view_ops.hpp"

#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

sql::Idiom idiom(const char* text) {
    auto i = syn::idiom(text);
    EXPECT_TRUE(i.has_value()) << text;
    return i.has_value() ? std::move(i).value() : sql::Idiom();
}

TEST(ViewCounterName, IsTheMd5OfThePathsText) {
    EXPECT_EQ(doc::view_counter_name(idiom("avg")), "e322d423f075b0ab2daad27011d24909");
    EXPECT_EQ(doc::view_counter_name(idiom("a.b")), "e32b629f658481c8aa169aa08acc0625");
}

}  // namespace
}  // namespace check_test
