#pragma once
// Query texts drawn from the grammar: expressions, statements and definitions built of ranges
// open or closed at either end beside binary operators, prefix operators and casts; record ids
// with every key form and key ranges; mocks; graph steps and paths with every step, open key
// ranges among their subjects; recursion and the "@" forms; blocks, closures with and without
// a return type, futures, arrays, objects and calls; with and without blanks between tokens.
// Many draws do not parse: a test keeps those that do. Each choice is asked of `Choices`, a
// callable giving a number below its argument, so that one generator serves a seeded draw and
// a fuzzer's bytes alike; every draw is bounded by its depth, whatever the source answers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qvr_test {

// Shapes a draw may hold whose text once failed to read back as the same tree; a test counts
// those among the draws that parse, so that it can say the draw reaches them.
enum class TextShape : uint8_t {
    StepAfterOpenRange,    // `x:1->e->t:1.. [0]`, `->t:1.. .v`
    RepeatRecurseInStart,  // `[..@.@]..`: a "@.@" nested in a range's start
    FutureBeforeOperator,  // `<future> { 1 }..2`
    TypedClosureBeforeOp,  // `|$a: int| -> int { 1 } + 1`
    BlockLeadingRecordId,  // `{ r't:1' }`
    BareDocBeforeLess,     // `@< -0`
    Count,
};

inline constexpr std::string_view kTextShapeNames[] = {
    "a step after an open key range", "\"@.@\" nested in a range's start",
    "a future before an operator",    "a typed closure before an operator",
    "a block led by a record id",     "a bare \"@\" before \"<\"",
};

// A fuzzer's input as choices: one byte a choice (two for more than 256 options), 0 once the
// bytes run out.
class ByteChoices {
  public:
    explicit ByteChoices(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t operator()(size_t n) {
        size_t x = take();
        if (n > 256) x = (x << 8) | take();
        return x % n;
    }

  private:
    size_t take() {
        if (bytes_.empty()) return 0;
        const uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }
    std::span<const uint8_t> bytes_;
};

// A definition drawn for INFO: its text, the INFO statement whose report holds it, and where in
// that report (the section and the name).
struct DrawnDefinition {
    std::string text;
    std::string info;
    std::string section;
    std::string name;
};

template <typename Choices>
class QueryTexts {
  public:
    explicit QueryTexts(Choices& choices) : choices_(choices) {}

    // Clears the shapes seen, for a new draw.
    void begin() { shapes_ = 0; }
    bool holds(TextShape s) const { return (shapes_ >> static_cast<unsigned>(s)) & 1u; }

    std::string expression(int depth) {
        if (depth <= 0 || pick(10) < 3) return atom(depth);
        switch (pick(16)) {
            case 0:
            case 1:
            case 2:
                return range(depth);
            case 3:
            case 4:
            case 5:
                return binary(depth);
            case 6:
                return pick_of(kPrefixes) + gap() + expression(depth - 1);
            case 7:
                return "<" + kind() + ">" + gap() + expression(depth - 1);
            case 8:
                return "(" + expression(depth - 1) + ")";
            case 9:
            case 10:
                return path(depth);
            case 11:
                return block(depth);
            case 12:
                return closure(depth);
            case 13:
                return future(depth);
            case 14:
                return record_id(depth);
            default:
                return collection(depth);
        }
    }

    std::string statement(int depth) {
        const auto e = [&] { return expression(depth); };
        switch (pick(16)) {
            case 0:
                return e();
            case 1:
                return "RETURN " + e();
            case 2:
                return "LET $x = " + e();
            case 3:
                return "SELECT " + e() + " FROM t WHERE " + e();
            case 4:
                return "SELECT * FROM " + e();
            case 5:
                return "IF " + e() + " { " + e() + " } ELSE { " + e() + " }";
            case 6:
                return "FOR $x IN " + e() + " { " + e() + " }";
            case 7:
                return "UPDATE t SET a = " + e() + " WHERE " + e();
            case 8:
                return "CREATE t CONTENT " + e();
            case 9:
                return "DEFINE PARAM $p VALUE " + e();
            default:
                return definition(depth, 0).text;
        }
    }

    // One to three statements.
    std::string query(int depth) {
        std::string out = statement(depth);
        for (size_t n = pick(3); n > 0; --n) out += ";" + gap() + statement(depth);
        return out;
    }

