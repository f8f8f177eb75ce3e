// A sweep of what a statement can make the engine do over large inputs, generated rather than
// listed: every built-in function the engine's own registry holds, with the argument kinds each
// accepts (found by calling it on small values of every kind), every operator of the grammar's
// operator table, every cast, and the clauses and statements that iterate. Each shape runs over
// inputs that take seconds unbounded, bound as parameters before its TIMEOUT starts, as root
// and as a record user: it must answer within its TIMEOUT and a bound measured against a
// reference work of the same run, and the next statement must answer. A shape that met its
// deadline runs again stopped at a look halfway to where its deadline fell, by its deadline and
// by its caller leaving (its cancel flag raised) there: it must answer that stop's error, the
// cancelled run as soon as the timed one. The built-ins' text and bytes positions are also given
// long forms, over which a watched pass looks many times past their copy (for text, besides the
// base64 alphabet, texts that make a built-in go to their end: letters, digits, hexadecimal
// digits, a non-ASCII script, capital sigmas, markup), under a TIMEOUT past its copy, and again
// stopped at a look just past its copy: one that answers instead, its answer following its text's
// middle and its end, read it unwatched (decided by what it did, never by how long it took). And
// every text argument of every built-in is given texts of each byte and token repeated (see "every
// text argument, by the shape of its text" below).
//
// CI runs a drawn sample (QVR_BOUNDS_SWEEP_SEED, QVR_BOUNDS_SWEEP_SAMPLE) and the whole sweep by
// shape; QVR_BOUNDS_SWEEP_FULL=1 runs every shape and prints the table of times, and times what
// the sweep by shape finds over texts of 600 MB.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/fnc/function.hpp"
#include "engine/iam/auth.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/busy_cpu_pool.hpp"
#include "tests/engine/ds/certain_stop.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/free_memory.hpp"

namespace engine::ds {
namespace bounds_sweep_test {

using Clock = std::chrono::steady_clock;
using Secs = std::chrono::duration<double>;

// ---- settings ----

std::optional<uint64_t> env_number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::strtoull(v, nullptr, 10);
}

struct Settings {
    bool full = false;
    uint64_t seed = 0;
    size_t sample = 0;
    size_t jobs = 1;
    std::string match;  // only shapes whose label holds this text
    // Only the shapes whose place in the generated order is `shard` modulo `shards`: a run over
    // every shape, cut into parts that can run one after another.
    size_t shard = 0, shards = 1;

    static Settings from_env() {
        Settings s;
        const char* full = std::getenv("QVR_BOUNDS_SWEEP_FULL");
        s.full = full && std::string(full) == "1";
        s.seed = env_number("QVR_BOUNDS_SWEEP_SEED")
                     .value_or(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
        s.sample = env_number("QVR_BOUNDS_SWEEP_SAMPLE").value_or(24);
        s.jobs = std::max<uint64_t>(1, env_number("QVR_BOUNDS_SWEEP_JOBS").value_or(1));
        if (const char* m = std::getenv("QVR_BOUNDS_SWEEP_MATCH")) s.match = m;
        if (const char* part = std::getenv("QVR_BOUNDS_SWEEP_SHARD")) {
            char* slash = nullptr;
            const size_t k = std::strtoull(part, &slash, 10);
            const size_t n = slash && *slash == '/' ? std::strtoull(slash + 1, nullptr, 10) : 0;
            if (n > 0 && k < n) {
                s.shard = k;
                s.shards = n;
            }
        }
        return s;
    }
};

// The TIMEOUT of every shape: the inputs take seconds to work through, so it falls inside.
constexpr auto kTimeout = std::chrono::milliseconds(250);
const std::string kTimeoutClause = " TIMEOUT 250ms";
// The TIMEOUT of a run that its caller leaves: a backstop, far past the cancel.
const std::string kBackstopClause = " TIMEOUT 60s";
// How long a run that never answers is waited for before it is reported as such, and how many
// such runs, each holding a core, the sweep leaves running before it stops.
constexpr auto kGiveUp = std::chrono::seconds(30);
constexpr size_t kMostLeftRunning = 6;
// What a shape may take past its TIMEOUT, or to stop once its caller leaves: this many times
// the reference work, and never less than the floor (unloaded, the reference takes about a
// tenth of a second, so about a second; a loaded machine slows both alike).
constexpr double kReferenceFactor = 10;
constexpr Secs kFloor{0.5};
// How many threads probe the registry's names at once.
constexpr int kProbers = 8;
// An error text longer than this carries its large operand back to the caller.
constexpr size_t kLongErrorText = size_t{1} << 20;

const std::string kTimedout = "The query was not executed because it exceeded the timeout";
const std::string kCancelled = "The query was not executed due to a cancelled transaction";

// ---- the kinds of argument and their inputs ----

// A kind of value: its small form as query text, and whether a large form is bound (as
// `$<name>`, and a second one that differs from it a little as `$<name>2`).
struct Sample {
    std::string name;
    std::string small;
    bool big = false;
};

// In the order a position's default is picked: the first kind it accepts.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> s = {
        // 'an' is also the name of an analyzer the sweep defines, for the search functions.
        {"text", "'an'", true},
        {"int", "3", true},
        {"ints", "[3, 1, 2]", true},
        {"texts", "['b', 'a']", true},
        {"pairs", "[['a', 1], ['b', 2]]", true},
        {"objects", "[{ a: 1 }, { a: 2 }]", true},
        {"things", "[p:1, p:2]", true},
        {"datetimes", "[d'2024-01-02T03:04:05Z']", true},
        {"object", "{ a: 1, b: 'x' }", true},
        {"deep", "{ a: { a: [1] } }", true},
        {"geometry", "(1.5, 2.5)", true},
        {"line", "{ type: 'LineString', coordinates: [[0, 0], [1, 1]] }", true},
        {"bytes", "<bytes> 'abc'", true},
        {"duration", "1ms", true},
        {"range", "1..3", true},
        {"float", "1.5", false},
        {"decimal", "1.5dec", false},
        {"bool", "true", false},
        {"datetime", "d'2024-01-02T03:04:05Z'", false},
        {"uuid", "u'0190d8d5-5d4a-7a2e-8d3b-6f1c2e4a5b6c'", false},
        {"record", "p:1", false},
        {"closure", "|$x| $x", false},
        {"regex", "/a+b/", false},
        {"none", "NONE", false},
        {"null", "NULL", false},
    };
    return s;
}

// The kinds also given in long forms to the built-ins, bound as `$long<kind>`: long enough that a
// watched pass over one looks at its statement many times past the looks of its copy (one every
// 4 MiB read), so that a built-in that reads its argument whole without a look shows, by the
// looks it never came to; and small enough that the sweep, with a few copies of the largest and
// what a shape builds from them, holds less than 2 GB. A long text is of the base64 alphabet, so
// that it decodes too; and the texts that make a built-in go to their end (the parameter, and the
// piece repeated to make it).
const std::map<std::string, std::vector<std::string>>& long_forms() {
    static const std::map<std::string, std::vector<std::string>> m = {
        {"text",
         {"longtext", "longletters", "longdigits", "longhex", "longgreek", "longsigmas",
          "longsigmadots", "longmarkup"}},
        {"bytes", {"longbytes"}}};
    return m;
}

// The long texts of one piece repeated: letters, which the other arguments' default text ('an')
// matches everywhere; digits; hexadecimal digits; a non-ASCII script; capital sigmas beside
// letters, whose lower case depends on both sides, and beside punctuation the final-sigma rule
// looks across; nested markup.
const std::map<std::string, std::string>& long_pieces() {
    static const std::map<std::string, std::string> m = {
        {"longletters", "an"},
        {"longdigits", "0123456789"},
        {"longhex", "0123456789abcdefABCDEF"},
        {"longgreek", "\u03b1\u03b2\u03b3\u03b4"},
        {"longsigmas", "\u0391\u03a3"},
        {"longsigmadots", "\u03a3.\u03a3'"},
        {"longmarkup", "<div><b>a"},
    };
    return m;
}
constexpr size_t kLongText = size_t{64} << 20;
constexpr size_t kLongBytes = size_t{32} << 20;
// Built-ins that build a structure many times their text's size (a compiled regex) rather than
// pass over it: given the long forms they hold more than the sweep's memory.
bool builds_from_text(const std::string& name, size_t position) {
    return name == "string::matches" && position > 0;
}

// Large texts: words, digits, markup and escapes, and characters of two to four bytes.
sql::Value long_text(size_t bytes, char change) {
    const std::string piece = "Ab <i>c</i> & \"d\" 12.5 e\\f\n\tgé 😀 x-y_z, WORD; ";
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    for (size_t i = 4096; i < s.size(); i += 65536)
        if (s[i] == 'A' || s[i] == 'x') s[i] = change;
    return sql::Value(std::move(s));
}

sql::Value array_of(size_t n, const auto& make) {
    sql::Array a;
    a.items.reserve(n);
    for (size_t i = 0; i < n; ++i) a.items.push_back(make(i));
    return sql::Value(std::move(a));
}

sql::Thing thing(const std::string& tb, int64_t id) {
    return sql::Thing{tb, sql::Id::number(id)};
}

// A ring of `n` vertices about (x, 0), a little jagged so that no vertex lines up with the next.
sql::Line ring(size_t n, double x) {
    sql::Line l;
    l.coords.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
        const double r = 10.0 + (i % 2 ? 0.01 : 0.0);
        l.coords.push_back({x + r * std::cos(a), r * std::sin(a)});
    }
    return l;
}

// A line that zigzags across itself.
sql::Line zigzag(size_t n, double shift) {
    sql::Line l;
    l.coords.reserve(n);
    for (size_t i = 0; i < n; ++i)
        l.coords.push_back({static_cast<double>(i % 1000) + shift,
                            static_cast<double>(i / 1000) + (i % 2 ? 5.0 : -5.0)});
    return l;
}

sql::Value deep_value(size_t depth, int64_t leaf) {
    sql::Value v(leaf);
    for (size_t i = 0; i < depth; ++i) {
        if (i % 2) {
            sql::Array a;
            a.items.push_back(std::move(v));
            v = sql::Value(std::move(a));
        } else {
            sql::Object o;
            o.insert("a", std::move(v));
            v = sql::Value(std::move(o));
        }
    }
    return v;
}

// The number of vertices of the hub graph: p:0 relates to each of p:1..p:N, and each back.
constexpr int64_t kHubVertices = 10000;

