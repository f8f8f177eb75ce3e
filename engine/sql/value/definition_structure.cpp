#include "engine/sql/value/definition_structure.hpp"

#include <utility>

#include "engine/sql/render/escape.hpp"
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
