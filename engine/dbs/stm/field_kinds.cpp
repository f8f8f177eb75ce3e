#include "engine/dbs/stm/field_kinds.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs::define {

namespace {

using sql::Kind;
using sql::Literal;
using sql::Part;

const Kind& strip_options(const Kind& k) {
    const Kind* at = &k;
    while (const auto* o = std::get_if<Kind::Option>(&at->v)) at = &*o->kind;
    return *at;
}

bool is_any(const Kind& k) {
    return std::holds_alternative<Kind::Any>(k.v);
}

// The plain type a literal kind stands for when compared with a plain kind.
Kind plain_of(const Literal& lit) {
    return std::visit(
        [](const auto& l) -> Kind {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, Literal::String>) {
                return Kind{Kind::String{}};
            } else if constexpr (std::is_same_v<L, Literal::Number>) {
                return Kind{Kind::Number{}};
            } else if constexpr (std::is_same_v<L, Literal::Duration>) {
                return Kind{Kind::Duration{}};
            } else if constexpr (std::is_same_v<L, Literal::Bool>) {
                return Kind{Kind::Bool{}};
            } else if constexpr (std::is_same_v<L, Literal::Array>) {
                const bool same = !l.kinds.empty() &&
                                  std::all_of(l.kinds.begin(), l.kinds.end(),
                                              [&](const Kind& k) { return k == l.kinds.front(); });
                if (same)
                    return Kind{
                        Kind::Array{l.kinds.front(), static_cast<uint64_t>(l.kinds.size())}};
                return Kind{Kind::Array{Kind{Kind::Any{}}, std::nullopt}};
            } else {
                return Kind{Kind::Object{}};
            }
        },
        lit.v);
}

bool reached_equals(const Kind& reached, const Kind& inner) {
    const Kind& at = strip_options(reached);
    if (is_any(at)) return true;
    if (const auto* lit = std::get_if<Literal>(&at.v)) {
        if (std::holds_alternative<Literal>(inner.v)) return at == inner;
        return plain_of(*lit) == inner;
    }
    return at == inner;
}

const sql::KindFields* field_list_find(const sql::KindFields& fields, const std::string& name,
                                       const Kind** out) {
    for (const auto& [k, v] : fields)
        if (k == name) {
            *out = &v;
            return &fields;
        }
    return nullptr;
}

}  // namespace

bool admits_nested(const Kind& outer, std::span<const Part> path, const Kind& inner) {
    if (is_any(outer) || is_any(inner)) return true;
    if (path.empty()) return reached_equals(outer, inner);
    const Kind& at = strip_options(outer);
    if (is_any(at)) return true;
    const Part& next = path.front();
    const auto rest = path.subspan(1);
    const bool is_all = std::holds_alternative<Part::All>(next.v);
    const auto* field = std::get_if<Part::Field>(&next.v);
    const auto* index = std::get_if<Part::Index>(&next.v);
    return std::visit(
        [&](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Kind::Object>) {
                return field != nullptr || is_all;
            } else if constexpr (std::is_same_v<K, Kind::Either>) {
                return std::all_of(k.kinds.begin(), k.kinds.end(),
                                   [&](const Kind& m) { return admits_nested(m, path, inner); });
            } else if constexpr (std::is_same_v<K, Kind::Array> || std::is_same_v<K, Kind::Set>) {
                if (index != nullptr) {
                    if (k.size && index->index.as_usize() >= *k.size) return false;
                } else if (!is_all) {
                    return false;
                }
                return admits_nested(*k.kind, rest, inner);
            } else if constexpr (std::is_same_v<K, Literal>) {
                if (const auto* arr = std::get_if<Literal::Array>(&k.v)) {
                    if (index != nullptr) {
                        const uint64_t i = index->index.as_usize();
                        return i < arr->kinds.size() && admits_nested(arr->kinds[i], rest, inner);
                    }
                    if (!is_all) return false;
                    return std::all_of(arr->kinds.begin(), arr->kinds.end(), [&](const Kind& e) {
                        return admits_nested(e, rest, inner);
                    });
                }
                if (const auto* obj = std::get_if<Literal::Object>(&k.v)) {
                    if (field != nullptr) {
                        const Kind* found = nullptr;
                        if (!field_list_find(obj->fields, field->name, &found)) return false;
                        return admits_nested(*found, rest, inner);
                    }
                    if (!is_all) return false;
                    return std::all_of(obj->fields.begin(), obj->fields.end(), [&](const auto& f) {
                        return admits_nested(f.second, rest, inner);
                    });
                }
                if (const auto* dis = std::get_if<Literal::DiscriminatedObject>(&k.v)) {
                    if (field == nullptr && !is_all) return false;
                    for (const sql::KindFields& shape : dis->shapes) {
                        if (field != nullptr) {
                            const Kind* found = nullptr;
                            if (!field_list_find(shape, field->name, &found)) return false;
                            if (!admits_nested(*found, rest, inner)) return false;
                        } else {
                            for (const auto& f : shape)
                                if (!admits_nested(f.second, rest, inner)) return false;
                        }
                    }
                    return true;
                }
                return false;
            } else {
                return false;
            }
        },
        at.v);
}

