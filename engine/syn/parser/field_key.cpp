#include "engine/syn/parser/field_key.hpp"

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::syn {

namespace {

sql::Idiom one_field(std::string name) {
    std::vector<sql::Part> parts;
    parts.push_back(sql::Part{sql::Part::Field{std::move(name)}});
    return sql::Idiom(std::move(parts));
}

// `2024-01-01 10:00:00.500 UTC`: the RFC 3339 text with a blank for the `T` and ` UTC` for
// the `Z`; both have the same fraction digits.
std::string datetime_key(const sql::Datetime& d) {
    std::string s = d.to_rfc3339();
    if (const size_t t = s.find('T'); t != std::string::npos) s[t] = ' ';
    if (!s.empty() && s.back() == 'Z') {
        s.pop_back();
        s += " UTC";
    }
    return s;
}

}  // namespace

sql::Idiom render_key(const sql::Value& v) {
    if (const auto* s = v.strand()) return one_field(*s);
    if (const auto* p = v.get_if<sql::Param>()) return one_field(p->name);
    if (const auto* d = v.get_if<sql::Datetime>()) return one_field(datetime_key(*d));
    if (const auto* i = v.get_if<sql::Idiom>()) {
        std::vector<sql::Part> parts;
        for (const sql::Part& p : i->parts) {
            if (std::holds_alternative<sql::Part::Field>(p.v) ||
                std::holds_alternative<sql::Box<sql::Graph>>(p.v) ||
                std::holds_alternative<sql::Part::Start>(p.v))
                parts.push_back(p);
        }
        return sql::Idiom(std::move(parts));
    }
    if (v.get_if<sql::Box<sql::Future>>()) return one_field("future");
    if (const auto* f = v.get_if<sql::Box<sql::Function>>()) {
        if (const auto* n = std::get_if<sql::Function::Normal>(&(*f)->v)) return one_field(n->name);
        if (const auto* c = std::get_if<sql::Function::Custom>(&(*f)->v))
            return one_field("fn::" + c->name);
        return one_field("function");
    }
    return one_field(sql::to_text(v));
}

}  // namespace engine::syn
