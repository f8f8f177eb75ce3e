#include "engine/dbs/planner/knn_condition.hpp"

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::dbs {

namespace {

using Out = std::optional<sql::Value>;

class Rewriter {
  public:
    explicit Rewriter(const SharedNodeSet<sql::Expression>& knn) : knn_(knn) {}

    Out value(const sql::Value& v) const {
        // Conditions nest as deep as the parser allows.
        return exe::grow([&]() -> Out {
            using K = sql::ValueKind;
            switch (v.kind()) {
                case K::Expression:
                    return expression(**v.get_if<sql::Box<sql::Expression>>());
                case K::Array: {
                    auto items = values(v.get_if<sql::Array>()->items);
                    if (!items) return std::nullopt;
                    return sql::Value(sql::Array(std::move(*items)));
                }
                case K::Object: {
                    auto obj = object(*v.get_if<sql::Object>());
                    if (!obj) return std::nullopt;
                    return sql::Value(std::move(*obj));
                }
                case K::Thing: {
                    const sql::Thing& t = **v.get_if<sql::Box<sql::Thing>>();
                    auto key = id(t.id);
                    if (!key) return std::nullopt;
                    return sql::Value(sql::Thing{t.tb, std::move(*key)});
                }
                case K::Idiom: {
                    auto i = idiom(*v.get_if<sql::Idiom>());
                    if (!i) return std::nullopt;
                    return sql::Value(std::move(*i));
                }
                case K::Cast: {
                    const sql::Cast& c = **v.get_if<sql::Box<sql::Cast>>();
                    auto inner = value(c.value);
                    if (!inner) return std::nullopt;
                    return sql::Value(sql::Box<sql::Cast>(sql::Cast{c.kind, std::move(*inner)}));
                }
                case K::Range: {
                    const sql::Range& r = **v.get_if<sql::Box<sql::Range>>();
                    auto beg = bound(r.beg);
                    auto end = bound(r.end);
                    if (!beg || !end) return std::nullopt;
                    return sql::Value(
                        sql::Box<sql::Range>(sql::Range{std::move(*beg), std::move(*end)}));
                }
                case K::Function:
                    return function(**v.get_if<sql::Box<sql::Function>>());
                case K::Model: {
                    const sql::Model& m = **v.get_if<sql::Box<sql::Model>>();
                    auto args = values(m.args);
                    if (!args) return std::nullopt;
                    return sql::Value(
                        sql::Box<sql::Model>(sql::Model{m.name, m.version, std::move(*args)}));
                }
                case K::Block:
                case K::Edges:
                case K::Future:
                case K::Subquery:
                case K::Query:
                    return std::nullopt;
                default:
                    return v;
            }
        });
    }

  private:
    Out expression(const sql::Expression& e) const {
        // Tested before the operands, so a nested nearest-neighbour expression turns true too.
        const auto probe = std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &e);
        if (knn_.contains(probe)) return sql::Value(true);
        if (const auto* u = std::get_if<sql::Expression::Unary>(&e.v)) {
            auto v = value(u->v);
            if (!v) return std::nullopt;
            return sql::Value(sql::Box<sql::Expression>(
                sql::Expression{sql::Expression::Unary{u->o, std::move(*v)}}));
        }
        const auto& b = std::get<sql::Expression::Binary>(e.v);
        auto l = value(b.l);
        if (!l) return std::nullopt;
        auto r = value(b.r);
        if (!r) return std::nullopt;
        return sql::Value(sql::Box<sql::Expression>(
            sql::Expression{sql::Expression::Binary{std::move(*l), b.o, std::move(*r)}}));
    }

    std::optional<std::vector<sql::Value>> values(const std::vector<sql::Value>& in) const {
        std::vector<sql::Value> out;
        out.reserve(in.size());
        for (const sql::Value& v : in) {
            auto r = value(v);
            if (!r) return std::nullopt;
            out.push_back(std::move(*r));
        }
        return out;
    }

    std::optional<sql::Object> object(const sql::Object& in) const {
        sql::Object out;
        for (const auto& [k, v] : in) {
            auto r = value(v);
            if (!r) return std::nullopt;
            out.insert(k, std::move(*r));
        }
        return out;
    }

    std::optional<sql::Bound<sql::Value>> bound(const sql::Bound<sql::Value>& b) const {
        if (b.is_unbounded()) return sql::Bound<sql::Value>::unbounded();
        auto v = value(*b.value);
        if (!v) return std::nullopt;
        return sql::Bound<sql::Value>{b.kind, sql::Box<sql::Value>(std::move(*v))};
    }

    std::optional<sql::Bound<sql::Id>> id_bound(const sql::Bound<sql::Id>& b) const {
        if (b.is_unbounded()) return sql::Bound<sql::Id>::unbounded();
        auto v = id(*b.value);
        if (!v) return std::nullopt;
        return sql::Bound<sql::Id>{b.kind, sql::Box<sql::Id>(std::move(*v))};
    }

    std::optional<sql::Id> id(const sql::Id& key) const {
        if (const auto* a = std::get_if<sql::Array>(&key.v)) {
            auto items = values(a->items);
            if (!items) return std::nullopt;
            return sql::Id{sql::Array(std::move(*items))};
        }
        if (const auto* o = std::get_if<sql::Object>(&key.v)) {
            auto obj = object(*o);
            if (!obj) return std::nullopt;
            return sql::Id{std::move(*obj)};
        }
        if (const auto* r = std::get_if<sql::Box<sql::IdRange>>(&key.v)) {
            auto beg = id_bound((*r)->beg);
            auto end = id_bound((*r)->end);
            if (!beg || !end) return std::nullopt;
            return sql::Id{sql::Box<sql::IdRange>(sql::IdRange{std::move(*beg), std::move(*end)})};
        }
        return key;
    }

    Out function(const sql::Function& f) const {
        sql::Function out = f;
        auto* args = std::visit([](auto& v) { return &v.args; }, out.v);
        auto rewritten = values(*args);
        if (!rewritten) return std::nullopt;
        *args = std::move(*rewritten);
        return sql::Value(sql::Box<sql::Function>(std::move(out)));
    }

    std::optional<sql::Idiom> idiom(const sql::Idiom& in) const {
        std::vector<sql::Part> parts;
        parts.reserve(in.parts.size());
        for (const sql::Part& p : in.parts) {
            auto r = part(p);
            if (!r) return std::nullopt;
            parts.push_back(std::move(*r));
        }
        return sql::Idiom(std::move(parts));
    }

    std::optional<sql::Part> part(const sql::Part& p) const {
        using P = sql::Part;
        const auto with_value = [&]<typename T>(const T& x,
                                                const sql::Value& v) -> std::optional<P> {
            auto r = value(v);
            if (!r) return std::nullopt;
            T out = x;
            if constexpr (std::is_same_v<T, P::Where>)
                out.cond = std::move(*r);
            else
                out.value = std::move(*r);
            return P{std::move(out)};
        };
        if (const auto* w = std::get_if<P::Where>(&p.v)) return with_value(*w, w->cond);
        if (const auto* v = std::get_if<P::Value>(&p.v)) return with_value(*v, v->value);
        if (const auto* s = std::get_if<P::Start>(&p.v)) return with_value(*s, s->value);
        if (const auto* m = std::get_if<P::Method>(&p.v)) {
            auto args = values(m->args);
            if (!args) return std::nullopt;
            return P{P::Method{m->name, std::move(*args)}};
        }
        if (const auto* d = std::get_if<P::Destructure>(&p.v)) {
            auto parts = destructure(d->parts);
            if (!parts) return std::nullopt;
            return P{P::Destructure{std::move(*parts)}};
        }
        if (const auto* r = std::get_if<P::Recurse>(&p.v); r != nullptr && r->path) {
            auto path = idiom(*r->path);
            if (!path) return std::nullopt;
            return P{P::Recurse{r->recurse, std::move(*path), r->instruction}};
        }
        if (std::holds_alternative<sql::Box<sql::Graph>>(p.v)) return std::nullopt;
        return p;
    }

    std::optional<std::vector<sql::DestructurePart>> destructure(
        const std::vector<sql::DestructurePart>& in) const {
        using D = sql::DestructurePart;
        std::vector<D> out;
        out.reserve(in.size());
        for (const D& d : in) {
            if (const auto* a = std::get_if<D::Aliased>(&d.v)) {
                auto path = idiom(a->path);
                if (!path) return std::nullopt;
                out.push_back(D{D::Aliased{a->field, std::move(*path)}});
            } else if (const auto* n = std::get_if<D::Destructure>(&d.v)) {
                auto parts = destructure(n->parts);
                if (!parts) return std::nullopt;
                out.push_back(D{D::Destructure{n->field, std::move(*parts)}});
            } else {
                out.push_back(d);
            }
        }
        return out;
    }

    const SharedNodeSet<sql::Expression>& knn_;
};

}  // namespace

std::optional<sql::Value> knn_condition(const SharedNodeSet<sql::Expression>& knn,
                                        const sql::Value& cond) {
    return Rewriter(knn).value(cond);
}

}  // namespace engine::dbs
