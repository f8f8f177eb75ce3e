// The structured trees that values and statements are written as, read by a reader of this
// test that knows the forms' tables (type names, variant names and indexes, field names in
// order, the wrappers) and nothing of the engine's own description of them; then read back by
// the engine into an equal tree. Inputs: values of every literal kind and some built directly,
// the parser's fuzz corpus, and generated statements. A failure names its seed or its entry;
// QVR_STRUCTURED_TABLES_SEEDS sets how many generated queries to check (default 300).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/source_root.hpp"

namespace structured_tables_test {

using namespace engine;
using SD = sql::StructuredData;

// ---- the forms, as the tables give them ----

struct Form;
using F = std::shared_ptr<const Form>;

// One node of the expected shape, which Reader::check walks side by side with the written tree.
// The kind k decides which other members count. Nodes are const and shared, so one form such as
// kIdent can stand in many records. A null F has a meaning in one place, the variants of an Enum,
// where it marks a unit variant.
struct Form {
    // Each scalar kind stands for exactly one alternative of StructuredData, so widths are told
    // apart: a u64 node does not pass for I64 even when its number would fit.
    enum class K {
        Any,  // not checked here
        Bool,
        U32,
        U64,
        I64,
        F64,
        Str,
        Value,       // the tagged Value enum
        Opt,         // option node around `inner`
        Seq,         // sequence of `inner`
        Newtype,     // struct `name` with newtype data `inner`
        Record,      // struct `name` with the named `fields` in order
        UnitStruct,  // struct `name` with unit data
        Enum,        // enum `name`: `fields` are the variants in index order, null for a unit one
        BareUuid,    // 36-character text when human-readable, else 16 bytes
    } k;
    // For Any the name is normally empty. The one exception is "object", which the reader takes as
    // the sign to check a map of values.
    std::string name;
    // The position in this list is part of the expectation: the field order of a Record, the
    // variant index of an Enum. In kPermission, "Specific" stands third and so must be written
    // with index 2.
    std::vector<std::pair<std::string, F>> fields;
    // Set for Opt, Seq and Newtype; null for the other kinds, whose checks do not touch it.
    F inner;
};

F make(Form::K k, std::string name = {}, std::vector<std::pair<std::string, F>> fields = {},
       F inner = nullptr) {
    // Form is filled as an aggregate, so these arguments follow the order of its members; a member
    // added in the middle has to be added here too.
    return std::make_shared<const Form>(
        Form{k, std::move(name), std::move(fields), std::move(inner)});
}
F leaf(Form::K k) {
    return make(k);
}
// The form describes what a present content must look like. An empty option passes whatever inner
// says.
F opt(F inner) {
    return make(Form::K::Opt, {}, {}, std::move(inner));
}
// The length is left open: an empty sequence passes, and a longer one has its items checked
// against the same inner form.
F seq(F inner) {
    return make(Form::K::Seq, {}, {}, std::move(inner));
}
// newtype("Ident", kStr), for example, asks for a struct node named Ident whose newtype data is a
// string node. A bare string in that place is a departure.
F newtype(std::string name, F inner) {
    return make(Form::K::Newtype, std::move(name), {}, std::move(inner));
}
// The fields are listed in the order they are written, since the reader compares them by position
// and not by looking up names.
F record(std::string name, std::vector<std::pair<std::string, F>> fields) {
    return make(Form::K::Record, std::move(name), std::move(fields));
}
// Variants are listed from index 0 without gaps. One inserted in the middle shifts the expected
// index of all those after it.
F enumeration(std::string name, std::vector<std::pair<std::string, F>> variants) {
    return make(Form::K::Enum, std::move(name), std::move(variants));
}

// The constants from here on are built at start-up in the order they stand in this file. One that
// uses another has to stay below it, or it would copy a pointer that is not set yet.
const F kAny = leaf(Form::K::Any);
const F kBool = leaf(Form::K::Bool);
// This leaf holds no table of its own: the reader fetches value_variants() when it meets the kind.
// That is what lets an array hold values, which may be arrays again, without a form that points
// back to itself.
const F kValue = leaf(Form::K::Value);
const F kStr = leaf(Form::K::Str);
// Some type names carry this prefix and others do not: Strand and Idiom below have it, Ident,
// Idioms and Cond are bare. The reader compares whole names, so the difference is checked.
const std::string kTag = "$nimbraldb::private::sql::";

const F kIdent = newtype("Ident", kStr);
const F kStrand = newtype(kTag + "Strand", kStr);
// The parts of an idiom are not looked into here, but the tagged wrapper and the sequence inside
// it are.
const F kIdiom = newtype(kTag + "Idiom", seq(kAny));
const F kIdioms = newtype("Idioms", seq(kIdiom));
const F kValues = newtype("Values", seq(kValue));
const F kCond = newtype("Cond", kValue);
// Used in two places with a difference: a change feed's expiry holds this record directly, while a
// Duration value wraps it in a tagged newtype. The widths differ by field, u64 for the seconds and
// u32 for the nanoseconds.
const F kDurationRecord =
    record("Duration", {{"secs", leaf(Form::K::U64)}, {"nanos", leaf(Form::K::U32)}});
const F kPermission =
    enumeration("Permission", {{"None", nullptr}, {"Full", nullptr}, {"Specific", kValue}});
// All four entries must be present, also for a definition whose text sets a permission for select
// alone.
const F kPermissions = record("Permissions", {{"select", kPermission},
                                              {"create", kPermission},
                                              {"update", kPermission},
                                              {"delete", kPermission}});
const F kChangeFeed = record("ChangeFeed", {{"expiry", kDurationRecord}, {"store_diff", kBool}});

// Clauses missing from the text still have their field: the reader wants the full list, so an
// absent timeout has to be an empty option and an absent PARALLEL a false bool.
const F kCreate = record("CreateStatement", {{"only", kBool},
                                             {"what", kValues},
                                             {"data", opt(kAny)},
                                             {"output", opt(kAny)},
                                             {"timeout", opt(kAny)},
                                             {"parallel", kBool},
                                             {"version", opt(kAny)}});
// Fields given as opt(kAny) are checked for their option wrapper and not for their content. The
// targets and the condition are followed all the way down, since they hold values.
const F kDelete = record("DeleteStatement", {{"only", kBool},
                                             {"what", kValues},
                                             {"with", opt(kAny)},
                                             {"cond", opt(kCond)},
                                             {"output", opt(kAny)},
                                             {"timeout", opt(kAny)},
                                             {"parallel", kBool},
                                             {"explain", opt(kAny)}});
// The order matters as much as the names: the test of the reader below swaps the first two fields,
// expr and omit, and expects that to be found.
const F kSelect = record("SelectStatement", {{"expr", kAny},
                                             {"omit", opt(kIdioms)},
                                             {"only", kBool},
                                             {"what", kValues},
                                             {"with", opt(kAny)},
                                             {"cond", opt(kCond)},
                                             {"split", opt(kAny)},
                                             {"group", opt(kAny)},
                                             {"order", opt(kAny)},
                                             {"limit", opt(kAny)},
                                             {"start", opt(kAny)},
                                             {"fetch", opt(kAny)},
                                             {"version", opt(kAny)},
                                             {"timeout", opt(kAny)},
                                             {"parallel", kBool},
                                             {"explain", opt(kAny)},
                                             {"tempfiles", kBool}});
// UPDATE and UPSERT have the same fields and differ in the struct's name, so the list is kept once
// and built anew for either record. A change here moves both expectations.
std::vector<std::pair<std::string, F>> update_fields() {
    return {{"only", kBool},        {"what", kValues},    {"with", opt(kAny)},
            {"data", opt(kAny)},    {"cond", opt(kCond)}, {"output", opt(kAny)},
            {"timeout", opt(kAny)}, {"parallel", kBool},  {"explain", opt(kAny)}};
}
const F kUpdate = record("UpdateStatement", update_fields());
const F kUpsert = record("UpsertStatement", update_fields());

// The one form whose check depends on the reader's human flag. It has no wrapper; kUuid below is
// the same content inside the tagged Uuid newtype.
const F kBareUuid = leaf(Form::K::BareUuid);
// The four cache stamps are bare uuids, without the Uuid wrapper that a uuid value has. Counted
// from 0, cache_fields_ts is field 11, a position the test of the reader relies on; a field added
// before it moves that number.
const F kDefineTable = record("DefineTableStatement", {{"id", opt(leaf(Form::K::U32))},
                                                       {"name", kIdent},
                                                       {"drop", kBool},
                                                       {"full", kBool},
                                                       {"view", opt(kAny)},
                                                       {"permissions", kPermissions},
                                                       {"changefeed", opt(kChangeFeed)},
                                                       {"comment", opt(kStrand)},
                                                       {"if_not_exists", kBool},
                                                       {"kind", kAny},
                                                       {"overwrite", kBool},
                                                       {"cache_fields_ts", kBareUuid},
                                                       {"cache_events_ts", kBareUuid},
                                                       {"cache_tables_ts", kBareUuid},
                                                       {"cache_indexes_ts", kBareUuid}});
// The field's own name is a tagged idiom, since it may be a path such as a.b, while the table it
// belongs to is a plain Ident. default_always is a bool of its own and not a part of the default's
// option.
const F kDefineField = record("DefineFieldStatement", {{"name", kIdiom},
                                                       {"what", kIdent},
                                                       {"flex", kBool},
                                                       {"kind", opt(kAny)},
                                                       {"readonly", kBool},
                                                       {"value", opt(kValue)},
                                                       {"assert", opt(kValue)},
                                                       {"default", opt(kValue)},
                                                       {"permissions", kPermissions},
                                                       {"comment", opt(kStrand)},
                                                       {"if_not_exists", kBool},
                                                       {"overwrite", kBool},
                                                       {"reference", opt(kAny)},
                                                       {"default_always", kBool},
                                                       {"auth_limit", kAny}});
// The columns are a list of idioms under the bare Idioms wrapper, also when the index has a single
// column. The kind of index is left unchecked.
const F kDefineIndex = record("DefineIndexStatement", {{"name", kIdent},
                                                       {"what", kIdent},
                                                       {"cols", kIdioms},
                                                       {"index", kAny},
                                                       {"comment", opt(kStrand)},
                                                       {"if_not_exists", kBool},
                                                       {"overwrite", kBool},
                                                       {"concurrently", kBool},
                                                       {"defer", kBool}});
// Table, Field and Index are spelled out, at indexes 5, 7 and 8. The other definitions are held to
// their variant name, index and newtype wrapper, and their content passes unchecked.
const F kDefine = enumeration("DefineStatement", {{"Namespace", kAny},
                                                  {"Database", kAny},
                                                  {"Function", kAny},
                                                  {"Analyzer", kAny},
                                                  {"Param", kAny},
                                                  {"Table", kDefineTable},
                                                  {"Event", kAny},
                                                  {"Field", kDefineField},
                                                  {"Index", kDefineIndex},
                                                  {"User", kAny},
                                                  {"Model", kAny},
                                                  {"Access", kAny},
                                                  {"Config", kAny},
                                                  {"Api", kAny}});
// A unit struct is still a payload: the Begin variant of Statement is a newtype variant around the
// struct BeginStatement. With a null form in its place the reader would ask for a unit variant,
// which is another tree.
F unit_struct(std::string name) {
    return make(Form::K::UnitStruct, std::move(name));
}
// The order is not the alphabet's and must stay as it is, because the position is the index: Value
// is 0, Create 7, Define 8 and Select 20.
const F kStatement = enumeration("Statement", {{"Value", kValue},
                                               {"Analyze", kAny},
                                               {"Begin", unit_struct("BeginStatement")},
                                               {"Break", unit_struct("BreakStatement")},
                                               {"Continue", unit_struct("ContinueStatement")},
                                               {"Cancel", unit_struct("CancelStatement")},
                                               {"Commit", unit_struct("CommitStatement")},
                                               {"Create", kCreate},
                                               {"Define", kDefine},
                                               {"Delete", kDelete},
                                               {"Foreach", kAny},
                                               {"Ifelse", kAny},
                                               {"Info", kAny},
                                               {"Insert", kAny},
                                               {"Kill", kAny},
                                               {"Live", kAny},
                                               {"Option", kAny},
                                               {"Output", kAny},
                                               {"Relate", kAny},
                                               {"Remove", kAny},
                                               {"Select", kSelect},
                                               {"Set", kAny},
                                               {"Show", kAny},
                                               {"Sleep", kAny},
                                               {"Update", kUpdate},
                                               {"Throw", kAny},
                                               {"Use", kAny},
                                               {"Rebuild", kAny},
                                               {"Upsert", kUpsert},
                                               {"Alter", kAny},
                                               {"Access", kAny}});
// Two wrappers lie around the list, the tagged Query and the bare Statements. first_record below
// peels them off in this order.
const F kQuery = newtype(kTag + "Query", newtype("Statements", seq(kStatement)));

// The Value enum's payloads. Members whose forms are not checked here are kAny.
const F kUuid = newtype(kTag + "Uuid", kBareUuid);
// The items are values, so the check goes back into the whole table of variants at each depth.
const F kArray = newtype(kTag + "Array", seq(kValue));
// Declared early because value_variants uses both, while id_form needs object_form and kArray in
// turn.
F object_form();
F id_form();
// The payload differs by variant: an integer and a float are number nodes, but a decimal is
// written as text.
const F kNumber =
    enumeration(kTag + "Number",
                {{"Int", leaf(Form::K::I64)}, {"Float", leaf(Form::K::F64)}, {"Decimal", kStr}});
// Built on the first call, which the reader makes while a test runs, so the constants above are
// all set by then. The list is shared by all checks and returned by reference. Its positions are
// the indexes of the Value enum, for example 3 for Number and 4 for Strand.
const std::vector<std::pair<std::string, F>>& value_variants() {
    static const std::vector<std::pair<std::string, F>> v = {
        {"None", nullptr},
        {"Null", nullptr},
        {"Bool", kBool},
        {"Number", kNumber},
        {"Strand", kStrand},
        {"Duration", newtype(kTag + "Duration", kDurationRecord)},
        {"Datetime", newtype(kTag + "Datetime", kStr)},
        {"Uuid", kUuid},
        {"Array", kArray},
        {"Object", object_form()},
        {"Geometry", kAny},
        {"Bytes", kAny},  // a byte-string node, checked below
        {"Thing", record(kTag + "Thing", {{"tb", kStr}, {"id", id_form()}})},
        {"Param", newtype(kTag + "Param", kIdent)},
        {"Idiom", kIdiom},
        {"Table", newtype(kTag + "Table", kStr)},
        {"Mock", kAny},
        {"Regex", newtype(kTag + "Regex", kStr)},
        {"Cast", kAny},
        {"Block", kAny},
        {"Range", kAny},
        {"Edges", kAny},
        {"Future", newtype(kTag + "Future", kAny)},
        {"Constant", kAny},
        {"Function", kAny},
        {"Subquery", kAny},
        {"Expression", kAny},
        {"Query", kQuery},
        {"Model", kAny},
        {"Closure", kAny},
        {"Refs", newtype(kTag + "Refs", kAny)},
    };
    return v;
}
// A map of texts to values; checked by the reader itself (Form has no map).
F object_form() {
    // The name "object" is the mark that Reader::check looks for on an Any form. Renaming it in
    // one place alone would turn the check of objects off without any failure.
    static const F f = make(Form::K::Any, "object");
    return f;
}
F id_form() {
    static const F bound = [] {
        // The recursion of Id through its range bounds is cut at the bound: a range's ends
        // are checked as enum shells.
        return enumeration("Bound",
                           {{"Unbounded", nullptr}, {"Included", kAny}, {"Excluded", kAny}});
    }();
    // An integer id holds its i64 directly, without the Number enum that an integer value has,
    // while uuid and array ids reuse the forms of the values. Calling id_form() inside this
    // initializer would enter a static that is still being built, which the language leaves
    // undefined.
    static const F f = enumeration(
        "Id", {{"Number", leaf(Form::K::I64)},
               {"String", kStr},
               {"Uuid", kUuid},
               {"Array", kArray},
               {"Object", object_form()},
               {"Generate",
                enumeration("Gen", {{"Rand", nullptr}, {"Ulid", nullptr}, {"Uuid", nullptr}})},
               {"Range", record("IdRange", {{"beg", bound}, {"end", bound}})}});
    return f;
}

// ---- the test's reader ----

class Reader {
  public:
    // The flag must be the one the tree was written with. It affects the check of bare uuids and
    // nothing else.
    explicit Reader(bool human) : human_(human) {}