std::optional<Kind> element_kind(const Kind& kind) {
    const Kind& at = strip_options(kind);
    if (const auto* a = std::get_if<Kind::Array>(&at.v)) return Kind(*a->kind);
    if (const auto* s = std::get_if<Kind::Set>(&at.v)) return Kind(*s->kind);
    if (const auto* e = std::get_if<Kind::Either>(&at.v)) {
        std::vector<Kind> members;
        for (const Kind& m : e->kinds)
            if (std::optional<Kind> el = element_kind(m)) members.push_back(std::move(*el));
        if (members.empty()) return std::nullopt;
        if (members.size() == 1) return std::move(members.front());
        return Kind{Kind::Either{std::move(members)}};
    }
    return std::nullopt;
}

Status check_reference_clause(const sql::DefineFieldStatement& fd, const sql::Capabilities& caps) {
    if (!caps.allows_experimental(sql::kExperimentalRecordReferences)) return {};
    if (!fd.kind) return {};
    const Kind& kind = *fd.kind;
    std::vector<const Kind*> top;
    if (const auto* e = std::get_if<Kind::Either>(&kind.v)) {
        for (const Kind& m : e->kinds) top.push_back(&m);
    } else {
        top.push_back(&kind);
    }
    auto is_refs = [](const Kind* k) { return std::holds_alternative<Kind::References>(k->v); };
    if (std::any_of(top.begin(), top.end(), is_refs)) {
        if (!std::all_of(top.begin(), top.end(), is_refs))
            return Error(ErrorKind::RefsMismatchingVariants);
        const char* keyword = fd.reference  ? "REFERENCE"
                              : fd.default_ ? "DEFAULT"
                              : fd.value    ? "VALUE"
                              : fd.assert   ? "ASSERT"
                              : fd.flex     ? "FLEXIBLE"
                              : fd.readonly ? "READONLY"
                                            : nullptr;
        if (keyword != nullptr)
            return Error::make(ErrorKind::RefsTypeConflict, std::string(keyword),
                               sql::to_text(kind));
        return {};
    }
    if (!fd.reference) return {};
    const Kind& bare = strip_options(kind);
    std::vector<const Kind*> records;
    auto members_of = [&](const Kind& k) {
        if (const auto* e = std::get_if<Kind::Either>(&k.v)) {
            for (const Kind& m : e->kinds) records.push_back(&m);
        } else {
            records.push_back(&k);
        }
    };
    if (const auto* a = std::get_if<Kind::Array>(&bare.v)) {
        members_of(*a->kind);
    } else if (const auto* s = std::get_if<Kind::Set>(&bare.v)) {
        members_of(*s->kind);
    } else if (std::holds_alternative<Kind::Either>(bare.v)) {
        members_of(bare);
    } else if (const auto* lit = std::get_if<Literal>(&bare.v);
               lit != nullptr && std::holds_alternative<Literal::Array>(lit->v)) {
        for (const Kind& k : std::get<Literal::Array>(lit->v).kinds) records.push_back(&k);
    } else {
        records.push_back(&bare);
    }
    const bool all_records = std::all_of(records.begin(), records.end(), [](const Kind* k) {
        return std::holds_alternative<Kind::Record>(k->v);
    });
    if (!all_records) return Error::make(ErrorKind::ReferenceTypeConflict, sql::to_text(kind));
    return {};
}

}  // namespace engine::dbs::define
