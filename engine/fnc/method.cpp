/*
 * Runs a method call on a value by finding the built-in function it stands for and calling that
 * with the receiver as first argument. The listed names are resolved once, at the first lookup,
 * against the synchronous and asynchronous dispatch tables, and a name found in neither ends in
 * `fatal`. A call then looks among the methods of the receiver's kind and, when that gives nothing
 * or reports `InvalidFunction`, among those common to all values. The resolved tables are shared
 * by all calls and not changed after they are built.
 */
#include <string>
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/fnc/function.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::fnc {

namespace {

using fnc::detail::Call;
using fnc::detail::Handler;
using fnc::detail::Table;

// The method name of a built-in: its path with every "::" written as "_".
std::string method_name_of(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // Near the end `compare` takes what is left, so a lone last colon is shorter than "::" and
        // is copied like other characters. For example "a::b_c" becomes "a_b_c".
        if (path.compare(i, 2, "::") == 0) {
            out += '_';
            ++i;
        } else {
            out += path[i];
        }
    }
    return out;
}

// A receiver's methods: the listed names of one family, each running the built-in of that
// family whose method name it is; `keep_family` keeps the family in the method name.
struct Family {
    std::string_view family;
    // Set for the vector family, whose methods sit in one list with the array family's: there
    // `add` is the array built-in and `vector_add` the vector one.
    bool keep_family;
    std::string_view methods;  // blank-separated
};

// Maps method names to handlers in the order they were added. The search is linear and stops at
// the first match, so of two equal names the one added earlier is the one that runs.
class Methods {
  public:
    // `builtin` is the built-in the method runs, blank for one that runs no built-in.
    void add(std::string method, Handler h, std::string_view builtin = {}) {
        entries_.push_back({std::move(method), h, builtin});
    }
    void add(std::string method, const fnc::detail::Entry& builtin) {
        add(std::move(method), builtin.run, builtin.name);
    }
    void add_family(const Family& f) {
        const std::string prefix = std::string(f.family) + "::";
        std::string_view rest = f.methods;
        while (!rest.empty()) {
            // Words are parted by exactly one blank: two in a row would give an empty word, which
            // is looked up like the others. Without a further blank `end` is `npos`, `substr`
            // takes the rest, and the loop ends after this word.
            const size_t end = rest.find(' ');
            const std::string_view word = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            add(std::string(word), builtin_of(prefix, f.keep_family, word));
        }
    }
    Handler find(std::string_view name) const {
        const Method* m = method(name);
        return m ? m->run : nullptr;
    }

    // The built-in with the given full name.
    static const fnc::detail::Entry& builtin(std::string_view full) {
        // The synchronous table is read first, so it decides if both hold the name. The returned
        // reference points into a table, and the entries made from it keep only a view of its
        // name, so the tables must outlive each `Methods`.
        for (const Table* t :
             {&fnc::detail::synchronous_table(), &fnc::detail::asynchronous_table()})
            for (const fnc::detail::Entry& e : t->entries())
                if (e.name == full) return e;
        fatal("a method names a built-in that no dispatcher has");
    }

  private:
    struct Method {
        std::string name;
        Handler run;
        std::string_view builtin;
    };

    const Method* method(std::string_view name) const {
        for (const Method& m : entries_)
            if (m.name == name) return &m;
        return nullptr;
    }

    static const fnc::detail::Entry& builtin_of(const std::string& prefix, bool keep_family,
                                                std::string_view method) {
        for (const Table* t :
             {&fnc::detail::synchronous_table(), &fnc::detail::asynchronous_table()}) {
            for (const fnc::detail::Entry& e : t->entries()) {
                if (!e.name.starts_with(prefix)) continue;
                const std::string_view path = keep_family ? e.name : e.name.substr(prefix.size());
                // Compared in this direction because a method name can't be turned back into a
                // path: an underscore may stand for "::" or be part of the built-in's own name.
                // With the family kept, "vector::distance::knn" gives `vector_distance_knn`;
                // without it, `distance_knn`.
                if (method_name_of(path) == method) return e;
            }
        }
        fatal("a method names a built-in that no dispatcher has");
    }

    std::vector<Method> entries_;
};

// In all these lists a string piece that is continued ends in a blank; without it the last word
// would fuse with the first of the next piece, and building the tables would end in `fatal`.
constexpr Family kNumber{"math", false,
                         "abs acos acot asin atan ceil cos cot deg2rad floor ln log log10 log2 "
                         "rad2deg round sign sin tan"};
constexpr Family kString{
    "string", false,
    "concat contains distance_damerau_levenshtein distance_hamming distance_levenshtein "
    "distance_normalized_damerau_levenshtein distance_normalized_levenshtein ends_with "
    "html_encode html_sanitize is_alpha is_alphanum is_ascii is_datetime is_domain is_email "
    "is_hexadecimal is_ip is_ipv4 is_ipv6 is_latitude is_longitude is_numeric is_record "
    "is_semver is_ulid is_url is_uuid join len lowercase matches repeat replace reverse "
    "semver_compare semver_inc_major semver_inc_minor semver_inc_patch semver_major "
    "semver_minor semver_patch semver_set_major semver_set_minor semver_set_patch "
    "similarity_fuzzy similarity_jaro similarity_jaro_winkler similarity_smithwaterman "
    "similarity_sorensen_dice slice slug split starts_with trim uppercase words"};
constexpr Family kDuration{"duration", false,
                           "days hours micros millis mins nanos secs weeks years"};
constexpr Family kDatetime{"time", false,
                           "ceil day floor format group hour is_leap_year micros millis minute "
                           "month nano round second unix wday week yday year"};
constexpr Family kArray{
    "array", false,
    "add all any append at boolean_and boolean_not boolean_or boolean_xor clump combine "
    "complement concat difference distinct every fill filter filter_index find find_index "
    "first flatten fold group includes index_of insert intersect is_empty join last len "
    "logical_and logical_or logical_xor map matches max min pop prepend push reduce remove "
    "reverse shuffle slice some sort sort_asc sort_desc sort_lexical sort_natural "
    "sort_natural_lexical swap transpose union windows"};
constexpr Family kVector{
    "vector", true,
    "vector_add vector_angle vector_cross vector_distance_chebyshev vector_distance_euclidean "
    "vector_distance_hamming vector_distance_knn vector_distance_mahalanobis "
    "vector_distance_manhattan vector_distance_minkowski vector_divide vector_dot "
    "vector_magnitude vector_multiply vector_normalize vector_project vector_scale "
    "vector_similarity_cosine vector_similarity_jaccard vector_similarity_pearson "
    "vector_similarity_spearman vector_subtract"};
constexpr Family kObject{"object", false, "entries is_empty keys len values"};
constexpr Family kGeometry{"geo", false,
                           "area bearing centroid distance hash_decode hash_encode is_valid"};
constexpr Family kBytes{"bytes", false, "len"};
constexpr Family kThing{"record", false, "exists id refs table tb"};
// `is_datetime`, `is_record` and `is_uuid` are in the string list as well. A string finds its own
// built-in first, so on strings these names run the string family's functions instead of the type
// tests.
constexpr Family kTypeTests{
    "type", false,
    "is_array is_bool is_bytes is_collection is_datetime is_decimal is_duration is_float "
    "is_geometry is_int is_line is_multiline is_multipoint is_multipolygon is_none is_null "
    "is_number is_object is_point is_polygon is_range is_record is_string is_uuid"};

// `chain`: the closure called with the receiver as its one, already computed argument.
Result<sql::Value> chain(Call& c) {
    auto [receiver, closure] =
        QVR_TRY((args::take<args::Req<args::Any>, args::Req<args::Fn>>(c.name, std::move(c.args))));
    // `method` always passes its options, so this applies to a `Call` built without them: the
    // closure can't be run and the result is a default value.
    if (!c.opt) return sql::Value();
    std::vector<sql::Value> call_args;
    call_args.push_back(std::move(receiver));
    const sql::Function call{sql::Function::Anonymous{sql::Value::from_closure(std::move(closure)),
                                                      std::move(call_args), true}};
    return compute_function(call, c.ctx, *c.opt, c.doc);
}

Methods common_methods() {
    Methods m;
    m.add_family(kTypeTests);
    for (std::string_view kind :
         {"array", "bool", "bytes", "datetime", "decimal", "duration", "float", "geometry", "int",
          "number", "point", "range", "record", "string", "uuid"})
        m.add("to_" + std::string(kind), Methods::builtin("type::" + std::string(kind)));
    m.add("diff", Methods::builtin("value::diff"));
    m.add("patch", Methods::builtin("value::patch"));
    // Strings have a `repeat` of their own. Arrays have none in their list, so `repeat` on an
    // array arrives here too.
    m.add("repeat", Methods::builtin("array::repeat"));
    m.add("chain", &chain);
    return m;
}

Methods of(std::initializer_list<Family> families) {
    Methods m;
    for (const Family& f : families) m.add_family(f);
    return m;
}

// The methods of the receiver kinds that have their own, and those of every value.
struct AllMethods {
    Methods number = of({kNumber}), string = of({kString}), duration = of({kDuration}),
            datetime = of({kDatetime}), array = of({kArray, kVector}), object = of({kObject}),
            geometry = of({kGeometry}), bytes = of({kBytes}), thing = of({kThing}),
            common = common_methods();
};

// The static is built by the first call, and the language makes concurrent first calls wait for
// it. Later calls only read it, so lookups need no lock.
const AllMethods& all_methods() {
    static const AllMethods m;
    return m;
}

// The receiver kind's own methods, or none for kinds that have only the common ones.
const Methods* own_methods(const sql::Value& receiver) {
    const AllMethods& m = all_methods();
    switch (receiver.kind()) {
        case sql::ValueKind::Number:
            return &m.number;
        case sql::ValueKind::Strand:
            return &m.string;
        case sql::ValueKind::Duration:
            return &m.duration;
        case sql::ValueKind::Datetime:
            return &m.datetime;
        case sql::ValueKind::Array:
            return &m.array;
        case sql::ValueKind::Object:
            return &m.object;
        case sql::ValueKind::Geometry:
            return &m.geometry;
        case sql::ValueKind::Bytes:
            return &m.bytes;
        case sql::ValueKind::Thing:
            return &m.thing;
        default:
            return nullptr;
    }
}

}  // namespace

