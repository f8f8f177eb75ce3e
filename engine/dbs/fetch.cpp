#include "engine/dbs/fetch.hpp"

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_fetch.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::dbs {

namespace {

using sql::Value;

Error invalid_fetch(const Value& v) {
    return Error::make(ErrorKind::InvalidFetch, sql::message_text(v));
}

// A parameter is evaluated without a current document; anything else is taken as written.
Result<Value> argument(const Value& arg, const sql::Context& ctx, const sql::Options& opt) {
    if (const auto* p = arg.get_if<sql::Param>()) return sql::compute(*p, ctx, opt, nullptr);
    return arg;
}

// `Fetch::to_idiom`: a string names one field by its whole text, unparsed.
Result<sql::Idiom> to_idiom(Value v) {
    if (const sql::Strand* s = v.strand()) return sql::Idiom({sql::Part{sql::Part::Field{*s}}});
    if (sql::Idiom* i = v.get_if<sql::Idiom>()) return std::move(*i);
    return invalid_fetch(v);
}

Status fields_paths(const Value& first, const sql::Context& ctx, const sql::Options& opt,
                    std::vector<sql::Idiom>& out) {
    const Value list = QVR_TRY(argument(first, ctx, opt));
    const sql::Array* a = list.array();
    if (!a) return Error::make(ErrorKind::TryFrom, sql::message_text(list), "Vec<Value>");
    for (const Value& e : a->items) {
        if (const sql::Strand* s = e.strand()) {
            out.push_back(QVR_TRY(syn::idiom(*s)));
        } else if (const auto* p = e.get_if<sql::Param>()) {
            out.push_back(QVR_TRY(to_idiom(QVR_TRY(sql::compute(*p, ctx, opt, nullptr)))));
        } else if (const auto* i = e.get_if<sql::Idiom>()) {
            out.push_back(*i);
        } else {
            return invalid_fetch(e);
        }
    }
    return {};
}

// The call's stored name and arguments, for the two variants that have a name.
struct NamedCall {
    const std::string* name = nullptr;
    const std::vector<Value>* args = nullptr;
};

NamedCall named_call(const sql::Function& f) {
    if (const auto* n = std::get_if<sql::Function::Normal>(&f.v)) return {&n->name, &n->args};
    if (const auto* c = std::get_if<sql::Function::Custom>(&f.v)) return {&c->name, &c->args};
    return {};
}

}  // namespace

Status fetch_paths(const sql::Fetch& item, const sql::Context& ctx, const sql::Options& opt,
                   std::vector<sql::Idiom>& out) {
    const Value& v = item.value;
    if (const auto* i = v.get_if<sql::Idiom>()) {
        out.push_back(*i);
        return {};
    }
    if (const auto* p = v.get_if<sql::Param>()) {
        out.push_back(QVR_TRY(to_idiom(QVR_TRY(sql::compute(*p, ctx, opt, nullptr)))));
        return {};
    }
    if (const auto* f = v.get_if<sql::Box<sql::Function>>()) {
        const NamedCall call = named_call(**f);
        const bool field = call.name && *call.name == "type::field";
        const bool fields = call.name && *call.name == "type::fields";
        // Only the first argument is read; the call itself never runs. Without one there is
        // no path to take.
        if ((field || fields) && call.args->empty()) return invalid_fetch(v);
        if (field) {
            out.push_back(QVR_TRY(to_idiom(QVR_TRY(argument(call.args->front(), ctx, opt)))));
            return {};
        }
        if (fields) return fields_paths(call.args->front(), ctx, opt, out);
    }
    return invalid_fetch(v);
}

Status apply_fetch(std::span<Value> values, const sql::Fetchs& clause, const sql::Context& ctx,
                   const sql::Options& opt) {
    std::vector<sql::Idiom> paths;
    for (const sql::Fetch& item : clause.items) QVR_CHECK(fetch_paths(item, ctx, opt, paths));
    // Records are read as the statement would read them, without a current document.
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);
    for (const sql::Idiom& path : paths)
        for (Value& v : values) QVR_CHECK(sql::fetch(v, ev, path.parts));
    return {};
}

}  // namespace engine::dbs
