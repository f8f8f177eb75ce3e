#include "engine/sql/ctx/held_bytes.hpp"

#include "engine/cnf/settings.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

namespace {

uint64_t items_charge(const Array& a) {
    uint64_t n = 0;
    for (const Value& x : a.items) n = saturating_add(n, charged_size(x));
    return n;
}

uint64_t entries_charge(const Object& o) {
    uint64_t n = 0;
    for (const auto& [k, x] : o.entries)
        n = saturating_add(n, saturating_add(k.size(), charged_size(x)));
    return n;
}

uint64_t key_charge(const Id& id);

uint64_t bound_charge(const Bound<Id>& b) {
    return b.is_unbounded() ? 0 : saturating_add(sizeof(Id), key_charge(*b.value));
}

// What a record key holds besides the record id's own box: its text, or the values of an
// array or object key as a value of that kind counts them.
uint64_t key_charge(const Id& id) {
    switch (id.kind()) {
        case Id::Kind::String:
            return std::get<std::string>(id.v).size();
        case Id::Kind::Array:
            return saturating_add(kValueCharge, items_charge(std::get<Array>(id.v)));
        case Id::Kind::Object:
            return saturating_add(kValueCharge, entries_charge(std::get<Object>(id.v)));
        case Id::Kind::Range: {
            const IdRange& r = *std::get<Box<IdRange>>(id.v);
            return saturating_add(sizeof(IdRange),
                                  saturating_add(bound_charge(r.beg), bound_charge(r.end)));
        }
        default:
            return 0;
    }
}

}  // namespace

uint64_t charged_size(const Value& v) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return charged_size(v); });
    uint64_t n = kValueCharge;
    if (const Strand* s = v.strand()) return saturating_add(n, s->size());
    if (const auto* b = v.get_if<Bytes>()) return saturating_add(n, b->data.size());
    if (const Array* a = v.array()) return saturating_add(n, items_charge(*a));
    if (const Object* o = v.object()) return saturating_add(n, entries_charge(*o));
    // A record id is a box of its own holding the table's name and the key.
    if (const Thing* t = v.thing())
        return saturating_add(n, saturating_add(sizeof(Thing) + t->tb.size(), key_charge(t->id)));
    return n;
}

HeldBytes& HeldBytes::operator=(HeldBytes&& o) noexcept {
    if (this != &o) {
        release();
        count_ = std::exchange(o.count_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

Status HeldBytes::hold(const Context& ctx, uint64_t bytes) {
    StatementBytes* count = ctx.statement_bytes();
    if (!count) return {};
    // One store serves one statement: a count met before is the same one.
    if (count_ && count_ != count) release();
    count_ = count;
    bytes_ = saturating_add(bytes_, bytes);
    const uint64_t before = count->held.fetch_add(bytes, std::memory_order_relaxed);
    const uint64_t built = count->built.load(std::memory_order_relaxed);
    if (saturating_add(saturating_add(before, bytes), built) > cnf::STATEMENT_OUTPUT_LIMIT())
        return Error(ErrorKind::QueryBeyondMemoryThreshold);
    return {};
}

void HeldBytes::release() {
    if (count_) {
        // Never below nothing, should the count have started afresh meanwhile.
        uint64_t cur = count_->held.load(std::memory_order_relaxed);
        while (!count_->held.compare_exchange_weak(cur, cur > bytes_ ? cur - bytes_ : 0,
                                                   std::memory_order_relaxed)) {
        }
    }
    count_ = nullptr;
    bytes_ = 0;
}

}  // namespace engine::sql
