/*
 * Builds the object form of user and API definitions: each structure() fills an Object entry by
 * entry and wraps it in a Value. Nested parts work the same way, so an API definition calls
 * ApiConfig::structure() for its own config and for that of each action that has one. Absent
 * optional parts mostly leave their key out; a user's durations instead keep both keys. The user
 * form moves its strings out, so that definition is spent after the call.
 */
#include "engine/sql/value/definition_structure.hpp"

#include <utility>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

namespace {

Value duration_or_none(const std::optional<Duration>& d) {
    return d ? Value(*d) : Value();
}

std::string base_text(const Base& base) {
    if (const auto* sc = std::get_if<Base::Sc>(&base.v))
        return "SCOPE " + fmt::escaped_ident(sc->name);
    if (std::holds_alternative<Base::Root>(base.v)) return "ROOT";
    if (std::holds_alternative<Base::Ns>(base.v)) return "NAMESPACE";
    // Reached for every alternative not tested above, so a new kind of base would show as DATABASE
    // until it gets its own test.
    return "DATABASE";
}

}  // namespace

Value DefineUserStatement::structure() && {
    Object out;
    out.insert("name", Value(std::move(name)));
    out.insert("base", Value(base_text(base)));
    out.insert("hash", Value(std::move(hash)));
    std::vector<Value> role_names;
    role_names.reserve(roles.size());
    for (Ident& r : roles) role_names.emplace_back(std::move(r));
    out.insert("roles", Value(Array(std::move(role_names))));
    Object durations;
    durations.insert("token", duration_or_none(duration.token));
    durations.insert("session", duration_or_none(duration.session));
    out.insert("duration", Value(std::move(durations)));
    if (comment) out.insert("comment", Value(std::move(*comment)));
    return Value(std::move(out));
}

Value ApiConfig::structure() const {
    Object out;
    // Without permissions the key is left out, which differs from the false written for None;
    // Specific shows its condition as text.
    if (permissions) {
        if (std::holds_alternative<Permission::Full>(permissions->v)) {
            out.insert("permissions", Value(true));
        } else if (std::holds_alternative<Permission::None>(permissions->v)) {
            out.insert("permissions", Value(false));
        } else {
            out.insert("permissions",
                       Value(to_text(std::get<Permission::Specific>(permissions->v).cond)));
        }
    }
    if (middleware) {
        Object calls;
        // The method is const, so the arguments are copied and the config stays usable.
        for (const auto& [name, args] : middleware->items) calls.insert(name, Value(Array(args)));
        out.insert("middleware", Value(std::move(calls)));
    }
    return Value(std::move(out));
}

Value ApiDefinition::structure() && {
    // Indexed by the number of the Method, so the order here must match the enumerators, and an
    // enumerator beyond the sixth entry would read past the end.
    static constexpr std::string_view kMethods[] = {"delete", "get", "patch",
                                                    "post",   "put", "trace"};
    Object out;
    out.insert("path", Value(path.to_string()));
    if (config) out.insert("config", config->structure());
    if (fallback) out.insert("fallback", Value(to_text(*fallback)));
    std::vector<Value> list;
    list.reserve(actions.size());
    for (const ApiAction& a : actions) {
        Object o;
        std::vector<Value> methods;
        for (Method m : a.methods)
            methods.emplace_back(std::string(kMethods[static_cast<size_t>(m)]));
        o.insert("methods", Value(Array(std::move(methods))));
        o.insert("action", Value(to_text(a.action)));
        if (a.config) o.insert("config", a.config->structure());
        list.emplace_back(std::move(o));
    }
    out.insert("actions", Value(Array(std::move(list))));
    return Value(std::move(out));
}

namespace config {

std::vector<Value> names_structure(std::vector<std::string> names) {
    std::vector<Value> out;
    out.reserve(names.size());
    for (std::string& n : names) {
        Object o;
        o.insert("name", Value(std::move(n)));
        out.emplace_back(std::move(o));
    }
    return out;
}

}  // namespace config

}  // namespace engine::sql
