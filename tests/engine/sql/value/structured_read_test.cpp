/*
 * Checks the readers that turn structured trees into models, strings, optional integers, optional
 * names, tuple elements and unit records, mostly by exact error text. Hand-built trees pin the
 * accepted and refused shapes; seeded random models then go through read_model,
 * Value::from_structured and Value::read_structured, and in a second test through the value
 * writers first. The helpers feed one another: generated_model makes the input, model_form renders
 * it, model_of unpacks what came back and expect_same compares it. Tests share no changing state,
 * since each one that needs a generator seeds its own.
 */
#include "engine/sql/value/structured_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/structured_value.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_read_test {

using namespace structured_test;

using structured_test::failure;

// Overload for readers that return a bare Status. The using-declaration above is needed beside it:
// this declaration would otherwise hide the overloads that the using-directive brings in. Success
// becomes "ok", so one expected-text column can hold successes and refusals alike.
std::string failure(const Status& s) {
    return s ? "ok" : s.error().message();
}

// Struct name the writer gives a model. read_model also takes other struct names, but names this
// one when it refuses a newtype.
constexpr std::string_view kModel = "$nimbraldb::private::sql::Model";

// Takes nodes instead of texts, so a case can put a wrong shape into any one field. The order
// name, version, args counts where the result is compared with the writer's own output.
SD model_record(SD name, SD version, SD args) {
    return SD::record(
        kModel,
        {{"name", std::move(name)}, {"version", std::move(version)}, {"args", std::move(args)}});
}

// Three differently shaped trees must give the same model, so neither struct name, field order nor
// the kind of key may influence the result.
TEST(ModelReading, RecordAndMapFormsRead) {
    const SD args = seq({Value(int64_t{1}).write_structured(false).value(),
                         Value("x").write_structured(false).value()});
    // Field names match by exact case: `Name` in the map form holds an integer and is dropped as
    // unknown, so it neither fails the text read nor counts as a second `name`.
    const SD forms[] = {
        model_record(str("m"), str("1.0"), args),
        // Any struct name, any order, unknown keys dropped whatever they hold, an enum key by
        // its variant name.
        SD::record("Other", {{"args", args},
                             {"extra", SD{SD::Unit{}}},
                             {"version", str("1.0")},
                             {"name", str("m")}}),
        map({{str("name"), str("m")},
             {SD{SD::Enum{"Key", "version", 0, SD::UnitData{}}}, str("1.0")},
             {str("Name"), SD{int64_t{5}}},
             {str("args"), args}}),
    };
    for (const SD& form : forms) {
        Result<Model> m = read_model(form);
        // Asserted because the lines below dereference the result.
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->name, "m");
        EXPECT_EQ(m->version, "1.0");
        ASSERT_EQ(m->args.size(), 2u);
        EXPECT_EQ(m->args[0], Value(int64_t{1}));
        EXPECT_EQ(m->args[1], Value("x"));
    }
}

