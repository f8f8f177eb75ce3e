#include "engine/dbs/doc/view_ops.hpp"

#include <openssl/evp.h>

#include "engine/dbs/doc/unreachable.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::doc {

namespace {

using sql::Operator;
using sql::Value;

Value binary(Value l, Operator::Variant o, Value r) {
    sql::Expression e;
    e.v = sql::Expression::Binary{std::move(l), Operator{o}, std::move(r)};
    return Value(sql::Box<sql::Expression>(std::move(e)));
}

// Evaluated and rendered as one operand.
Value paren(Value v) {
    sql::Subquery s;
    s.v = std::move(v);
    return Value(sql::Box<sql::Subquery>(std::move(s)));
}

Value if_else(Value cond, Value then, Value otherwise) {
    sql::IfelseStatement stm;
    stm.exprs.emplace_back(std::move(cond), std::move(then));
    stm.close = std::move(otherwise);
    sql::Subquery s;
    s.v = std::move(stm);
    return Value(sql::Box<sql::Subquery>(std::move(s)));
}

sql::Part field_part(std::string name) {
    return sql::Part{sql::Part::Field{std::move(name)}};
}

sql::Idiom counter_path(const sql::Idiom& path) {
    return sql::Idiom({field_part("__"), field_part(view_counter_name(path)), field_part("c")});
}

Status view_extreme(ViewOps& set_ops, ViewOps& del_ops, const ViewFieldContext& ctx,
                    const sql::Field& field, sql::Idiom path, Value value,
                    Operator::Variant replaces_when) {
    sql::Idiom counter = counter_path(path);
    if (ctx.removing) {
        Value recomputed = QVR_TRY(view_recompute(ctx, field, path, value));
        set_ops.emplace_back(std::move(path), Operator{Operator::Equal{}}, std::move(recomputed));
        set_ops.emplace_back(counter, Operator{Operator::Dec{}}, Value(1));
        del_ops.emplace_back(std::move(counter), Operator{Operator::Equal{}}, Value(0));
        return {};
    }
    // The first record of a group finds NONE and takes its value.
    Value cond = binary(binary(Value(path), Operator::Exact{}, Value()), Operator::Or{},
                        binary(Value(path), replaces_when, value));
    Value next = if_else(std::move(cond), std::move(value), Value(path));
    set_ops.emplace_back(std::move(path), Operator{Operator::Equal{}}, std::move(next));
    set_ops.emplace_back(std::move(counter), Operator{Operator::Inc{}}, Value(1));
    return {};
}

}  // namespace

void view_increment(ViewOps& set_ops, ViewOps& del_ops, bool removing, sql::Idiom path,
                    Value value) {
    if (!removing) {
        set_ops.emplace_back(std::move(path), Operator{Operator::Inc{}}, std::move(value));
        return;
    }
    set_ops.emplace_back(path, Operator{Operator::Dec{}}, std::move(value));
    del_ops.emplace_back(std::move(path), Operator{Operator::Equal{}}, Value(0));
}

void view_sum(ViewOps& set_ops, bool removing, sql::Idiom path, Value value) {
    const Operator::Variant op =
        removing ? Operator::Variant{Operator::Dec{}} : Operator::Variant{Operator::Inc{}};
    set_ops.emplace_back(std::move(path), Operator{op}, std::move(value));
}

Status view_min(ViewOps& set_ops, ViewOps& del_ops, const ViewFieldContext& ctx,
                const sql::Field& field, sql::Idiom path, Value value) {
    return view_extreme(set_ops, del_ops, ctx, field, std::move(path), std::move(value),
                        Operator::MoreThan{});
}

Status view_max(ViewOps& set_ops, ViewOps& del_ops, const ViewFieldContext& ctx,
                const sql::Field& field, sql::Idiom path, Value value) {
    return view_extreme(set_ops, del_ops, ctx, field, std::move(path), std::move(value),
                        Operator::LessThan{});
}