// The large inputs, built once for the whole sweep, by parameter name.
std::map<std::string, sql::Value> build_inputs() {
    std::map<std::string, sql::Value> in;
    constexpr size_t kText = size_t{8} << 20;
    in["text"] = long_text(kText, 'B');
    in["text2"] = long_text(kText, 'y');
    in["int"] = sql::Value(int64_t{100000000});
    constexpr size_t kInts = 1000000;
    // The length of the other arrays, objects and lines.
    constexpr size_t kMany = 250000;
    // A permutation, so that sorts and sets meet no runs.
    in["ints"] = array_of(
        kInts, [](size_t i) { return sql::Value(static_cast<int64_t>((i * 7919) % kInts)); });
    in["ints2"] = array_of(kInts, [](size_t i) {
        return sql::Value(static_cast<int64_t>((i * 7919 + (i % 1000 == 0 ? 1 : 0)) % kInts));
    });
    in["texts"] = array_of(
        kMany, [](size_t i) { return sql::Value("w" + std::to_string((i * 7919) % kMany) + "x"); });
    in["pairs"] = array_of(kMany, [](size_t i) {
        sql::Array pair;
        pair.items.push_back(sql::Value("k" + std::to_string(i)));
        pair.items.push_back(sql::Value(static_cast<int64_t>(i)));
        return sql::Value(std::move(pair));
    });
    in["objects"] = array_of(kMany, [](size_t i) {
        sql::Object o;
        o.insert("a", sql::Value(static_cast<int64_t>(i % 1000)));
        o.insert("b", sql::Value("v" + std::to_string(i)));
        return sql::Value(std::move(o));
    });
    // The hub's vertices first, then many that have no edge.
    in["things"] = array_of(
        kMany, [](size_t i) { return sql::Value(thing("p", static_cast<int64_t>(i) + 1)); });
    in["datetimes"] = array_of(kMany, [](size_t i) {
        return sql::Value(*sql::Datetime::from_timestamp(static_cast<int64_t>(i * 7919), 0));
    });
    for (const char* name : {"object", "object2"}) {
        sql::Object o;
        o.entries.reserve(kMany);
        // Keys of equal length are in order as their numbers.
        for (int i = 0; i < static_cast<int>(kMany); ++i) {
            std::string key = std::to_string(1000000 + i);
            o.entries.emplace_back(std::move(key),
                                   sql::Value(int64_t{i} + (name[6] && i % 1000 == 0 ? 1 : 0)));
        }
        in[name] = sql::Value(std::move(o));
    }
    in["deep"] = deep_value(100000, 1);
    in["deep2"] = deep_value(100000, 2);
    in["geometry"] = sql::Value(sql::Geometry(sql::Polygon(ring(kMany, 0.0))));
    in["geometry2"] = sql::Value(sql::Geometry(sql::Polygon(ring(kMany, 5.0))));
    in["line"] = sql::Value(sql::Geometry(zigzag(kMany, 0.0)));
    in["line2"] = sql::Value(sql::Geometry(zigzag(kMany, 0.5)));
    sql::Bytes b;
    b.data.resize(kText);
    for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<uint8_t>(i * 31 + i / 7);
    in["bytes"] = sql::Value(std::move(b));
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string long_text(kLongText, 'A');
    for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = alphabet[(i * 7 + i / 64) % 64];
    in["longtext"] = sql::Value(std::move(long_text));
    sql::Bytes long_bytes;
    long_bytes.data.resize(kLongBytes);
    for (size_t i = 0; i < long_bytes.data.size(); ++i)
        long_bytes.data[i] = static_cast<uint8_t>(i * 31 + i / 7);
    in["longbytes"] = sql::Value(std::move(long_bytes));
    for (const auto& [name, piece] : long_pieces()) {
        // Doubled up to the length and no further: a text doubled past it keeps the pages it
        // wrote there.
        std::string t;
        t.reserve(kLongText);
        for (t = piece; t.size() < kLongText;)
            t.append(t, 0, std::min(t.size(), kLongText - t.size()));
        // Whole pieces, so that no character is cut.
        t.resize(kLongText / piece.size() * piece.size());
        in[name] = sql::Value(std::move(t));
    }
    in["duration"] = sql::Value(sql::Duration{604800 * 100, 0});
    sql::Range r;
    r.beg = sql::Bound<sql::Value>{sql::Bound<sql::Value>::Kind::Included,
                                   sql::Box<sql::Value>(sql::Value(int64_t{0}))};
    r.end = sql::Bound<sql::Value>{sql::Bound<sql::Value>::Kind::Excluded,
                                   sql::Box<sql::Value>(sql::Value(int64_t{100000000}))};
    in["range"] = sql::Value(sql::Box<sql::Range>(std::move(r)));
    return in;
}

// The parameter a large operand of `kind` is bound as; the second one where it has one.
std::string param(const std::map<std::string, sql::Value>& in, const std::string& kind,
                  bool second) {
    if (second && in.contains(kind + "2")) return kind + "2";
    return kind;
}

// ---- shapes ----

struct Shape {
    std::string label;   // what the table shows; large operands are written `$kind`
    std::string family;  // what a skip names: a function, an operator, a clause
    std::string text;    // the statement, "%T" where its TIMEOUT clause goes
    std::vector<std::string> params;
    bool writes = false;          // leaves records the sweep removes after it
    std::string long_input = "";  // the long form of an argument it is given, if any
};

std::string with_timeout(const std::string& text, const std::string& clause) {
    std::string out = text;
    const size_t at = out.find("%T");
    if (at != std::string::npos) out.replace(at, 2, clause);
    return out;
}

// An expression evaluated once under the statement's TIMEOUT.
std::string selected(const std::string& expr) {
    return "SELECT VALUE " + expr + " FROM ONLY {}%T";
}

// The parameters `$name` that `text` names, of those bound.
std::vector<std::string> params_in(const std::string& text,
                                   const std::map<std::string, sql::Value>& in) {
    std::vector<std::string> out;
    for (const auto& [name, v] : in) {
        const std::string p = "$" + name;
        for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 1)) {
            const size_t end = at + p.size();
            if (end == text.size() ||
                !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                out.push_back(name);
                break;
            }
        }
    }
    return out;
}

// ---- what the registry's functions accept ----

// What a call on small arguments said about them.
enum class Verdict { Accepted, WrongCount, WrongType, Conversion, Unparsed };

struct Probe {
    Verdict verdict;
    size_t position = 0;      // the argument a WrongType names, from 1
    std::set<size_t> counts;  // the counts a WrongCount allows
};

Probe judge(const std::string& name, const std::string& message) {
    const std::string head = "Incorrect arguments for function " + name + "(). ";
    if (message.starts_with(head)) {
        const std::string rest = message.substr(head.size());
        if (rest.starts_with("Argument ")) {
            const size_t pos = std::strtoul(rest.c_str() + 9, nullptr, 10);
            if (rest.find(" was the wrong type.") != std::string::npos)
                return {Verdict::WrongType, pos, {}};
        }
        if (rest.starts_with("Expected ") &&
            (rest.ends_with(" argument.") || rest.ends_with(" arguments."))) {
            Probe p{Verdict::WrongCount, 0, {}};
            if (rest == "Expected no arguments.") p.counts.insert(0);
            for (const char c : rest)
                if (c >= '0' && c <= '9') p.counts.insert(static_cast<size_t>(c - '0'));
            return p;
        }
    }
    // A position that hands back its conversion's own error.
    if (message.starts_with("Expected a ") && message.find(" but found ") != std::string::npos)
        return {Verdict::Conversion, 0, {}};
    return {Verdict::Accepted, 0, {}};
}

// For each count of arguments a function takes, the kinds each position accepts (indexes into
// `samples()`), in the order of `samples()`.
using Signature = std::map<size_t, std::vector<std::vector<size_t>>>;

struct Prober {
    const Datastore& ds;
    std::string name;

    Probe call(const std::vector<std::string>& args) {
        std::string text = "RETURN " + name + "(";
        for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i];
        text += ")";
        // Names the parser treats as syntax of their own are no calls to sweep.
        if (!syn::parse(text)) return {Verdict::Unparsed, 0, {}};
        const std::vector<std::string> got = query_table::run(ds, text);
        if (got.size() != 1) return {Verdict::Accepted, 0, {}};
        return judge(name, got[0]);
    }

    Signature probe() {
        std::set<size_t> counts;
        for (size_t n : {size_t{0}, size_t{5}}) {
            const Probe p = call(std::vector<std::string>(n, "NONE"));
            if (p.verdict == Verdict::WrongCount) counts.insert(p.counts.begin(), p.counts.end());
        }
        // Without a count message the list is open: one and two arguments stand for it.
        if (counts.empty()) counts = {0, 1, 2};
        Signature sig;
        for (size_t n : counts) {
            std::vector<std::vector<size_t>> accepted(n);
            bool possible = true;
            for (size_t p = 0; p < n && possible; ++p) {
                for (size_t k = 0; k < samples().size(); ++k)
                    if (accepts(n, accepted, p, k)) accepted[p].push_back(k);
                possible = !accepted[p].empty();
            }
            if (!possible) continue;
            if (n == 0 && call({}).verdict != Verdict::Accepted) continue;
            sig[n] = std::move(accepted);
        }
        return sig;
    }

    // Whether position `p` of `n` takes kind `k`: the positions before hold their first
    // accepted kind, those after a filler, tried in turn while a conversion error leaves it
    // open which position refused.
    bool accepts(size_t n, const std::vector<std::vector<size_t>>& accepted, size_t p, size_t k) {
        std::vector<std::string> args;
        for (size_t q = 0; q < p; ++q) args.push_back(samples()[accepted[q].front()].small);
        args.push_back(samples()[k].small);
        if (p + 1 == n) {
            const Probe r = call(args);
            return r.verdict == Verdict::Accepted;
        }
        for (const Sample& filler : samples()) {
            std::vector<std::string> full = args;
            while (full.size() < n) full.push_back(filler.small);
            const Probe r = call(full);
            switch (r.verdict) {
                case Verdict::Accepted:
                    return true;
                case Verdict::WrongType:
                    return r.position > p + 1;
                case Verdict::WrongCount:
                case Verdict::Unparsed:
                    return false;
                case Verdict::Conversion:
                    break;
            }
        }
        return false;
    }
};

// The call shapes of one function: each position in turn given each large kind it accepts,
// the others their default; and every position that accepts a kind given it at once.
void function_shapes(const std::string& name, const Signature& sig,
                     const std::map<std::string, sql::Value>& in, std::vector<Shape>& out) {
    const auto& kinds = samples();
    auto add = [&](const std::vector<std::string>& args, const std::vector<std::string>& shown,
                   const std::string& long_input = "") {
        std::string call = name + "(", label = name + "(";
        for (size_t i = 0; i < args.size(); ++i) {
            call += (i ? ", " : "") + args[i];
            label += (i ? ", " : "") + shown[i];
        }
        call += ")";
        label += ")";
        out.push_back({label, name, selected(call), params_in(call, in), false, long_input});
    };
    for (const auto& [n, accepted] : sig) {
        std::vector<std::string> base, shown;
        for (size_t p = 0; p < n; ++p) {
            base.push_back(kinds[accepted[p].front()].small);
            shown.push_back(kinds[accepted[p].front()].name);
        }
        for (size_t p = 0; p < n; ++p) {
            for (size_t k : accepted[p]) {
                if (!kinds[k].big) continue;
                std::vector<std::string> args = base, label = shown;
                args[p] = "$" + kinds[k].name;
                label[p] = "$" + kinds[k].name;
                add(args, label);
                if (const auto it = long_forms().find(kinds[k].name);
                    it != long_forms().end() && !builds_from_text(name, p)) {
                    for (const std::string& form : it->second) {
                        args[p] = label[p] = "$" + form;
                        add(args, label, form);
                    }
                }
            }
        }
        if (n < 2) continue;
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (!kinds[k].big) continue;
            std::vector<std::string> args = base, label = shown;
            size_t given = 0;
            for (size_t p = 0; p < n; ++p) {
                if (std::find(accepted[p].begin(), accepted[p].end(), k) == accepted[p].end())
                    continue;
                args[p] = label[p] = "$" + param(in, kinds[k].name, given++ > 0);
            }
            if (given >= 2) add(args, label);
        }
    }
}