// Missing fields are reported one at a time in the order name, version, args. The empty map lacks
// all three but names only `name`; giving `name` moves the complaint to `version`, and giving both
// moves it to `args`.
TEST(ModelReading, MalformedRecordsFail) {
    struct Case {
        SD node;
        // The text after the common prefix, which the loop puts in front.
        const char* error;
    };
    // A duplicate key wins over a missing one: the map with `name` twice has no `version` either,
    // yet the error is about the duplicate.
    const Case cases[] = {
        {map({{str("Name"), str("m")}, {str("version"), str("v")}, {str("args"), seq({})}}),
         "missing field `name`"},
        {map({}), "missing field `name`"},
        {map({{str("name"), str("m")}}), "missing field `version`"},
        {map({{str("name"), str("m")}, {str("version"), str("v")}}), "missing field `args`"},
        {map({{str("name"), str("m")}, {str("name"), str("m")}}), "duplicate field `name`"},
        {SD::wrapper(kModel, str("m")),
         "failed to deserialize; expected an object-like struct named "
         "$nimbraldb::private::sql::Model, found newtype struct"},
        {model_record(str("m"), str("v"), str("[]")),
         "failed to deserialize; expected a sequence, found string \"[]\""},
        // Plain texts are not unwrapped.
        {model_record(SD::wrapper("Ident", str("m")), str("v"), seq({})),
         "failed to deserialize; expected a string, found newtype struct"},
        {map({{SD{int64_t{1}}, str("m")}}),
         "failed to deserialize; expected a struct field name or an enum variant, found integer "
         "`1`"},
        {map({{SD{SD::Unit{}}, str("m")}}),
         "failed to deserialize; expected a struct field name or an enum variant, found unit "
         "value"},
        // The first bad argument ends the read.
        {model_record(str("m"), str("v"), seq({str("None"), str("Nope")})),
         "unknown variant `Nope`, expected one of `None`, `Null`, `Bool`, `Number`, `Strand`, "
         "`Duration`, `Datetime`, `Uuid`, `Array`, `Object`, `Geometry`, `Bytes`, `Thing`, "
         "`Param`, `Idiom`, `Table`, `Mock`, `Regex`, `Cast`, `Block`, `Range`, `Edges`, "
         "`Future`, `Constant`, `Function`, `Subquery`, `Expression`, `Query`, `Model`, "
         "`Closure`, `Refs`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(read_model(c.node)), std::string("Serialization error: ") + c.error);
}

// A model call with generated texts and arguments, and its record form built by hand.
Model generated_model(std::mt19937_64& rng) {
    // The pool holds the empty text, a non-ASCII letter and a control character but no NUL, which
    // a string built from a plain literal could not carry; the round trip test adds that case by
    // hand.
    static const std::vector<std::string> texts = {"", "m", "gpt", "1.2.3", "é", "a b", "\x01"};
    Model m;
    m.name = texts[rng() % texts.size()];
    m.version = texts[rng() % texts.size()];
    // Zero to three arguments, so the empty list comes up too.
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) {
        switch (rng() % 4) {
            case 0:
                // Casting the whole 64-bit draw gives negative integers as well as positive ones.
                m.args.emplace_back(static_cast<int64_t>(rng()));
                break;
            case 1:
                // Scales by 1/8, which a double holds exactly: a draw of 13 gives 1.625. The
                // comparison after a trip therefore needs no tolerance.
                m.args.emplace_back(std::ldexp(static_cast<double>(rng() % 1000), -3));
                break;
            case 2:
                m.args.emplace_back(Strand(texts[rng() % texts.size()]));
                break;
            default:
                m.args.emplace_back(rng() % 2 == 0);
        }
    }
    return m;
}

// Renders the model without the writer for models, so the readers are tested apart from it; only
// the arguments go through the value writer. The map form lists the fields in reverse order.
SD model_form(const Model& m, bool as_map) {
    std::vector<SD> args;
    for (const Value& v : m.args) args.push_back(v.write_structured(false).value());
    // `args` is moved from in both forms; the return here keeps the second use from seeing an
    // emptied vector.
    if (!as_map) return model_record(str(m.name), str(m.version), seq(std::move(args)));
    return map({{str("args"), seq(std::move(args))},
                {str("version"), str(m.version)},
                {str("name"), str(m.name)}});
}

// Compares member by member, so a failure shows which one differs. The size assertion guards the
// indexing below it, and on failure it leaves this helper only, not the calling test.
void expect_same(const Model& got, const Model& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.version, want.version);
    ASSERT_EQ(got.args.size(), want.args.size());
    for (size_t i = 0; i < got.args.size(); ++i) EXPECT_EQ(got.args[i], want.args[i]);
}

// Points into the Result, so it is valid only as long as that Result lives. Null stands for a
// failed read and for a value of another kind; callers print failure(v) to tell them apart, where
// "ok" means the kind was wrong.
const Model* model_of(const Result<Value>& v) {
    if (!v) return nullptr;
    const auto* b = v->get_if<Box<Model>>();
    return b ? b->get() : nullptr;
}

