#include <string>
#include <string_view>
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/call_builtins.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::fnc::session {

namespace {

using detail::Call;
using sql::Value;

// The field of the "session" object the executor places in the context.
template <const std::string_view& Field>
Result<Value> field(Call& c) {
    if (auto t = args::take_none(c.name, std::move(c.args)); !t) return std::move(t).error();
    // Built on the first call and read by every thread afterwards.
    static const sql::Idiom path({sql::Part{sql::Part::Field{std::string(Field)}}});
    const Value* s = c.ctx.value("session");
    return s ? s->pick(path.parts) : Value();
}

constexpr std::string_view kAc = "ac", kDb = "db", kId = "id", kIp = "ip", kNs = "ns",
                           kOrigin = "or", kRd = "rd", kToken = "tk";

}  // namespace

Result<Value> ac(Call& c) {
    return field<kAc>(c);
}
Result<Value> db(Call& c) {
    return field<kDb>(c);
}
Result<Value> id(Call& c) {
    return field<kId>(c);
}
Result<Value> ip(Call& c) {
    return field<kIp>(c);
}
Result<Value> ns(Call& c) {
    return field<kNs>(c);
}
Result<Value> origin(Call& c) {
    return field<kOrigin>(c);
}
Result<Value> rd(Call& c) {
    return field<kRd>(c);
}
Result<Value> token(Call& c) {
    return field<kToken>(c);
}

}  // namespace engine::fnc::session