// ---- the grammar's operators and casts ----

template <size_t... I>
std::vector<sql::Operator> every_operator(std::index_sequence<I...>) {
    std::vector<sql::Operator> out;
    (out.push_back(sql::Operator{std::variant_alternative_t<I, sql::Operator::Variant>{}}), ...);
    return out;
}

template <size_t... I>
std::vector<std::string> plain_kinds(std::index_sequence<I...>) {
    std::vector<std::string> out;
    auto one = [&]<typename K>(K k) {
        if constexpr (std::is_empty_v<K>) {
            sql::Kind kind;
            kind.v = k;
            out.push_back(sql::to_text(kind));
        }
    };
    (one(std::variant_alternative_t<I, sql::Kind::Variant>{}), ...);
    return out;
}

// Each large kind against its second form, and against its small form on either side.
std::vector<std::pair<std::string, std::string>> operand_pairs(
    const std::map<std::string, sql::Value>& in) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Sample& s : samples()) {
        if (!s.big) continue;
        out.emplace_back("$" + s.name, "$" + param(in, s.name, true));
        out.emplace_back("$" + s.name, s.small);
        out.emplace_back(s.small, "$" + s.name);
    }
    return out;
}

void operator_shapes(const std::map<std::string, sql::Value>& in, std::vector<Shape>& out) {
    using O = sql::Operator;
    const auto pairs = operand_pairs(in);
    for (sql::Operator op :
         every_operator(std::make_index_sequence<std::variant_size_v<O::Variant>>{})) {
        // Nearest-neighbour operators need a neighbour count.
        if (auto* k = std::get_if<O::Knn>(&op.v)) k->k = 3;
        if (auto* a = std::get_if<O::Ann>(&op.v)) *a = O::Ann{3, 10};
        const std::string t = sql::to_text(op);
        const std::string family = "op " + t;
        if (std::holds_alternative<O::Neg>(op.v) || std::holds_alternative<O::Not>(op.v)) {
            for (const Sample& s : samples()) {
                if (!s.big) continue;
                const std::string expr = t + "$" + s.name;
                out.push_back({expr, family, selected(expr), params_in(expr, in)});
            }
        } else if (std::holds_alternative<O::Inc>(op.v) || std::holds_alternative<O::Dec>(op.v) ||
                   std::holds_alternative<O::Ext>(op.v)) {
            for (const auto& [a, b] : pairs) {
                const std::string text =
                    "UPSERT w:1 SET v = " + a + ", v " + t + " " + b + " RETURN NONE%T";
                out.push_back({"SET v = " + a + ", v " + t + " " + b, family, text,
                               params_in(text, in), true});
            }
        } else {
            for (const auto& [a, b] : pairs) {
                const std::string expr = a + " " + t + " " + b;
                out.push_back({expr, family, selected(expr), params_in(expr, in)});
            }
        }
    }
    for (const std::string& kind :
         plain_kinds(std::make_index_sequence<std::variant_size_v<sql::Kind::Variant>>{})) {
        // Elements are coerced one by one as the value itself is: two element kinds stand for
        // the rest.
        std::vector<std::string> targets = {kind};
        if (kind == "int" || kind == "string")
            targets.insert(targets.end(), {"array<" + kind + ">", "set<" + kind + ">"});
        for (const std::string& more : targets) {
            for (const Sample& s : samples()) {
                if (!s.big) continue;
                const std::string expr = "<" + more + "> $" + s.name;
                out.push_back({expr, "cast <" + more + ">", selected(expr), params_in(expr, in)});
            }
        }
    }
}

// ---- clauses and statements that iterate ----

void clause_shapes(const std::map<std::string, sql::Value>& in, std::vector<Shape>& out) {
    const struct {
        const char* family;
        const char* text;  // `$X` is the large operand, `$Y` its second form
        bool writes = false;
    } templates[] = {
        {"SELECT FROM", "SELECT * FROM $X%T"},
        {"WHERE", "SELECT * FROM $X WHERE $this = $this AND $this != NONE%T"},
        {"START", "SELECT * FROM $X LIMIT 1 START 100000000%T"},
        {"ORDER BY", "SELECT $this AS v FROM $X ORDER BY v%T"},
        {"ORDER BY", "SELECT $this AS v FROM $X ORDER BY v COLLATE NUMERIC DESC%T"},
        {"ORDER BY", "SELECT $this AS v FROM $X ORDER BY rand()%T"},
        {"GROUP BY", "SELECT $this AS v, count() AS n FROM $X GROUP BY v%T"},
        {"GROUP BY",
         "SELECT count() AS n, array::group($this) AS g, math::sum(1) AS s FROM $X "
         "GROUP ALL%T"},
        {"SPLIT", "SELECT * FROM [{ v: $X }] SPLIT v%T"},
        {"FETCH", "SELECT * FROM [{ v: $X }] FETCH v%T"},
        {"FETCH", "SELECT * FROM $X FETCH a, b%T"},
        {"FOR", "SELECT VALUE { FOR $x IN $X { LET $y = $x; }; } FROM ONLY {}%T"},
        {"FOR", "SELECT VALUE { FOR $x IN $X { IF $x = NONE { BREAK; }; }; } FROM ONLY {}%T"},
        {"graph", "SELECT VALUE $X->e->? FROM ONLY {}%T"},
        {"graph", "SELECT VALUE $X<->e<->p FROM ONLY {}%T"},
        {"graph", "SELECT ->e->p->e->p AS o FROM $X%T"},
        {"graph", "SELECT VALUE $X.{..4}(->e->p) FROM ONLY {}%T"},
        {"path", "SELECT VALUE [$X.*, $X[*], $X.a, $X[WHERE $this = 1], $X[0]] FROM ONLY {}%T"},
        {"path", "SELECT VALUE $X.{..}.a FROM ONLY {}%T"},
        {"THROW", "SELECT VALUE { THROW $X } FROM ONLY {}%T"},
        {"RETURN", "SELECT VALUE { LET $v = $X; RETURN $v; } FROM ONLY {}%T"},
        {"IF", "SELECT VALUE { IF $X { RETURN 1; } ELSE { RETURN 2; }; } FROM ONLY {}%T"},
        {"object", "SELECT VALUE { a: $X, b: [$X, $Y] } FROM ONLY {}%T"},
        {"CREATE", "CREATE w CONTENT { v: $X } RETURN NONE%T", true},
        {"UPSERT", "UPSERT w:2 SET v = $X RETURN DIFF%T", true},
        {"MERGE", "UPSERT w:3 MERGE { v: $X } RETURN AFTER%T", true},
        {"INSERT", "INSERT INTO w $X RETURN NONE%T", true},
        {"RELATE", "RELATE p:1->we->p:2 CONTENT { v: $X } RETURN NONE%T", true},
        {"typed field", "UPSERT typed:1 SET s = $X RETURN NONE%T", true},
        {"typed field", "UPSERT typed:2 SET t = $X RETURN NONE%T", true},
    };
    for (const auto& t : templates) {
        for (const Sample& s : samples()) {
            if (!s.big) continue;
            std::string text = t.text;
            for (size_t at = text.find("$X"); at != std::string::npos; at = text.find("$X"))
                text.replace(at, 2, "$" + s.name);
            for (size_t at = text.find("$Y"); at != std::string::npos; at = text.find("$Y"))
                text.replace(at, 2, "$" + param(in, s.name, true));
            std::string label = with_timeout(text, "");
            out.push_back({label, t.family, text, params_in(text, in), t.writes});
        }
    }
    // Walks of the hub graph, whose paths multiply at each step.
    for (const char* text : {
             "SELECT VALUE p:0->e->p->e->p->e->p FROM ONLY {}%T",
             "SELECT VALUE p:0.{..8}(->e->p) FROM ONLY {}%T",
             "SELECT VALUE p:0.{..8+collect}(->e->p) FROM ONLY {}%T",
             "SELECT VALUE p:0.{..8+path}(->e->p) FROM ONLY {}%T",
             "SELECT ->e->p->e->p.id AS o FROM p:0%T",
             "SELECT * FROM e WHERE in = p:0 OR out = p:0 ORDER BY rand()%T",
             "SELECT in, count() AS n FROM e GROUP BY in%T",
         })
        out.push_back({with_timeout(text, ""), "graph", text, {}});
}

// ---- every text argument, by the shape of its text ----
//
// An unwatched pass is found by what the call did, never by how long it took. Over a text of
// one piece repeated, a call whose answer follows both the text's middle and its end (changing
// a few bytes there changes its answer) has read that far. Told by the test to stop at the
// second look past its argument's copy, a call that watches its pass looks every few megabytes
// and stops there; one that answers instead, its answer still following the middle and the end
// of a text of many megabytes, read them with fewer looks than that: unwatched. A call whose
// reading runs on the CPU pool is held to what the pool promises instead: with the pool's
// threads held, its job stays queued and the statement leaves it once its caller leaves.

// The pieces a text is made of: each ASCII byte, characters of two to four bytes (with case
// mappings that grow, a final sigma, a combining mark alone and after a letter, a byte order
// mark), and the short tokens of the built-ins' own syntaxes (character references and markup,
// line ends, time formats, durations, numbers and versions, paths, addresses and record ids,
// words and case, brackets and patterns), with the long texts' pieces and the base64 alphabet.
const std::vector<std::string>& text_pieces() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> out;
        for (int b = 0; b < 0x80; ++b) out.emplace_back(1, static_cast<char>(b));
        for (const char* s :
             {"\u00e9", "\u00df", "\u0130", "\u03a3", "\u0390", "\u5b57", "\U0001F600", "\u0301",
              "e\u0301", "\uFEFF", "&", "&#", "&#x", "&a", "&amp;", "<a>", "</", "<!--", "<a ",
              "\r\n", "%c", "%Y", "%%", "%-", "1s", "1ms", "1y", "1.", "a.", "0.", "1-", "-1",
              "+1", "1e", "0x", "1-a.", "1+a.", "a/", "%2", "a@", "1:", "::", "a:", "0-", "a-",
              "a_", "a?", "a#", "a=&", "a[", "[0]", "a->", "a ", "aB", "Ab ", "ing ", "[", "{",
              "\"", "a*", "(a", "\\a", "\\u", "{a:", "[1,"})
            out.emplace_back(s);
        for (const auto& [name, piece] : long_pieces()) out.push_back(piece);
        out.emplace_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        std::set<std::string> seen;
        std::erase_if(out, [&](const std::string& p) { return !seen.insert(p).second; });
        return out;
    }();
    return pieces;
}

