/*
 * Turns catalogue lists into the values that INFO shows. The entry point form takes one list and
 * either builds an array of objects through the structure overloads, or an object that maps key_of
 * to plain_text. Small helpers render the pieces that kinds share, such as permissions, comments
 * and JWT settings. Access definitions are redacted on both paths before anything is rendered. The
 * system report stands apart and reads the machine's figures instead of a list.
 */
#include "engine/dbs/stm/info_forms.hpp"

#include <fmt/format.h>

#include "engine/dbs/stm/schema_common.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sys/information.hpp"

namespace engine::dbs::stm::info {

namespace {

using namespace sql;

// Renders a syntax node as query text and wraps it as a string value, so structured output holds
// the source form of expressions and kinds instead of their results.
template <typename T>
Value text(const T& x) {
    return Value(fmt::to_text(x));
}

// A missing duration becomes NONE, so the key can still be inserted; callers that want no key at
// all skip the call.
Value or_none(const std::optional<Duration>& d) {
    return d ? Value(*d) : Value();
}

// NONE shows as false and FULL as true. Only a specific permission carries text, and that text is
// the bare condition: one on `a = 1` shows that expression as a string.
Value permission(const Permission& p) {
    if (std::holds_alternative<Permission::None>(p.v)) return Value(false);
    if (std::holds_alternative<Permission::Full>(p.v)) return Value(true);
    return text(std::get<Permission::Specific>(p.v).cond);
}

Value permissions(const Permissions& p) {
    Object o;
    o.insert("select", permission(p.select));
    o.insert("create", permission(p.create));
    o.insert("update", permission(p.update));
    o.insert("delete", permission(p.delete_));
    return Value(std::move(o));
}

// Without a comment the key is left out, not set to NONE.
void put_comment(Object& o, const std::optional<Strand>& comment) {
    if (comment) o.insert("comment", Value(*comment));
}

Value named(const std::string& name, const std::optional<Strand>& comment) {
    Object o;
    o.insert("name", Value(name));
    put_comment(o, comment);
    return Value(std::move(o));
}

std::string uuid_text(const Uuid& u) {
    return u.to_string();
}

// ---- per kind: the entry key of the plain form, and the structured object ----

std::string key_of(const DefineNamespaceStatement& d) {
    return d.name;
}
std::string key_of(const DefineDatabaseStatement& d) {
    return d.name;
}
std::string key_of(const DefineAccessStatement& d) {
    return d.name;
}
std::string key_of(const DefineUserStatement& d) {
    return d.name;
}
std::string key_of(const DefineAnalyzerStatement& d) {
    return d.name;
}
std::string key_of(const DefineFunctionStatement& d) {
    return d.name;
}
std::string key_of(const DefineModelStatement& d) {
    return d.name;
}
std::string key_of(const DefineParamStatement& d) {
    return d.name;
}
std::string key_of(const DefineTableStatement& d) {
    return d.name;
}
std::string key_of(const DefineEventStatement& d) {
    return d.name;
}
std::string key_of(const DefineFieldStatement& d) {
    // A field's name is not a plain string like the others, so its rendered text serves as the
    // key.
    return fmt::to_text(d.name);
}
std::string key_of(const DefineIndexStatement& d) {
    return d.name;
}
std::string key_of(const LiveStatement& d) {
    return uuid_text(d.id);
}
std::string key_of(const revision::Node& n) {
    return uuid_text(n.id);
}
std::string key_of(const ApiDefinition& d) {
    return d.path.to_string();
}
std::string key_of(const DefineConfigStatement& d) {
    // The config has no name of its own, so its kind is the key. Whatever is not GraphQL is taken
    // as the API config.
    return std::holds_alternative<GraphQLConfig>(d.inner.v) ? "GraphQL" : "API";
}

// The general case renders the definition itself. The non-template overloads below win for their
// exact types, where that text would show too much or is not available directly.
template <typename T>
std::string plain_text(const T& d) {
    return fmt::to_text(d);
}
std::string plain_text(const DefineAccessStatement& d) {
    // Redaction happens here because the plain form renders the whole statement, keys included.
    return fmt::to_text(redacted(d));
}
std::string plain_text(const revision::Node& n) {
    // The leading :: is needed: inside this namespace a bare fmt finds the sql renderer, not the
    // formatting library. A live node with heartbeat 5 reads "NODE <id> SEEN 5 ACTIVE".
    return ::fmt::format("NODE {} SEEN {}{}", uuid_text(n.id), n.heartbeat.value,
                         n.archived ? " ARCHIVED" : " ACTIVE");
}
// The stored definition is copied back into a DEFINE API statement so that the statement's
// renderer writes it. Parts not copied here would not appear in the text, so a new member of the
// definition must be added.
std::string plain_text(const ApiDefinition& d) {
    DefineApiStatement s;
    s.path = Value(d.path.to_string());
    s.actions = d.actions;
    s.fallback = d.fallback;
    s.config = d.config;
    return fmt::to_text(s);
}

Value structure(const DefineNamespaceStatement& d) {
    return named(d.name, d.comment);
}
Value structure(const DefineDatabaseStatement& d) {
    return named(d.name, d.comment);
}
Value structure(const DefineUserStatement& d) {
    // Works on a copy, since the definition arrives as const and belongs to the catalogue list.
    return DefineUserStatement(d).structure();
}

const char* algorithm_name(Algorithm a) {
    // Indexed by the enumerator's number: the names must stay in the order of Algorithm, and a new
    // algorithm needs its entry at the same position, because the lookup has no bounds check.
    static constexpr const char* kNames[] = {"EDDSA", "ES256", "ES384", "ES512", "HS256",
                                             "HS384", "HS512", "PS256", "PS384", "PS512",
                                             "RS256", "RS384", "RS512"};
    return kNames[static_cast<size_t>(a)];
}

Value alg_key(Algorithm alg, const std::string& key) {
    Object o;
    o.insert("alg", Value(algorithm_name(alg)));
    o.insert("key", Value(key));
    return Value(std::move(o));
}

// Shows the verification side as either an algorithm with its key or the URL of a key set, and the
// issuer only when one is configured. Keys are copied as they come, so the caller must pass an
// access that is already redacted.
Value jwt_structure(const JwtAccess& jwt) {
    Object o;
    if (const auto* k = std::get_if<JwtAccessVerifyKey>(&jwt.verify.v)) {
        o.insert("verify", alg_key(k->alg, k->key));
    } else {
        Object url;
        url.insert("url", Value(std::get<JwtAccessVerifyJwks>(jwt.verify.v).url));
        o.insert("verify", Value(std::move(url)));
    }
    if (jwt.issue) o.insert("issuer", alg_key(jwt.issue->alg, jwt.issue->key));
    return Value(std::move(o));
}

Value structure(const DefineAccessStatement& shown) {
    // All later reads go through this redacted copy; reading from `shown` would put the keys into
    // the result.
    const DefineAccessStatement d = redacted(shown);
    Object o;
    o.insert("name", Value(d.name));
    o.insert("base", Value(base_text(d.base)));
    if (d.authenticate) o.insert("authenticate", text(*d.authenticate));
    Object duration;
    // The session duration applies to every kind. The grant and token durations are added in the
    // visit below, depending on the kind.
    duration.insert("session", or_none(d.duration.session));
    Object kind;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, RecordAccess>) {
                kind.insert("kind", Value("RECORD"));
                kind.insert("jwt", jwt_structure(k.jwt));
                if (k.signup) kind.insert("signup", text(*k.signup));
                if (k.signin) kind.insert("signin", text(*k.signin));
                // Bearer support on a record access is shown as refresh, and only then does the
                // grant duration have a meaning to report.
                if (k.bearer) {
                    kind.insert("refresh", Value(true));
                    duration.insert("grant", or_none(d.duration.grant));
                }
                duration.insert("token", or_none(d.duration.token));
            } else if constexpr (std::is_same_v<K, JwtAccess>) {
                kind.insert("kind", Value("JWT"));
                kind.insert("jwt", jwt_structure(k));
                // A token duration is shown only if this access issues tokens itself. A JWT access
                // that merely verifies them reports the session duration alone.
                if (k.issue) duration.insert("token", or_none(d.duration.token));
            } else {
                // The remaining alternative is the bearer access, which reports the grant and the
                // token duration unconditionally.
                kind.insert("kind", Value("BEARER"));
                kind.insert("subject",
                            Value(k.subject == BearerAccessSubject::User ? "USER" : "RECORD"));
                kind.insert("jwt", jwt_structure(k.jwt));
                duration.insert("grant", or_none(d.duration.grant));
                duration.insert("token", or_none(d.duration.token));
            }
        },
        d.kind.v);
    // Inserted after the visit because the visit still adds to both objects; moving them in
    // earlier would lose those entries.
    o.insert("duration", Value(std::move(duration)));
    o.insert("kind", Value(std::move(kind)));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