TEST(ModelReading, GeneratedModelsReadBackThroughEveryEntry) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 100; ++i) {
        const Model m = generated_model(rng);
        // Even rounds read the map form, odd rounds the record form.
        Result<Model> direct = read_model(model_form(m, i % 2 == 0));
        ASSERT_TRUE(direct) << direct.error().message();
        expect_same(*direct, m);

        // The bridge recognises the tagged struct ...
        Result<Value> bridged = Value::from_structured(model_form(m, false));
        ASSERT_NE(model_of(bridged), nullptr) << failure(bridged);
        expect_same(*model_of(bridged), m);

        // ... and the Value enum carries it as its `Model` variant.
        SD variant{SD::Enum{kValueName, "Model", 28, SD::Newtype(model_form(m, true))}};
        // The flag is false because model_form wrote the arguments with false.
        Result<Value> tagged = Value::read_structured(std::move(variant), false);
        ASSERT_NE(model_of(tagged), nullptr) << failure(tagged);
        expect_same(*model_of(tagged), m);
    }
}

TEST(ModelReading, GeneratedModelsRoundTripThroughTheWriters) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100; ++i) {
        const Model m = generated_model(rng);
        for (bool human : {false, true}) {
            // The box gets a copy, since `m` is still needed for the comparison and for the next
            // write.
            Result<SD> tagged = Value(Box<Model>(Model(m))).write_structured(human);
            ASSERT_TRUE(tagged) << tagged.error().message();
            // Writer and reader get the same flag, so each format is read back as it was written.
            Result<Value> back = Value::read_structured(std::move(tagged).value(), human);
            ASSERT_NE(model_of(back), nullptr) << failure(back);
            expect_same(*model_of(back), m);
        }
        Result<SD> plain = Value(Box<Model>(Model(m))).into_structured();
        ASSERT_TRUE(plain) << plain.error().message();
        Result<Value> bridged = Value::from_structured(std::move(plain).value());
        ASSERT_NE(model_of(bridged), nullptr) << failure(bridged);
        expect_same(*model_of(bridged), m);
    }
    // The form itself: three fields in order, the texts unchecked even with a NUL.
    Model m{std::string("a\0b", 3), "", {}};
    // The explicit length 3 keeps the NUL and the `b`; without it both strings would end after the
    // `a`.
    EXPECT_EQ(Value(Box<Model>(Model(m))).into_structured().value(),
              model_record(str(std::string("a\0b", 3)), str(""), seq({})));
}

