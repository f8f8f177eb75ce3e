// A record the field definitions accepted at its create stays writable: a bare UPDATE of it, or
// an UPSERT merging nothing, changes nothing, is accepted and leaves it as it is. Checked on
// written cases and on drawn schemas (types, option<>, READONLY, nested and wildcard fields,
// defaults, asserts; arrays of objects with optional and FLEXIBLE fields inside their elements;
// nested fields whose parents are undefined; clauses that call built-ins and defined functions,
// that read through record links, that write; futures in the record; members set to NONE) and
// records, by root and by a record user, the create's verdict being the oracle of the update's.
// What the clauses that write leave is counted against the places the create was to run them at,
// once each, reads through a link into a table whose permission and future write included.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::update_after_create {
namespace {

using query_table::last;
using query_table::load_fixture;
using query_table::run;

TEST(UpdateAfterCreate, AnAbsentReadonlyOptionalObjectLeavesTheRecordUpdatable) {
    query_table::Store s;
    load_fixture(s.ds,
                 "DEFINE TABLE u SCHEMAFULL; DEFINE FIELD ro3 ON u TYPE option<object> READONLY; "
                 "DEFINE FIELD ro3.a ON u TYPE int; DEFINE FIELD n ON u TYPE int;");
    const query_table::Row rows[] = {
        {"CREATE u:1 SET n = 1", {"[{ id: u:1, n: 1 }]"}},
        {"UPDATE u:1 SET n = 2", {"[{ id: u:1, n: 2 }]"}},
        {"UPSERT u:1 SET n = 3", {"[{ id: u:1, n: 3 }]"}},
        {"UPDATE u:1 SET ro3 = { a: 1 }",
         {"Found changed value for field `ro3`, with record `u:1`, but field is readonly"}},
        {"SELECT * FROM u:1", {"[{ id: u:1, n: 3 }]"}},
        {"CREATE u:2 SET n = 1, ro3 = {}",
         {"Found NONE for field `ro3.a`, with record `u:2`, but expected a int"}},
        {"CREATE u:2 SET n = 1, ro3 = { a: 5 }", {"[{ id: u:2, n: 1, ro3: { a: 5 } }]"}},
        {"UPDATE u:2 SET n = 2", {"[{ id: u:2, n: 2, ro3: { a: 5 } }]"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
}

// The definitions nested under an array's elements are worked at each element on its own: an
// element without an optional field hides nothing of the others, a FLEXIBLE object inside an
// element keeps what it holds, and a definition ending in a position writes nothing where the
// record holds nothing. Every record stored stays as it is through a bare UPDATE and an UPSERT
// merging nothing.
TEST(UpdateAfterCreate, NestedDefinitionsAreWorkedAtEachElementOnTheirOwn) {
    struct Table {
        const char* fixture;
        std::vector<query_table::Row> rows;
    };
    const Table tables[] = {
        {"DEFINE TABLE x SCHEMAFULL; DEFINE FIELD lists ON x TYPE array<object>; "
         "DEFINE FIELD lists[*].v ON x TYPE option<object>; "
         "DEFINE FIELD lists[*].v.k ON x TYPE int; "
         "DEFINE FIELD lists[*].ro ON x TYPE option<object> READONLY; "
         "DEFINE FIELD lists[*].ro.k ON x TYPE int;",
         {
             {"CREATE x:1 SET lists = [{ v: { k: 'bad' } }]",
              {"Found 'bad' for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             {"CREATE x:1 SET lists = [{}, { v: { k: 'bad' } }]",
              {"Found 'bad' for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             {"CREATE x:1 SET lists = [{ v: { k: 'bad' } }, {}]",
              {"Found 'bad' for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             {"CREATE x:1 SET lists = [{ v: {} }, {}]",
              {"Found NONE for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             {"CREATE x:1 SET lists = [{}, { ro: { k: 'bad' } }]",
              {"Found 'bad' for field `lists[*].ro.k`, with record `x:1`, but expected a int"}},
             {"CREATE x:1 SET lists = [{}, { v: { k: 1 } }, { ro: { k: 2 } }]",
              {"[{ id: x:1, lists: [{  }, { v: { k: 1 } }, { ro: { k: 2 } }] }]"}},
             {"UPDATE x:1; UPSERT x:1 MERGE {}",
              {"[{ id: x:1, lists: [{  }, { v: { k: 1 } }, { ro: { k: 2 } }] }]",
               "[{ id: x:1, lists: [{  }, { v: { k: 1 } }, { ro: { k: 2 } }] }]"}},
             {"UPDATE x:1 SET lists[0].v = { k: 'bad' }",
              {"Found 'bad' for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             {"UPDATE x:1 SET lists[1].v = {}",
              {"Found NONE for field `lists[*].v.k`, with record `x:1`, but expected a int"}},
             // READONLY holds at each element: the one without it may not gain it, the one
             // holding it may not change it.
             {"UPDATE x:1 SET lists[0].ro = { k: 3 }",
              {"Found changed value for field `lists[*].ro`, with record `x:1`, but field is "
               "readonly"}},
             {"UPDATE x:1 SET lists[2].ro.k = 4",
              {"Found changed value for field `lists[*].ro`, with record `x:1`, but field is "
               "readonly"}},
             {"UPDATE x:1 SET lists[1].v.k = 5",
              {"[{ id: x:1, lists: [{  }, { v: { k: 5 } }, { ro: { k: 2 } }] }]"}},
         }},
        {"DEFINE TABLE y SCHEMAFULL; DEFINE FIELD b ON y TYPE array<object>; "
         "DEFINE FIELD b[*].c ON y TYPE object FLEXIBLE; "
         "DEFINE FIELD b[*].o ON y TYPE option<object> FLEXIBLE; "
         "DEFINE FIELD b[*].c.d ON y TYPE string;",
         {
             {"CREATE y:1 CONTENT { b: [{ c: { d: 'x', e: 1 } }, { c: { d: 'y', f: [{ g: 1 }] }, "
              "o: { p: {} } }] }",
              {"[{ b: [{ c: { d: 'x', e: 1 } }, { c: { d: 'y', f: [{ g: 1 }] }, o: { p: {  } } "
               "}], id: y:1 }]"}},
             {"UPDATE y:1; UPSERT y:1 MERGE {}",
              {"[{ b: [{ c: { d: 'x', e: 1 } }, { c: { d: 'y', f: [{ g: 1 }] }, o: { p: {  } } "
               "}], id: y:1 }]",
               "[{ b: [{ c: { d: 'x', e: 1 } }, { c: { d: 'y', f: [{ g: 1 }] }, o: { p: {  } } "
               "}], id: y:1 }]"}},
             {"CREATE y:2 CONTENT { b: [{ c: { e: 1 } }] }",
              {"Found NONE for field `b[*].c.d`, with record `y:2`, but expected a string"}},
         }},
        {"DEFINE FIELD a[*].c[0] ON u PERMISSIONS FULL; DEFINE FIELD a.c[0] ON v;",
         {
             {"CREATE u:1 SET a = [{ b: 1 }, { c: [2] }]; CREATE v:1 SET a = { b: 1 }",
              {"[{ a: [{ b: 1 }, { c: [2] }], id: u:1 }]", "[{ a: { b: 1 }, id: v:1 }]"}},
             {"UPDATE u:1, v:1; UPSERT v:1 MERGE {}",
              {"[{ a: [{ b: 1 }, { c: [2] }], id: u:1 }, { a: { b: 1 }, id: v:1 }]",
               "[{ a: { b: 1 }, id: v:1 }]"}},
         }},
        // A field step that meets an array is taken as a step to each element: a DEFAULT
        // there writes the element itself, which the next UPDATE then finds at `a.k`. The
        // create is judged as that UPDATE judges it.
        {"DEFINE TABLE w SCHEMALESS; DEFINE FIELD a.y ON w TYPE any DEFAULT 1f; "
         "DEFINE FIELD a.k ON w TYPE option<array>;",
         {
             {"CREATE w:1 SET a = [NONE]",
              {"Found 1f for field `a.k`, with record `w:1`, but expected a option<array>"}},
             {"CREATE w:1 SET a = [NONE]; UPDATE w:1",
              {"Found 1f for field `a.k`, with record "
               "`w:1`, but expected a option<array>",
               "[]"}},
             {"CREATE w:2 SET a = { k: [1] }; UPDATE w:2",
              {"[{ a: { k: [1], y: 1f }, id: w:2 }]", "[{ a: { k: [1], y: 1f }, id: w:2 }]"}},
         }},
        // A nested field whose parent no definition accounts for leaves the record with that
        // parent, so the write is judged as the next UPDATE of the record judges it.
        {"DEFINE TABLE s SCHEMAFULL; DEFINE FIELD a.y ON s TYPE int; "
         "DEFINE TABLE o SCHEMAFULL; DEFINE FIELD a.y ON o TYPE option<int>; "
         "DEFINE FIELD a.x ON o TYPE option<object>; DEFINE FIELD a.x.z ON o TYPE int; "
         "DEFINE FIELD n ON o TYPE int;",
         {
             {"CREATE s:3 SET a = { y: 1 }",
              {"Found NONE for field `a.y`, with record `s:3`, but expected a int"}},
             {"CREATE s:2 SET a = []",
              {"Found NONE for field `a.y`, with record `s:2`, but expected a int"}},
             {"CREATE o:1 SET a = { y: 1, x: { z: 2 } }, n = 1", {"[{ id: o:1, n: 1 }]"}},
             {"UPDATE o:1; UPSERT o:1 MERGE {}", {"[{ id: o:1, n: 1 }]", "[{ id: o:1, n: 1 }]"}},
             {"UPDATE o:1 SET a = { y: 1 }", {"[{ id: o:1, n: 1 }]"}},
         }},
    };
    for (const Table& t : tables) {
        query_table::Store s;
        load_fixture(s.ds, t.fixture);
        for (const auto& row : t.rows)
            EXPECT_EQ(run(s.ds, row.query), row.responses) << t.fixture << "\n" << row.query;
    }
}

// A create judged as its next bare UPDATE would judge it (a field nested under an undefined
// parent, a value past a record link or a scalar) runs each clause once at each of its places:
// the judging computes no clause that may have an effect, and still finds what the update would
// refuse from the types and from the clauses that can have none, calls of the built-ins that
// touch no transaction among them.
TEST(UpdateAfterCreate, AJudgedCreateRunsEachClauseOncePerPlace) {
    query_table::Store s;
    load_fixture(
        s.ds,
        "DEFINE FUNCTION fn::log() { CREATE logrow SET at = 1; RETURN true; };"
        "DEFINE FUNCTION fn::logged($v: any) { CREATE logrow SET at = 2; RETURN $v; };"
        "DEFINE TABLE s SCHEMAFULL; DEFINE FIELD a.y ON s TYPE option<int>;"
        "DEFINE FIELD a.v ON s TYPE option<int> VALUE fn::logged($value);"
        "DEFINE FIELD n ON s VALUE (CREATE ONLY audit SET k = 1).k;"
        "DEFINE FIELD b.x ON u DEFAULT 0;"
        "DEFINE FIELD n ON u VALUE (UPDATE ONLY counter:1 SET c += 1 RETURN VALUE c);"
        "CREATE counter:1 SET c = 0;"
        "DEFINE FIELD m ON w ASSERT fn::log(); DEFINE FIELD b.x ON w DEFAULT 0;"
        "DEFINE TABLE r SCHEMAFULL; DEFINE FIELD n ON r DEFAULT fn::logged(1);"
        "DEFINE FIELD a.y ON r DEFAULT ALWAYS 7 ASSERT $value != 7;"
        "DEFINE FIELD a.z ON r TYPE int VALUE fn::logged($value);"
        "DEFINE TABLE q SCHEMAFULL; DEFINE FIELD a ON q TYPE object VALUE fn::logged($value);"
        "DEFINE FIELD a.x.z ON q TYPE int;"
        "DEFINE FUNCTION fn::one() { CREATE logrow SET at = 3; RETURN 1; };"
        "DEFINE TABLE p SCHEMAFULL; DEFINE FIELD a.w ON p VALUE fn::one() ASSERT $value = 1;"
        "DEFINE TABLE o SCHEMAFULL;"
        "DEFINE FIELD a.y ON o TYPE option<string> ASSERT string::len($value) > 3;"
        "DEFINE TABLE e SCHEMAFULL; DEFINE FIELD a.y ON e TYPE option<string>;"
        "DEFINE FIELD n ON e TYPE int ASSERT string::len($this.a.y ?? '') > 3;"
        "DEFINE TABLE g SCHEMAFULL;"
        "DEFINE FIELD a.y ON g DEFAULT ALWAYS math::max([2, 7]) ASSERT $value != 7;"
        "DEFINE TABLE h SCHEMAFULL;"
        "DEFINE FIELD a.z ON h TYPE option<string> VALUE string::uppercase($value);"
        "DEFINE TABLE k SCHEMAFULL; DEFINE FIELD a.z ON k TYPE option<string> VALUE $value ?? "
        "string::uppercase('none') ASSERT $value.len() != 4;"
        "DEFINE TABLE c SCHEMAFULL; DEFINE FIELD n ON c ASSERT object::len($value) > 0;");
    const query_table::Row rows[] = {
        // `a.v` is a place of each record, held or not: its VALUE runs once for each.
        {"CREATE s:3 SET a = { y: 1 }; RETURN [count(SELECT * FROM audit), count(SELECT * FROM "
         "logrow WHERE at = 2)]",
         {"[{ id: s:3, n: 1 }]", "[1, 1]"}},
        {"CREATE s:4 SET a = { v: 5 }; RETURN [count(SELECT * FROM audit), count(SELECT * FROM "
         "logrow WHERE at = 2)]",
         {"[{ id: s:4, n: 1 }]", "[2, 2]"}},
        {"CREATE u:1 SET b = { x: 1 }; CREATE u:2 SET b = u:9; SELECT VALUE c FROM ONLY counter:1",
         {"[{ b: { x: 1 }, id: u:1, n: 1 }]", "[{ b: u:9, id: u:2, n: 2 }]", "2"}},
        {"CREATE w:1 SET m = 1, b = 5; RETURN count(SELECT * FROM logrow WHERE at = 1)",
         {"[{ b: 5, id: w:1, m: 1 }]", "1"}},
        // What the next UPDATE refuses is found without the clauses that write: the DEFAULT
        // ALWAYS its ASSERT refuses, and NONE for an int before its VALUE.
        {"CREATE r:1 SET a = { y: 1, z: 2 }",
         {"Found 7 for field `a.y`, with record `r:1`, but field must conform to: $value != 7"}},
        {"DEFINE FIELD OVERWRITE a.y ON r; CREATE r:1 SET a = { y: 1, z: 2 }",
         {"NONE", "Found NONE for field `a.z`, with record `r:1`, but expected a int"}},
        // A VALUE left uncomputed gives what it gave at the create: `a` as written, whose
        // undefined `x` goes.
        {"CREATE q:1 SET a = { x: { z: 1 } }",
         {"Found NONE for field `a.x.z`, with record `q:1`, but expected a int"}},
        // Nor is its ASSERT then judged over a value the clause would not leave: the next
        // UPDATE gives `a.w` its 1 again, and it goes with `a` again.
        {"CREATE p:1 SET a = { w: 5 }; UPDATE p:1; RETURN count(SELECT * FROM logrow WHERE at = "
         "3)",
         {"[{ id: p:1 }]", "[{ id: p:1 }]", "2"}},
        {"RETURN count(SELECT * FROM logrow WHERE at = 2)", {"2"}},
        // The built-ins that touch no transaction are computed, and refuse as the next UPDATE
        // refuses: the create and that UPDATE answer alike.
        {"CREATE o:1 SET a = { y: 'ab' }; CREATE o:2 SET a = { y: 'abcd' }; UPDATE o:2",
         {"Found 'ab' for field `a.y`, with record `o:1`, but field must conform to: "
          "string::len($value) > 3",
          "[{ id: o:2 }]", "[{ id: o:2 }]"}},
        {"CREATE e:1 SET a = { y: 'abcd' }, n = 1",
         {"Found 1 for field `n`, with record `e:1`, but field must conform to: "
          "string::len($this.a.y ?? '') > 3"}},
        {"DEFINE FIELD OVERWRITE n ON e TYPE int; CREATE e:1 SET a = { y: 'abcd' }, n = 1; "
         "DEFINE FIELD OVERWRITE n ON e TYPE int ASSERT string::len($this.a.y ?? '') > 3; "
         "UPDATE e:1",
         {"NONE", "[{ id: e:1, n: 1 }]", "NONE",
          "Found 1 for field `n`, with record `e:1`, but field must conform to: "
          "string::len($this.a.y ?? '') > 3"}},
        {"CREATE g:1 SET a = { y: 5 }",
         {"Found 7 for field `a.y`, with record `g:1`, but field must conform to: $value != 7"}},
        {"CREATE h:1 SET a = { z: 'x' }",
         {"Incorrect arguments for function string::uppercase(). Argument 1 was the wrong type. "
          "Expected a string but found NONE"}},
        {"CREATE k:1 SET a = { z: 'x' }",
         {"Found 'NONE' for field `a.z`, with record `k:1`, but field must conform to: "
          "$value.len() != 4"}},
        // The clean-up takes from `n` what its ASSERT judged: the next UPDATE judges `{}`.
        {"CREATE c:1 SET n = { x: 1 }",
         {"Found {  } for field `n`, with record `c:1`, but field must conform to: "
          "object::len($value) > 0"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
}

// A drawn field definition, and what its clauses that write leave.
struct Definition {
    std::string text;
    bool may_be_none = false;  // typed any or option<>
    bool counts_default = false;
    bool logs_value = false;
    bool logs_assert = false;
    bool logs_permission = false;
    // Clauses that read `lk:1`, whose table's select permission and future write.
    bool reads_default = false;
    bool reads_value = false;
    bool reads_assert = false;
    bool asserts = false;
    // A VALUE that hands its value to a call, which computes the futures inside it.
    bool computes_value = false;
    // A VALUE that is a future, stored again at each write.
    bool future_value = false;
    bool readonly = false;
};

// Drawn schemas over the paths below, each path defined or not, and records over the same
// names with values of every kind the types meet.
struct Generator {
    std::mt19937_64 rng;

    size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }
    bool one_in(size_t n) { return pick(n) == 0; }

    std::string scalar() {
        static const char* const kinds[] = {"NONE",
                                            "NULL",
                                            "'text'",
                                            "''",
                                            "true",
                                            "false",
                                            "0",
                                            "7",
                                            "-3",
                                            "1.5f",
                                            "2dec",
                                            "1f",
                                            "-0.0f",
                                            "[]",
                                            "{}",
                                            "d'2024-01-02T03:04:05Z'",
                                            "u:9",
                                            "[1, 2]",
                                            "lp:1",
                                            "{ x: NONE }",
                                            "<future> { 7 }"};
        return kinds[pick(std::size(kinds))];
    }

    // A value for a field, objects and arrays over the nested names the schema uses.
    std::string value(int depth) {
        if (depth == 0 || pick(3) != 0) return scalar();
        if (one_in(2)) {
            std::string out = "[";
            const size_t n = pick(3);
            for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + value(depth - 1);
            return out + "]";
        }
        return object({"x", "y", "z", "k"}, [&](const char*) { return value(depth - 1); });
    }

    // An object holding each of `keys` or not, each held one's value from `member`.
    template <typename F>
    std::string object(std::initializer_list<const char*> keys, F&& member) {
        std::string out = "{";
        for (const char* k : keys)
            if (one_in(2))
                out += fmt::format("{}{}: {}", out.size() > 1 ? ", " : " ", k, member(k));
        return out + (out.size() > 1 ? " }" : "}");
    }

    // An array of objects over the names the element definitions use, each element holding
    // or lacking each of them, so that elements without an optional field stand anywhere among
    // those with it; now and then an element that is no object.
    std::vector<std::string> elements() {
        std::vector<std::string> out;
        const size_t n = pick(5);
        for (size_t i = 0; i < n; ++i) {
            if (one_in(8)) {
                out.push_back(scalar());
                continue;
            }
            // Mostly the shapes the definitions of `c[*].v` and `c[*].z` look for.
            out.push_back(object({"k", "v", "z", "x"}, [&](const char* key) {
                if (one_in(4)) return value(1);
                if (*key == 'z' || (*key == 'k' && one_in(2))) return fmt::format("[{}]", value(1));
                return object({"k", "z", "y"}, [&](const char*) {
                    return one_in(3) ? fmt::format("[{}]", scalar()) : value(1);
                });
            }));
        }
        return out;
    }

    // What a path's values may be: anything for a leaf, objects (or none) for a path others
    // are nested under, arrays of them for one whose elements others are nested under.
    enum class Holds { Anything, Objects, ObjectArrays };

    std::string type(Holds holds) {
        static const char* const anything[] = {
            "",
            " TYPE any",
            " TYPE int",
            " TYPE string",
            " TYPE object",
            " TYPE array",
            " TYPE bool",
            " TYPE int | string",
            " TYPE option<int>",
            " TYPE option<string>",
            " TYPE option<object>",
            " TYPE option<array>",
            " TYPE option<int | object>",
            " TYPE array<int>",
            " TYPE number",
        };
        static const char* const objects[] = {" TYPE object", " TYPE option<object>",
                                              " FLEXIBLE TYPE object",
                                              " FLEXIBLE TYPE option<object>"};
        static const char* const arrays[] = {" TYPE array<object>", " TYPE option<array<object>>"};
        switch (holds) {
            case Holds::Objects:
                return objects[pick(std::size(objects))];
            case Holds::ObjectArrays:
                return arrays[pick(std::size(arrays))];
            default:
                return anything[pick(std::size(anything))];
        }
    }

    // A call of built-ins and defined functions that only compute, or a read through a link
    // into a table whose permission and future only compute, over the value or nothing; each
    // gives the same whenever it is computed, and a VALUE one leaves what it gave as it is.
    template <size_t N>
    std::string pure(const char* const (&calls)[N]) {
        return calls[pick(N)];
    }
    static constexpr const char* kPureDefaults[] = {
        "math::max([2, 7])",  "string::uppercase('text')",
        "array::len([1, 2])", "object::from_entries([['x', 7]])",
        "fn::same(7)",        "lp:1.n",
        "fn::same(lp:1.n)",   "fn::same({ x: lp:1.n })"};
    static constexpr const char* kPureValues[] = {
        "$value ?? math::max([2, 7])", "array::first([$value])", "$value.to_string()",
        "$value ?? type::string(7)",   "fn::same($value)",       "array::first([$value, lp:1.n])",
        "$value ?? fn::same(lp:1.n)"};
    static constexpr const char* kPureChecks[] = {"string::len(type::string($value)) != 4",
                                                  "$value.to_string().len() != 1",
                                                  "!type::is::bool($value)",
                                                  "array::len([$value]) = 1 AND $value != 7",
                                                  "fn::same($value != 7)",
                                                  "$value != {}",
                                                  "lp:1.later = 7 AND $value != lp:1.n",
                                                  "fn::same(type::string($this)) != ''"};
    // Reads through `lk:1`, whose table's select permission and future write: each gives what
    // the pure ones above give, and reads the record on each run.
    static constexpr const char* kLinkDefaults[] = {"lk:1.n", "fn::same(lk:1.n)"};
    static constexpr const char* kLinkValues[] = {"array::first([$value, lk:1.n])"};
    static constexpr const char* kLinkChecks[] = {"lk:1.later = 7 AND $value != 7"};

    // One definition of `path`: a type, READONLY, a default and an assert that read only the
    // value, each drawn, some of them calling built-ins; and clauses that write, each leaving a
    // mark of its run under `path` (a DEFAULT counting on a counter record, a VALUE, an ASSERT
    // and a permission calling a function that logs), each giving what the clause would give
    // without them.
    // `top`: a field of the record itself, whose clauses run once a create; only those read
    // through `lk:1`, whose marks the check counts.
    Definition field(const char* path, Holds holds, bool top) {
        Definition d;
        const std::string kind = type(holds);
        d.may_be_none =
            kind.find("TYPE any") != std::string::npos || kind.find("option<") != std::string::npos;
        d.text = fmt::format("DEFINE FIELD {} ON t{}", path, kind);
        d.readonly = one_in(3);
        if (d.readonly) d.text += " READONLY";
        if (one_in(3)) {
            const char* always = one_in(4) ? " ALWAYS" : "";
            if (top && one_in(4)) {
                d.text += fmt::format(" DEFAULT{} {}", always, pure(kLinkDefaults));
                d.reads_default = true;
            } else {
                d.text += fmt::format(" DEFAULT{} {}", always,
                                      one_in(3) ? pure(kPureDefaults) : value(1));
            }
        } else if (one_in(4)) {
            d.text += fmt::format(
                " DEFAULT {{ UPSERT type::thing('counter', '{0}') SET p = '{0}', c += 1; "
                "RETURN {1} }}",
                path, value(1));
            d.counts_default = true;
        }
        if (one_in(4)) {
            d.text += fmt::format(" VALUE fn::logged('{}', 'value', $value)", path);
            d.logs_value = true;
            d.computes_value = true;
        } else if (top && one_in(8)) {
            d.text += fmt::format(" VALUE {}", pure(kLinkValues));
            d.reads_value = true;
            d.computes_value = true;
        } else if (one_in(5)) {
            const std::string value = pure(kPureValues);
            d.text += fmt::format(" VALUE {}", value);
            d.computes_value = !value.starts_with("$value ??");
        } else if (one_in(10)) {
            // A future the record then holds, whose reads only compute.
            d.text += " VALUE <future> { fn::same(7) }";
            d.future_value = true;
        }
        if (one_in(6)) {
            d.text += " ASSERT $value != 7";
        } else if (one_in(4)) {
            d.text += fmt::format(" ASSERT fn::logged('{}', 'assert', true)", path);
            d.logs_assert = true;
        } else if (top && one_in(8)) {
            d.text += fmt::format(" ASSERT {}", pure(kLinkChecks));
            d.reads_assert = true;
        } else if (one_in(4)) {
            d.text += fmt::format(" ASSERT {}", pure(kPureChecks));
        }
        d.asserts = d.text.find(" ASSERT ") != std::string::npos;
        if (one_in(4)) {
            d.text += fmt::format(
                " PERMISSIONS FOR select FULL, FOR create, update WHERE fn::logged('{}', "
                "'permission', true)",
                path);
            d.logs_permission = true;
        } else if (one_in(5)) {
            // One that grants: what a refused create leaves is no judging's matter.
            d.text +=
                " PERMISSIONS FOR select FULL, FOR create, update WHERE "
                "string::len(type::string($value ?? '')) >= 0";
        }
        return d;
    }
};

using Holds = Generator::Holds;

// Each path with its parent, parents first. A nested path is defined under a defined parent
// that holds objects, or under no definition of its parent at all: a field nested under a
// scalar is another matter.
struct Path {
    const char* path;
    const char* parent;
    Holds holds;
};
constexpr Path kPaths[] = {{"a", nullptr, Holds::Objects},
                           {"a.x", "a", Holds::Objects},
                           {"a.x.z", "a.x", Holds::Anything},
                           {"a.y", "a", Holds::Anything},
                           {"b", nullptr, Holds::Objects},
                           {"b.x", "b", Holds::Anything},
                           {"c", nullptr, Holds::ObjectArrays},
                           {"c[*]", "c", Holds::Objects},
                           {"c[*].k", "c[*]", Holds::Anything},
                           {"c[*].v", "c[*]", Holds::Objects},
                           {"c[*].v.k", "c[*].v", Holds::Anything},
                           {"c[*].v.z[0]", "c[*].v.z", Holds::Anything},
                           {"c[*].z[0]", "c[*].z", Holds::Anything},
                           {"n", nullptr, Holds::Anything},
                           {"a.k", "a", Holds::Anything},
                           {"d.y", "d", Holds::Anything}};
constexpr const char* kTop[] = {"a", "b", "c", "d", "n", "m"};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The create of `id` with `fields`, as CONTENT or as SET.
std::string create_text(const std::string& id, const Fields& fields, bool content) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : fields) parts.push_back(k + (content ? ": " : " = ") + v);
    if (content) return fmt::format("CREATE {} CONTENT {{ {} }}", id, joined(parts));
    return fmt::format("CREATE {}{}{}", id, parts.empty() ? "" : " SET ", joined(parts));
}

// What the last statement of `text` shows, run by `who`.
// The marks the clauses that write left since the last look under the fields `where` picks (a
// condition on their path `p`), sorted; none is left after.
std::string marks_left(const Datastore& ds, const std::string& where) {
    return last(ds,
                fmt::format("LET $marks = array::sort(array::concat((SELECT VALUE p + ':' + k FROM "
                            "logrow WHERE {0}), (SELECT VALUE p + ':default:' + <string> c "
                            "FROM counter WHERE {0}))); DELETE logrow, counter; RETURN $marks",
                            where));
}
constexpr const char* kTopMarks = "p IN ['a', 'b', 'c', 'd', 'n', 'm', 'lk']";
constexpr const char* kElementMarks = "string::starts_with(p, 'c[')";

// The definitions read nothing across elements, so a record whose `c` holds `elements` is
// accepted when each element alone is, keeps what each of them alone keeps, and its clauses
// that write under `c[*]` leave what they leave for all of them alone together. The record is
// `fields` with that `c`, made by `who` under the ids from `first_id` on.
void each_element_alone(const Datastore& ds, const iam::Session& who, const std::string& schema,
                        Fields fields, const std::vector<std::string>& elements, bool content,
                        int first_id) {
    const auto last = [&](const std::string& text) { return query_table::last(ds, text, who); };
    const auto with_c = [&](const std::string& c) {
        Fields out = fields;
        auto it =
            std::find_if(out.begin(), out.end(), [](const auto& f) { return f.first == "c"; });
        if (it == out.end()) it = out.insert(out.end(), {"c", ""});
        it->second = c;
        return out;
    };
    const std::string whole = fmt::format("t:{}", first_id);
    const std::string create = create_text(whole, with_c("[" + joined(elements) + "]"), content);
    marks_left(ds, kElementMarks);
    const std::string made = last(create);
    SCOPED_TRACE(schema + "\n" + create + "\n" + made);
    const bool accepted = made.starts_with("[{");
    const std::string marks = marks_left(ds, kElementMarks);
    bool all = true;
    std::vector<std::string> kept;
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string id = fmt::format("t:{}", first_id + 1 + int(i));
        const std::string one = last(create_text(id, with_c("[" + elements[i] + "]"), content));
        if (!one.starts_with("[{")) {
            all = false;
            continue;
        }
        const std::string c = last("SELECT VALUE c FROM ONLY " + id);
        kept.push_back(c.starts_with("[") ? c.substr(1, c.size() - 2) : c);
    }
    EXPECT_EQ(accepted, all) << "the elements alone keep: " << joined(kept);
    if (!accepted || !all) return;
    EXPECT_EQ(marks, marks_left(ds, kElementMarks));
    const bool none =
        std::all_of(kept.begin(), kept.end(), [](const std::string& k) { return k == "NONE"; });
    EXPECT_EQ(last("SELECT VALUE c FROM ONLY " + whole), none ? "NONE" : "[" + joined(kept) + "]");
}

// The top-level fields, whose one place each create judges: the marks a create's clauses that
// write leave there, sorted, as the field stage is to run each of them once. A DEFAULT runs where
// the write gave nothing, an ASSERT unless the field ends absent where it may, a permission for a
// writer it binds. Each run of a clause that reads `lk:1` leaves what one read leaves (`read`).
std::string expected_marks(const std::vector<std::pair<std::string, Definition>>& top,
                           const Fields& written, const std::string& stored, bool bound,
                           const std::vector<std::string>& read) {
    std::vector<std::string> marks;
    const auto read_once = [&] { marks.insert(marks.end(), read.begin(), read.end()); };
    for (const auto& [path, d] : top) {
        const auto given = std::find_if(written.begin(), written.end(),
                                        [&](const auto& f) { return f.first == path; });
        const bool absent = !stored.starts_with("[{ " + path + ": ") &&
                            stored.find(", " + path + ": ") == std::string::npos;
        const bool defaulted = given == written.end() || given->second == "NONE";
        if (d.counts_default && defaulted) marks.push_back(path + ":default:1");
        if (d.reads_default && defaulted) read_once();
        if (d.logs_value) marks.push_back(path + ":value");
        if (d.reads_value) read_once();
        if (d.logs_assert && !(absent && d.may_be_none)) marks.push_back(path + ":assert");
        if (d.reads_assert && !(absent && d.may_be_none)) read_once();
        if (d.logs_permission && bound) marks.push_back(path + ":permission");
    }
    std::sort(marks.begin(), marks.end());
    std::string out = "[";
    for (const std::string& m : marks) out += (out.size() > 1 ? ", '" : "'") + m + "'";
    return out + "]";
}

// The concrete places under which a definition's path reaches, as the generic paths that name
// them: an element of an array both as `[*]` and by its position.
using Places = std::vector<std::string>;
Places deeper(const Places& at, const std::string& step) {
    Places out;
    for (const std::string& p : at) out.push_back(p + step);
    return out;
}

// Every future inside `v` computed, where no definition in `kept` stores one again: each future
// the drawn records hold gives 7.
void compute_futures(sql::Value& v, const Places& at, const std::set<std::string>& kept) {
    if (v.is<sql::Box<sql::Future>>()) {
        if (std::none_of(at.begin(), at.end(), [&](const auto& p) { return kept.contains(p); }))
            v = sql::Value(int64_t{7});
        return;
    }
    if (sql::Array* a = v.array()) {
        for (size_t i = 0; i < a->items.size(); ++i) {
            Places next = deeper(at, "[*]");
            for (const std::string& p : at) next.push_back(p + "[" + std::to_string(i) + "]");
            compute_futures(a->items[i], next, kept);
        }
    } else if (sql::Object* o = v.object()) {
        for (auto& [k, member] : o->entries) compute_futures(member, deeper(at, "." + k), kept);
    }
}

// The futures at and under the places of the field `path` in `v`, computed as above.
void compute_futures_at(sql::Value& v, std::string_view path, const Places& at,
                        const std::set<std::string>& kept) {
    if (path.empty()) return compute_futures(v, at, kept);
    if (path.starts_with("[*]")) {
        if (sql::Array* a = v.array())
            for (sql::Value& item : a->items)
                compute_futures_at(item, path.substr(3), deeper(at, "[*]"), kept);
        return;
    }
    if (path.starts_with("[0]")) {
        if (sql::Array* a = v.array(); a && !a->items.empty())
            compute_futures_at(a->items[0], path.substr(3), deeper(at, "[0]"), kept);
        return;
    }
    if (path.starts_with(".")) path.remove_prefix(1);
    const size_t end = std::min(path.find('.'), path.find('['));
    const std::string name(path.substr(0, end));
    sql::Object* o = v.object();
    if (!o) return;
    sql::Value* member = o->get(name);
    if (!member) return;
    compute_futures_at(*member, end == std::string_view::npos ? "" : path.substr(end),
                       deeper(at, (at.front().empty() ? "" : ".") + name), kept);
}

// What a bare UPDATE of a record a record user made answers, from what its create answered
// (the definer's futures as they stand): the fields are worked in the order of their names, so
// that a field's VALUE that hands its value to a call runs at an update after the DEFAULTs
// under it put their futures there at the create, and computes them.
std::string after_update(const std::string& made,
                         const std::vector<std::pair<std::string, Definition>>& defs) {
    if (made.find("<future>") == std::string::npos) return made;
    auto parsed = syn::value(made);
    if (!parsed) return made;
    std::set<std::string> kept;
    for (const auto& [path, d] : defs)
        if (d.future_value) kept.insert(path);
    sql::Value v = std::move(*parsed);
    if (sql::Array* rows = v.array())
        for (sql::Value& row : rows->items)
            for (const auto& [path, d] : defs)
                if (d.computes_value) compute_futures_at(row, path, Places{""}, kept);
    return v.to_string();
}

// Whether `path` lies under `parent`.
bool under(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.starts_with(parent) &&
           (path[parent.size()] == '.' || path[parent.size()] == '[');
}

// Whether `answer` is the refusal of a READONLY field whose value holds a future its definitions
// put there at the create, after the VALUE of a field above it ran: at the update that VALUE
// hands it to a call, which computes the future, and the field's value has changed.
bool refused_for_computed_future(const std::string& answer,
                                 const std::vector<std::pair<std::string, Definition>>& defs) {
    constexpr std::string_view kField = "Found changed value for field `";
    if (!answer.starts_with(kField)) return false;
    const size_t from = kField.size();
    const std::string field = answer.substr(from, answer.find('`', from) - from);
    bool readonly = false, future = false, computed = false;
    for (const auto& [path, d] : defs) {
        if (path == field) readonly = d.readonly;
        if ((path == field || under(path, field)) && d.text.find("<future>") != std::string::npos)
            future = true;
        if (under(field, path) && d.computes_value && !d.readonly) computed = true;
    }
    return readonly && future && computed;
}

// Whether `answer` is the refusal of an ASSERT of one of the definitions `unjudged` names.
bool refused_by_unjudged(const std::string& answer, const std::set<std::string>& unjudged) {
    constexpr std::string_view kField = " for field `";
    const size_t at = answer.find(kField);
    if (at == std::string::npos || answer.find("but field must conform to") == std::string::npos)
        return false;
    const size_t from = at + kField.size();
    return unjudged.contains(answer.substr(from, answer.find('`', from) - from));
}

TEST(UpdateAfterCreate, EveryRecordACreateAcceptsABareUpdateAndAnEmptyUpsertMergeAccept) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_UPDATE_AFTER_CREATE_SEED");
    int rounds = 100;
    if (const char* n = std::getenv("QVR_UPDATE_AFTER_CREATE_ROUNDS")) rounds = std::atoi(n);
    SCOPED_TRACE(qvr_test::replay_note("QVR_UPDATE_AFTER_CREATE_SEED", seed));
    Generator gen{std::mt19937_64(seed)};
    for (int round = 0; round < rounds; ++round) {
        query_table::Store s;
        std::string schema = gen.one_in(2) ? "DEFINE TABLE t SCHEMAFULL" : "DEFINE TABLE t";
        schema += " PERMISSIONS FULL";
        load_fixture(s.ds, schema +
                               "; DEFINE TABLE logrow PERMISSIONS FULL; DEFINE TABLE counter "
                               "PERMISSIONS FULL; DEFINE FUNCTION fn::logged($p: string, $k: "
                               "string, $v: any) { CREATE logrow SET p = $p, k = $k; RETURN $v; }; "
                               "DEFINE FUNCTION fn::same($v: any) { RETURN $v }; "
                               "DEFINE TABLE lp PERMISSIONS FOR select WHERE fn::same(true); "
                               "CREATE lp:1 SET n = 7, later = <future> { fn::same(7) }; "
                               "DEFINE TABLE lk PERMISSIONS FOR select WHERE "
                               "fn::logged('lk', 'permission', true); CREATE lk:1 SET n = 7, "
                               "later = <future> { fn::logged('lk', 'future', 7) }; "
                               "DEFINE TABLE cal PERMISSIONS FULL; "
                               "DEFINE FIELD v ON cal VALUE lk:1.n;");
        // Half the rounds write as a record user, whom the permission clauses bind.
        const bool bound = gen.one_in(2);
        const iam::Session who = bound ? query_table::record_user() : query_table::in_test_db();
        // What one read of `lk:1` by a clause leaves, for this writer: a plain create, which
        // takes no judging pass, reads it once.
        marks_left(s.ds, "p = 'lk'");
        ASSERT_TRUE(query_table::last(s.ds, "CREATE cal:1", who).starts_with("[{"));
        std::vector<std::string> read;
        for (const char* k : {"future", "permission"}) {
            const std::string n = last(
                s.ds, fmt::format("count(SELECT * FROM logrow WHERE p = 'lk' AND k = '{}')", k));
            for (int i = 0; i < std::atoi(n.c_str()); ++i) read.push_back(fmt::format("lk:{}", k));
        }
        ASSERT_FALSE(read.empty());
        // The schema is what DEFINE accepted.
        std::set<std::string> defined;
        std::vector<std::pair<std::string, Definition>> top;
        std::vector<std::pair<std::string, Definition>> all;
        // The definitions whose ASSERT a judging pass leaves unjudged: their VALUE writes, so
        // it stands as the create computed it, and what it would give again is not known. The
        // next UPDATE, which runs it again, may refuse what the clean-up left of its value.
        std::set<std::string> unjudged;
        for (const Path& p : kPaths) {
            if (gen.one_in(3)) continue;
            // Under a parent that was drawn but not defined, now and then all the same.
            if (p.parent && !defined.contains(p.parent) && !gen.one_in(4)) continue;
            const Definition def = gen.field(p.path, p.holds, p.parent == nullptr);
            const std::string got = last(s.ds, def.text);
            // The elements of an array of objects are defined with the array.
            if (got.ends_with("already exists")) {
                defined.insert(p.path);
                continue;
            }
            if (got != "NONE") continue;
            schema += "; " + def.text;
            defined.insert(p.path);
            // A VALUE that reads through `lk:1` writes too.
            if ((def.logs_value || def.reads_value) && def.asserts) unjudged.insert(p.path);
            if (!p.parent) top.emplace_back(p.path, def);
            all.emplace_back(p.path, def);
        }
        Fields accepted_fields;
        for (int r = 0; r < 10; ++r) {
            Fields fields;
            std::vector<std::string> elements;  // of `c`, when drawn as objects
            for (const char* k : kTop) {
                if (gen.one_in(3)) continue;
                if (*k == 'c' && !gen.one_in(3)) {
                    elements = gen.elements();
                    fields.emplace_back(k, "[" + joined(elements) + "]");
                } else if (*k == 'm' && gen.one_in(4)) {
                    // A future the writer stores (a record user may store none).
                    fields.emplace_back(k, "<future> { 7 }");
                } else {
                    fields.emplace_back(k, gen.value(3));
                }
            }
            const bool content = gen.one_in(2);
            const std::string create = create_text(fmt::format("t:{}", r), fields, content);
            marks_left(s.ds, kTopMarks);
            const std::string made = query_table::last(s.ds, create, who);
            const bool accepted = made.starts_with("[{");
            const std::string marks = marks_left(s.ds, kTopMarks);
            // Over the other fields of a record already accepted, where there is one, so
            // that what the elements do is seen.
            if (elements.size() > 1)
                each_element_alone(s.ds, who, schema,
                                   accepted_fields.empty() ? fields : accepted_fields, elements,
                                   content, 100 + 10 * r);
            if (!accepted) continue;
            accepted_fields = fields;
            const std::string select = fmt::format("SELECT * FROM t:{}", r);
            const std::string stored = last(s.ds, select);
            SCOPED_TRACE(schema + "\n" + create + "\n" + stored +
                         (bound ? "\nas a record user" : ""));
            EXPECT_EQ(marks, expected_marks(top, fields, stored, bound, read));
            const std::string updated = query_table::last(s.ds, fmt::format("UPDATE t:{}", r), who);
            if (refused_by_unjudged(updated, unjudged) || refused_for_computed_future(updated, all))
                continue;
            // Shown as the create showed it: a record user's write shows the definer's futures
            // as they stand, where a SELECT computes them, but for those a VALUE computed.
            const std::string again = after_update(made, all);
            EXPECT_EQ(updated, again);
            EXPECT_EQ(query_table::last(s.ds, fmt::format("UPSERT t:{} MERGE {{}}", r), who),
                      again);
            EXPECT_EQ(last(s.ds, select), stored);
        }
    }
}

}  // namespace
}  // namespace engine::ds::update_after_create