// A piece as a label shows it.
std::string shown(const std::string& piece) {
    std::string out = "'";
    for (const char c : piece) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\'' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Where a text is changed to learn whether a call's answer follows it: a stretch of whole
// pieces and of whole changes, in its middle and at its end, given letters (the other
// arguments' default text, 'an', matches them) or a mix of a control byte, a space, a
// character of two bytes, punctuation and a digit.
enum class Change { None, MiddleLetters, MiddleMix, EndLetters, EndMix };
constexpr Change kChanges[] = {Change::MiddleLetters, Change::MiddleMix, Change::EndLetters,
                               Change::EndMix};
const std::string kMix = "\x01 \u00e9.<&%1-:!";
static_assert(sizeof("\x01 \u00e9.<&%1-:!") == 13);

size_t change_unit(const std::string& piece) {
    return std::lcm(piece.size(), kMix.size());
}

// Changes the stretch of `unit` bytes in the middle of `t` (at a multiple of `unit`) or at its
// end, as `change` says.
template <typename Bytes>
void apply_change(Bytes& t, size_t unit, Change change) {
    if (change == Change::None || t.size() < 2 * unit) return;
    const bool middle = change == Change::MiddleLetters || change == Change::MiddleMix;
    const bool letters = change == Change::MiddleLetters || change == Change::EndLetters;
    const size_t at = middle ? t.size() / 2 / unit * unit : t.size() / unit * unit - unit;
    for (size_t i = 0; i < unit; ++i)
        t[at + i] = static_cast<typename Bytes::value_type>(letters ? "an"[i % 2]
                                                                    : kMix[i % kMix.size()]);
}

// `piece` repeated to about `bytes` (whole units), changed as `change` says.
std::string shaped_text(const std::string& piece, size_t bytes, Change change) {
    const size_t unit = change_unit(piece);
    const size_t size = std::max<size_t>(2, bytes / unit) * unit;
    std::string t;
    t.reserve(2 * size);
    for (t = piece; t.size() < size;) t += t;
    t.resize(size);
    apply_change(t, unit, change);
    return t;
}

// A copy of a text or bytes, changed as `change` says.
sql::Value changed(const sql::Value& v, size_t unit, Change change) {
    sql::Value out = v;
    if (sql::Strand* s = out.get_if<sql::Strand>())
        apply_change(*s, unit, change);
    else if (sql::Bytes* b = out.get_if<sql::Bytes>())
        apply_change(b->data, unit, change);
    return out;
}

// What a statement answered: its value, or its error's message. Two errors count as one
// answer: a message quotes the text it could not read, and so follows every change of it.
struct Answer {
    bool ok = false;
    sql::Value value;
    std::string error;
    bool operator==(const Answer& o) const { return ok == o.ok && (!ok || value.eq(o.value)); }
};

// A call of one built-in with its text positions given as `$X` (the others their defaults).
struct TextCall {
    std::string name;
    std::string label;  // the call, the text positions shown as `$text`
    std::string call;   // the call, with `$X` for the text
};

// The calls to sweep: each text position of each count of arguments in turn, and all of them
// at once where there are two or more.
std::vector<TextCall> text_calls(const std::map<std::string, Signature>& signatures) {
    std::vector<TextCall> out;
    const auto& kinds = samples();
    for (const auto& [name, sig] : signatures) {
        for (const auto& [n, accepted] : sig) {
            std::vector<size_t> texts;
            for (size_t p = 0; p < n; ++p)
                if (std::find(accepted[p].begin(), accepted[p].end(), size_t{0}) !=
                        accepted[p].end() &&
                    !builds_from_text(name, p))
                    texts.push_back(p);
            std::vector<std::vector<size_t>> given;
            for (size_t p : texts) given.push_back({p});
            if (texts.size() >= 2) given.push_back(texts);
            for (const std::vector<size_t>& at : given) {
                std::string call = name + "(", label = name + "(";
                for (size_t p = 0; p < n; ++p) {
                    const bool text = std::find(at.begin(), at.end(), p) != at.end();
                    const std::string sep = p ? ", " : "";
                    call += sep + (text ? "$X" : kinds[accepted[p].front()].small);
                    label += sep + (text ? "$text" : kinds[accepted[p].front()].name);
                }
                out.push_back({name, label + ")", call + ")"});
            }
        }
    }
    return out;
}

// The call with its text bound as `param` (where several positions take it, the first given
// the changed text, the others the text itself: a format must still match its text).
std::string text_statement(const TextCall& c, const std::string& param,
                           const std::string& unchanged, const std::string& timeout) {
    std::string call = c.call;
    bool first = true;
    for (size_t at = call.find("$X"); at != std::string::npos; at = call.find("$X", at)) {
        const std::string p = "$" + (first ? param : unchanged);
        call.replace(at, 2, p);
        at += p.size();
        first = false;
    }
    return "SELECT VALUE " + call + " FROM ONLY {}" + timeout;
}

// The sizes: the small texts that tell whether a call reads to its end, and the long ones over
// which a watched pass makes several looks (one every few megabytes) past its argument's copy.
constexpr size_t kSmallText = size_t{1} << 10;
constexpr size_t kSweptText = size_t{17} << 20;
// How many looks past its argument's copy a watched pass over a swept text surely makes.
constexpr uint64_t kLooksPastCopy = 2;
// The size of the texts a finding is timed over under QVR_BOUNDS_SWEEP_FULL=1, and its TIMEOUT.
constexpr size_t kFullText = 600000000;
const std::string kFullTimeout = " TIMEOUT 1s";
const std::string kFar = " TIMEOUT 60s";

// While one check holds the pool, no other statement of the sweep's may queue a job there: the
// sweep by shape runs its statements under this lock shared, a check under it whole.
std::shared_mutex& pool_checks() {
    static std::shared_mutex m;
    return m;
}

// Runs `statements` (bound `vars`), each stopped at its look in `at` (0: looks only counted);
// their answers, the looks each made and whether each was stopped.
struct Ran {
    std::vector<Answer> answers;
    std::vector<uint64_t> looks;
    std::vector<bool> stopped;
    std::vector<double> took;  // each statement's own time, in seconds (shown, never judged)
};

Ran run_statements(const Datastore& ds, const iam::Session& session,
                   const std::vector<std::string>& statements, sql::Object vars,
                   std::vector<uint64_t> at) {
    std::string text;
    for (const std::string& s : statements) text += s + ";\n";
    Ran out;
    auto parsed = syn::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "does not parse: " << text.substr(0, 400);
        return out;
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    at.resize(statements.size(), 0);
    const std::shared_lock shared(pool_checks());
    const sql::StopAtLook stop(at, cancel);
    Result<std::vector<dbs::Response>> got = ds.process(*parsed, session, std::move(vars), cancel);
    if (!got || got->size() != statements.size()) {
        ADD_FAILURE() << "the query failed: " << (got ? "a response missing" : got.error().message())
                      << "\n  " << text.substr(0, 400);
        return out;
    }
    for (size_t k = 0; k < got->size(); ++k) {
        dbs::Response& r = (*got)[k];
        Answer a;
        a.ok = r.result.has_value();
        if (a.ok)
            a.value = std::move(*r.result);
        else
            a.error = r.result.error().message();
        out.answers.push_back(std::move(a));
        out.took.push_back(static_cast<double>(r.time.secs) + r.time.nanos * 1e-9);
        // Statements are watched in the order of their first look: every statement here has a
        // TIMEOUT and looks, in turn.
        out.looks.push_back(stop.looks(k));
        out.stopped.push_back(stop.stopped(k));
    }
    if (stop.watched() != statements.size())
        ADD_FAILURE() << stop.watched() << " of " << statements.size() << " statements watched";
    return out;
}

// Whether `statement` hands its work to the CPU pool and leaves it there: with the pool held,
// a job of its joins the queue, and its caller leaving, it answers its cancel.
enum class PoolUse { NotHanded, LeftWhenCancelled, NotLeft };

PoolUse pool_use(const Datastore& ds, const iam::Session& session, const std::string& statement,
                 sql::Object vars) {
    auto parsed = syn::parse(statement);
    if (!parsed) return PoolUse::NotHanded;
    const std::unique_lock only(pool_checks());
    const qvr_test::BusyPool held;
    exe::CpuPool& pool = exe::CpuPool::shared();
    const size_t queued = pool.queued();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::promise<Result<std::vector<dbs::Response>>> answered;
    std::future<Result<std::vector<dbs::Response>>> answer = answered.get_future();
    std::thread run(
        [&] { answered.set_value(ds.process(*parsed, session, std::move(vars), cancel)); });
    // Until one or the other: the statement answers, or its job is queued.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           pool.queued() <= queued) {
    }
    const bool handed = pool.queued() > queued;
    if (handed) exe::raise_cancel(*cancel);
    run.join();
    if (!handed) return PoolUse::NotHanded;
    const auto got = answer.get();
    const bool cancelled = got && got->size() == 1 && !got->front().result &&
                           got->front().result.error().message() == kCancelled;
    return cancelled ? PoolUse::LeftWhenCancelled : PoolUse::NotLeft;
}

// Whether `v` holds `text` whole, or all of it but a few bytes at its ends (as a text, or inside
// an array, an object, a record id, a table name, bytes): an answer that hands its text on,
// trimmed or not, follows every change of it without reading it.
bool holds(const sql::Value& v, std::string_view text) {
    if (const sql::Array* a = v.array())
        return std::any_of(a->items.begin(), a->items.end(),
                           [&](const sql::Value& x) { return holds(x, text); });
    if (const sql::Object* o = v.object())
        return std::any_of(o->entries.begin(), o->entries.end(),
                           [&](const auto& e) { return holds(e.second, text); });
    constexpr size_t kEdge = 8;
    const std::string_view middle =
        text.size() > 4 * kEdge ? text.substr(kEdge, text.size() - 2 * kEdge) : text;
    const auto in = [&](std::string_view s) { return s.find(middle) != std::string_view::npos; };
    if (const sql::Table* t = v.get_if<sql::Table>()) return in(t->name);
    if (const sql::Thing* t = v.thing()) {
        const std::string* id = std::get_if<std::string>(&t->id.v);
        return in(t->tb) || (id && in(*id));
    }
    if (const sql::Bytes* b = v.get_if<sql::Bytes>())
        return in(std::string_view(reinterpret_cast<const char*>(b->data.data()), b->data.size()));
    if (const sql::Strand* s = v.strand()) return in(*s);
    return in(v.as_string());
}

