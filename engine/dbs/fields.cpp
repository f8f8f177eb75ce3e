/*
 * Turns one document into the output of a field list. compute_fields picks the starting value (an
 * empty object, or the evaluated document when the list holds `*`) and passes the single fields in
 * list order to a Projection, which carries the settings, the document and the growing output.
 * Projection::field sorts each expression into a case: an aggregate under grouping, a type::field
 * or type::fields call, a graph path with aliases inside it, or a plain expression. Expressions
 * read the document and not the output, so a field does not see what an earlier one wrote. A
 * failure drops the whole output.
 */
#include "engine/dbs/fields.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "engine/dbs/aggregate.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path_detail.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/field_key.hpp"

namespace engine::dbs {

namespace {

using sql::Value;
using Parts = std::span<const sql::Part>;

// Matched by exact, full name, so another spelling of a function is not found here and gets called
// per document instead of being grouped.
constexpr std::array<std::string_view, 25> kAggregates = {
    "count",
    "math::max",
    "math::min",
    "math::sum",
    "math::top",
    "time::max",
    "time::min",
    "math::mean",
    "math::mode",
    "array::last",
    "array::first",
    "array::group",
    "math::bottom",
    "math::median",
    "math::sample",
    "math::spread",
    "math::stddev",
    "math::trimean",
    "array::flatten",
    "math::midhinge",
    "math::variance",
    "array::distinct",
    "math::percentile",
    "math::nearestrank",
    "math::interquartile",
};

// The pointer refers into `v` and is valid only as long as it; null when the expression is not a
// call.
const sql::Function* field_function_of(const Value& v) {
    const auto* f = v.get_if<sql::Box<sql::Function>>();
    return f ? &**f : nullptr;
}

// The name and arguments of a built-in or user-defined call; scripts and closures have none.
const std::string* called_name(const sql::Function& f) {
    if (const auto* n = std::get_if<sql::Function::Normal>(&f.v)) return &n->name;
    if (const auto* c = std::get_if<sql::Function::Custom>(&f.v)) return &c->name;
    return nullptr;
}

// Picks the arguments by whether the variant has an `args` member. Both variants that called_name
// accepts have one, so a call with a name never gives null here.
const std::vector<Value>* call_args(const sql::Function& f) {
    return std::visit(
        [](const auto& x) -> const std::vector<Value>* {
            if constexpr (requires { x.args; }) return &x.args;
            return nullptr;
        },
        f.v);
}

const sql::Graph* aliased_graph(const sql::Part& p) {
    const auto* g = std::get_if<sql::Box<sql::Graph>>(&p.v);
    return g && (*g)->alias ? &**g : nullptr;
}

// One projection's evaluation state: the evaluation settings, the document and the output.
class Projection {
  public:
    // `ev_` is built from `opt_`, the member copy with futures turned on, and not from the
    // caller's options. Members are initialised in declaration order, so `ev_` has to stay
    // declared after the three members it takes.
    Projection(const sql::Context& ctx, const sql::Options& opt, const sql::CursorDoc* doc,
               bool value_form)
        : ctx_(ctx),
          opt_(opt.with_futures(true)),
          doc_(doc),
          ev_(ctx_, opt_, doc_),
          value_form_(value_form) {}

    Value& out() { return out_; }

    // Rule E: evaluated, a RETURN giving its value.
    Result<Value> eval(const Value& expr) { return expr.compute(ctx_, opt_, doc_); }
    // The document's own value is computed too, so futures stored in it are evaluated under
    // `opt_`. A null value pointer gives the default value.
    Result<Value> eval_doc() {
        if (!doc_->doc) return Value();
        return eval(*doc_->doc);
    }

    // Rule W: the value form takes the value as the output; otherwise it goes in at `path`.
    Status write(Parts path, Value v) {
        if (value_form_) {
            out_ = std::move(v);
            return {};
        }
        return put(path, std::move(v));
    }
    // Writes at the path even in the value form. graph_aliases depends on this: its pieces go into
    // the empty object the output starts as.
    Status put(Parts path, Value v) { return out_.set(ev_, path, std::move(v)); }

    Status field(const sql::Field::Single& f, bool group);

    // What the grouping stage aggregates of an aggregate call per document: its first
    // argument's value; a call without arguments is called.
    Result<Value> aggregate_input(const Value& call, const std::vector<Value>& args) {
        return args.empty() ? eval(call) : eval(args.front());
    }