    // "" when `node` has the form, else where and how it departs.
    std::string check(const SD& node, const F& form, const std::string& at) const {
        using K = Form::K;
        // The path grows as the check goes down, so a message says where the departure lies:
        // "value.Number.Int: not an i64" means the payload of Int inside Number inside the
        // outermost value.
        const auto fail = [&](std::string what) { return at + ": " + what; };
        // The expected form picks the branch, and the node then has to match it. Going by the
        // node's own kind would accept a wrong kind of node as something new.
        switch (form->k) {
            case K::Any:
                // An Any form with the mark goes on to the map check; any other is accepted
                // without looking at the node.
                if (form->name == "object") return check_object(node, at);
                return "";
            case K::Bool:
                return std::holds_alternative<bool>(node.v) ? "" : fail("not a bool");
            case K::U32:
                return std::holds_alternative<uint32_t>(node.v) ? "" : fail("not a u32");
            case K::U64:
                return std::holds_alternative<uint64_t>(node.v) ? "" : fail("not a u64");
            case K::I64:
                return std::holds_alternative<int64_t>(node.v) ? "" : fail("not an i64");
            case K::F64:
                return std::holds_alternative<double>(node.v) ? "" : fail("not an f64");
            case K::Str:
                return std::holds_alternative<std::string>(node.v) ? "" : fail("not a string");
            case K::BareUuid:
                if (human_) {
                    const auto* s = std::get_if<std::string>(&node.v);
                    // The length is checked and the characters are not: 32 hex digits and 4
                    // hyphens make 36. A wrong digit shows up later, when verify compares the
                    // value read back.
                    return s && s->size() == 36 ? "" : fail("not the 36-character uuid text");
                } else {
                    const auto* b = std::get_if<SD::ByteString>(&node.v);
                    return b && b->data.size() == 16 ? "" : fail("not the 16 uuid bytes");
                }
            case K::Value:
                return check_variant(node, kTag + "Value", value_variants(), at);
            case K::Opt: {
                const auto* o = std::get_if<SD::Opt>(&node.v);
                if (!o) return fail("not an option");
                // The option is tested before it is followed, and an empty one ends the check with
                // success. The "?" in the path marks the step into a present option.
                return o->inner ? check(**o->inner, form->inner, at + "?") : "";
            }
            case K::Seq: {
                const auto* s = std::get_if<SD::Seq>(&node.v);
                if (!s) return fail("not a sequence");
                // The first item that departs ends the check, and its position goes into the path,
                // as in "[2]" for the third item.
                for (size_t i = 0; i < s->items.size(); ++i)
                    if (auto e = check(s->items[i], form->inner, fmt::format("{}[{}]", at, i));
                        !e.empty())
                        return e;
                return "";
            }
            case K::Newtype: {
                const auto* s = std::get_if<SD::Struct>(&node.v);
                // The wrapper's name is compared before its content, so a right text inside a
                // wrongly named struct is still a departure.
                if (!s || s->name != form->name) return fail("not the newtype " + form->name);
                const auto* inner = std::get_if<SD::Newtype>(&s->data);
                if (!inner) return fail(form->name + " without newtype data");
                return check(**inner, form->inner, at + "." + form->name);
            }
            case K::UnitStruct: {
                const auto* s = std::get_if<SD::Struct>(&node.v);
                if (!s || s->name != form->name || !std::holds_alternative<SD::UnitData>(s->data))
                    return fail("not the unit struct " + form->name);
                return "";
            }
            case K::Record: {
                const auto* s = std::get_if<SD::Struct>(&node.v);
                if (!s || s->name != form->name) return fail("not the struct " + form->name);
                const auto* r = std::get_if<SD::RecordData>(&s->data);
                if (!r) return fail(form->name + " without named fields");
                std::string names;
                // The names found are gathered before any comparison, so the messages can show the
                // actual order, such as "omit expr only".
                for (const auto& [name, _] : r->fields) names += std::string(name) + " ";
                // The count is compared first. It catches a field left out or added, and it keeps
                // the loop below within both lists.
                if (r->fields.size() != form->fields.size())
                    return fail(fmt::format("{} has the fields {}", form->name, names));
                // Names are compared at the same position on both sides. With expr and omit
                // swapped this already fails at i = 0, before any field's content is looked at.
                for (size_t i = 0; i < r->fields.size(); ++i) {
                    if (r->fields[i].first != form->fields[i].first)
                        return fail(fmt::format("{} has the fields {}", form->name, names));
                    if (auto e = check(r->fields[i].second, form->fields[i].second,
                                       at + "." + form->fields[i].first);
                        !e.empty())
                        return e;
                }
                return "";
            }
            case K::Enum:
                return check_variant(node, form->name, form->fields, at);
        }
        // The cases above all return, so this is reached for a k outside the enumerators alone;
        // the function needs a return here all the same.
        return fail("unknown form");
    }