// The characters of a text argument, or the bytes of a bytes one.
std::string_view text_of(const sql::Value& v) {
    if (const sql::Strand* s = v.strand()) return *s;
    if (const sql::Bytes* b = v.get_if<sql::Bytes>())
        return {reinterpret_cast<const char*>(b->data.data()), b->data.size()};
    return {};
}

// Whether an answer follows a change of its text past the copies of the text it hands on:
// `before` answered over `text`, `after` over `changed`. The two are walked side by side; where
// `before` holds `text` and `after` holds `changed` in the same place, that place is the text
// handed on, whatever else it holds; any other place that differs is what the call made of what
// it read. So a call that only passes its text on (a cast, an insert into an array, a trim) reads
// nothing, and one that also answers something it read (a count beside the text, a case mapping
// that changed a character) is still found.
bool follows(const Answer& before, const Answer& after, std::string_view text,
             std::string_view changed) {
    if (before == after) return false;
    if (!before.ok || !after.ok || text.empty()) return true;
    const std::function<bool(const sql::Value&, const sql::Value&)> differ =
        [&](const sql::Value& b, const sql::Value& a) {
            if (b.eq(a)) return false;
            const sql::Array* ba = b.array();
            const sql::Array* aa = a.array();
            if (ba && aa && ba->items.size() == aa->items.size()) {
                for (size_t i = 0; i < ba->items.size(); ++i)
                    if (differ(ba->items[i], aa->items[i])) return true;
                return false;
            }
            const sql::Object* bo = b.object();
            const sql::Object* ao = a.object();
            if (bo && ao && bo->entries.size() == ao->entries.size()) {
                for (size_t i = 0; i < bo->entries.size(); ++i)
                    if (bo->entries[i].first != ao->entries[i].first ||
                        differ(bo->entries[i].second, ao->entries[i].second))
                        return true;
                return false;
            }
            if (ba || aa || bo || ao) return true;
            return !(b.index() == a.index() && holds(b, text) && holds(a, changed));
        };
    return differ(before.value, after.value);
}

// Whether `statement` (bound `vars`), which answered `whole`, answers otherwise when run again
// over the same inputs: a random choice among its arguments follows a change of its text as often
// as not, so what it answered over a changed text says nothing of what it read. A choice between
// two comes out the same each time once in 2^23.
bool answers_vary(const Datastore& ds, const iam::Session& session, const std::string& statement,
                  const sql::Object& vars, const Answer& whole) {
    for (int i = 0; i < 24; ++i) {
        const Ran again = run_statements(ds, session, {statement}, vars, {});
        if (again.answers.size() == 1 && !(again.answers[0] == whole)) return true;
    }
    return false;
}

// What a call that answered `whole` (`statement`, bound `vars`) over `text` without coming to its
// stop did with the text. It read it on unwatched where its answer follows a change of the
// text's middle and one of its end past the copies of the text it hands on (`follows`;
// `changes`: `changed_statement` is the call with the changed text bound as `param`, beside
// `others`), is the same again over the same text, and no job of it is left on the CPU pool. An
// answer drawn afresh (`drawn`, or found so here) is judged only by what it leaves on the pool.
enum class Read { NotToItsEnd, LeftToThePool, PoolJobNotLeft, Unwatched };

Read how_read(const Datastore& ds, const iam::Session& session, const std::string& statement,
              const sql::Object& vars, const std::string& changed_statement,
              const sql::Object& others, const std::string& param, const sql::Value& text,
              size_t unit, const Answer& whole, const std::vector<Change>& changes, bool drawn) {
    if (!drawn) {
        bool middle = false, end = false;
        for (const Change c : changes) {
            const bool at_middle = c == Change::MiddleLetters || c == Change::MiddleMix;
            if (at_middle ? middle : end) continue;
            sql::Object with = others;
            with.insert(param, changed(text, unit, c));
            const Ran ran = run_statements(ds, session, {changed_statement}, std::move(with), {});
            // The changed text is made again only for an answer that differs (it is long).
            if (ran.answers.size() == 1 && !(ran.answers[0] == whole) &&
                follows(whole, ran.answers[0], text_of(text), text_of(changed(text, unit, c))))
                (at_middle ? middle : end) = true;
        }
        if (!middle || !end) return Read::NotToItsEnd;
        drawn = answers_vary(ds, session, statement, vars, whole);
    }
    switch (pool_use(ds, session, statement, vars)) {
        case PoolUse::LeftWhenCancelled:
            return Read::LeftToThePool;
        case PoolUse::NotLeft:
            return Read::PoolJobNotLeft;
        case PoolUse::NotHanded:
            break;
    }
    // Drawn afresh on its own thread, its answer cannot tell how far it read.
    return drawn ? Read::NotToItsEnd : Read::Unwatched;
}

// What the small texts say of a call over one piece: whether its answer is drawn afresh each
// time, and the changes of the middle and of the end that its answer follows.
struct Reads {
    bool drawn = false;
    std::optional<Change> middle, end;
    bool to_its_end() const { return drawn || (middle && end); }
};

// One call over each piece, small, in one query; once over one of them twice first, to learn
// whether its answer is drawn afresh (a salt, a random choice), which then no change can show.
std::vector<Reads> small_reads(const Datastore& ds, const TextCall& call,
                               const std::vector<std::string>& pieces) {
    const std::string timeout = " TIMEOUT 20s";
    std::vector<Reads> out(pieces.size());
    {
        sql::Object vars;
        vars.insert("s", sql::Value(shaped_text("a", kSmallText, Change::None)));
        // Often enough that a choice between two comes out the same each time once in 2^7.
        const std::vector<std::string> statements(8, text_statement(call, "s", "s", timeout));
        const Ran ran = run_statements(ds, query_table::in_test_db(), statements, vars, {});
        if (std::any_of(ran.answers.begin(), ran.answers.end(),
                        [&](const Answer& a) { return !(a == ran.answers.front()); })) {
            for (Reads& r : out) r.drawn = true;
            return out;
        }
    }
    std::vector<std::string> statements;
    sql::Object vars;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string base = "s" + std::to_string(i);
        vars.insert(base, sql::Value(shaped_text(pieces[i], kSmallText, Change::None)));
        statements.push_back(text_statement(call, base, base, timeout));
        for (size_t c = 0; c < std::size(kChanges); ++c) {
            const std::string p = base + "c" + std::to_string(c);
            vars.insert(p, sql::Value(shaped_text(pieces[i], kSmallText, kChanges[c])));
            statements.push_back(text_statement(call, p, base, timeout));
        }
    }
    const Ran ran = run_statements(ds, query_table::in_test_db(), statements, std::move(vars), {});
    const size_t per = 1 + std::size(kChanges);
    if (ran.answers.size() != pieces.size() * per) return out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Answer* a = &ran.answers[i * per];
        const std::string text = shaped_text(pieces[i], kSmallText, Change::None);
        for (size_t c = 0; c < std::size(kChanges); ++c) {
            if (!follows(a[0], a[1 + c], text, shaped_text(pieces[i], kSmallText, kChanges[c])))
                continue;
            std::optional<Change>& where = c < 2 ? out[i].middle : out[i].end;
            if (!where) where = kChanges[c];
        }
    }
    return out;
}

// What the sweep found of one call over one piece.
struct TextFinding {
    std::string label;      // the call and its piece
    std::string statement;  // with `$X` the text
    std::string piece;
    std::string what;
    uint64_t looks = 0;  // the looks it made past its argument's copy
};

class TextSweep {
  public:
    explicit TextSweep(const Datastore& ds) : ds_(ds) {}

    // The looks the copy of a text of `bytes` into a statement makes.
    uint64_t copy_looks(size_t bytes) {
        {
            std::lock_guard lock(m_);
            if (const auto it = copies_.find(bytes); it != copies_.end()) return it->second;
        }
        sql::Object vars;
        vars.insert("t", sql::Value(std::string(bytes, 'a')));
        const Ran ran =
            run_statements(ds_, query_table::in_test_db(),
                           {"SELECT VALUE type::is::none($t) FROM ONLY {}" + kFar}, std::move(vars),
                           {});
        const uint64_t looks = ran.looks.empty() ? 0 : ran.looks.front();
        std::lock_guard lock(m_);
        copies_[bytes] = looks;
        return looks;
    }

    // The call over `text`, `piece` repeated, where the small texts say it reads to its end: a
    // finding where it read on unwatched.
    std::optional<TextFinding> judge(const TextCall& call, const std::string& piece,
                                     const sql::Value& text, const Reads& reads) {
        const iam::Session session = query_table::in_test_db();
        const uint64_t copy = copy_looks(text.strand()->size());
        const uint64_t at = copy + kLooksPastCopy;
        const std::string statement = text_statement(call, "t", "t", kFar);
        TextFinding f{call.label + " over " + shown(piece), statement, piece, "", 0};
        sql::Object vars;
        vars.insert("t", text);
        const std::string changed_statement = text_statement(call, "c", "t", kFar);
        const size_t unit = change_unit(piece);
        // A call whose answer is drawn afresh is a hash with its salt: where it leaves its work on
        // the pool, that work is not run here.
        if (reads.drawn) {
            switch (how_read(ds_, session, statement, vars, changed_statement, vars, "c", text,
                             unit, {}, {}, true)) {
                case Read::LeftToThePool:
                    return std::nullopt;
                case Read::PoolJobNotLeft:
                    f.what = "its job on the CPU pool was not left when its caller left";
                    return f;
                default:
                    // Drawn afresh on its own thread, its answer cannot tell how far it read.
                    return std::nullopt;
            }
        }
        const Ran ran = run_statements(ds_, session, {statement}, vars, {at});
        if (ran.answers.empty()) return std::nullopt;
        f.looks = ran.looks[0] > copy ? ran.looks[0] - copy : 0;
        const Answer& whole = ran.answers[0];
        if (ran.stopped[0]) {
            if (!whole.ok && whole.error == kTimedout) return std::nullopt;
            f.what = "stopped at look " + std::to_string(at) + ", it answered " +
                     (whole.ok ? "a value" : "\"" + whole.error + "\"");
            return f;
        }
        std::vector<Change> changes;
        if (reads.middle) changes.push_back(*reads.middle);
        if (reads.end) changes.push_back(*reads.end);
        const Read read = how_read(ds_, session, statement, vars, changed_statement, vars, "c",
                                   text, unit, whole, changes, false);
        switch (read) {
            case Read::NotToItsEnd:
            case Read::LeftToThePool:
                return std::nullopt;
            case Read::PoolJobNotLeft:
                f.what = "its job on the CPU pool was not left when its caller left";
                return f;
            case Read::Unwatched:
                break;
        }
        f.what = std::string("it answered (") +
                 (whole.ok ? "a value" : "\"" + whole.error.substr(0, 80) + "\"") + ") over " +
                 std::to_string(text.strand()->size() >> 20) + " MiB with " +
                 std::to_string(f.looks) + " look(s) past its argument's copy: a stop at the " +
                 std::to_string(kLooksPastCopy) + "nd never came";
        return f;
    }

