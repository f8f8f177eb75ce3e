/*
 * Judges an expression tree by an allow-list: a form passes only where it is named here and
 * everything nested in it passes too. Control enters at effect_free, which settles the simplest
 * kinds by their rank and hands the rest to a switch over kinds. The helpers for lists, object
 * members and path steps call effect_free again for what they hold, so the recursion goes back
 * through that one entry. No state is kept between calls.
 */
#include "engine/dbs/doc/effect_free.hpp"

#include <algorithm>
#include <vector>

#include "engine/exe/stack.hpp"
#include "engine/fnc/function.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::doc {

namespace {

using sql::Value;
using sql::ValueKind;

// An empty list passes, so a call without arguments is judged by its name alone.
bool all_effect_free(const std::vector<Value>& values) {
    return std::all_of(values.begin(), values.end(), [](const Value& e) { return effect_free(e); });
}

bool effect_free_members(const sql::Object& o) {
    for (const auto& [key, member] : o)
        if (!effect_free(member)) return false;
    return true;
}

bool effect_free_part(const sql::Part& p) {
    using sql::Part;
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // A step type that no branch names compiles and yields false, so a new one is refused
            // until it is listed.
            if constexpr (std::is_same_v<T, Part::Where>)
                return effect_free(x.cond);
            else if constexpr (std::is_same_v<T, Part::Value> || std::is_same_v<T, Part::Start>)
                return effect_free(x.value);
            else if constexpr (std::is_same_v<T, Part::Method>)
                return fnc::is_effect_free_method(x.name) && all_effect_free(x.args);
            else
                return std::is_same_v<T, Part::All> || std::is_same_v<T, Part::Flatten> ||
                       std::is_same_v<T, Part::Last> || std::is_same_v<T, Part::First> ||
                       std::is_same_v<T, Part::Field> || std::is_same_v<T, Part::Index> ||
                       std::is_same_v<T, Part::Optional>;
        },
        p.v);
}

bool value_effect_free(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Array:
            return all_effect_free(v.array()->items);
        case ValueKind::Object:
            return effect_free_members(*v.object());
        // The name alone decides: `$auth` is refused whatever it holds, and the whole tree with
        // it.
        case ValueKind::Param: {
            const std::string& name = v.get_if<sql::Param>()->name;
            return name == "value" || name == "after" || name == "before" || name == "input" ||
                   name == "this" || name == "self";
        }
        // For `a.b[WHERE c = $value]` both field steps pass, then the condition is judged as a
        // binary expression whose two sides must pass.
        case ValueKind::Idiom: {
            const auto& parts = v.get_if<sql::Idiom>()->parts;
            return std::all_of(parts.begin(), parts.end(), effect_free_part);
        }
        case ValueKind::Cast:
            return effect_free((*v.get_if<sql::Box<sql::Cast>>())->value);
        case ValueKind::Expression: {
            const sql::Expression& e = **v.get_if<sql::Box<sql::Expression>>();
            if (const auto* u = std::get_if<sql::Expression::Unary>(&e.v)) return effect_free(u->v);
            // Throws if the expression is neither unary nor binary. The operator is not looked at,
            // so a right side that short-circuiting would skip must pass as well.
            const auto& b = std::get<sql::Expression::Binary>(e.v);
            return effect_free(b.l) && effect_free(b.r);
        }
        // Only a built-in call can be effect-free: a defined function or a closure runs a
        // user's code.
        case ValueKind::Function: {
            const sql::Function& f = **v.get_if<sql::Box<sql::Function>>();
            const auto* n = std::get_if<sql::Function::Normal>(&f.v);
            return n && fnc::is_effect_free_builtin(n->name) && all_effect_free(n->args);
        }
        // A key of parts computed or drawn afresh is no plain record id.
        case ValueKind::Thing: {
            // Only the key is judged: `person:[1, $auth]` fails on its second item.
            const sql::Id& id = (*v.get_if<sql::Box<sql::Thing>>())->id;
            switch (id.kind()) {
                case sql::Id::Kind::Number:
                case sql::Id::Kind::String:
                case sql::Id::Kind::Uuid:
                    return true;
                case sql::Id::Kind::Array:
                    return all_effect_free(std::get<sql::Array>(id.v).items);
                case sql::Id::Kind::Object:
                    return effect_free_members(std::get<sql::Object>(id.v));
                default:
                    return false;
            }
        }
        case ValueKind::Geometry:
        case ValueKind::Bytes:
        case ValueKind::Table:
        case ValueKind::Regex:
        case ValueKind::Constant:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool effect_free(const Value& v) {
    // Rests on the declaration order of ValueKind: a kind inserted before Uuid would pass
    // uninspected. Kinds accepted here have no case in the switch, whose default would refuse
    // them.
    if (v.kind() <= ValueKind::Uuid) return true;
    return exe::grow([&] { return value_effect_free(v); });
}

}  // namespace engine::doc
