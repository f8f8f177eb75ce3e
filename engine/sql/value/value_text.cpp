/*
 * Turns values and a few enumerations into plain text, and role names back into roles. Strings,
 * datetimes and uuids have a raw form of their own, without query syntax; other kinds fall back to
 * their query text. The variants taking a `Watch` attach it to the formatter, so that rendering a
 * large value can be stopped midway.
 */
#include "engine/sql/value/value_text.hpp"

#include <array>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

void display(const ResourceKind& kind, fmt::Formatter& f) {
    // Read by variant index, so the order has to follow the alternatives of `ResourceKind`.
    static constexpr std::array<std::string_view, 18> kNames = {
        "Any",    "Namespace", "Database", "Record",    "Table", "Document",
        "Option", "Function",  "Analyzer", "Parameter", "Model", "Event",
        "Field",  "Index",     "Access",   "Config",    "Api",   "Actor"};
    // Handled before the table because the text depends on the kind held inside.
    if (const auto* c = std::get_if<ResourceKind::Config>(&kind.v)) {
        f.write_str(c->kind == ConfigKind::GraphQL ? "Config::GraphQL" : "Config::API");
        return;
    }
    f.write_str(kNames[kind.v.index()]);
}

std::string_view method_name(Method m) {
    static constexpr std::array<std::string_view, 6> kNames = {"delete", "get", "patch",
                                                               "post",   "put", "trace"};
    // The enumerator's number is the index, so reordering `Method` means reordering this table.
    return kNames[static_cast<size_t>(m)];
}

std::optional<Role> role_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Role>, 3> kRoles = {
        {{"viewer", Role::Viewer}, {"editor", Role::Editor}, {"owner", Role::Owner}}};
    for (const auto& [word, role] : kRoles) {
        // Equal lengths keep `name[i]` in range below and rule out prefixes such as "own".
        if (word.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < word.size(); ++i) {
            char c = name[i];
            // Folds only A to Z, independent of locale: "OWNER" matches "owner".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == word[i];
        }
        if (same) return role;
    }
    return std::nullopt;
}

std::string Value::as_string() const {
    if (const auto* s = get_if<Strand>()) return *s;
    if (const auto* d = get_if<Datetime>()) return d->to_rfc3339();
    if (const auto* u = get_if<sql::Uuid>()) return u->to_string();
    return to_string();
}

std::string Value::to_raw_string() && {
    // Moves the text out instead of copying it, which is why the method needs an rvalue.
    if (auto* s = get_if<Strand>()) return std::move(*s);
    return as_string();
}

Status Value::append_raw_string(std::string& out, Watch& watch) const {
    if (const auto* s = get_if<Strand>()) {
        out.append(*s);
        return {};
    }
    if (is<Datetime>() || is<sql::Uuid>()) {
        out.append(as_string());
        return {};
    }
    fmt::Formatter f(out);
    f.set_watch(&watch);
    display(f);
    // After a stop the rendered text may be incomplete, and what was already appended to `out`
    // stays there when the error is returned.
    if (watch.stopped()) QVR_CHECK(watch.check_done());
    return {};
}

Result<std::string> Value::to_raw_string(Watch& watch) && {
    if (is<Strand>() || is<Datetime>() || is<sql::Uuid>()) return std::move(*this).to_raw_string();
    std::string out;
    fmt::Formatter f(out);
    f.set_watch(&watch);
    display(f);
    // Here the partial text is local and is dropped with the error.
    if (watch.stopped()) QVR_CHECK(watch.check_done());
    return out;
}

}  // namespace engine::sql