  private:
    // Serves the Value enum, whose table is passed in, as well as the enums described by a Form.
    // The steps are the enum's name, then index and variant name together, then the payload.
    std::string check_variant(const SD& node, const std::string& name,
                              const std::vector<std::pair<std::string, F>>& variants,
                              const std::string& at) const {
        const auto* e = std::get_if<SD::Enum>(&node.v);
        if (!e || e->name != name) return at + ": not the enum " + name;
        // The bound is tested first, so the table is not read past its end. Index and name must
        // then agree: Strand at index 3 fails, because the table has Number there.
        if (e->index >= variants.size() || variants[e->index].first != e->variant)
            return fmt::format("{}: {} variant {} at index {}", at, name, e->variant, e->index);
        const std::string here = at + "." + std::string(e->variant);
        const F& payload = variants[e->index].second;
        // A null form asks for unit data and ends here; what follows may rely on a payload form.
        if (!payload)
            return std::holds_alternative<SD::UnitData>(e->data) ? ""
                                                                 : here + ": not a unit variant";
        const auto* inner = std::get_if<SD::Newtype>(&e->data);
        if (!inner) return here + ": not a newtype variant";
        // The table gives Bytes as kAny, which would let any node through, so the byte string is
        // asked for here by the variant's name.
        if (name == kTag + "Value" && e->variant == "Bytes")
            return std::holds_alternative<SD::ByteString>((*inner)->v) ? "" : here + ": not bytes";
        return check(**inner, payload, here);
    }