  private:
    const Datastore& ds_;
    std::mutex m_;
    std::map<size_t, uint64_t> copies_;
};

// ---- runs ----

iam::Session record_user() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}})});
    return s;
}

// What one run of a statement and the one after it gave.
struct Outcome {
    bool answered = false;
    Secs took{0};            // the statement's own time (a cancel: from the cancel to the end)
    bool failed = false;     // its answer was an error
    bool timed_out = false;  // that error was its TIMEOUT's
    bool cancelled = false;  // that error was its cancel's
    size_t error_size = 0;
    std::string error;  // its start, to tell what failed
    bool next_answered = false;
    uint64_t looks = 0;    // under its TIMEOUT: the looks it made before its deadline
    bool stopped = false;  // given a stop: the stop was made
};

// How a run ends: under its TIMEOUT (the looks before its deadline counted), or, its TIMEOUT far
// off, stopped at a look `at`: its deadline come there, or its caller gone.
struct Ending {
    enum Kind { Timeout, DeadlineAt, CancelAt } kind = Timeout;
    uint64_t at = 0;
};

// Runs `text` and "RETURN 'next'" with the inputs it names bound, on a thread of its own, so
// that a run which never answers is given up on (and left running).
Outcome run_once(const Datastore& ds, const std::string& text,
                 const std::vector<std::string>& params,
                 const std::map<std::string, sql::Value>& in, const iam::Session& session,
                 Ending ending) {
    struct Job {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<Result<std::vector<dbs::Response>>> got;
        Clock::time_point ended;
    };
    auto job = std::make_shared<Job>();
    auto parsed = syn::parse(text + "; RETURN 'next'");
    if (!parsed) {
        ADD_FAILURE() << "does not parse: " << text;
        return {};
    }
    sql::Object vars;
    for (const std::string& p : params) vars.insert(p, in.at(p));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Scoped to this run's flag: runs of other shapes go on beside it.
    std::optional<sql::StopAtLook> stop;
    if (ending.kind == Ending::CancelAt)
        stop.emplace(sql::StopAtLook::ByCancel{}, cancel, ending.at);
    else
        stop.emplace(std::vector<uint64_t>{ending.at}, cancel);
    std::thread([job, &ds, q = std::move(*parsed), session, vars = std::move(vars),
                 cancel]() mutable {
        auto r = ds.process(q, session, std::move(vars), cancel);
        std::lock_guard lock(job->m);
        job->got = std::move(r);
        job->ended = Clock::now();
        job->done = true;
        job->cv.notify_all();
    }).detach();
    Outcome out;
    std::unique_lock lock(job->m);
    if (!job->cv.wait_for(lock, kGiveUp, [&] { return job->done; })) return out;
    out.answered = true;
    out.looks = stop->looks(0);
    const std::optional<Clock::time_point> stopped = stop->stopped_at(0);
    out.stopped = stopped.has_value();
    if (!*job->got || (*job->got)->size() != 2) return out;
    const std::vector<dbs::Response>& got = **job->got;
    const dbs::Response& first = got.front();
    if (ending.kind == Ending::CancelAt)
        out.took = stopped ? std::max(Secs(0), Secs(job->ended - *stopped)) : Secs(0);
    else
        out.took =
            std::chrono::seconds(first.time.secs) + std::chrono::nanoseconds(first.time.nanos);
    if (!first.result) {
        out.failed = true;
        const std::string message = first.result.error().message();
        out.timed_out = message == kTimedout;
        out.cancelled = message == kCancelled;
        out.error_size = message.size();
        out.error = message.substr(0, 300);
    }
    const dbs::Response& next = got.back();
    out.next_answered = next.result && next.result->to_string() == "'next'";
    return out;
}

// What the sweep found of one shape.
struct Row {
    const Shape* shape = nullptr;
    std::vector<std::string> findings;
    double worst_past = 0;  // seconds past the TIMEOUT, the worst of both sessions
    double worst_cancel = 0;
    Secs allowed{0};
};

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fs", s);
    return buf;
}

class Sweep {
  public:
    // A `sample` leaves out what is mended elsewhere.
    Sweep(const Datastore& ds, const std::map<std::string, sql::Value>& in, bool sample)
        : ds_(ds), in_(in), sample_(sample) {}

    // How long the reference work takes now: a copy of the longest text and of the longest
    // array into a statement, and a pass over each.
    Secs reference() {
        const Shape ref{"reference", "", selected("array::len($ints)"), {"ints"}};
        std::vector<Secs> t;
        for (int i = 0; i < 3; ++i)
            t.push_back(run_once(ds_, with_timeout(ref.text, ""), ref.params, in_,
                                 query_table::in_test_db(), Ending{})
                            .took);
        std::sort(t.begin(), t.end());
        return t[1];
    }

    // The labels of the shapes running now, one a line.
    std::string running() {
        std::lock_guard lock(m_);
        std::string out;
        for (const std::string* label : running_) out += "  " + *label + "\n";
        return out;
    }

    Row run(const Shape& shape) {
        // Shapes that write share the tables they write and clear: run beside each other, one's
        // clearing would meet another's writes, and either could answer a conflict.
        std::unique_lock<std::mutex> writing;
        if (shape.writes) writing = std::unique_lock(writers_);
        {
            std::lock_guard lock(m_);
            running_.insert(&shape.label);
        }
        Row row = run_sessions(shape);
        // What the shape freed goes back: the engine threads' heaps would keep it.
        tests::return_free_memory();
        std::lock_guard lock(m_);
        running_.erase(&shape.label);
        return row;
    }

    // How many runs never answered and are left running.
    size_t hung() const { return hung_; }

  private:
    Row run_sessions(const Shape& shape) {
        Row row;
        row.shape = &shape;
        for (const auto& [who, session] : {std::pair{"root", query_table::in_test_db()},
                                           std::pair{"record user", record_user()}}) {
            // A time past the bound is taken for a finding only when a second try, against a
            // reference timed afresh, passes it too: a loaded machine can stall any one run.
            std::vector<std::string> found;
            const double past = row.worst_past, cancel = row.worst_cancel;
            for (int attempt = 0; attempt < 2; ++attempt) {
                row.allowed = std::max(kFloor, kReferenceFactor * current_reference(attempt > 0));
                found.clear();
                // The table shows the times of the try that counts.
                row.worst_past = past;
                row.worst_cancel = cancel;
                const bool timing = run_session(shape, session, who, row, found);
                if (!timing) break;
            }
            row.findings.insert(row.findings.end(), found.begin(), found.end());
            if (hung_ > 0 && !found.empty() && found.back().find("no answer") != std::string::npos)
                break;
        }
        return row;
    }