    // A definition named after `n` that a store keeps as code: a field's clauses and
    // permissions, an event, a function's body, a table's permissions.
    DrawnDefinition definition(int depth, int n) {
        const std::string id = std::to_string(n);
        const auto e = [&] { return expression(depth); };
        switch (pick(10)) {
            case 0:
                return {"DEFINE FIELD f" + id + " ON t VALUE " + e(), "INFO FOR TABLE t", "fields",
                        "f" + id};
            case 7:
                return {"DEFINE FIELD f" + id + " ON t TYPE option<" + kind() + "> VALUE " + e(),
                        "INFO FOR TABLE t", "fields", "f" + id};
            case 8:
                return {"DEFINE TABLE v" + id + " AS SELECT " + e() + " AS x FROM t WHERE " + e(),
                        "INFO FOR DB", "tables", "v" + id};
            case 9:
                return {
                    "DEFINE INDEX i" + id + " ON t FIELDS " + field_path() + ", " + field_path(),
                    "INFO FOR TABLE t", "indexes", "i" + id};
            case 1:
                return {"DEFINE FIELD f" + id + " ON t DEFAULT " + e() + " ASSERT " + e(),
                        "INFO FOR TABLE t", "fields", "f" + id};
            case 2:
                return {"DEFINE FIELD f" + id + " ON t PERMISSIONS FOR select WHERE " + e() +
                            ", FOR update WHERE " + e(),
                        "INFO FOR TABLE t", "fields", "f" + id};
            case 3:
                return {"DEFINE EVENT e" + id + " ON t WHEN " + e() + " THEN " + e(),
                        "INFO FOR TABLE t", "events", "e" + id};
            case 4:
                return {"DEFINE FUNCTION fn::f" + id + "($a: any) { RETURN " + e() + " }",
                        "INFO FOR DB", "functions", "f" + id};
            case 5:
                return {"DEFINE FUNCTION fn::f" + id + "() { " + block_entries(depth) + " }",
                        "INFO FOR DB", "functions", "f" + id};
            default:
                return {"DEFINE TABLE t" + id + " PERMISSIONS FOR select WHERE " + e(),
                        "INFO FOR DB", "tables", "t" + id};
        }
    }

  private:
    static constexpr std::string_view kOperators[] = {
        "??",     "?:", "+",        "-",   "*",           "/",  "**", "%",     "=",
        "!=",     "==", ">",        "<",   ">=",          "<=", "&&", "||",    "~",
        "IN",     "@@", "CONTAINS", "AND", "OR",          "IS", "*~", "?=",    "*=",
        "NOT IN", "∋",  "∈",        "⊆",   "CONTAINSALL", "×",  "÷",  "<|2|>", "@1@",
    };
    static constexpr std::string_view kPrefixes[] = {"-", "+", "!", "!!", "..", "..="};
    static constexpr std::string_view kAtoms[] = {
        "0",
        "1",
        "-0",
        "-2",
        "1.5",
        "-0.0",
        "1f",
        "1dec",
        "a",
        "a.b",
        "$x",
        "t:1",
        "t:a",
        "t:[1]",
        "t:1..2",
        "t:1..",
        "t:..",
        "'a'",
        "@",
        "@a",
        "@.a",
        "@.@",
        "@@",
        "@*",
        "@b()",
        "@[0]",
        "math::PI",
        "fn::x()",
        "t:1->e",
        "x:1->e->t:1..",
        "[1]",
        "{ a: 1 }",
        "NONE",
        "NULL",
        "true",
        "1s",
        "|a:1|",
        "|a:1..3|",
        "/a/",
        "t:1.n",
        "a[0]",
        "r't:1'",
        "r\"t:a\"",
        "->e",
        "<-e",
        "<->e",
        "{;}",
        "[]",
        "{}",
        "d'2020-01-01T00:00:00Z'",
        "u'00000000-0000-0000-0000-000000000000'",
        "<future> { 1 }",
        "|$a: int| -> int { 1 }",
        "|$a| $a",
        "{ 1 }",
        "$f(1)",
        "count()",
        "t:`a b`",
        "t:{ a: 1 }",
        "t:1>..=[2]",
        "(SELECT * FROM t)",
        "NaN",
        "IF a { 1 } ELSE { 2 }",
        "\"it's\"",
        "1e309f",
        "math::INF",
        "2w1d",
        "-0dec",
        "$f",
        "ml::m<1.0.0>(1)",
        "{ \"a b\": 1, type: 'x' }",
        "(1, 2)",
        "[1, 2][0]",
        "t:-1",
        "$x.a",
        "$x..",
        "1…",
        "- -1",
        "t:1..=2",
    };
    static constexpr std::string_view kKinds[] = {
        "int",        "string",        "number",          "any",          "bool",
        "array<int>", "option<int>",   "record<t>",       "int | string", "set<int, 3>",
        "float",      "object",        "geometry<point>", "decimal",      "datetime",
        "'a' | 1",    "record<t | u>", "[int, string]",   "{ a: int }",   "array<any, 2>",
    };
    static constexpr std::string_view kSteps[] = {
        ".a",           ".*",           ".@",       ".b()",      "[0]",
        "[$]",          "[*]",          "?",        "...",       "…",
        "->e",          "<-e",          "<->e",     "->?",       "->t:1..",
        "->t:1..3",     "->t:..[3]",    "->(e, f)", ".{1..3}",   ".{..}(->e)",
        ".{2+collect}", ".{ a, b: c }", ".{1}",     "[WHERE a]", "->(e WHERE a > 1 LIMIT 2)",
    };