Value structure(const revision::Node& n) {
    Object o;
    o.insert("id", Value(n.id));
    o.insert("seen", Value(static_cast<int64_t>(n.heartbeat.value)));
    // Stored as archived but reported as active, hence the negation.
    o.insert("active", Value(!n.archived));
    return Value(std::move(o));
}

Value structure(const DefineAnalyzerStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    if (d.function) o.insert("function", Value(*d.function));
    // An unset list leaves its key out, while a list that is set but empty shows as an empty
    // array. The filters follow the same rule.
    if (d.tokenizers) {
        Array t;
        for (Tokenizer tk : *d.tokenizers) t.items.push_back(text(tk));
        o.insert("tokenizers", Value(std::move(t)));
    }
    if (d.filters) {
        Array f;
        for (const Filter& fl : *d.filters) f.items.push_back(text(fl));
        o.insert("filters", Value(std::move(f)));
    }
    put_comment(o, d.comment);
    return Value(std::move(o));
}

Value structure(const DefineFunctionStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    Array args;
    // Each argument is a pair in an array of its own, so the declared order is kept: `$a: int, $b:
    // string` gives [["a", "int"], ["b", "string"]].
    for (const auto& [name, kind] : d.args)
        args.items.push_back(Value(Array(std::vector<Value>{Value(name), text(kind)})));
    o.insert("args", Value(std::move(args)));
    o.insert("block", text(d.block));
    o.insert("permissions", permission(d.permissions));
    put_comment(o, d.comment);
    // Present only when the function declares a return kind.
    if (d.returns) o.insert("returns", text(*d.returns));
    return Value(std::move(o));
}