namespace {

Result<sql::Value> method(sql::Value receiver, std::string_view name, std::vector<sql::Value> args,
                          const sql::Context& ctx, const sql::Options& opt,
                          const sql::CursorDoc* doc) {
    // The receiver is looked at before it moves into the arguments: it may be large.
    const Methods* own = own_methods(receiver);
    const bool record = receiver.kind() == sql::ValueKind::Thing;
    const std::string_view kind_name = receiver.kind_name();
    std::vector<sql::Value> full;
    full.reserve(args.size() + 1);
    full.push_back(std::move(receiver));
    for (sql::Value& a : args) full.push_back(std::move(a));
    args.clear();

    // Looked up before the own handler runs, since it decides whether that handler may consume the
    // list or has to leave it intact.
    const Handler shared = all_methods().common.find(name);
    if (own) {
        if (const Handler h = own->find(name)) {
            // The kind's own built-in gets a copy only when a common method of the same name
            // may still need the whole list.
            Call c{ctx, &opt, doc, name, shared ? full : std::move(full)};
            Result<sql::Value> r = h(c);
            // Its `InvalidFunction` (record::refs without its capability) means the kind has
            // no such method here: the common methods are tried next.
            if (r || r.error().kind() != ErrorKind::InvalidFunction) return r;
        }
    }
    // Also reached when the own handler answered `InvalidFunction`; `full` is still whole then,
    // because it was copied for that call.
    if (shared) {
        Call c{ctx, &opt, doc, name, std::move(full)};
        return shared(c);
    }
    // At this point `full` may have been moved away, so the message uses just the name and the
    // kind noted at the start.
    std::string msg = "no such method found for the ";
    // Kind names call a record id "incorrect type"; here it is named for what it is.
    msg += record ? "record" : kind_name;
    msg += " type";
    return Error::make(ErrorKind::InvalidFunction, name, msg);
}

}  // namespace

Result<sql::Value> call_method(sql::Value receiver, std::string_view name,
                               std::vector<sql::Value> args, const sql::Context& ctx,
                               const sql::Options& opt, const sql::CursorDoc* doc) {
    // The lambda moves the receiver and the arguments out of this frame, so it may be run once at
    // most.
    return sql::run_charged(
        ctx, [&] { return method(std::move(receiver), name, std::move(args), ctx, opt, doc); });
}

}  // namespace engine::fnc
