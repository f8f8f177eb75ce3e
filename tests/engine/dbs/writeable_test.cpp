// Write intent decides the transaction a statement gets; it is read off the parsed tree.
#include "engine/sql/syntax/writeable.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::sql {
namespace {

// Every experimental target is allowed, so no case can fail to parse merely because its syntax
// belongs to an experimental feature.
Result<Query> parse(const std::string& text) {
    Capabilities caps;
    caps.allow_experimental(Targets::every());
    return syn::parse_with_capabilities(text, caps);
}

struct Case {
    const char* text;
    // The expected answer for the first statement of the text only. In the case that sets $f and
    // then calls it with a CREATE, the write sits in the second statement, so the answer is false.
    bool writes;
};

class WriteIntent : public ::testing::TestWithParam<Case> {};

// The two ASSERTs guard front(), which is undefined on an empty list; an EXPECT would let the test
// run on into it.
TEST_P(WriteIntent, OfTheFirstStatement) {
    Result<Query> q = parse(GetParam().text);
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_FALSE(q->statements.empty());
    EXPECT_EQ(writeable(q->statements.front()), GetParam().writes) << GetParam().text;
}

// A false case that contains a CREATE or UPDATE marks a place from which intent is not collected:
// LIMIT, the WHERE of a graph step, THROW and a future's body. Calls differ by what is called:
// fn::custom() and api::invoke count as writes whatever their arguments, string::len only when an
// argument writes. A closure counts where its body is written, so |$a| (UPDATE x) is a write
// without being called, while $f(1) is not, as the body behind $f cannot be seen there. A change
// in the tree walk should add a case on each side.
INSTANTIATE_TEST_SUITE_P(
    Statements, WriteIntent,
    ::testing::Values(
        Case{"SELECT * FROM t WHERE a = 1", false}, Case{"SELECT * FROM t WHERE (CREATE x)", true},
        Case{"SELECT * FROM t LIMIT (CREATE x)", false}, Case{"SELECT (DELETE x) FROM t", true},
        Case{"SELECT * FROM (UPDATE x)", true}, Case{"RETURN string::len('a')", false},
        Case{"RETURN string::len((CREATE x))", true}, Case{"RETURN api::invoke('/x')", true},
        Case{"RETURN fn::custom()", true}, Case{"RETURN |$a| $a", false},
        Case{"LET $f = |$a| $a; $f((CREATE x))", false}, Case{"RETURN $param", false},
        Case{"LET $a = (CREATE x)", true}, Case{"LET $a = 1", false},
        Case{"RETURN a[WHERE (UPDATE x)]", true}, Case{"RETURN a->(b WHERE (UPDATE x))", false},
        Case{"RETURN [1, { a: (CREATE x) }]", true}, Case{"RETURN []", false},
        Case{"RETURN {}", false}, Case{"RETURN { LET $a = 1; (CREATE x) }", true},
        Case{"RETURN <string> (CREATE x)", true}, Case{"RETURN 1 + (CREATE x)", true},
        Case{"RETURN -(CREATE x)", true}, Case{"IF false { 1 } ELSE { (CREATE x) }", true},
        Case{"IF (CREATE x) { 1 }", true}, Case{"IF true { 1 } ELSE IF false { 2 }", false},
        Case{"FOR $i IN [1] { CREATE x }", true}, Case{"FOR $i IN [1] { THROW 'a' }", false},
        Case{"THROW (CREATE x)", false}, Case{"SLEEP 1s", false}, Case{"USE NS a", false},
        Case{"KILL u'0189d3e9-3d8f-7c57-b9d3-7d3fbbd7c3a1'", true}, Case{"CREATE t", true},
        Case{"BEGIN", false}, Case{"<future> { CREATE x }", false},
        // A closure's body runs where it is called, in the statement's transaction.
        Case{"RETURN [1].map(|$v| (CREATE x:7))", true}, Case{"RETURN [1].map(|$v| $v)", false},
        Case{"RETURN array::map([1], |$v| { DELETE x })", true},
        Case{"RETURN |$a| (UPDATE x)", true}, Case{"RETURN $f((CREATE x))", true},
        Case{"RETURN $f(1)", false}, Case{"RETURN (|$a| (CREATE x))(1)", true}));

}  // namespace
}  // namespace engine::sql