    // An object is three layers deep: the tagged Object struct, its newtype data, and the map in
    // it. The last two share one message when either is missing.
    std::string check_object(const SD& node, const std::string& at) const {
        const auto* s = std::get_if<SD::Struct>(&node.v);
        if (!s || s->name != kTag + "Object") return at + ": not the newtype " + kTag + "Object";
        const auto* inner = std::get_if<SD::Newtype>(&s->data);
        const auto* m = inner ? std::get_if<SD::Map>(&(*inner)->v) : nullptr;
        if (!m) return at + ": an object without its map";
        // Holds the previous key. It starts out empty, which is why the order test skips the first
        // entry: a first key that is itself empty would not be greater than it.
        std::string last;
        for (size_t i = 0; i < m->entries.size(); ++i) {
            const auto* key = std::get_if<std::string>(&m->entries[i].first.v);
            if (!key) return at + ": an object key that is not a string";
            // Keys in the object's order, which is the keys' order.
            if (i > 0 && !(last < *key)) return at + ": object keys out of order at " + *key;
            // The comparison above is strict, so a repeated key fails as well as one out of order:
            // "a" after "a" is not greater.
            last = *key;
            // Entries are full values and are checked like any other, with the key in braces added
            // to the path.
            if (auto e = check(m->entries[i].second, kValue, at + "{" + *key + "}"); !e.empty())
                return e;
        }
        return "";
    }

