#include "engine/sql/eval/compute.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/id_key.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_ops.hpp"

namespace engine::sql {

namespace {

Error depth_exceeded() {
    return Error(ErrorKind::ComputationDepthExceeded);
}

// A RETURN signal taken as the value it carries.
Result<Value> bordered(Result<Value> r) {
    if (!r && r.error().is(ErrorKind::Return)) return take_error_value(std::move(r).error());
    return r;
}

// 48 bits of Unix milliseconds then 80 random bits, in Crockford base 32.
std::string new_ulid() {
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms_signed = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const uint64_t ms = ms_signed < 0 ? 0 : static_cast<uint64_t>(ms_signed) & 0xFFFF'FFFF'FFFFull;
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (40 - 8 * i));
    fill_random(bytes.data() + 6, 10);
    // 128 bits as 26 digits of 5 bits, the first digit holding the top 3 bits.
    unsigned __int128 v = 0;
    for (uint8_t b : bytes) v = v << 8 | b;
    std::string out(26, '0');
    for (int i = 25; i >= 0; --i) {
        out[static_cast<size_t>(i)] = alphabet[static_cast<size_t>(v & 31)];
        v >>= 5;
    }
    return out;
}

Result<Bound<Id>> compute_bound(const Bound<Id>& b, const Context& ctx, const Options& opt,
                                const CursorDoc* doc) {
    if (b.is_unbounded()) return Bound<Id>::unbounded();
    Id id = QVR_TRY(compute(*b.value, ctx, opt, doc));
    if (id.kind() == Id::Kind::Range) return Error::make(ErrorKind::IdInvalid, "range");
    return Bound<Id>{b.kind, Box<Id>(std::move(id))};
}

Result<Bound<Value>> compute_bound(const Bound<Value>& b, const Context& ctx, const Options& opt,
                                   const CursorDoc* doc) {
    if (b.is_unbounded()) return Bound<Value>::unbounded();
    Value v = QVR_TRY(b.value->compute(ctx, opt, doc));
    return Bound<Value>{b.kind, Box<Value>(std::move(v))};
}

// The stack an object's plain entries must have left to be copied without computing them:
// the reserve their computation asks for, and more than its frames between here and that check.
constexpr std::size_t kPlainEntryReserve = exe::default_stack_reserve + (std::size_t{16} << 10);

bool is_plain(ValueKind k) {
    switch (k) {
        case ValueKind::None:
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Number:
        case ValueKind::Strand:
        case ValueKind::Duration:
        case ValueKind::Datetime:
        case ValueKind::Uuid:
        case ValueKind::Geometry:
        case ValueKind::Bytes:
        case ValueKind::Table:
        case ValueKind::Mock:
        case ValueKind::Regex:
        case ValueKind::Query:
        case ValueKind::Closure:
            return true;
        default:
            return false;
    }
}

bool evaluates_to_itself(const Value& v, uint32_t depth);

// evaluates_to_itself for a member of an array, object or id key: the plain ones, most of what
// records hold, are answered here without a call.
inline bool member_evaluates_to_itself(const Value& v, uint32_t depth) {
    if (depth != 0 && is_plain(v.kind())) return true;
    return evaluates_to_itself(v, depth);
}

// An id that evaluates to itself (compute(Id)): its key is data, read at `depth`.
bool id_evaluates_to_itself(const Id& id, uint32_t depth) {
    switch (id.kind()) {
        case Id::Kind::Number:
        case Id::Kind::String:
        case Id::Kind::Uuid:
            return true;
        case Id::Kind::Array:
            for (const Value& e : std::get<Array>(id.v).items)
                if (!member_evaluates_to_itself(e, depth)) return false;
            return true;
        case Id::Kind::Object:
            for (const auto& [k, e] : std::get<Object>(id.v).entries)
                if (!member_evaluates_to_itself(e, depth)) return false;
            return true;
        default:
            return false;
    }
}

// Whether computing `v` with `depth` levels left gives `v` itself, without failing: data all
// the way down (stored records mostly are), within the depth that computing it would take.
// Such a value is copied as it is, without evaluating each of its members.
bool evaluates_to_itself(const Value& v, uint32_t depth) {
    if (depth == 0) return false;
    if (is_plain(v.kind())) return true;
    const Value::Variant& var = v.variant();
    switch (v.kind()) {
        case ValueKind::Array:
            for (const Value& e : std::get<Array>(var).items)
                if (!member_evaluates_to_itself(e, depth - 1)) return false;
            return true;
        case ValueKind::Object:
            for (const auto& [k, e] : std::get<Object>(var).entries)
                if (!member_evaluates_to_itself(e, depth - 1)) return false;
            return true;
        case ValueKind::Thing:
            return id_evaluates_to_itself(std::get<Box<Thing>>(var)->id, depth - 1);
        default:
            return false;
    }
}

// Evaluation of one level, the depth already taken off `opt`.
Result<Value> dispatch(const Value& v, const Context& ctx, const Options& opt,
                       const CursorDoc* doc) {
    const Value::Variant& var = v.variant();
    switch (v.kind()) {
        default:
            // Plain data (is_plain) comes back as it is; compute_here returns it before this.
            return v;
        case ValueKind::Array:
            return Value(QVR_TRY(compute(std::get<Array>(var), ctx, opt, doc)));
        case ValueKind::Object:
            return Value(QVR_TRY(compute(std::get<Object>(var), ctx, opt, doc)));
        case ValueKind::Thing:
            return Value(QVR_TRY(compute(*std::get<Box<Thing>>(var), ctx, opt, doc)));
        case ValueKind::Param:
            return compute(std::get<Param>(var), ctx, opt, doc);
        case ValueKind::Idiom:
            return compute(std::get<Idiom>(var), ctx, opt, doc);
        case ValueKind::Cast:
            return compute(*std::get<Box<Cast>>(var), ctx, opt, doc);
        case ValueKind::Block:
            return ctx.services().compute_block(*std::get<Box<Block>>(var), ctx, opt, doc);
        case ValueKind::Range:
            return Value::from_range(QVR_TRY(compute(*std::get<Box<Range>>(var), ctx, opt, doc)));
        case ValueKind::Edges:
            return Value(Box<Edges>(QVR_TRY(compute(*std::get<Box<Edges>>(var), ctx, opt, doc))));
        case ValueKind::Future:
            return compute(*std::get<Box<Future>>(var), ctx, opt, doc);
        case ValueKind::Constant:
            return constant_value(std::get<Constant>(var));
        case ValueKind::Function:
            return ctx.services().compute_function(*std::get<Box<Function>>(var), ctx, opt, doc);
        case ValueKind::Subquery:
            return ctx.services().compute_subquery(*std::get<Box<Subquery>>(var), ctx, opt, doc);
        case ValueKind::Expression:
            return compute(*std::get<Box<Expression>>(var), ctx, opt, doc);
        case ValueKind::Model:
            // Refused before its arguments are looked at.
            return Error::make(ErrorKind::InvalidModel,
                               "Machine learning computation is not enabled.");
        case ValueKind::Refs:
            return ctx.services().compute_refs(std::get<Refs>(var), ctx, opt, doc);
    }
    fatal("Value::compute: unknown variant");
}

Result<Value> compute_here(const Value& v, const Context& ctx, const Options& opt,
                           const CursorDoc* doc) {
    if (opt.depth() == 0) return depth_exceeded();
    // The counted limit bounds ordinary nesting; this bounds what it cannot see (a deep setting,
    // frames of the layers above between two levels).
    if (!exe::stack_has_room()) return depth_exceeded();
    // Plain data needs no options copy: it comes back as it is, copied under the watch, which a
    // long text or a large array would otherwise outrun.
    if (is_plain(v.kind()) || evaluates_to_itself(v, opt.depth())) {
        Watch watch(ctx);
        return v.copy_watched(watch);
    }
    const Options deeper = opt.dive();
    return dispatch(v, ctx, deeper, doc);
}

// `v` evaluated, handed back without a copy when evaluating it would give it as it is (the
// same checks first, so that what fails still fails).
Result<Value> compute_owned(Value v, const Context& ctx, const Options& opt, const CursorDoc* doc) {
    if (exe::on_big_stack() && exe::stack_has_room() && evaluates_to_itself(v, opt.depth()))
        return v;
    return v.compute(ctx, opt, doc);
}

}  // namespace