Value structure(const DefineModelStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    o.insert("version", Value(d.version));
    o.insert("permissions", permission(d.permissions));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

Value structure(const DefineParamStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    o.insert("value", text(d.value));
    o.insert("permissions", permission(d.permissions));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

// Lists the table names of a record kind. Any other kind, or none, gives an empty array, so
// callers test is_record_kind first to tell that case from a record kind that names no table.
Value record_tables(const std::optional<Kind>& k) {
    Array out;
    if (k)
        if (const auto* r = std::get_if<Kind::Record>(&k->v))
            for (const Table& t : r->tables) out.items.push_back(Value(t.name));
    return Value(std::move(out));
}

bool is_record_kind(const std::optional<Kind>& k) {
    return k && std::holds_alternative<Kind::Record>(k->v);
}

Value structure(const DefineTableStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    o.insert("drop", Value(d.drop));
    o.insert("full", Value(d.full));
    Object kind;
    // The kind is an object rather than a string because a relation adds its ends and the enforced
    // flag to it.
    if (std::holds_alternative<TableType::Any>(d.kind.v)) {
        kind.insert("kind", Value("ANY"));
    } else if (std::holds_alternative<TableType::Normal>(d.kind.v)) {
        kind.insert("kind", Value("NORMAL"));
    } else {
        const Relation& r = std::get<Relation>(d.kind.v);
        kind.insert("kind", Value("RELATION"));
        // An end that is not a record kind is left out altogether. A relation from `person` with
        // no target has `in: ["person"]` and no `out`.
        if (is_record_kind(r.from)) kind.insert("in", record_tables(r.from));
        if (is_record_kind(r.to)) kind.insert("out", record_tables(r.to));
        kind.insert("enforced", Value(r.enforced));
    }
    o.insert("kind", Value(std::move(kind)));
    if (d.view) o.insert("view", text(*d.view));
    if (d.changefeed) {
        Object cf;
        cf.insert("expiry", text(d.changefeed->expiry));
        // The stored flag says whether the change feed keeps differences; it is reported under the
        // key `original`.
        cf.insert("original", Value(d.changefeed->store_diff));
        o.insert("changefeed", Value(std::move(cf)));
    }
    o.insert("permissions", permissions(d.permissions));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

// Maps each middleware name to the array of its arguments, which is empty for one without any.
Value middleware_structure(const RequestMiddleware& m) {
    Object o;
    for (const auto& [name, args] : m.items) o.insert(name, Value(Array(args)));
    return Value(std::move(o));
}

// Shared by the database-wide API config, an API and its single actions. Parts that are not set
// are omitted, so an unset config gives an empty object.
Value api_config_structure(const ApiConfig& c) {
    Object o;
    if (c.permissions) o.insert("permissions", permission(*c.permissions));
    if (c.middleware) o.insert("middleware", middleware_structure(*c.middleware));
    return Value(std::move(o));
}

// Shapes a GraphQL table or function selection: NONE, the string "AUTO", or an object with one
// key, such as { include: [...] }. Items is named by the caller and fetches the vector from the
// variant's alternative; Each turns one element into a value.
template <typename Items, typename Each>
Value selection(const auto& sel, Each each) {
    using S = std::decay_t<decltype(sel)>;
    return std::visit(
        [&](const auto& v) -> Value {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, typename S::None>) {
                return Value();
            } else if constexpr (std::is_same_v<V, typename S::Auto>) {
                return Value("AUTO");
            } else {
                Array list;
                for (const auto& item : Items::of(v)) list.items.push_back(each(item));
                Object o;
                // Only Include and Exclude are left at this point, so everything that is not
                // Include is labelled as an exclusion.
                o.insert(std::is_same_v<V, typename S::Include> ? "include" : "exclude",
                         Value(std::move(list)));
                return Value(std::move(o));
            }
        },
        sel.v);
}

// Adapters for selection: the two selections keep their elements under different member names, and
// these give it one way to reach either.
struct TableItems {
    template <typename V>
    static const std::vector<TableConfig>& of(const V& v) {
        return v.tables;
    }
};
struct FunctionItems {
    template <typename V>
    static const std::vector<Ident>& of(const V& v) {
        return v.functions;
    }
};

Value structure(const DefineConfigStatement& d) {
    Object o;
    if (const auto* g = std::get_if<GraphQLConfig>(&d.inner.v)) {
        Object gq;
        // Tables appear as objects with a name, whereas the functions below appear as bare names.
        gq.insert("tables", selection<TableItems>(g->tables, [](const TableConfig& t) {
                      Object n;
                      n.insert("name", Value(t.name));
                      return Value(std::move(n));
                  }));
        gq.insert("functions",
                  selection<FunctionItems>(g->functions, [](const Ident& f) { return Value(f); }));
        o.insert("graphql", Value(std::move(gq)));
    } else {
        o.insert("api", api_config_structure(std::get<ApiConfig>(d.inner.v)));
    }
    return Value(std::move(o));
}

Value structure(const ApiDefinition& d) {
    // Indexed by the number of the Method enumerator, so the order must match that enum and each
    // new method needs an entry here.
    static constexpr const char* kMethods[] = {"delete", "get", "patch", "post", "put", "trace"};
    Object o;
    o.insert("path", Value(d.path.to_string()));
    if (d.config) o.insert("config", api_config_structure(*d.config));
    if (d.fallback) o.insert("fallback", text(*d.fallback));
    Array actions;
    for (const ApiAction& a : d.actions) {
        Object ao;
        Array methods;
        for (Method m : a.methods) methods.items.push_back(Value(kMethods[static_cast<size_t>(m)]));
        ao.insert("methods", Value(std::move(methods)));
        ao.insert("action", text(a.action));
        // An action's own config stays with the action and is not merged with the one of the whole
        // API shown above.
        if (a.config) ao.insert("config", api_config_structure(*a.config));
        actions.items.push_back(Value(std::move(ao)));
    }
    o.insert("actions", Value(std::move(actions)));
    return Value(std::move(o));
}

Value structure(const DefineEventStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    o.insert("what", Value(d.what));
    o.insert("when", text(d.when));
    Array then;
    // The THEN expressions are rendered one by one, so the result is an array even for a single
    // expression.
    for (const Value& v : d.then.items) then.items.push_back(text(v));
    o.insert("then", Value(std::move(then)));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

// Gives the delete strategy as one string. The custom strategy is the only one with an expression,
// which follows the word: THEN and its rendered text.
Value reference_structure(const Reference& r) {
    Object o;
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ReferenceDeleteStrategy::Reject>)
                o.insert("on_delete", Value("REJECT"));
            else if constexpr (std::is_same_v<S, ReferenceDeleteStrategy::Ignore>)
                o.insert("on_delete", Value("IGNORE"));
            else if constexpr (std::is_same_v<S, ReferenceDeleteStrategy::Cascade>)
                o.insert("on_delete", Value("CASCADE"));
            else if constexpr (std::is_same_v<S, ReferenceDeleteStrategy::Unset>)
                o.insert("on_delete", Value("UNSET"));
            else
                o.insert("on_delete", Value("THEN " + fmt::to_text(s.value)));
        },
        r.on_delete.v);
    return Value(std::move(o));
}

