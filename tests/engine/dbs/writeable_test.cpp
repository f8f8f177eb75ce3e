// Write intent decides the transaction a statement gets; it is read off the parsed tree.
#include "engine/sql/syntax/writeable.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/dbs/doc/effect_free.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::sql {
namespace {

Result<Query> parse(const std::string& text) {
    Capabilities caps;
    caps.allow_experimental(Targets::every());
    return syn::parse_with_capabilities(text, caps);
}

struct Case {
    const char* text;
    bool writes;
};

class WriteIntent : public ::testing::TestWithParam<Case> {};

TEST_P(WriteIntent, OfTheFirstStatement) {
    Result<Query> q = parse(GetParam().text);
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_FALSE(q->statements.empty());
    EXPECT_EQ(writeable(q->statements.front()), GetParam().writes) << GetParam().text;
}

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

// A value whose computing can have no effect may be computed again unseen: plain data, the
// clause parameters along plain paths, operators, casts and the built-ins (and methods) that
// touch no transaction and run no code, a random or clock one included. Anything that calls a
// user's code, waits, reads the store or elsewhere may have one.
struct EffectCase {
    const char* expr;
    bool effect_free;
};

class EffectFree : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectFree, OfTheReturnedValue) {
    const std::string text = std::string("RETURN ") + GetParam().expr;
    Result<Query> q = parse(text);
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_FALSE(q->statements.empty());
    const auto* out = std::get_if<OutputStatement>(&q->statements.front().v);
    ASSERT_NE(out, nullptr) << text;
    EXPECT_EQ(engine::doc::effect_free(out->what), GetParam().effect_free) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, EffectFree,
    ::testing::Values(
        EffectCase{"7", true}, EffectCase{"[1, { a: 'x' }]", true}, EffectCase{"u:9", true},
        EffectCase{"$value != 7", true}, EffectCase{"$before OR $input OR $after", true},
        EffectCase{"<string> $this.a[0].b", true}, EffectCase{"a.b[*].c[WHERE d > 1]", true},
        EffectCase{"-$value", true}, EffectCase{"$value[$before]", true},
        EffectCase{"{ a: $value * 2 }", true}, EffectCase{"$param", false},
        EffectCase{"$value = $auth", false}, EffectCase{"fn::log()", false},
        EffectCase{"(SELECT * FROM t)", false}, EffectCase{"(CREATE t)", false},
        EffectCase{"{ LET $a = 1; $a }", false}, EffectCase{"<future> { 1 }", false},
        EffectCase{"|$a| $a", false}, EffectCase{"a->b", false},
        EffectCase{"$value + (CREATE t).k", false}, EffectCase{"a[WHERE fn::ok()]", false},
        EffectCase{"u:[fn::x()]", false},
        // Built-ins the synchronous dispatcher serves, over effect-free arguments.
        EffectCase{"string::len($value) > 3", true}, EffectCase{"[1, rand()]", true},
        EffectCase{"time::now()", true}, EffectCase{"rand::uuid()", true},
        EffectCase{"string::uppercase(<string> $value)", true},
        EffectCase{"crypto::sha256($value)", true}, EffectCase{"session::ns()", true},
        EffectCase{"array::len($this.c[WHERE string::len(k) > 1])", true},
        EffectCase{"$value.len()", true}, EffectCase{"$value.to_string().len()", true},
        EffectCase{"string::len($param)", false}, EffectCase{"string::len((CREATE t))", false},
        EffectCase{"string::len(fn::x())", false}, EffectCase{"$value.len(fn::x())", false},
        // Those that wait, read the store, run closures, hash passwords or call out.
        EffectCase{"http::get('http://x')", false}, EffectCase{"sleep(1s)", false},
        EffectCase{"array::map($value, |$v| $v)", false},
        EffectCase{"array::len([]).map(|$v| $v)", false}, EffectCase{"record::exists(u:1)", false},
        EffectCase{"type::field('a')", false}, EffectCase{"value::diff($before, $after)", false},
        EffectCase{"crypto::argon2::generate('x')", false}, EffectCase{"api::invoke('/x')", false},
        EffectCase{"search::score(1)", false},
        // Methods that run a closure, read the store, or may call an object's own entry.
        EffectCase{"$value.map(|$v| $v)", false}, EffectCase{"$value.chain(|$v| $v)", false},
        EffectCase{"$value.exists()", false}, EffectCase{"$value.diff($before)", false},
        EffectCase{"$value.first()", false}, EffectCase{"$value.own()", false}));

}  // namespace
}  // namespace engine::sql