bool computes_to_itself(const Value& v, const Options& opt) {
    return exe::on_big_stack() && exe::stack_has_room() && evaluates_to_itself(v, opt.depth());
}

Result<Value> Value::compute_inner(const Context& ctx, const Options& opt,
                                   const CursorDoc* doc) const {
    if (!exe::on_big_stack())
        return exe::run_on_big_stack([&] { return compute_here(*this, ctx, opt, doc); });
    return compute_here(*this, ctx, opt, doc);
}

Result<Value> Value::compute(const Context& ctx, const Options& opt, const CursorDoc* doc) const {
    return bordered(compute_inner(ctx, opt, doc));
}

Result<Array> compute(const Array& a, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    std::vector<Value> out;
    out.reserve(a.items.size());
    for (const Value& e : a.items) out.push_back(QVR_TRY(e.compute(ctx, opt, doc)));
    return Array(std::move(out));
}

namespace {

// The entries of `o` computed in key order, or copied where `copy` says they compute to
// themselves; with an entry for `field` holding NONE where it sorts, when given and `o` has
// none.
template <typename Copy>
Result<Object> object_entries(const Object& o, const Context& ctx, const Options& opt,
                              const CursorDoc* doc, std::optional<std::string_view> field,
                              Copy copy) {
    Object out;
    out.entries.reserve(o.entries.size() + (field ? 1 : 0));
    // The entries are already in key order, so appending keeps them sorted.
    for (const auto& [k, e] : o.entries) {
        if (field && std::string_view(k) >= *field) {
            if (std::string_view(k) != *field)
                out.entries.emplace_back(std::string(*field), Value());
            field.reset();
        }
        if (copy(e))
            out.entries.emplace_back(k, e);
        else
            out.entries.emplace_back(k, QVR_TRY(e.compute(ctx, opt, doc)));
    }
    if (field) out.entries.emplace_back(std::string(*field), Value());
    return out;
}

Result<Object> computed_entries(const Object& o, const Context& ctx, const Options& opt,
                                const CursorDoc* doc, std::optional<std::string_view> field) {
    // A plain entry computes to a copy of itself once the checks of its own computation pass:
    // the depth it would be computed at, and room on the engine stack with more to spare than
    // the frames of that computation take, so the copy is made here without them.
    const bool copies_plain =
        opt.depth() != 0 && exe::on_big_stack() && exe::stack_has_room(kPlainEntryReserve);
    return object_entries(o, ctx, opt, doc, field,
                          [&](const Value& e) { return copies_plain && is_plain(e.kind()); });
}

}  // namespace

