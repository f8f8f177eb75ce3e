/*
 * Resolves names, deadlines, cancellation and loop scope by walking from a context towards its
 * root, each lookup with its own stopping rule. Children copy the handles and the deadline when
 * they are made, so a later change to a parent's capabilities or transaction does not reach them;
 * values, cancel flags and statement counts are looked up through the parent pointer on each call.
 * Stop checks can go past a root into the context it keeps to, while value, loop and count lookups
 * end at the root.
 */
#include "engine/sql/ctx/context.hpp"

#include <array>

#include "engine/exe/cancel.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"

namespace engine::sql {

size_t ContextValueMap::find(std::string_view name) const {
    if (!index_.empty()) {
        auto it = index_.find(name);
        return it == index_.end() ? entries_.size() : it->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == name) return i;
    return entries_.size();
}

ContextValueMap::Shared ContextValueMap::insert(std::string name, Shared value) {
    const size_t at = find(name);
    // A repeated name keeps its position, so the index stays right without an update.
    if (at < entries_.size()) return std::exchange(entries_[at].second, std::move(value));
    if (!index_.empty()) {
        index_.emplace(name, entries_.size());
    } else if (entries_.size() == kWalked) {
        // With 8 names held, the ninth new one indexes positions 0 to 7 and then itself at 8. The
        // index takes its copy of the name before the list takes the name by move.
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        index_.emplace(name, entries_.size());
    }
    entries_.emplace_back(std::move(name), std::move(value));
    return nullptr;
}

const Value* ContextValueMap::get(std::string_view name) const {
    const size_t at = find(name);
    return at < entries_.size() ? entries_[at].second.get() : nullptr;
}

bool is_session_variable(std::string_view name) {
    static constexpr std::array<std::string_view, 4> names = {"auth", "token", "access", "session"};
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

Status check_bindable(std::string_view name) {
    if (is_session_variable(name)) return Error::make(ErrorKind::InvalidParam, std::string(name));
    return {};
}

Context::Context() : services_(&Services::unavailable()) {}

// The flag is not copied: the walk up the chain sees the parent's.
Context::Context(const Context* parent)
    : parent_(parent),
      deadline_(parent->deadline_),
      notifications_(parent->notifications_),
      caps_(parent->caps_),
      tx_(parent->tx_),
      planner_(parent->planner_),
      index_builder_(parent->index_builder_),
      index_stores_(parent->index_stores_),
      temp_dir_(parent->temp_dir_),
      services_(parent->services_) {}

Context Context::new_isolated(const Context& parent) {
    Context c(&parent);
    c.isolated_ = true;
    return c;
}

Context Context::detached(const Context& from) {
    Context c;
    c.notifications_ = from.notifications_;
    c.caps_ = from.caps_;
    c.index_builder_ = from.index_builder_;
    // A build of a full-text index reads and writes its trees through the datastore's stores.
    c.index_stores_ = from.index_stores_;
    c.temp_dir_ = from.temp_dir_;
    c.services_ = from.services_;
    // Made now, so that later calls of `cancel_flag` find it and only read `cancel_`.
    c.cancel_flag();
    return c;
}

Context::Context(Context&&) noexcept = default;
Context::~Context() = default;

void Context::reset() {
    // Every field, as the default constructor leaves it. A field added to the class must be
    // reset here too: the size check below is a reminder.
    static_assert(sizeof(void*) != 8 || sizeof(Context) == 288, "reset the new field");
    parent_ = nullptr;
    keeps_to_ = nullptr;
    isolated_ = false;
    loops_ = Loops::Inherited;
    stored_rows_ = false;
    // The byte counts need no reset of their own: they are reached only through this mark, and
    // `count_statement` zeroes them when it sets it.
    counts_ = false;
    values_.clear();
    lazy_.reset();
    deadline_.reset();
    cancel_.reset();
    notifications_.reset();
    caps_.reset();
    tx_.reset();
    planner_.reset();
    index_builder_.reset();
    index_stores_.reset();
    temp_dir_.reset();
    services_ = &Services::unavailable();
}

Context::Frozen Context::freeze(Context&& ctx) {
    return std::make_shared<Context>(std::move(ctx));
}

Result<Context*> Context::unfreeze(const Frozen& frozen) {
    // A null `frozen` has a count of 0 and is refused as well.
    if (frozen.use_count() != 1)
        return Error::make(ErrorKind::Unreachable,
                           "engine/sql/ctx/context.cpp: Tried to unfreeze a Context with "
                           "multiple references");
    // Every frozen context was made mutable by freeze(); the only holder may change it.
    return const_cast<Context*>(frozen.get());
}

namespace {

template <typename Vars>
Status attach(Context& ctx, Vars&& vars) {
    for (auto& [name, value] : vars.entries) {
        QVR_CHECK(check_bindable(name));
        // A const object has its names and values copied; any other gives them up by move, so the
        // rvalue overload leaves `vars` with moved-from entries.
        if constexpr (std::is_const_v<std::remove_reference_t<Vars>>)
            ctx.add_value(name, value);
        else
            ctx.add_value(std::move(name), std::move(value));
    }
    return {};
}

}  // namespace

Status Context::attach_variables(const Object& vars) {
    return attach(*this, vars);
}

Status Context::attach_variables(Object&& vars) {
    return attach(*this, vars);
}

void Context::add_value(std::string name, std::shared_ptr<const Value> value) {
    // The earlier value, if any, is released here.
    (void)values_.insert(std::move(name), std::move(value));
}

const Value* Context::value(std::string_view name) const {
    for (const Context* c = this; c; c = c->parent_) {
        if (const Value* v = c->values_.get(name)) return v;
        if (c->lazy_)
            if (const Value* v = c->lazy_->get(name)) return v;
        // Tested after this level's own and lazy values, so a function's arguments are found while
        // the caller's bindings stay hidden. The four session names go on to the parent.
        if (c->isolated_ && !is_session_variable(name)) return nullptr;
    }
    return nullptr;
}

bool Context::in_loop() const {
    for (const Context* c = this; c; c = c->parent_) {
        // Open is tested before isolation: a loop opened on an isolated level itself still counts.
        if (c->loops_ == Loops::Open) return true;
        // A call's or a closure's body is code of its own, whatever loop runs the call.
        if (c->loops_ == Loops::Closed || c->isolated_) return false;
    }
    return false;
}

const Context& Context::own_code(std::optional<Context>& own) const {
    if (!in_loop()) return *this;
    // `own` holds the child, so the returned reference lasts only as long as `own` does and until
    // it is filled again.
    own.emplace(this);
    own->close_loops();
    return *own;
}

Status Context::add_timeout(const Duration& d) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<nanoseconds>(Clock::time_point::max() - now);
    const auto room_secs = static_cast<uint64_t>(room.count() / 1'000'000'000);
    const auto room_nanos = static_cast<uint32_t>(room.count() % 1'000'000'000);
    // Compared before anything is added, because a sum past the clock's range would overflow. With
    // 5.3 s of room, 5.2 s passes and 5.4 s fails: the seconds are equal and the nanoseconds
    // decide.
    if (d.secs > room_secs || (d.secs == room_secs && d.nanos > room_nanos))
        return Error::make(ErrorKind::InvalidTimeout, d.secs);
    add_deadline(now + seconds(static_cast<int64_t>(d.secs)) + nanoseconds(d.nanos));
    return {};
}

void Context::add_timeout(Clock::duration d) {
    const Clock::time_point now = Clock::now();
    // Saturate rather than wrap for huge timeouts.
    const Clock::time_point at =
        d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
    add_deadline(at);
}

void Context::add_deadline(Clock::time_point at) {
    if (!deadline_ || at < *deadline_) deadline_ = at;
}

// The deadline read is this level's copy: one that a parent moved earlier after this child was
// made shows in `done_reason`, not here.
std::optional<Context::Clock::duration> Context::timeout() const {
    if (!deadline_) return std::nullopt;
    if (StopAtLook::armed() && StopAtLook::look(*this, true)) return Clock::duration::zero();
    const Clock::time_point now = Clock::now();
    return now >= *deadline_ ? Clock::duration::zero() : *deadline_ - now;
}

const std::shared_ptr<std::atomic<bool>>& Context::cancel_flag() {
    if (!cancel_) cancel_ = std::make_shared<std::atomic<bool>>(false);
    return cancel_;
}

void Context::cancel() {
    // Going through `cancel_flag` makes the flag when there is none, so the dereference never
    // meets null; children that exist already see it on their next walk.
    exe::raise_cancel(*cancel_flag());
}

namespace {

bool flag_set(const std::shared_ptr<std::atomic<bool>>& f) {
    return f && f->load(std::memory_order_relaxed);
}

}  // namespace

// The next level whose deadline and flag count: the parent, or past a root the context it
// keeps to.
const Context* Context::limits_above() const {
    return parent_ != nullptr ? parent_ : keeps_to_;
}

std::optional<DoneReason> Context::done_reason() const {
    if (StopAtLook::armed()) [[unlikely]]
        if (const std::optional<DoneReason> r = StopAtLook::look(*this, true)) return r;
    for (const Context* c = this; c; c = c->limits_above()) {
        // The nearest stopped level wins, and within it the deadline comes before the flag: a
        // level both late and cancelled reports `Timedout`. Parents are asked for their deadlines
        // too, since one may have been moved earlier after the child copied it.
        if (c->deadline_ && Clock::now() >= *c->deadline_) return DoneReason::Timedout;
        if (flag_set(c->cancel_)) return DoneReason::Cancelled;
    }
    return std::nullopt;
}

bool Context::done(bool deep) const {
    if (StopAtLook::armed()) [[unlikely]]
        if (StopAtLook::look(*this, deep)) return true;
    for (const Context* c = this; c; c = c->limits_above()) {
        // Without `deep` this walk never reads the clock, so a poll for cancellation costs at most
        // one atomic load per level.
        if (deep && c->deadline_ && Clock::now() >= *c->deadline_) return true;
        if (flag_set(c->cancel_)) return true;
    }
    return false;
}

Status Context::check_done() const {
    const std::optional<DoneReason> r = done_reason();
    if (!r) return {};
    return Error(*r == DoneReason::Timedout ? ErrorKind::QueryTimedout : ErrorKind::QueryCancelled);
}

StatementBytes* Context::statement_bytes() const {
    // Follows `parent_` only, not `keeps_to_`: work that merely stops along with another context
    // does not add to that one's count.
    for (const Context* c = this; c; c = c->parent_)
        if (c->counts_) return &c->bytes_;
    return nullptr;
}

const Capabilities& Context::capabilities() const {
    // Stands in where no capabilities were set, as in a new root: nothing experimental is allowed,
    // yet every function is. Static, so the returned reference stays valid after the call.
    static const Capabilities none;
    return caps_ ? *caps_ : none;
}

const std::shared_ptr<kvs::Transaction>& Context::tx() const {
    return tx_;
}

}  // namespace engine::sql