void view_mean(ViewOps& set_ops, ViewOps& del_ops, bool removing, sql::Idiom path, Value value) {
    sql::Idiom counter = counter_path(path);
    const Operator::Variant sign =
        removing ? Operator::Variant{Operator::Sub{}} : Operator::Variant{Operator::Add{}};
    auto or_zero = [](const sql::Idiom& p) {
        return paren(binary(Value(p), Operator::Nco{}, Value(0)));
    };
    // Reads the count from before this contribution: the counter's entry comes after.
    Value numerator = binary(paren(binary(or_zero(path), Operator::Mul{}, or_zero(counter))), sign,
                             std::move(value));
    Value denominator = binary(or_zero(counter), sign, Value(1));
    Value mean =
        binary(paren(std::move(numerator)), Operator::Div{}, paren(std::move(denominator)));
    // The last contribution leaving has no mean left (and no count to divide by); the
    // counter's delete condition then removes the view record.
    if (removing)
        mean = if_else(binary(or_zero(counter), Operator::LessThanOrEqual{}, Value(1)), Value(),
                       std::move(mean));
    set_ops.emplace_back(std::move(path), Operator{Operator::Equal{}}, std::move(mean));
    if (!removing) {
        set_ops.emplace_back(std::move(counter), Operator{Operator::Inc{}}, Value(1));
        return;
    }
    set_ops.emplace_back(counter, Operator{Operator::Dec{}}, Value(1));
    del_ops.emplace_back(std::move(counter), Operator{Operator::Equal{}}, Value(0));
}

Result<Value> view_recompute(const ViewFieldContext& ctx, const sql::Field& field,
                             const sql::Idiom& path, const Value& value) {
    if (!std::holds_alternative<sql::Field::Single>(field.v))
        return QVR_DOC_UNREACHABLE("doc/view_ops",
                                   "Unexpected field type encountered: " + dump::to_dump(field));

    // The record's group, as a left-nested chain of equalities.
    std::optional<Value> where;
    for (size_t i = 0; i < ctx.groups.size(); ++i) {
        const Value& group_value = i < ctx.group_values.size() ? ctx.group_values[i] : Value();
        Value eq = binary(Value(ctx.groups[i].idiom), Operator::Equal{}, group_value);
        where = where ? binary(std::move(*where), Operator::And{}, std::move(eq)) : std::move(eq);
    }
    if (ctx.view && ctx.view->cond) {
        const Value& view_cond = ctx.view->cond->value;
        where = where ? binary(std::move(*where), Operator::And{}, view_cond) : view_cond;
    }

    sql::SelectStatement select;
    select.expr.items.push_back(field);
    if (ctx.view)
        for (const sql::Table& t : ctx.view->what.items) select.what.items.emplace_back(t);
    if (where) select.cond = sql::Cond{std::move(*where)};
    select.group = sql::Groups{std::vector<sql::Group>(ctx.groups.begin(), ctx.groups.end())};

    sql::Subquery query;
    query.v = std::move(select);
    sql::Function first;
    first.v =
        sql::Function::Normal{"array::first", {Value(sql::Box<sql::Subquery>(std::move(query)))}};
    // The projection writes the field where the view record keeps it: at its alias, or at
    // the key its expression names.
    std::vector<sql::Part> parts;
    parts.reserve(path.parts.size() + 1);
    parts.push_back(sql::Part{sql::Part::Start{Value(sql::Box<sql::Function>(std::move(first)))}});
    parts.insert(parts.end(), path.parts.begin(), path.parts.end());
    Value recomputed(sql::Idiom(std::move(parts)));
    return if_else(binary(Value(path), Operator::Equal{}, value), std::move(recomputed),
                   Value(path));
}

std::string view_counter_name(const sql::Idiom& path) {
    const std::string text = sql::to_text(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
        fatal("the MD5 digest is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

}  // namespace engine::doc
