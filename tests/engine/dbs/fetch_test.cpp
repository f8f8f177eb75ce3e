// The paths a FETCH item stands for.

#include "engine/dbs/fetch.hpp"

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace dbs_test {
namespace {

struct PathsCase {
    const char* item;
    // The paths appended, each as query text and with its step count, then the error if any.
    std::string expected;
};

std::string paths_of(const std::string& item, const sql::Context& ctx) {
    std::vector<sql::Idiom> out;
    const Status s = dbs::fetch_paths(sql::Fetch{parse_value(item)}, ctx, sql::Options(), out);
    std::string text;
    for (const sql::Idiom& p : out)
        text += sql::to_text(p) + "(" + std::to_string(p.parts.size()) + ") ";
    if (!s.has_value()) text += "error: " + s.error().message();
    return text;
}

TEST(FetchPaths, EachItemKindGivesItsPaths) {
    sql::Context ctx;
    ctx.add_value("f", parse_value("'author.friends'"));
    ctx.add_value("texts", parse_value("['author.friends', 'tags']"));
    ctx.add_value("ab", parse_value("'a.b'"));
    const std::string invalid = "error: Found ";
    const std::string tail = " on FETCH CLAUSE, but FETCH expects an idiom, a string or fields";
    const PathsCase cases[] = {
        {"author.friends", "author.friends(2) "},
        // A string names one field by its whole text.
        {"$f", "`author.friends`(1) "},
        {"type::field($f)", "`author.friends`(1) "},
        {"type::field(author)", "author(1) "},
        {"fn::type::field($f)", "`author.friends`(1) "},
        // type::fields parses its strings; a parameter inside it names one field.
        {"type::fields(['author.friends', 'tags'])", "author.friends(2) tags(1) "},
        {"type::fields($texts)", "author.friends(2) tags(1) "},
        {"type::fields([$ab, a.b])", "`a.b`(1) a.b(2) "},
        {"$texts", invalid + "['author.friends', 'tags']" + tail},
        {"$this", invalid + "NONE" + tail},
        {"type::fields($f)", "error: Cannot convert from ''author.friends'' to 'Vec<Value>'"},
        // Paths made before a failure stay.
        {"type::fields(['tags', 1])", "tags(1) " + invalid + "1" + tail},
        {"5", invalid + "5" + tail},
        // The call is never run and its argument never evaluated.
        {"type::field(string::lowercase('x'))", invalid + "string::lowercase('x')" + tail},
        {"string::lowercase('x')", invalid + "string::lowercase('x')" + tail},
        {"type::field()", invalid + "type::field()" + tail},
    };
    for (const PathsCase& c : cases) EXPECT_EQ(paths_of(c.item, ctx), c.expected) << c.item;
}

}  // namespace
}  // namespace dbs_test
