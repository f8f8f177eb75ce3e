// `api::invoke`: calls a user-defined API endpoint of the current database as if a request had
// arrived for it, and answers the endpoint's response as an object.

#include "engine/fnc/api_invoke.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/error.hpp"
#include "engine/api/http_objects.hpp"
#include "engine/api/middleware.hpp"
#include "engine/api/path_match.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins_more.hpp"
#include "engine/iam/auth.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::fnc {

namespace {

using sql::Value;

// What a body given as a value is charged against the body-size limit: one value record.
constexpr uint64_t kValueBodySize = 56;

// Read in both directions: method_from looks a name up, method_name turns a method back into text.
// The names are lower case because method_from lowers its input before comparing.
constexpr std::pair<std::string_view, sql::Method> kMethods[] = {
    {"delete", sql::Method::Delete}, {"get", sql::Method::Get}, {"patch", sql::Method::Patch},
    {"post", sql::Method::Post},     {"put", sql::Method::Put}, {"trace", sql::Method::Trace}};

std::string_view method_name(sql::Method m) {
    for (const auto& [name, method] : kMethods)
        if (method == m) return name;
    return "get";
}

// Only a string names a method; any other value matches none.
Result<sql::Method> method_from(const Value& v) {
    const sql::Strand* text = v.get_if<sql::Strand>();
    if (!text) return Error::make(ErrorKind::Thrown, "method does not match");
    // Lowers only the letters A to Z, independent of the locale: "PoSt" becomes "post" and
    // matches, while " post" with its space does not.
    std::string lower = *text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [name, method] : kMethods)
        if (lower == name) return method;
    return Error::make(ErrorKind::Thrown, "method does not match");
}

struct Request {
    Value body;
    sql::Method method = sql::Method::Get;
    sql::Object query;
    api::HeaderMap headers;
};

// Takes the known keys out of `options` one by one; other keys are ignored. A missing key keeps
// its default, so no options at all means a GET with empty query and headers. The first key that
// cannot be converted ends the call with its error.
Result<Request> request_from(std::optional<sql::Object> options) {
    Request r;
    if (!options) return r;
    if (std::optional<Value> body = options->remove("body")) r.body = std::move(*body);
    if (std::optional<Value> m = options->remove("method")) r.method = QVR_TRY(method_from(*m));
    if (std::optional<Value> q = options->remove("query")) {
        const sql::Object* o = q->object();
        if (!o) return sql::convert_to_error(std::move(*q), "object");
        // Query parameters are strings: other values take their plain text.
        for (const auto& [k, v] : o->entries) r.query.insert(k, Value(Value(v).to_raw_string()));
    }
    if (std::optional<Value> h = options->remove("headers")) {
        const sql::Object* o = h->object();
        if (!o) return sql::convert_to_error(std::move(*h), "object");
        r.headers = QVR_TRY(api::convert_headers(*o));
    }
    return r;
}

// The middleware lists that exist, in order: the database's API configuration, the
// definition's, the action's.
void add_list(std::vector<const sql::RequestMiddleware*>& lists,
              const std::optional<sql::ApiConfig>& config) {
    if (config && config->middleware) lists.push_back(&*config->middleware);
}

}  // namespace