Result<Object> compute(const Object& o, const Context& ctx, const Options& opt,
                       const CursorDoc* doc) {
    return computed_entries(o, ctx, opt, doc, std::nullopt);
}

Result<Value> compute_with_field(const Value& v, std::string_view key, const Context& ctx,
                                 const Options& opt, const CursorDoc* doc) {
    const Object* literal =
        v.kind() == ValueKind::Object ? &std::get<Object>(v.variant()) : nullptr;
    if (!literal || !exe::on_big_stack()) {
        Value out = QVR_TRY(v.compute(ctx, opt, doc));
        if (Object* o = out.object(); o && !o->contains(key)) o->insert(std::string(key), Value());
        return out;
    }
    // What `compute_here` does with an object, the field made on the way.
    if (opt.depth() == 0) return depth_exceeded();
    if (!exe::stack_has_room()) return depth_exceeded();
    if (evaluates_to_itself(v, opt.depth()))
        return Value(QVR_TRY(
            object_entries(*literal, ctx, opt, doc, key, [](const Value&) { return true; })));
    return Value(QVR_TRY(computed_entries(*literal, ctx, opt.dive(), doc, key)));
}

Result<Id> compute(const Id& id, const Context& ctx, const Options& opt, const CursorDoc* doc) {
    switch (id.kind()) {
        case Id::Kind::Number:
        case Id::Kind::String:
        case Id::Kind::Uuid:
            return id;
        case Id::Kind::Array:
            return Id{QVR_TRY(compute(std::get<Array>(id.v), ctx, opt, doc))};
        case Id::Kind::Object:
            return Id{QVR_TRY(compute(std::get<Object>(id.v), ctx, opt, doc))};
        case Id::Kind::Generate:
            switch (std::get<Gen>(id.v)) {
                case Gen::Rand:
                    return Id::string(random_record_key());
                case Gen::Ulid:
                    return Id::string(new_ulid());
                case Gen::Uuid:
                    return Id{Uuid::new_v7()};
            }
            fatal("Id::compute: unknown generator");
        case Id::Kind::Range:
            return Id{Box<IdRange>(QVR_TRY(compute(*std::get<Box<IdRange>>(id.v), ctx, opt, doc)))};
    }
    fatal("Id::compute: unknown key kind");
}