    // One session's timed run, and its cancelled run when the first met its deadline; adds
    // what it finds to `found`. Whether all it found is a time past a bound.
    bool run_session(const Shape& shape, const iam::Session& session, const std::string& who,
                     Row& row, std::vector<std::string>& found) {
        const std::string as = " (" + who + ")";
        bool timing_only = true;
        auto finding = [&](std::string f, bool timing) {
            found.push_back(std::move(f) + as);
            timing_only = timing_only && timing;
        };
        // A long argument is copied into the statement first, under the watch: its deadline
        // falls a tenth of a second and one and a half copies' time (a copy and its drop timed
        // alone) after the statement starts, past the copy, inside the built-in's work.
        Secs timeout = kTimeout;
        std::string clause = kTimeoutClause;
        std::optional<Outcome> copy;
        if (!shape.long_input.empty()) {
            const std::string input = "$" + shape.long_input;
            copy = run_once(
                ds_, with_timeout(selected("type::is::none(" + input + ")"), kBackstopClause),
                {shape.long_input}, in_, session, Ending{});
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::milliseconds(100) + 1.5 * copy->took);
            timeout = ms;
            clause = " TIMEOUT " + std::to_string(ms.count()) + "ms";
        }
        const Outcome o =
            run_once(ds_, with_timeout(shape.text, clause), shape.params, in_, session, Ending{});
        if (shape.writes) clean_up();
        if (!o.answered) {
            finding("no answer in " + seconds(Secs(kGiveUp).count()), false);
            row.worst_past = Secs(kGiveUp).count();
            ++hung_;
            return false;
        }
        const double past = (o.took - timeout).count();
        row.worst_past = std::max(row.worst_past, past);
        // Past its argument's copy a watched built-in looks every few megabytes it reads: run
        // again with its TIMEOUT far off and a stop put by the test at the third look past the
        // looks the copy makes, it stops there. One that never came to that look, and took a
        // fifth of a copy's time and 50 ms more than the copy, read on unwatched, on a machine of
        // any speed (work that reads nothing takes what the copy takes; work handed to the CPU
        // pool is waited for with a look at the statement every so often, and stops as well).
        if (copy) {
            const Outcome s = run_once(ds_, with_timeout(shape.text, kBackstopClause), shape.params,
                                       in_, session, Ending{Ending::DeadlineAt, copy->looks + 3});
            if (!s.answered) {
                finding("stopped past its argument's copy: no answer in " +
                            seconds(Secs(kGiveUp).count()),
                        false);
                ++hung_;
                return false;
            }
            if (!s.stopped) {
                if (std::optional<std::string> read = read_on_unwatched(shape, session))
                    finding(*read + " past its argument's copy (a stop at look " +
                                std::to_string(copy->looks + 3) + " never came)",
                            false);
            }
        }
        if (o.took > timeout + row.allowed)
            finding(seconds(past) + " past its TIMEOUT, answering " +
                        (o.timed_out ? "its timeout"
                         : o.failed  ? "an error"
                                     : "a value"),
                    true);
        if (!o.next_answered) finding("the next statement did not answer", false);
        if (o.error_size > kLongErrorText)
            finding("an error text of " + std::to_string(o.error_size >> 20) + " MiB", false);
        // A run that met its deadline is run again stopped halfway to where its deadline fell,
        // by its deadline and then by its caller leaving there: it must stop at that look. One
        // that answered of itself past its TIMEOUT without a single look has no look to stop at
        // (an error made at once, such as an INSERT's refusal of a value, takes that long on a
        // loaded machine): its time is judged above.
        if (!(o.timed_out || (o.took >= timeout && o.looks > 0)))
            return !found.empty() && timing_only;
        const uint64_t at = certain_stop::halfway(o.looks);
        const std::string at_look = " (stopped at look " + std::to_string(at) + ", of " +
                                    std::to_string(o.looks) + " before its deadline)";
        const Outcome d = run_once(ds_, with_timeout(shape.text, kBackstopClause), shape.params,
                                   in_, session, Ending{Ending::DeadlineAt, at});
        if (shape.writes) clean_up();
        if (!d.answered) {
            finding("stopped by its deadline: no answer in " + seconds(Secs(kGiveUp).count()),
                    false);
            ++hung_;
            return false;
        }
        if (!d.stopped || !d.timed_out)
            finding("stopped by its deadline, it answered " +
                        std::string(d.timed_out ? "its timeout before its stop"
                                    : d.failed  ? "another error (" + d.error + ")"
                                                : "a value") +
                        at_look,
                    false);
        if (!d.next_answered) finding("stopped by its deadline: the next did not answer", false);
        const Outcome c = run_once(ds_, with_timeout(shape.text, kBackstopClause), shape.params,
                                   in_, session, Ending{Ending::CancelAt, at});
        if (shape.writes) clean_up();
        if (!c.answered) {
            finding("a cancel: no answer in " + seconds(Secs(kGiveUp).count()), false);
            ++hung_;
            return false;
        }
        if (!c.stopped || !c.cancelled)
            finding("a cancel: it answered " +
                        std::string(c.cancelled ? "its cancel before the stop"
                                    : c.failed  ? "another error (" + c.error + ")"
                                                : "a value") +
                        at_look,
                    false);
        row.worst_cancel = std::max(row.worst_cancel, c.took.count());
        if (c.took > row.allowed)
            finding("a cancel: " + seconds(c.took.count()) + " to stop", true);
        const Clock::time_point asked = Clock::now();
        const std::vector<std::string> next = query_table::run(ds_, "RETURN 'next'", session);
        if (next != std::vector<std::string>{"'next'"})
            finding("a cancel: the next statement did not answer", false);
        else if (Clock::now() - asked > row.allowed)
            finding("a cancel: the next statement answered late", true);
        return !found.empty() && timing_only;
    }

    // Where a shape with a long text answered without coming to the third look past its copy:
    // what it did where it read that text on unwatched (its answer follows the text's middle and
    // its end, and it left no job on the CPU pool), none where it did not.
    std::optional<std::string> read_on_unwatched(const Shape& shape, const iam::Session& session) {
        sql::Object others;
        for (const std::string& p : shape.params)
            if (p != shape.long_input) others.insert(p, in_.at(p));
        sql::Object vars = others;
        const sql::Value& text = in_.at(shape.long_input);
        vars.insert(shape.long_input, text);
        const std::string statement = with_timeout(shape.text, kBackstopClause);
        const Ran whole = run_statements(ds_, session, {statement}, vars, {});
        if (whole.answers.size() != 1) return "no answer";
        const auto piece = long_pieces().find(shape.long_input);
        // The long text of the base64 alphabet repeats every 4096 bytes; bytes in no pieces.
        const size_t unit = piece != long_pieces().end() ? change_unit(piece->second)
                            : text.strand()              ? std::lcm(size_t{4096}, kMix.size())
                                                         : kMix.size();
        switch (how_read(ds_, session, statement, vars, statement, others, shape.long_input, text,
                         unit, whole.answers[0], {std::begin(kChanges), std::end(kChanges)},
                         false)) {
            case Read::NotToItsEnd:
            case Read::LeftToThePool:
                return std::nullopt;
            case Read::PoolJobNotLeft:
                return "its job on the CPU pool was not left when its caller left";
            case Read::Unwatched:
                break;
        }
        return "its answer follows its text's middle and end: it read it on unwatched";
    }

    // The reference, timed again every so many runs and when `afresh`.
    Secs current_reference(bool afresh) {
        std::lock_guard lock(m_);
        if (runs_++ % 32 == 0 || afresh) ref_ = reference();
        return ref_;
    }

    void clean_up() {
        query_table::run(ds_,
                         "DELETE w RETURN NONE; DELETE we RETURN NONE; DELETE typed RETURN "
                         "NONE");
    }

    const Datastore& ds_;
    const std::map<std::string, sql::Value>& in_;
    const bool sample_;
    std::mutex m_;
    std::mutex writers_;
    size_t runs_ = 0;
    Secs ref_{0};
    std::atomic<size_t> hung_{0};
    std::set<const std::string*> running_;
};

// The memory the process holds, in bytes.
size_t resident_bytes() {
    size_t pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Ends the process, naming what runs, once it holds more than `limit` bytes: a shape that
// builds without end must not take the memory of a machine others share.
class MemoryWatch {
  public:
    MemoryWatch(size_t limit, std::function<std::string()> running)
        : thread_([this, limit, running = std::move(running)] {
              std::unique_lock lock(m_);
              while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return done_; })) {
                  if (resident_bytes() <= limit) continue;
                  std::fprintf(stderr, "bounds sweep: more than %zu MiB held while running:\n%s\n",
                               limit >> 20, running().c_str());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    ~MemoryWatch() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// What a sweep may hold: the inputs, a few copies of the largest of them and what a shape builds
// from them (within the lowered bounds) come to less than 2 GB on one job; each job more adds
// what one more shape holds.
size_t most_resident(size_t jobs) {
    return (size_t{1900} << 20) + (std::max<size_t>(jobs, 1) - 1) * (size_t{512} << 20);
}

// The store, what the registry's functions take, the inputs and the shapes, made once for the
// tests here (the inputs take seconds to build).
struct World {
    std::unique_ptr<query_table::Store> store;
    std::map<std::string, Signature> signatures;
    std::map<std::string, sql::Value> in;
    std::vector<Shape> shapes;
    size_t names = 0;
    std::string failure;  // why the world could not be made
};

World make_world() {
    World w;
    w.store = std::make_unique<query_table::Store>();
    const Datastore& ds = w.store->ds;
    const auto fixture = ds.execute(
        "DEFINE TABLE w PERMISSIONS FULL; DEFINE TABLE we PERMISSIONS FULL;"
        "DEFINE TABLE e PERMISSIONS FULL; DEFINE TABLE p PERMISSIONS FULL;"
        "DEFINE TABLE typed PERMISSIONS FULL; DEFINE FIELD s ON typed TYPE option<set<int>>;"
        "DEFINE FIELD t ON typed TYPE option<string>;"
        "DEFINE ANALYZER an TOKENIZERS blank, class FILTERS lowercase, ascii, edgengram(1, 3)",
        query_table::in_test_db());
    if (!fixture || !std::all_of(fixture->begin(), fixture->end(),
                                 [](const dbs::Response& r) { return r.result.has_value(); })) {
        w.failure = "the fixture failed";
        return w;
    }

    // Every name the registry knows, with what its positions take.
    const std::vector<std::string> names = fnc::builtin_names();
    w.names = names.size();
    std::map<std::string, Signature>& signatures = w.signatures;
    const Clock::time_point probing = Clock::now();
    {
        // Names are probed side by side: each probe is a query of its own, handed to an engine
        // thread, and on a machine three times oversubscribed each hand-off waits for a slice of
        // the scheduler, which alone made one after another take minutes.
        std::vector<Signature> found(names.size());
        samples();
        std::atomic<size_t> next{0};
        std::vector<std::thread> probers;
        for (int t = 0; t < kProbers; ++t)
            probers.emplace_back([&] {
                for (size_t i; (i = next++) < names.size();)
                    found[i] = Prober{ds, names[i]}.probe();
            });
        for (std::thread& t : probers) t.join();
        for (size_t i = 0; i < names.size(); ++i) signatures[names[i]] = std::move(found[i]);
    }
    std::printf("bounds sweep: the registry probed in %s\n",
                seconds(Secs(Clock::now() - probing).count()).c_str());
    // The probes read the registry aright: a function of one string takes a text, and no array.
    const Signature& len = signatures["string::len"];
    if (len.size() != 1 || len.begin()->first != 1 || len.begin()->second[0].front() != 0 ||
        std::count(len.begin()->second[0].begin(), len.begin()->second[0].end(), size_t{2})) {
        w.failure = "string::len was not found to take one text";
        return w;
    }
    return w;
}

// The large inputs, the hub graph and the shapes over them.
void add_inputs(World& w) {
    const Datastore& ds = w.store->ds;
    const Clock::time_point building = Clock::now();
    w.in = build_inputs();
    std::printf("bounds sweep: the inputs built in %s\n",
                seconds(Secs(Clock::now() - building).count()).c_str());
    sql::Object vars;
    vars.insert("n", sql::Value(kHubVertices));
    const auto hub = ds.execute(
        "LET $v = array::map(array::range(1, $n), |$i| type::thing('p', $i));"
        "RELATE p:0->e->$v RETURN NONE; RELATE $v->e->p:0 RETURN NONE",
        query_table::in_test_db(), std::move(vars));
    if (!hub || hub->size() != 3 ||
        !std::all_of(hub->begin(), hub->end(), [](const dbs::Response& r) { return r.result; })) {
        w.failure = "the hub graph was not made";
        return;
    }
    std::printf("bounds sweep: the inputs and the graph built in %s\n",
                seconds(Secs(Clock::now() - building).count()).c_str());

    for (const auto& [name, sig] : w.signatures) function_shapes(name, sig, w.in, w.shapes);
    operator_shapes(w.in, w.shapes);
    clause_shapes(w.in, w.shapes);
    std::set<std::string> seen;
    std::erase_if(w.shapes, [&](const Shape& s) { return !seen.insert(s.text).second; });
    for (const Shape& s : w.shapes)
        if (!syn::parse(with_timeout(s.text, ""))) w.failure += "does not parse: " + s.text + "\n";
}

// The store and what the registry's functions take; with `inputs`, the large inputs and the
// shapes over them too.
// What a statement and one call may build, lowered as on a machine of a few gigabytes unless
// set already: a shape that builds without end is refused at them within the sweep's memory,
// which the defaults (4 GiB, 1 GiB) would pass. Read once, on first use: a run of the whole
// binary keeps what the tests before it read.
void lower_bounds() {
    ::setenv("NIMBRAL_STATEMENT_OUTPUT_LIMIT", std::to_string(size_t{512} << 20).c_str(), 0);
    ::setenv("NIMBRAL_FUNCTION_OUTPUT_LIMIT", std::to_string(size_t{256} << 20).c_str(), 0);
    tests::give_back_large_blocks();
}

World& world(bool inputs = true) {
    static World w = (lower_bounds(), make_world());
    static std::once_flag built;
    if (inputs && w.failure.empty()) std::call_once(built, [] { add_inputs(w); });
    return w;
}

// Runs `shapes` on `settings.jobs` threads, printing a line of times for each, and reports what
// it finds.
void sweep_through(World& w, const std::vector<const Shape*>& shapes, const Settings& settings) {
    Sweep sweep(w.store->ds, w.in, !settings.full);
    const MemoryWatch memory(most_resident(settings.jobs), [&] { return sweep.running(); });
    std::printf("bounds sweep: the reference work takes %s\n",
                seconds(sweep.reference().count()).c_str());
    std::vector<Row> rows(shapes.size());
    std::atomic<size_t> next{0};
    std::mutex print;
    std::vector<std::thread> workers;
    for (size_t j = 0; j < std::min(settings.jobs, shapes.size()); ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < shapes.size() && sweep.hung() < kMostLeftRunning;) {
                rows[i] = sweep.run(*shapes[i]);
                const std::string cancel =
                    rows[i].worst_cancel > 0 ? "  cancel " + seconds(rows[i].worst_cancel) : "";
                std::lock_guard lock(print);
                std::printf("  %-64.64s %7s past%s%s\n", shapes[i]->label.c_str(),
                            seconds(std::max(0.0, rows[i].worst_past)).c_str(), cancel.c_str(),
                            rows[i].findings.empty() ? "" : "  <<");
                std::fflush(stdout);
            }
        });
    for (std::thread& t : workers) t.join();
    const size_t unrun = static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.shape; }));
    EXPECT_EQ(unrun, 0u) << "shapes not run: the sweep stopped once " << sweep.hung()
                         << " runs were left going";

    for (const Row& row : rows)
        if (row.shape)
            for (const std::string& f : row.findings)
                ADD_FAILURE() << row.shape->label << ": " << f << " (bound "
                              << seconds(row.allowed.count()) << ")\n  " << row.shape->text
                              << "\n  QVR_BOUNDS_SWEEP_SEED=" << settings.seed;
    // A run left going holds the store: it is never closed under it.
    if (sweep.hung() > 0) (void)w.store.release();
}