Value structure(const DefineFieldStatement& d) {
    Object o;
    o.insert("name", Value(fmt::to_text(d.name)));
    o.insert("what", Value(d.what));
    o.insert("flex", Value(d.flex));
    // From here the optional clauses appear only if they were defined, while the flags and the
    // permissions are present for every field.
    if (d.kind) o.insert("kind", text(*d.kind));
    if (d.value) o.insert("value", text(*d.value));
    if (d.assert) o.insert("assert", text(*d.assert));
    if (d.default_) o.insert("default", text(*d.default_));
    if (d.reference) o.insert("reference", reference_structure(*d.reference));
    o.insert("readonly", Value(d.readonly));
    o.insert("permissions", permissions(d.permissions));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

Value structure(const DefineIndexStatement& d) {
    Object o;
    o.insert("name", Value(d.name));
    o.insert("what", Value(d.what));
    // Columns and index type are rendered whole, each as a single string, so a list of several
    // columns is not split into an array.
    o.insert("cols", text(d.cols));
    o.insert("index", text(d.index));
    o.insert("defer", Value(d.defer));
    put_comment(o, d.comment);
    return Value(std::move(o));
}

Value structure(const LiveStatement& d) {
    Object o;
    o.insert("expr", text(d.expr));
    o.insert("what", text(d.what));
    // The condition and each fetch item are unwrapped to their inner value, so the text comes
    // without the clause around it.
    if (d.cond) o.insert("cond", text(d.cond->value));
    if (d.fetch) {
        Array f;
        for (const Fetch& x : d.fetch->items) f.items.push_back(text(x.value));
        o.insert("fetch", Value(std::move(f)));
    }
    return Value(std::move(o));
}

}  // namespace