    std::string atom(int depth) {
        // The bare "@" reads only before "<" and a "-": draw it there now and then.
        if (depth > 0 && pick(40) == 39) {
            mark(TextShape::BareDocBeforeLess);
            return pick_of({"@", "-@", "1 + @", "..@"}) + "<" + gap() +
                   pick_of({"-0", "-1", "->e", "-a", "-0..", "-0 + 1"});
        }
        return pick_of(kAtoms);
    }

    std::string range(int depth) {
        std::string out;
        const bool start = pick(4) != 0;
        if (start) out += range_start(depth) + gap();
        if (start && pick(3) == 0) out += ">";
        out += "..";
        if (pick(4) != 0) {
            if (pick(3) == 0) out += "=";
            out += gap() + expression(depth - 1);
        }
        return out;
    }

    // A range's start, now and then one that holds a path from "@" or ends with a code value.
    std::string range_start(int depth) {
        switch (pick(8)) {
            case 0: {
                ++in_start_;
                std::string s = collection(depth);
                --in_start_;
                return s;
            }
            case 1:
                mark(TextShape::FutureBeforeOperator);
                return future(depth);
            case 2:
                mark(TextShape::TypedClosureBeforeOp);
                return typed_closure(depth);
            default:
                ++in_start_;
                std::string s = expression(depth - 1);
                --in_start_;
                return s;
        }
    }

    std::string binary(int depth) {
        std::string l;
        switch (pick(8)) {
            case 0:
                mark(TextShape::FutureBeforeOperator);
                l = future(depth);
                break;
            case 1:
                mark(TextShape::TypedClosureBeforeOp);
                l = typed_closure(depth);
                break;
            default:
                l = expression(depth - 1);
        }
        return l + gap() + pick_of(kOperators) + gap() + expression(depth - 1);
    }

    // An operand and its steps; after an operand that ends with ".." a step is the shape that
    // once ran into it.
    std::string path(int depth) {
        std::string out;
        switch (pick(5)) {
            case 0:
                out = "(" + expression(depth - 1) + ")";
                break;
            case 1:
                out = pick_of({"x:1->e->t:1..", "t:1..", "->t:1..", "t:1->e->t:..", "a->t:1.."});
                break;
            case 2:
                out = record_id(depth);
                break;
            case 3:
                out = doc_path(depth);
                break;
            default:
                out = atom(depth);
        }
        for (size_t n = 1 + pick(3); n > 0; --n) {
            const bool open = out.ends_with("..");
            const std::string blank = gap();
            std::string step = pick(6) == 0 ? bracket_step(depth) : pick_of(kSteps);
            if (open && !blank.empty()) mark(TextShape::StepAfterOpenRange);
            out += blank + step;
        }
        return out;
    }

    std::string bracket_step(int depth) {
        switch (pick(4)) {
            case 0:
                return "[" + expression(depth - 1) + "]";
            case 1:
                return "[WHERE " + expression(depth - 1) + "]";
            case 2:
                return ".b(" + expression(depth - 1) + ")";
            default:
                return ".{" + pick_of({"1..", "..2", "3", "1..2+path", "..+shortest=t:1"}) + "}(" +
                       pick_of({".a", "->e", "->e->f", ".a.b"}) + ")";
        }
    }