TEST(BoundsSweep, EveryFunctionOperatorAndClauseAnswersWithinItsTimeoutAndStopsWhenLeft) {
    const Settings settings = Settings::from_env();
    std::printf("bounds sweep: QVR_BOUNDS_SWEEP_SEED=%llu%s\n",
                static_cast<unsigned long long>(settings.seed),
                settings.full ? " QVR_BOUNDS_SWEEP_FULL=1" : "");
    World& w = world();
    ASSERT_EQ(w.failure, "");
    ASSERT_GT(w.names, 300u);
    std::vector<const Shape*> shapes;
    for (size_t i = 0; i < w.shapes.size(); ++i)
        if (i % settings.shards == settings.shard &&
            w.shapes[i].label.find(settings.match) != std::string::npos)
            shapes.push_back(&w.shapes[i]);
    if (!settings.full) {
        std::mt19937_64 rng(settings.seed);
        std::shuffle(shapes.begin(), shapes.end(), rng);
        if (shapes.size() > settings.sample) shapes.resize(settings.sample);
    }
    std::printf("bounds sweep: %zu names, %zu shapes generated, %zu run\n", w.names,
                w.shapes.size(), shapes.size());
    sweep_through(w, shapes, settings);
}

// Shapes the sweep found running on far past their bounds, each mended since: run every time.
const std::vector<std::string>& found_shapes() {
    static const std::vector<std::string> s = {
        "array::fill($ints, $ints2)",
        "array::fill($objects, $objects)",
        "array::add($ints, $ints2)",
        "$ints CONTAINSALL $ints2",
        "$texts CONTAINSALL $texts",
        "$ints ALLINSIDE $ints2",
        "$ints CONTAINSANY $ints2",
        "string::distance::levenshtein($text, $text2)",
        "string::distance::osa_distance(text, $text)",
        "string::similarity::fuzzy($text, $text2)",
        "string::similarity::sorensen_dice($text, $text2)",
        "search::analyze(text, $text)",
        "search::highlight($objects, $objects, $objects, $objects)",
        "value::diff($text, text)",
        "value::diff($text, $text2)",
        "string::words($text)",
        "SELECT VALUE $things->e->? FROM ONLY {}",
        "SELECT VALUE $things.{..}.a FROM ONLY {}",
        "SELECT * FROM [{ v: $things }] FETCH v",
        "INSERT INTO w $ints RETURN NONE",
        "SELECT VALUE [$ints.*, $ints[*], $ints.a, $ints[WHERE $this = 1], $ints[0]] FROM ONLY {}",
        "SET v = $ints, v += [3, 1, 2]",
        "SET v = $ints, v +?= $ints2",
        "SET v = $objects, v +?= [{ a: 1 }, { a: 2 }]",
        "<regex> $text",
        "string::matches(text, $text)",
        "search::analyze($text, text)",
        "crypto::blake3($longtext)",
        "crypto::md5($longtext)",
        "crypto::sha1($longtext)",
        "crypto::sha256($longtext)",
        "crypto::sha512($longtext)",
        "encoding::base64::encode($longbytes)",
        "encoding::base64::decode($longtext)",
        "string::reverse($longtext)",
        "string::slice($longtext, int, int)",
        "string::replace($longtext, text, text)",
        "string::split($longtext, text)",
        "string::slug($longtext)",
        "geo::hash::decode($longtext)",
        "string::is::datetime($longtext)",
        "string::is::record($longtext)",
        "parse::email::host($longtext)",
        "parse::email::user($longtext)",
        "search::analyze(text, $longtext)",
        "string::concat($longbytes)",
        "string::is::ascii($longtext)",
        "string::is::domain($longtext)",
        "string::is::email($longtext)",
        "string::lowercase($longtext)",
        "string::is::datetime($longtext, text)",
        "string::is::alpha($longletters)",
        "string::is::alpha($longgreek)",
        "string::is::alphanum($longletters)",
        "string::is::numeric($longdigits)",
        "string::is::hexadecimal($longhex)",
        "string::is::record($longletters)",
        "string::is::record($longdigits, text)",
        "string::is::semver($longletters)",
        "string::lowercase($longsigmas)",
        "string::lowercase($longsigmadots)",
        "string::matches($longletters, text)",
        "string::html::sanitize($longgreek)",
        "string::html::sanitize($longsigmadots)",
    };
    return s;
}

TEST(BoundsSweep, ShapesItFoundAnswerWithinTheirBoundsAndStopWhenLeft) {
    World& w = world();
    ASSERT_EQ(w.failure, "");
    std::vector<const Shape*> shapes;
    for (const std::string& label : found_shapes()) {
        const auto it = std::find_if(w.shapes.begin(), w.shapes.end(),
                                     [&](const Shape& s) { return s.label == label; });
        ASSERT_NE(it, w.shapes.end()) << "no longer generated: " << label;
        shapes.push_back(&*it);
    }
    Settings settings = Settings::from_env();
    settings.full = false;
    sweep_through(w, shapes, settings);
}

// Times a finding over a text of full size under TIMEOUT 1s: how far past it the statement
// answered, shown for the report (the finding itself is decided by its looks).
double seconds_past_full(const Datastore& ds, const TextFinding& f) {
    sql::Object vars;
    vars.insert("t", sql::Value(shaped_text(f.piece, kFullText, Change::None)));
    std::string statement = f.statement;
    statement.replace(statement.rfind(kFar), kFar.size(), kFullTimeout);
    const Ran ran = run_statements(ds, query_table::in_test_db(), {statement}, std::move(vars), {});
    return ran.took.empty() ? 0 : ran.took.front() - 1.0;
}

TEST(BoundsSweep, EveryTextArgumentOfEveryBuiltinIsReadUnderItsWatchWhateverItsShape) {
    const Settings settings = Settings::from_env();
    World& w = world(false);
    ASSERT_EQ(w.failure, "");
    ASSERT_GT(w.names, 300u);
    std::vector<TextCall> calls = text_calls(w.signatures);
    std::erase_if(calls,
                  [&](const TextCall& c) { return c.label.find(settings.match) == std::string::npos; });
    const std::vector<std::string>& pieces = text_pieces();
    const size_t jobs = env_number("QVR_BOUNDS_SWEEP_JOBS").value_or(2);
    std::printf("bounds sweep by shape: %zu calls of %zu names, %zu pieces, on %zu threads\n",
                calls.size(), w.names, pieces.size(), jobs);
    const Clock::time_point start = Clock::now();
    TextSweep sweep(w.store->ds);
    const MemoryWatch memory(most_resident(jobs),
                             [] { return std::string("  the sweep by shape\n"); });
    // First every call over the small texts; then, piece by piece, the calls that read to their
    // end over its long text.
    std::vector<std::vector<std::pair<size_t, Reads>>> reading(pieces.size());
    std::mutex reading_lock;
    std::atomic<size_t> next{0}, judged{0};
    auto on_workers = [&](const std::function<void()>& work) {
        std::vector<std::thread> workers;
        for (size_t j = 0; j < jobs; ++j) workers.emplace_back(work);
        for (std::thread& t : workers) t.join();
    };
    on_workers([&] {
        for (size_t i; (i = next++) < calls.size();) {
            const std::vector<Reads> reads = small_reads(w.store->ds, calls[i], pieces);
            std::lock_guard lock(reading_lock);
            for (size_t k = 0; k < pieces.size() && k < reads.size(); ++k)
                if (reads[k].to_its_end()) reading[k].emplace_back(i, reads[k]);
        }
    });
    const double screened = Secs(Clock::now() - start).count();
    std::vector<std::vector<TextFinding>> found(pieces.size());
    next = 0;
    on_workers([&] {
        for (size_t k; (k = next++) < pieces.size();) {
            const Clock::time_point piece_start = Clock::now();
            const sql::Value text(shaped_text(pieces[k], kSweptText, Change::None));
            for (const auto& [i, reads] : reading[k]) {
                ++judged;
                if (auto f = sweep.judge(calls[i], pieces[k], text, reads)) {
                    std::printf("  found: %s: %s\n", f->label.c_str(), f->what.c_str());
                    found[k].push_back(std::move(*f));
                }
            }
            std::printf("  %-12s %4zu calls read to its end, %s\n", shown(pieces[k]).c_str(),
                        reading[k].size(), seconds(Secs(Clock::now() - piece_start).count()).c_str());
            std::fflush(stdout);
        }
    });
    size_t findings = 0;
    for (const auto& fs : found) findings += fs.size();
    std::printf("bounds sweep by shape: %zu calls x %zu pieces, %zu read to their end and were "
                "stopped by look over %zu MiB, %zu found, in %s (%s of it over the small texts)\n",
                calls.size(), pieces.size(), judged.load(), kSweptText >> 20, findings,
                seconds(Secs(Clock::now() - start).count()).c_str(), seconds(screened).c_str());
    for (const auto& fs : found)
        for (const TextFinding& f : fs) {
            std::string past;
            if (settings.full)
                past = ", over " + std::to_string(kFullText / 1000000) + " MB " +
                       seconds(seconds_past_full(w.store->ds, f)) + " past TIMEOUT 1s";
            std::printf("  %s: %s%s\n", f.label.c_str(), f.what.c_str(), past.c_str());
            std::fflush(stdout);
            ADD_FAILURE() << f.label << ": " << f.what << past << "\n  " << f.statement;
        }
}

}  // namespace bounds_sweep_test
}  // namespace engine::ds