// Runs each node through the plain rule and the name rule, alone and inside a list. The two differ
// on two points: a newtype around the text passes only as a name, and a NUL passes only as plain
// text.
TEST(ReadingRules, TextElements) {
    struct Case {
        SD node;
        const char* plain;  // as plain text
        const char* name;   // as a name
    };
    const Case cases[] = {
        {str("t"), "ok", "ok"},
        {SD::wrapper("Ident", str("t")),
         "failed to deserialize; expected a string, found newtype struct", "ok"},
        {str(std::string("a\0b", 3)), "ok", "contained NUL byte"},
        {SD{int64_t{3}}, "failed to deserialize; expected a string, found integer `3`",
         "failed to deserialize; expected a string, found integer `3`"},
        {SD::none(), "failed to deserialize; expected a string, found Option value",
         "failed to deserialize; expected a string, found Option value"},
    };
    const std::string prefix = "Serialization error: ";
    const auto shown = [&](const std::string& s) { return s == "ok" ? s : prefix + s; };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(read_plain_string(c.node)), shown(c.plain));
        EXPECT_EQ(failure(read_string(c.node)), shown(c.name));
        // The tested node comes last in one list and first in the other. One bad element fails the
        // whole list with its own error, and the text does not mention its position.
        EXPECT_EQ(failure(read_plain_string_list(seq({str("x"), c.node}))), shown(c.plain));
        EXPECT_EQ(failure(read_string_list(seq({c.node, str("x")}))), shown(c.name));
    }
    // A lone string is not taken for a list of one, while an empty sequence is a valid empty list.
    EXPECT_EQ(failure(read_string_list(str("x"))),
              prefix + "failed to deserialize; expected a sequence, found string \"x\"");
    Result<std::vector<std::string>> empty = read_string_list(seq({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ReadingRules, OptionalElements) {
    Result<std::optional<uint64_t>> none = read_optional_u64(SD::none());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // A present value may stand bare or inside an option; both read as 7.
    for (SD n : {SD{uint64_t{7}}, SD::some(SD{uint64_t{7}})}) {
        Result<std::optional<uint64_t>> r = read_optional_u64(std::move(n));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, std::optional<uint64_t>(7));
    }
    // Numbers are not converted between kinds; a unit is no absent value.
    for (SD n : {SD{int64_t{7}}, SD{uint32_t{7}}, SD::some(SD{7.0}), SD{SD::Unit{}}}) {
        // Searches for the shared part only, because the end of the message names the kind found
        // and differs from case to case.
        EXPECT_NE(
            failure(read_optional_u64(std::move(n))).find("expected a 64-bit unsigned integer"),
            std::string::npos);
    }

    // An optional name: empty option none, otherwise the name rule.
    StructuredAccess a =
        StructuredAccess::of_struct(map({{str("a"), SD::none()},
                                         {str("b"), SD::some(SD::wrapper("Ident", str("n")))},
                                         {str("c"), SD{SD::Unit{}}}}),
                                    "R")
            .value();
    // next_key steps to an entry and the read after it takes that entry's value, so the calls must
    // alternate.
    ASSERT_TRUE(a.next_key());
    EXPECT_EQ(next_optional_name(a).value(), std::nullopt);
    ASSERT_TRUE(a.next_key());
    EXPECT_EQ(next_optional_name(a).value(), std::optional<std::string>("n"));
    ASSERT_TRUE(a.next_key());
    EXPECT_EQ(failure(next_optional_name(a)),
              "Serialization error: failed to deserialize; expected a string, found unit value");
    // The failed read above has already used up the value of `c`. With no next_key in between
    // there is nothing left to take, and the text marks this as misuse by the caller, not as bad
    // input.
    EXPECT_EQ(failure(next_string(a)), "Serialization error: [BUG] value is missing");
}

TEST(ReadingRules, TuplesAndUnitRecords) {
    // The reader gets the required count separately, as 2; this text shows up unchanged in the
    // messages.
    const std::string d = "tuple variant Kind::Array with 2 elements";
    EXPECT_EQ(failure(read_tuple_elements({}, 2, d)),
              "Serialization error: invalid length 0, expected " + d);
    EXPECT_EQ(failure(read_tuple_elements({str("a")}, 2, d)),
              "Serialization error: invalid length 1, expected " + d);
    // Surplus elements are dropped.
    Result<std::vector<SD>> three = read_tuple_elements({str("a"), str("b"), str("c")}, 2, d);
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, (std::vector<SD>{str("a"), str("b")}));

    // The struct name is not compared: `Anything` passes for BeginStatement, and so does a bare
    // unit. The expected name shows only in refusals.
    EXPECT_TRUE(read_unit_record(SD{SD::Unit{}}, "BeginStatement"));
    EXPECT_TRUE(read_unit_record(SD{SD::Struct{"Anything", SD::UnitData{}}}, "BeginStatement"));
    EXPECT_EQ(failure(read_unit_record(SD::wrapper("BeginStatement", str("x")), "BeginStatement")),
              "Serialization error: failed to deserialize; expected a unit struct named "
              "BeginStatement, found newtype struct");
    EXPECT_EQ(failure(read_unit_record(map({}), "BeginStatement")),
              "Serialization error: failed to deserialize; expected a unit struct named "
              "BeginStatement, found map");
}

}  // namespace structured_read_test
}  // namespace engine::sql::structured