// The overloads of structure, key_of and plain_text must be declared above this template. They sit
// in the unnamed namespace, where argument-dependent lookup for the sql types does not reach, so a
// later one is not seen. For plain_text that would go unnoticed: the general version would be
// used, and an access would be rendered without redaction.
template <typename T>
Value form(const List<T>& list, bool structured) {
    if (structured) {
        Array out;
        out.items.reserve(list->size());
        // The array keeps the order of the catalogue list; the plain form below is looked up by
        // key instead.
        for (const T& d : *list) out.items.push_back(structure(d));
        return Value(std::move(out));
    }
    Object out;
    for (const T& d : *list) out.insert(key_of(d), Value(plain_text(d)));
    return Value(std::move(out));
}

// The body of form is in this file only, so each type that other files list must be instantiated
// here. A new catalogue kind needs its line as well as the overloads above; without it the program
// does not link.
#define QVR_INFO_FORM(T) template Value form<T>(const List<T>&, bool)
QVR_INFO_FORM(DefineNamespaceStatement);
QVR_INFO_FORM(DefineDatabaseStatement);
QVR_INFO_FORM(DefineAccessStatement);
QVR_INFO_FORM(DefineUserStatement);
QVR_INFO_FORM(DefineAnalyzerStatement);
QVR_INFO_FORM(DefineFunctionStatement);
QVR_INFO_FORM(DefineModelStatement);
QVR_INFO_FORM(DefineParamStatement);
QVR_INFO_FORM(DefineTableStatement);
QVR_INFO_FORM(DefineConfigStatement);
QVR_INFO_FORM(DefineEventStatement);
QVR_INFO_FORM(DefineFieldStatement);
QVR_INFO_FORM(DefineIndexStatement);
QVR_INFO_FORM(LiveStatement);
QVR_INFO_FORM(ApiDefinition);
QVR_INFO_FORM(revision::Node);
#undef QVR_INFO_FORM

Value system() {
    // All figures come from this one call, so they belong to the same reading.
    const sys::Information i = sys::information();
    Object o;
    // The counters are cast to a signed 64-bit integer and the CPU usage to a double, which
    // selects the integer or float form of Value explicitly.
    o.insert("available_parallelism", Value(static_cast<int64_t>(i.available_parallelism)));
    o.insert("cpu_usage", Value(static_cast<double>(i.cpu_usage)));
    Array load;
    for (double l : i.load_average) load.items.push_back(Value(l));
    o.insert("load_average", Value(std::move(load)));
    o.insert("memory_usage", Value(static_cast<int64_t>(i.memory_usage)));
    o.insert("physical_cores", Value(static_cast<int64_t>(i.physical_cores)));
    o.insert("memory_allocated", Value(static_cast<int64_t>(i.memory_allocated)));
    o.insert("threads", Value(static_cast<int64_t>(i.threads)));
    return Value(std::move(o));
}

}  // namespace engine::dbs::stm::info
