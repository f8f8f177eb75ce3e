/*
 * Turns the key of a record id into a plain value. Simple keys are moved or copied out, a key
 * still to be generated is computed first, and a key range becomes a value range. key_value and
 * bound_value call each other, since the ends of a range are keys too.
 */
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/call_builtins.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/eval/compute.hpp"

namespace engine::fnc::record {

namespace {

using sql::Id;
using sql::Value;

Result<Value> key_value(Id&& id, const sql::Context& ctx);

Result<sql::Bound<Value>> bound_value(sql::Bound<Id>&& b, const sql::Context& ctx) {
    // An open end holds no key, so this must return before b.value is dereferenced.
    if (b.is_unbounded()) return sql::Bound<Value>::unbounded();
    Value v = QVR_TRY(key_value(std::move(*b.value), ctx));
    return b.kind == sql::Bound<Id>::Kind::Included ? sql::Bound<Value>::included(std::move(v))
                                                    : sql::Bound<Value>::excluded(std::move(v));
}

Result<Value> key_value(Id&& id, const sql::Context& ctx) {
    switch (id.kind()) {
        case Id::Kind::Number:
            return Value(std::get<int64_t>(id.v));
        case Id::Kind::String:
            return Value(std::move(std::get<std::string>(id.v)));
        case Id::Kind::Uuid:
            return Value(std::get<sql::Uuid>(id.v));
        case Id::Kind::Array:
            return Value(std::move(std::get<sql::Array>(id.v)));
        case Id::Kind::Object:
            return Value(std::move(std::get<sql::Object>(id.v)));
        case Id::Kind::Generate: {
            // Making a generated key reads neither options nor document.
            static const sql::Options kNoOptions;
            Id made = QVR_TRY(sql::compute(id, ctx, kNoOptions, nullptr));
            // The made key goes round again to be converted by its own kind.
            return key_value(std::move(made), ctx);
        }
        case Id::Kind::Range: {
            // A reference into id, whose two ends are then moved out; id is not to be used
            // afterwards.
            sql::IdRange& r = *std::get<sql::Box<sql::IdRange>>(id.v);
            sql::Range out;
            out.beg = QVR_TRY(bound_value(std::move(r.beg), ctx));
            out.end = QVR_TRY(bound_value(std::move(r.end), ctx));
            return Value::from_range(std::move(out));
        }
    }
    // Each case above returns, so this is reached for a kind that none of them names.
    fatal("record::id: unknown key kind");
}

}  // namespace

Result<Value> id(detail::Call& c) {
    auto [rid] = QVR_TRY(args::take_thing(c.name, std::move(c.args)));
    return key_value(std::move(rid.id), c.ctx);
}

}  // namespace engine::fnc::record
