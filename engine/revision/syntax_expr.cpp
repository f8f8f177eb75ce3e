// Operators and the expression members of values: casts, futures, blocks, function calls,
// subqueries, operator expressions, closures and reference lists.

#include <optional>

#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/fields.hpp"

namespace engine::revision {

// Writes and reads these expression types through their descriptions, while a per-thread flag
// carries down whether a FOR surrounds the code being read. A ReadingLoop sets the flag for the
// length of one body's read, and the BREAK and CONTINUE reads nested in it copy the flag into
// their statement.
QVR_DESCRIBED_BODY(sql::Operator)
QVR_DESCRIBED_BODY(sql::Cast)
namespace {
// One flag per thread, so that concurrent reads do not disturb each other.
thread_local bool t_reading_in_loop = false;
}  // namespace

bool reading_in_loop() noexcept {
    return t_reading_in_loop;
}

ReadingLoop::ReadingLoop(bool open) noexcept : was_(t_reading_in_loop) {
    t_reading_in_loop = open;
}

ReadingLoop::~ReadingLoop() {
    // Puts back the outer value, not false, and does so when a read fails too: in a FOR that holds
    // a closure the flag goes true, false, then true again for a BREAK after the closure.
    t_reading_in_loop = was_;
}

QVR_DESCRIBED_BODY_LOOP(sql::Future, false)
QVR_DESCRIBED_BODY(sql::Block)
QVR_DESCRIBED_BODY(sql::Entry)
QVR_DESCRIBED_BODY(sql::Function)
QVR_DESCRIBED_BODY(sql::Subquery)
QVR_DESCRIBED_BODY(sql::Expression)
QVR_DESCRIBED_BODY_LOOP(sql::Closure, false)

// BREAK and CONTINUE store nothing of their own; what stands around them is read anew.
Status Stored<sql::BreakStatement>::write_body(Writer&, const sql::BreakStatement&) {
    return {};
}
Status Stored<sql::BreakStatement>::read_body(Reader&, uint16_t, sql::BreakStatement& s) {
    s.in_own_loop = reading_in_loop();
    return {};
}
Status Stored<sql::ContinueStatement>::write_body(Writer&, const sql::ContinueStatement&) {
    return {};
}
Status Stored<sql::ContinueStatement>::read_body(Reader&, uint16_t, sql::ContinueStatement& s) {
    s.in_own_loop = reading_in_loop();
    return {};
}
QVR_DESCRIBED_BODY(sql::Refs)

std::optional<Status> Stored<sql::Function>::read_irregular(Reader& r, uint16_t revision,
                                                            uint32_t index, sql::Function& out) {
    // Index 3 is the anonymous call; other indexes and revision 2 give nullopt, with nothing
    // consumed from the reader.
    if (revision != 1 || index != 3) return std::nullopt;
    auto& call = out.v.emplace<sql::Function::Anonymous>();
    QVR_CHECK(decode(r, call.callee));
    QVR_CHECK(decode(r, call.args));
    // Revision 1 has no flag to decode, so it is set here.
    call.args_computed = false;
    return Status{};
}

QVR_REVISION_INSTANTIATE(sql::Operator);
QVR_REVISION_INSTANTIATE(sql::Distance);
QVR_REVISION_INSTANTIATE(sql::Cast);
QVR_REVISION_INSTANTIATE(sql::Future);
QVR_REVISION_INSTANTIATE(sql::Block);
QVR_REVISION_INSTANTIATE(sql::Entry);
QVR_REVISION_INSTANTIATE(sql::Script);
QVR_REVISION_INSTANTIATE(sql::Function);
QVR_REVISION_INSTANTIATE(sql::Subquery);
QVR_REVISION_INSTANTIATE(sql::Expression);
QVR_REVISION_INSTANTIATE(sql::Closure);
QVR_REVISION_INSTANTIATE(sql::Refs);

}  // namespace engine::revision
