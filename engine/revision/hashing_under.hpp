#pragma once
// The statement under which a PASSWORD clause held in a body (a function's block, an event, a
// field's expression, a view, an access method, an API...) is hashed when the body is written:
// no stored form keeps the clear text, and the hashing runs under that statement's deadline
// and cancel. Set by the statements that write definitions while they run; the innermost one
// holds. A body written under none hashes however long it takes.

namespace engine::sql {
class Context;
}  // namespace engine::sql

namespace engine::revision {

// While it lives, the statement of `ctx` is the innermost one on this thread for the work that
// `Tag` names.
template <typename Tag>
class StatementUnder {
  public:
    explicit StatementUnder(const sql::Context& ctx) : outer_(current_) { current_ = &ctx; }
    ~StatementUnder() { current_ = outer_; }
    StatementUnder(const StatementUnder&) = delete;
    StatementUnder& operator=(const StatementUnder&) = delete;

    // The innermost statement on this thread, or null.
    static const sql::Context* current() { return current_; }

  private:
    const sql::Context* outer_;
    static constinit inline thread_local const sql::Context* current_ = nullptr;
};

using HashingUnder = StatementUnder<struct Hashing>;

}  // namespace engine::revision