    bool human_;
};

// "" when both flags' trees have the tables' form and read back as the same value.
std::string verify(const sql::Value& v) {
    // Both flags are tried because the uuid forms differ between them, and the message tells which
    // of the two failed.
    for (const bool human : {false, true}) {
        auto written = v.write_structured(human);
        if (!written) return "write failed: " + written.error().message();
        // This has to come before the tree is read back, since reading takes the tree over.
        if (auto e = Reader(human).check(*written, kValue, "value"); !e.empty())
            return fmt::format("{} (human-readable {})", e, human);
        // The second half of the check: the form may be right while the content is not, and the
        // comparison that follows finds that.
        auto back = sql::Value::read_structured(std::move(*written), human);
        if (!back) return "read failed: " + back.error().message();
        // NaN equals nothing: such a tree is held to its form only.
        if (v == v && !(*back == v)) return "read back as " + sql::to_text(*back);
    }
    return "";
}

// ok is set on both outcomes, so one variable can be reused. On failure the query is empty and the
// parser's message is dropped; callers print the text instead.
sql::Query parse_all(std::string_view text, bool& ok) {
    sql::Capabilities caps;
    caps.allow_experimental(sql::Targets::every());
    auto q = syn::parse_with_capabilities(text, caps);
    ok = q.has_value();
    return ok ? std::move(*q) : sql::Query{};
}

// The newtype content of an enum or struct node.
SD& inner(SD& node) {
    // The node must be an enum or a struct with newtype data. The result is a reference into the
    // caller's tree, so assigning through it changes that tree, which is how the cases below bend
    // a correct one.
    SD::Data* data = nullptr;
    if (auto* e = std::get_if<SD::Enum>(&node.v)) data = &e->data;
    if (auto* st = std::get_if<SD::Struct>(&node.v)) data = &st->data;
    EXPECT_NE(data, nullptr);
    return **std::get_if<SD::Newtype>(data);
}

// The first statement's record of a query written in the tagged form.
SD& first_record(SD& query_value, bool define) {
    // Three steps down from the Value enum: to the Query struct, to the Statements struct, and to
    // the sequence node in it.
    SD& seq = inner(inner(inner(query_value)));
    SD& statement = inner(std::get<SD::Seq>(seq.v).items.at(0));
    // A definition has one enum more on the way, DefineStatement, so its record lies a step deeper
    // than that of a SELECT.
    return define ? inner(statement) : statement;
}

// The reader is no mirror of the writer: trees that depart from the tables in a name, an
// order, an index or a wrapper are each found.
TEST(StructuredTables, TheReaderFindsTreesThatDepartFromTheTables) {
    // Written with false, so uuids are in their 16-byte form; the reader in the loop below is
    // given the same flag.
    const auto written = [](const char* text) {
        bool ok = false;
        sql::Query q = parse_all(text, ok);
        EXPECT_TRUE(ok) << text;
        return sql::Value(std::move(q)).write_structured(false).value();
    };
    const auto strand = [] { return sql::Value("a").write_structured(false).value(); };
    // A tree is given as a function, so it is built when its case runs and starts from a fresh,
    // correct one. found is a part of the expected message and not the whole, which keeps long
    // paths out of the table.
    const struct {
        const char* name;
        std::function<SD()> tree;
        const char* found;
    } cases[] = {
        {"a Strand under another wrapper name",
         [&] {
             // v is the Value enum and inner(v) the wrapper struct under it. The text stays right
             // and the name alone loses its prefix.
             SD v = strand();
             std::get<SD::Struct>(inner(v).v).name = "Strand";
             return v;
         },
         "value.Strand: not the newtype $nimbraldb::private::sql::Strand"},
        {"a variant at another index",
         [&] {
             // The variant keeps its name and gets the index of Number; its own would be 4.
             SD v = strand();
             std::get<SD::Enum>(v.v).index = 3;
             return v;
         },
         "value: $nimbraldb::private::sql::Value variant Strand at index 3"},
        {"fields of SELECT out of order",
         [&] {
             SD v = written("SELECT * FROM t");
             auto& fields =
                 std::get<SD::RecordData>(std::get<SD::Struct>(first_record(v, false).v).data)
                     .fields;
             // Name and content move together, so the two fields are right in themselves and only
             // their order departs.
             std::swap(fields[0], fields[1]);
             return v;
         },
         "has the fields omit expr only"},
        {"a table's cache stamp inside the Uuid wrapper",
         [&] {
             SD v = written("DEFINE TABLE t");
             auto& fields =
                 std::get<SD::RecordData>(std::get<SD::Struct>(first_record(v, true).v).data)
                     .fields;
             // Field 11 is cache_fields_ts. Its 16 bytes stay as they were, but a struct now
             // surrounds them, so the node in the field's place is no longer a byte string.
             fields.at(11).second =
                 SD::wrapper("$nimbraldb::private::sql::Uuid", std::move(fields.at(11).second));
             return v;
         },
         "cache_fields_ts: not the 16 uuid bytes"},
        {"an integer of another width",
         [&] {
             SD v = sql::Value(int64_t{7}).write_structured(false).value();
             // Two steps lead through the Value and Number enums to the payload of Int. The number
             // stays 7 and its type alone changes.
             inner(inner(v)) = SD{uint64_t{7}};
             return v;
         },
         "value.Number.Int: not an i64"},
    };
    for (const auto& c : cases) {
        // Names the case in whatever fails below, since the loop has a single EXPECT for all of
        // them.
        SCOPED_TRACE(c.name);
        const std::string found = Reader(false).check(c.tree(), kValue, "value");
        // A tree in which nothing was found gives an empty message, which holds none of the
        // expected parts, so it fails here too.
        EXPECT_NE(found.find(c.found), std::string::npos) << found;
    }
}

TEST(StructuredTables, ValuesOfEveryLiteralKindAndBuiltOnes) {
    // These are built directly and not parsed. The NaN is held to its form alone, because verify
    // leaves out the comparison for a value that is not equal to itself.
    std::vector<sql::Value> values = {
        sql::Value(),
        sql::Value(sql::Null{}),
        sql::Value(std::numeric_limits<double>::quiet_NaN()),
        sql::Value(-0.0),
        sql::Value(int64_t{-1}),
        sql::Value(sql::Bytes{{0, 1, 255}}),
        sql::Value(sql::Table{"a b"}),
    };
    // Some texts sit at an edge: 9223372036854775807 is the largest int64_t, 1.50dec ends in a
    // zero, and one string holds a character of four bytes. The person entries run through the
    // kinds of record id, including ranges open at the start.
    for (const char* text : {
             "true",
             "9223372036854775807",
             "1.5f",
             "-79228162514264337593543950335dec",
             "1.50dec",
             "'text 🙂'",
             "1y2w3d4h5m6s7ms8us9ns",
             "d'2020-01-01T00:00:00.123Z'",
             "d'+262142-12-31T23:59:59.999999999Z'",
             "u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0'",
             "[1, 'a', [NONE, NULL]]",
             "{ b: 1, a: { c: [] }, `x y`: 2 }",
             "(1.5, -2)",
             "person:1",
             "person:⟨a b⟩",
             "person:[1, 'a']",
             "person:{ a: 1 }",
             "person:u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0'",
             "person:ulid()",
             "person:1..=5",
             "person:..[2]",
             "$param",
             "a.b[0]",
             "/a+b/",
             "<int> '1'",
             "{ RETURN 1 }",
             "1..5",
             "person:1->likes->?",
             "<future> { 1 }",
             "math::pi",
             "string::len('a')",
             "(SELECT * FROM a)",
             "1 + 2",
             "|a:10|",
             "|$a: int| $a + 1",
         }) {
        bool ok = false;
        // RETURN puts the text where an expression is expected, so the value can be taken out of
        // the statement below.
        sql::Query q = parse_all(std::string("RETURN ") + text, ok);
        // Ends the test on a failed parse, because the lines after it need a first statement to
        // look at.
        ASSERT_TRUE(ok) << text;
        // The statement's value, whatever the parser made of it.
        const auto& st = q.statements.at(0).v;
        // Both lookups copy the value out of q, to which st refers. They have to come before q is
        // moved away.
        if (const auto* s = std::get_if<sql::OutputStatement>(&st)) values.push_back(s->what);
        if (const auto* v = std::get_if<sql::Value>(&st)) values.push_back(*v);
        // The whole query is checked as well, so the same value is seen once on its own and once
        // inside its statement.
        values.push_back(sql::Value(std::move(q)));
    }
    for (const sql::Value& v : values) EXPECT_EQ(verify(v), "") << sql::to_text(v);
}

// Entries that hold a NaN take part here too, as verify still checks their form under both flags.
TEST(StructuredTables, ParserCorpus) {
    for (const auto& entry : std::filesystem::directory_iterator(qvr_test::source_root() / "fuzz/corpus/parser")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        bool ok = false;
        sql::Query q = parse_all(text.str(), ok);
        // An entry that does not parse leaves no tree to check and is no failure of this test.
        if (!ok) continue;
        EXPECT_EQ(verify(sql::Value(std::move(q))), "") << entry.path() << ": " << text.str();
    }
}

// Statements of the kinds the tables above give in full, with generated clauses.
class QueryGenerator {
  public:
    // One generator draws all its choices from a single random sequence. The order in which the
    // arguments of a call draw from it is up to the compiler, so a seed is sure to repeat its text
    // with the same build alone; failures therefore print the text as well.
    explicit QueryGenerator(uint64_t seed) : rng_(seed) {}