Result<IdRange> compute(const IdRange& r, const Context& ctx, const Options& opt,
                        const CursorDoc* doc) {
    IdRange out;
    out.beg = QVR_TRY(compute_bound(r.beg, ctx, opt, doc));
    out.end = QVR_TRY(compute_bound(r.end, ctx, opt, doc));
    return out;
}

Result<Thing> compute(const Thing& t, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    Id id = QVR_TRY(compute(t.id, ctx, opt, doc));
    return Thing{t.tb, std::move(id)};
}

Result<Range> compute(const Range& r, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    Range out;
    out.beg = QVR_TRY(compute_bound(r.beg, ctx, opt, doc));
    out.end = QVR_TRY(compute_bound(r.end, ctx, opt, doc));
    return out;
}

Result<Value> compute(const Param& p, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    if (p.name == "this" || p.name == "self") {
        if (!doc || !doc->doc) return Value();
        return doc->doc->compute(ctx, opt, doc);
    }
    if (const Value* v = ctx.value(p.name)) {
        // A parameter mostly holds data: copied after the checks its computation makes.
        if (computes_to_itself(*v, opt)) {
            Watch watch(ctx);
            return v->copy_watched(watch);
        }
        return v->compute(ctx, opt, doc);
    }
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    std::optional<Value> stored = QVR_TRY(ctx.services().db_param(p.name, ctx, opt, doc));
    if (!stored) return Value();
    return stored->compute(ctx, opt, doc);
}

Result<Value> compute_idiom(std::span<const Part> parts, const Context& ctx, const Options& opt,
                            const CursorDoc* doc) {
    ContextPathEvaluator ev(ctx, opt, doc);
    // The start value and what the walk reaches are each evaluated with a RETURN giving its
    // value (`Value::compute`); a RETURN inside the walk itself stays an error.
    if (!parts.empty()) {
        if (const auto* start = std::get_if<Part::Start>(&parts.front().v)) {
            const Value from = QVR_TRY(start->value.compute(ctx, opt, doc));
            Value reached = QVR_TRY(from.get(ev, idiom_rest(parts), PathDoc::caller()));
            return compute_owned(std::move(reached), ctx, opt, doc);
        }
    }
    if (doc) {
        static const Value none;
        const Value& from = doc->doc ? *doc->doc : none;
        Value reached = QVR_TRY(from.get(ev, parts, PathDoc::caller()));
        return compute_owned(std::move(reached), ctx, opt, doc);
    }
    // Without a document only what follows the first method call can give anything.
    Value reached = QVR_TRY(Value().get(ev, idiom_from_first_method(parts), PathDoc::caller()));
    return compute_owned(std::move(reached), ctx, opt, doc);
}