// Finds the endpoint, gathers the middleware settings, runs the endpoint's body in a child context
// and shapes what it gives into a response. When nothing matches the path and method, the answer
// is a default Value rather than an error; a missing namespace or database is an error.
Result<Value> api_invoke(const sql::Context& ctx, const sql::Options* opt, std::string path,
                         std::optional<sql::Object> options) {
    if (!ctx.capabilities().allows_experimental(syn::kExperimentalDefineApi))
        return Error::make(ErrorKind::InvalidFunction, "api::invoke",
                           "Experimental feature is disabled");
    // Comes before the lookups, so a bad method or header is reported even where no endpoint could
    // be found.
    Request req = QVR_TRY(request_from(std::move(options)));
    if (!opt) return Value();
    if (!opt->ns()) return Error(ErrorKind::NsEmpty);
    if (!opt->db()) return Error(ErrorKind::DbEmpty);
    const std::string& ns = *opt->ns();
    const std::string& db = *opt->db();
    // Outside a statement there is no catalogue to find endpoints in.
    if (!ctx.tx()) return Value();
    kvs::Transaction& tx = *ctx.tx();
    const auto defs = QVR_TRY(tx.all_db_apis(ns, db));
    const std::vector<std::string> segments = api::split_path(path);
    std::optional<api::Found> found = api::find_api(*defs, segments, req.method);
    if (!found) return Value();
    const sql::ApiDefinition& def = *found->definition;

    // The first action that lists the method wins. With actions for [get] and [get, post], a GET
    // runs the first and a POST the second.
    const sql::ApiAction* action = nullptr;
    for (const sql::ApiAction& a : def.actions)
        if (std::find(a.methods.begin(), a.methods.end(), req.method) != a.methods.end()) {
            action = &a;
            break;
        }
    // Past this point a null `action` means the fallback exists; the choice of `body` below
    // dereferences it on that ground.
    if (!action && !def.fallback) return Value();

    // Holds pointers into `api_config` and `def`, which must therefore stay alive while the list
    // is in use.
    std::vector<const sql::RequestMiddleware*> lists;
    const auto api_config = QVR_TRY(tx.get_db_optional_config(ns, db, "api"));
    // The stored entry may be absent or hold another kind of config; either way it adds no list.
    if (api_config && *api_config)
        if (const auto* c = std::get_if<sql::ApiConfig>(&(*api_config)->inner.v))
            if (c->middleware) lists.push_back(&*c->middleware);
    add_list(lists, def.config);
    if (action) add_list(lists, action->config);
    const api::MiddlewareChain chain = QVR_TRY(api::MiddlewareChain::try_from(lists));
    api::InvocationSettings settings;
    QVR_CHECK(chain.invoke(settings));

    // The charge is fixed, whatever the body holds: a limit of 55 refuses every call, a limit of
    // 56 lets every body through.
    if (settings.req_max_body && *settings.req_max_body < kValueBodySize)
        return api::to_engine(api::Error::request_body_too_large(*settings.req_max_body));
    // A body that cannot be coerced to bytes ends the call here, before the endpoint runs.
    if (settings.req_raw_body)
        req.body = QVR_TRY(std::move(req.body).coerce_to(sql::Kind{sql::Kind::Bytes{}}));

    sql::Object request;
    request.insert("body", std::move(req.body));
    request.insert("headers", QVR_TRY(api::headers_to_value(req.headers)));
    request.insert("method", Value(std::string(method_name(req.method))));
    // Moving the parameters out of `found` leaves `def` valid, since it refers to the definition
    // and not to them.
    request.insert("params", Value(std::move(found->params)));
    request.insert("query", Value(std::move(req.query)));

    // These options go to the endpoint's body alone; the caller's `opt` is left as it was.
    const sql::Options run_opt = iam::limited_options(*opt, def.auth_limit).with_perms(false);
    // The `request` value and the timeout are set on the child, so neither shows in the caller's
    // context afterwards.
    sql::Context child = sql::Context::new_isolated(ctx);
    child.add_value("request", Value(std::move(request)));
    if (settings.timeout) QVR_CHECK(child.add_timeout(*settings.timeout));

    const Value& body = action ? action->action : *def.fallback;
    // The endpoint answers a request, not the caller's record: it runs with no current document.
    Result<Value> out = body.compute(child, run_opt, nullptr);
    // A return inside the body arrives as an error of kind Return; the value it carries becomes
    // the result. Other errors go to the caller.
    if (!out && out.error().is(ErrorKind::Return))
        out = sql::take_error_value(std::move(out).error());
    if (!out) return std::move(out).error();
    api::ApiResponse response = QVR_TRY(api::ApiResponse::from_value(std::move(out).value()));
    // The headers set by middleware go in first and the endpoint's own are merged into them, so
    // the order of the two matters.
    if (settings.res_headers) {
        api::HeaderMap merged = std::move(*settings.res_headers);
        merged.extend(response.headers);
        response.headers = std::move(merged);
    }
    return response.to_value();
}

}  // namespace engine::fnc