    std::string statement() {
        // 7 is the number of kinds: 0 to 5 have a case and 6 falls to the default. A kind added as
        // a case needs a higher bound here, or one of the kinds is never drawn.
        switch (below(7)) {
            case 0:
                // The clauses are optional but their order is fixed, as the language wants it:
                // WHERE, then ORDER BY, then LIMIT. The optional ones bring their own leading
                // space, so a dropped clause leaves no trace.
                return fmt::format("SELECT {} FROM {}{}{}{}{}", pick({"*", "a, b AS c", "VALUE a"}),
                                   maybe("ONLY "), target(), maybe(" WHERE " + value()),
                                   maybe(" ORDER BY a DESC"), maybe(" LIMIT 3 START 1"));
            case 1:
                // The third choice leaves the data out altogether, so the data option is seen both
                // empty and filled.
                return fmt::format(
                    "CREATE {}{} {}{}", maybe("ONLY "), target(),
                    pick({"SET a = 1", "CONTENT { a: 1 }", ""}),
                    maybe(" RETURN AFTER") + maybe(" TIMEOUT 1s") + maybe(" PARALLEL"));
            case 2:
                // Two statement kinds share this case because their records have the same fields
                // under different names.
                return fmt::format("{} {} SET a = {}{}", pick({"UPDATE", "UPSERT"}), target(),
                                   value(), maybe(" WHERE " + value()));
            case 3:
                return fmt::format("DELETE {}{}{}", target(), maybe(" WHERE " + value()),
                                   maybe(" RETURN BEFORE"));
            case 4:
                // The permission clause names select alone, while the tables still ask for all
                // four permissions in the tree.
                return fmt::format(
                    "DEFINE TABLE {}{} {}{}{}", maybe("IF NOT EXISTS "), name(),
                    pick({"SCHEMAFULL", "SCHEMALESS", "DROP"}),
                    maybe(" CHANGEFEED 1d INCLUDE ORIGINAL"),
                    maybe(" PERMISSIONS FOR select WHERE " + value()) + maybe(" COMMENT 'c'"));
            case 5:
                // The names cover a plain field, a path, a path with [*] and a quoted name with a
                // space, all of which must come out as a tagged idiom.
                return fmt::format(
                    "DEFINE FIELD {} ON {}{}{}{}{}", pick({"a", "a.b", "a[*]", "`x y`"}), name(),
                    maybe(" FLEXIBLE TYPE option<object>"), maybe(" DEFAULT " + value()),
                    maybe(" READONLY"), maybe(" ASSERT " + value()));
            default:
                // The empty choice gives an index without a kind clause; the others cover unique,
                // vector and search indexes.
                return fmt::format("DEFINE INDEX {} ON {} FIELDS {}{}", name(), name(),
                                   pick({"a", "a, b.c"}),
                                   pick({"", " UNIQUE", " MTREE DIMENSION 3", " HNSW DIMENSION 4",
                                         " SEARCH ANALYZER x BM25"}));
        }
    }