  private:
    Status graph_aliases(const sql::Idiom& idiom, const std::optional<sql::Idiom>& alias);
    Status named_fields(const Value& call, const std::vector<Value>& args);
    Status named_field(const Value& call, const std::vector<Value>& args,
                       const std::optional<sql::Idiom>& alias);
    // A naming argument: a parameter is evaluated, anything else is taken as written.
    Result<Value> naming_arg(const Value& arg) {
        if (arg.is<sql::Param>()) return eval(arg);
        return arg;
    }

    const sql::Context& ctx_;
    const sql::Options opt_;
    const sql::CursorDoc* doc_;
    sql::ContextPathEvaluator ev_;
    bool value_form_;
    Value out_;
};

// The order of the cases matters. Under grouping an aggregate must be caught before anything
// evaluates the call, and the search for nested aggregates comes last because it applies only to
// expressions that no special case has taken.
Status Projection::field(const sql::Field::Single& f, bool group) {
    const sql::Idiom key = f.alias ? *f.alias : syn::render_key(f.expr);
    if (const sql::Function* fn = field_function_of(f.expr)) {
        const std::vector<Value>* args = call_args(*fn);
        // Dereferencing `args` holds here because is_aggregate accepts only the Normal variant,
        // which has arguments.
        if (group && is_aggregate(*fn)) return write(key.parts, QVR_TRY(aggregate_input(f.expr, *args)));
        const std::string* name = called_name(*fn);
        // A call without an argument gives nothing to name the output by: written as any call.
        if (name && !args->empty()) {
            if (*name == "type::fields") return named_fields(f.expr, *args);
            if (*name == "type::field") return named_field(f.expr, *args, f.alias);
        }
    } else if (const auto* idiom = f.expr.get_if<sql::Idiom>()) {
        if (std::any_of(idiom->parts.begin(), idiom->parts.end(),
                        [](const sql::Part& p) { return aliased_graph(p) != nullptr; }))
            return graph_aliases(*idiom, f.alias);
    }
    if (group) {
        // Aggregates inside a larger expression: the grouping stage takes each one's value per
        // document, then each read of the document beside them, in the order they are found,
        // and computes the expression once per group.
        NestedParts nested;
        find_nested_parts(f.expr, nested);
        if (!nested.calls.empty()) {
            // The calls' inputs come first, then the reads; whatever consumes the array has to
            // count positions the same way. With one call math::sum(a) and one read b, a document
            // {a: 3, b: 4} gives [3, 4].
            sql::Array inputs;
            inputs.items.reserve(nested.calls.size() + nested.reads.size());
            for (const Value* call : nested.calls)
                inputs.items.push_back(
                    QVR_TRY(aggregate_input(*call, *call_args(*field_function_of(*call)))));
            for (const Value* read : nested.reads) inputs.items.push_back(QVR_TRY(eval(*read)));
            return write(key.parts, Value(std::move(inputs)));
        }
    }
    Value v = QVR_TRY(eval(f.expr));
    return write(key.parts, std::move(v));
}

// Cuts the path after each aliased graph step and evaluates the pieces in a chain, each starting
// from the previous result. With four parts of which the first and third are aliased, the pieces
// are part 1, parts 2 to 3, and part 4. The first two are written at their steps' aliases, the
// last at the field's alias or, without one, at the whole path.
Status Projection::graph_aliases(const sql::Idiom& idiom, const std::optional<sql::Idiom>& alias) {
    struct Piece {
        const sql::Graph* ends_with;  // the aliased graph step that ends it, if any
        Value result;
    };
    std::vector<Piece> pieces;
    const Parts parts = idiom.parts;
    size_t begin = 0;
    const Value* from = doc_->doc;
    const Value none;
    // Every piece is read and evaluated before anything of the field is written.
    while (begin < parts.size()) {
        size_t end = begin;
        while (end < parts.size() && !aliased_graph(parts[end])) ++end;
        const sql::Graph* g = end < parts.size() ? aliased_graph(parts[end]) : nullptr;
        if (g) ++end;
        // This may refer into `pieces`, so it must not be used after the push_back below, which
        // can move the storage.
        const Value& start = pieces.empty() ? (from ? *from : none) : pieces.back().result;
        const Value reached =
            QVR_TRY(start.get(ev_, parts.subspan(begin, end - begin), sql::PathDoc::caller()));
        Value v = sql::path_detail::flatten_one_level(QVR_TRY(eval(reached)));
        pieces.push_back(Piece{g, std::move(v)});
        begin = end;
    }
    for (Piece& p : pieces) {
        if (p.ends_with) {
            // The field's alias receives every piece in turn, the final one last. The result is
            // copied here because the next write moves it.
            if (alias) QVR_CHECK(put(alias->parts, p.result));
            QVR_CHECK(put(p.ends_with->alias->parts, std::move(p.result)));
        } else {
            QVR_CHECK(put(alias ? Parts(alias->parts) : parts, std::move(p.result)));
        }
    }
    return {};
}

// Pairs the names in the first argument with the values the call returned. Names ['a', 'b.c'] and
// values [1, 2] write 1 at a and 2 at c inside b. In the value form the returned value is the
// output as it is, and the names are not looked at.
Status Projection::named_fields(const Value& call, const std::vector<Value>& args) {
    Value result = QVR_TRY(eval(call));
    if (value_form_) {
        out_ = std::move(result);
        return {};
    }
    const Value names = QVR_TRY(naming_arg(args.front()));
    sql::Array* values = result.array();
    if (!values) return Error::make(ErrorKind::TryFrom, sql::message_text(result), "Vec<Value>");
    const sql::Array* keys = names.array();
    if (!keys) return Error::make(ErrorKind::TryFrom, sql::message_text(names), "Vec<Value>");
    // Stops at the shorter list: surplus names write nothing and surplus values are dropped.
    const size_t n = std::min(keys->size(), values->size());
    for (size_t i = 0; i < n; ++i) {
        const sql::Idiom path = QVR_TRY(syn::idiom(keys->items[i].as_string()));
        QVR_CHECK(put(path.parts, std::move(values->items[i])));
    }
    return {};
}

Status Projection::named_field(const Value& call, const std::vector<Value>& args,
                               const std::optional<sql::Idiom>& alias) {
    Value result = QVR_TRY(eval(call));
    if (value_form_) {
        out_ = std::move(result);
        return {};
    }
    // Evaluated before the alias is considered, so a parameter that fails ends the field even when
    // an alias makes the name unnecessary.
    const Value name = QVR_TRY(naming_arg(args.front()));
    if (alias) return put(alias->parts, std::move(result));
    // The text is parsed as a path, so 'a.b' writes inside a. fetch_paths differs: there the
    // string of a type::field argument is one field name.
    const sql::Idiom path = QVR_TRY(syn::idiom(name.as_string()));
    return put(path.parts, std::move(result));
}

}  // namespace

// Only the Normal variant counts; a Custom call whose name happens to be in the list is not an
// aggregate.
bool is_aggregate(const sql::Function& f) {
    const auto* n = std::get_if<sql::Function::Normal>(&f.v);
    return n && std::find(kAggregates.begin(), kAggregates.end(), n->name) != kAggregates.end();
}

Result<Value> compute_fields(const sql::Fields& fields, const sql::Context& ctx,
                             const sql::Options& opt, const sql::CursorDoc* doc, bool group) {
    static const Value none;
    // Stands in for a missing document, so that Projection can dereference `doc_` without a test.
    // `none` is static, and the pointer to it stays valid.
    const sql::CursorDoc nodoc{nullptr, &none};
    if (!doc) doc = &nodoc;
    // VALUE with several items, or with `*` alone, does not qualify and is built like an ordinary
    // list.
    const bool value_form = fields.value && fields.items.size() == 1 &&
                            std::holds_alternative<sql::Field::Single>(fields.items.front().v);
    Projection p(ctx, opt, doc, value_form);
    const bool all = std::any_of(fields.items.begin(), fields.items.end(), [](const sql::Field& f) {
        return std::holds_alternative<sql::Field::All>(f.v);
    });
    // `*` works as the base wherever it stands in the list, so named fields overwrite it: {a: 1,
    // b: 2} with `a + 1 AS a, *` gives {a: 2, b: 2}.
    p.out() = all ? QVR_TRY(p.eval_doc()) : Value(sql::Object{});
    for (const sql::Field& f : fields.items) {
        if (const auto* single = std::get_if<sql::Field::Single>(&f.v))
            QVR_CHECK(p.field(*single, group));
    }
    return std::move(p.out());
}

}  // namespace engine::dbs
