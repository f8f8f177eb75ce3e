/*
 * Checks value::diff and value::patch by evaluating query text, both as function calls and as
 * methods on a value. The results go back and forth: an operation list made by diff is fed to
 * patch, which has to rebuild the second value from the first. Failures are matched by their full
 * message.
 */
#include <gtest/gtest.h>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

TEST(ValueDiffBuiltins, DiffAndPatchThroughCallsAndMethods) {
    Env env;
    // Numbers change by 'replace', but strings by 'change', whose value is a text patch; the
    // doubled backslashes leave a literal \n in the expected output. Array paths end in the
    // element's index, so shortening b from [1, 2] to [1] removes '/b/1'.
    expect_cases(
        env,
        {
            {"value::diff({ a: 1 }, { a: 1 })", "[]"},
            {"value::diff({ a: 1 }, { a: 2 })", "[{ op: 'replace', path: '/a', value: 2 }]"},
            {"value::diff('a', 'b')",
             "[{ op: 'change', path: '/', value: '@@ -1 +1 @@\\n-a\\n+b\\n' }]"},
            {"value::diff({ a: 1 + 1 }, { a: 2 })", "[]"},
            {"{ a: 1, b: [1, 2] }.diff({ b: [1] })",
             "[{ op: 'remove', path: '/a' }, { op: 'remove', path: '/b/1' }]"},
            {"value::patch({ a: 1 }, [{ op: 'replace', path: '/a', value: 2 }])", "{ a: 2 }"},
            {"value::patch({ s: 'cat' }, value::diff({ s: 'cat' }, { s: 'cut', n: [1] }))",
             "{ n: [1], s: 'cut' }"},
            {"'hello world'.patch('hello world'.diff('hello there world'))", "'hello there world'"},
            {"value::patch({ a: 1 }, { op: 'remove', path: '/a' })",
             "The JSON Patch contains invalid operations. Operations must be an array"},
            {"value::patch({ a: 1 }, [{ path: '/a' }])",
             "The JSON Patch contains invalid operations. 'op' key missing"},
            {"value::patch({ s: 'x' }, [{ op: 'change', path: '/s', value: '@@ nope' }])",
             "The JSON Patch contains invalid operations. InvalidInput"},
            {"value::patch({ a: 1 }, [{ op: 'test', path: '/a', value: 'x' }])",
             "Given test operation failed for JSON Patch. Expected `'x'`, but got `1` instead."},
            {"value::diff(1)",
             "Incorrect arguments for function value::diff(). Expected 2 arguments."},
            {"value::patch(1, [], 2)",
             "Incorrect arguments for function value::patch(). Expected 2 arguments."},
        });
}

}  // namespace
}  // namespace engine::fnc::test
