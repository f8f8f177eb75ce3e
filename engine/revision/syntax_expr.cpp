// Operators and the expression members of values: casts, futures, blocks, function calls,
// subqueries, operator expressions, closures and reference lists.

#include <optional>

#include "engine/revision/syntax_body.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/fields.hpp"

namespace engine::revision {

QVR_DESCRIBED_BODY(sql::Operator)
QVR_DESCRIBED_BODY(sql::Cast)
QVR_DESCRIBED_BODY(sql::Future)
QVR_DESCRIBED_BODY(sql::Block)
QVR_DESCRIBED_BODY(sql::Entry)
QVR_DESCRIBED_BODY(sql::Function)
QVR_DESCRIBED_BODY(sql::Subquery)
QVR_DESCRIBED_BODY(sql::Expression)
QVR_DESCRIBED_BODY(sql::Closure)
QVR_DESCRIBED_BODY(sql::Refs)

std::optional<Status> Stored<sql::Function>::read_irregular(Reader& r, uint16_t revision,
                                                            uint32_t index, sql::Function& out) {
    if (revision != 1 || index != 3) return std::nullopt;
    auto& call = out.v.emplace<sql::Function::Anonymous>();
    QVR_CHECK(decode(r, call.callee));
    QVR_CHECK(decode(r, call.args));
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