  private:
    // An entry has to parse after WHERE, DEFAULT, ASSERT and "SET a =" alike, since it is put in
    // all of those places without brackets. One that does not would end the test at its ASSERT.
    std::string value() {
        return pick({"1",
                     "1.5f",
                     "2dec",
                     "'s'",
                     "d'2020-01-01T00:00:00Z'",
                     "u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0'",
                     "1h",
                     "[1, 'a']",
                     "{ a: 1 }",
                     "person:1",
                     "person:['a', 1]",
                     "$p",
                     "a.b",
                     "/re/",
                     "NONE",
                     "NULL",
                     "true",
                     "(1, 2)",
                     "a > 1 AND b",
                     "fn::f(1)"});
    }
    // "t, u" gives a list of two targets, and the param and the range are targets that are not a
    // plain table or record.
    std::string target() { return pick({"t", "t:1", "t:[1, 2]", "$p", "t:1..3", "t, u"}); }
    // The quoted names would not do as bare words: one is a keyword, the other is not ASCII.
    std::string name() { return pick({"t", "`select`", "x_1", "`ü`"}); }
    // A draw of 1 keeps the text and 0 drops it. The argument is built before that, so a dropped
    // clause with a value() in it has still used up draws.
    std::string maybe(const std::string& s) { return below(2) ? s : ""; }
    // The list must not be empty, as below would then divide by zero. The chosen literal is copied
    // into the returned string.
    std::string pick(std::initializer_list<const char*> list) {
        return *(list.begin() + below(list.size()));
    }
    // The result lies in 0 to n - 1: a draw of 15 with n = 7 gives 1. The slight preference of the
    // remainder for low numbers does not matter for lists this short.
    size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

    std::mt19937_64 rng_;
};

TEST(StructuredTables, GeneratedStatements) {
    const char* env = std::getenv("QVR_STRUCTURED_TABLES_SEEDS");
    // Text that does not start with a number counts as 0, and then no query is generated.
    const uint64_t seeds = env ? std::strtoull(env, nullptr, 10) : 300;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        // A new generator for each seed makes a failing one repeatable without running those
        // before it.
        QueryGenerator g(seed);
        std::string text;
        // Three statements go into one query, so the sequence in the Statements wrapper has
        // several items, often of different kinds.
        for (int i = 0; i < 3; ++i) text += g.statement() + ";\n";
        bool ok = false;
        sql::Query q = parse_all(text, ok);
        // The generator is meant to make valid queries, so a text that does not parse ends the
        // test instead of being passed over like a corpus entry.
        ASSERT_TRUE(ok) << "seed " << seed << ": " << text;
        EXPECT_EQ(verify(sql::Value(std::move(q))), "") << "seed " << seed << ": " << text;
    }
}

}  // namespace structured_tables_test