Result<Value> compute(const Idiom& i, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return compute_idiom(i.parts, ctx, opt, doc);
}

Result<Value> compute(const Cast& c, const Context& ctx, const Options& opt, const CursorDoc* doc) {
    Value v = QVR_TRY(c.value.compute(ctx, opt, doc));
    Watch watch(ctx);
    return std::move(v).convert_to(c.kind, &watch);
}

Result<GraphSubjects> compute(const GraphSubjects& s, const Context& ctx, const Options& opt,
                              const CursorDoc* doc) {
    GraphSubjects out;
    out.items.reserve(s.items.size());
    for (const GraphSubject& g : s.items) {
        if (const auto* r = std::get_if<GraphSubject::Range>(&g.v)) {
            IdRange range = QVR_TRY(compute(r->range, ctx, opt, doc));
            out.items.push_back(GraphSubject{GraphSubject::Range{r->table, std::move(range)}});
        } else {
            out.items.push_back(g);
        }
    }
    return out;
}

Result<Edges> compute(const Edges& e, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    // The start is computed as any record id is (`src:[$i]->knows`, `t:rand()->e`): a walk
    // from a key as written would start at no record, or store the parameter as data.
    Thing from = QVR_TRY(compute(e.from, ctx, opt, doc));
    GraphSubjects what = QVR_TRY(compute(e.what, ctx, opt, doc));
    return Edges{e.dir, std::move(from), std::move(what)};
}

Result<Value> compute(const Future& f, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    if (opt.futures() != Futures::Enabled) return Value(Box<Future>(f));
    // A future is code of its own, wherever it was written or is computed.
    std::optional<Context> own;
    return ctx.services().compute_block(f.block, ctx.own_code(own), opt, doc);
}

Result<Value> compute(const Expression& e, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    if (const auto* u = std::get_if<Expression::Unary>(&e.v)) {
        Value v = QVR_TRY(u->v.compute(ctx, opt, doc));
        return apply_unary(u->o, std::move(v));
    }
    const auto& b = std::get<Expression::Binary>(e.v);
    Value l = QVR_TRY(b.l.compute(ctx, opt, doc));
    // The short circuit: the left value decides before the right one is evaluated.
    if (std::holds_alternative<Operator::Or>(b.o.v) ||
        std::holds_alternative<Operator::Tco>(b.o.v)) {
        if (l.is_truthy()) return l;
    } else if (std::holds_alternative<Operator::And>(b.o.v)) {
        if (!l.is_truthy()) return l;
    } else if (std::holds_alternative<Operator::Nco>(b.o.v)) {
        if (!l.is_nullish()) return l;
    }
    Value r = QVR_TRY(b.r.compute(ctx, opt, doc));
    if (needs_context(b.o))
        return ctx.services().index_operator(e, std::move(l), std::move(r), ctx, opt, doc);
    Watch watch(ctx);
    return apply_binary(b.o, std::move(l), std::move(r), watch);
}

Result<int64_t> version_nanos(const Datetime& d) {
    int64_t secs = d.timestamp();
    int64_t nanos = static_cast<int64_t>(d.nanos());
    // Borrow a second so that the earliest representable instant still converts.
    if (secs < 0) {
        secs += 1;
        nanos -= 1'000'000'000;
    }
    int64_t scaled = 0;
    int64_t out = 0;
    if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &scaled) ||
        __builtin_add_overflow(scaled, nanos, &out))
        return Error::make(ErrorKind::Unreachable, "Failed to convert datetime to timestamp");
    return out;
}

Result<int64_t> compute(const Version& v, const Context& ctx, const Options& opt,
                        const CursorDoc* doc) {
    Value dt = QVR_TRY(v.value.compute(ctx, opt, doc));
    const Datetime* d = dt.get_if<Datetime>();
    if (!d)
        return Error::make(ErrorKind::InvalidVersion,
                           std::make_shared<const ValueDetail>(std::move(dt)));
    return version_nanos(*d);
}

}  // namespace engine::sql