    // The "@" forms: "@" alone before a step, "@a", "@.@" and "@@", also nested in brackets.
    std::string doc_path(int depth) {
        if (in_start_ > 0) mark(TextShape::RepeatRecurseInStart);
        switch (pick(4)) {
            case 0:
                return "@.@";
            case 1:
                return "@[" + expression(depth - 1) + "]";
            case 2:
                return pick_of({"@", "@.@", "@a", "@*", "@@", "@b()"});
            default:
                return "@.{..}(.@)";
        }
    }

    std::string block(int depth) {
        if (pick(3) == 0) {
            mark(TextShape::BlockLeadingRecordId);
            const std::string lead = pick_of({"r't:1'", "t:1", "r\"t:a\"", "t:1->e"});
            return "{" + gap() + lead + pick_of({"", ".v", " + 1", "..", "[0]", ";2"}) + gap() +
                   "}";
        }
        return "{" + gap() + block_entries(depth) + gap() + "}";
    }

    std::string block_entries(int depth) {
        std::string out = entry(depth);
        for (size_t n = pick(3); n > 0; --n) out += ";" + gap() + entry(depth);
        if (pick(2) == 0) out += ";";
        return out;
    }

    std::string entry(int depth) {
        switch (pick(6)) {
            case 0:
                return "LET $y = " + expression(depth - 1);
            case 1:
                return "RETURN " + expression(depth - 1);
            case 2:
                return "IF " + expression(depth - 1) + " { " + expression(depth - 1) + " }";
            default:
                return expression(depth - 1);
        }
    }

    std::string closure(int depth) {
        if (pick(2) == 0) return typed_closure(depth);
        return "|" + params() + "|" + gap() + expression(depth - 1);
    }

    std::string typed_closure(int depth) {
        return "|" + params() + "|" + gap() + "->" + gap() + kind() + gap() + "{" + gap() +
               expression(depth - 1) + gap() + "}";
    }

    std::string params() {
        switch (pick(4)) {
            case 0:
                return "";
            case 1:
                return "$a";
            case 2:
                return "$a: " + kind();
            default:
                return "$a: <int|string>, $b";
        }
    }

    std::string future(int depth) {
        return "<future>" + gap() + "{" + gap() + expression(depth - 1) + gap() + "}";
    }

    std::string record_id(int depth) {
        switch (pick(5)) {
            case 0:
                return "t:[" + expression(depth - 1) + "]";
            case 1:
                return "t:{ a: " + expression(depth - 1) + " }";
            case 2:
                return pick_of({"t:1..", "t:..", "t:1>..", "t:[1]..=[2]", "t:1->e", "r't:1'",
                                "t:ulid()", "t:`a b`"});
            case 3:
                return "|t:" + pick_of({"1", "1..3", "2"}) + "|";
            default:
                return "type::thing('t', " + expression(depth - 1) + ")";
        }
    }

    std::string collection(int depth) {
        switch (pick(4)) {
            case 0:
                return "[" + expression(depth - 1) + "]";
            case 1:
                return "[" + expression(depth - 1) + ", " + expression(depth - 1) + "]";
            case 2:
                return "{ b: " + expression(depth - 1) + " }";
            default:
                return pick_of({"fn::f(", "string::len(", "$f(", "math::max(["}) +
                       expression(depth - 1) + pick_of({")", ")", ")", "])"});
        }
    }

    // A field path of an index: names, indexes and "[*]", now and then a keyword as a name.
    std::string field_path() {
        std::string out = pick_of({"a", "b", "`select`", "`a b`", "value"});
        for (size_t n = pick(3); n > 0; --n) out += pick_of({".c", "[*]", "[0]", ".`d e`", "…"});
        return out;
    }

    std::string kind() { return pick_of(kKinds); }
    std::string gap() { return pick(2) == 0 ? "" : " "; }

    void mark(TextShape s) { shapes_ |= 1u << static_cast<unsigned>(s); }

    template <size_t N>
    std::string pick_of(const std::string_view (&options)[N]) {
        return std::string(options[pick(N)]);
    }
    std::string pick_of(std::initializer_list<std::string_view> options) {
        return std::string(options.begin()[pick(options.size())]);
    }
    size_t pick(size_t n) { return choices_(n); }

    Choices& choices_;
    uint32_t shapes_ = 0;
    int in_start_ = 0;
};

}  // namespace qvr_test
