#pragma once
// Built-ins whose bodies need the call itself rather than converted arguments alone: the
// closure-taking array functions (they evaluate in the call's context, options and document),
// the session facts (read from the context) and the key of a record id (a generator key is made
// in the context). Each converts its own arguments first, so its errors come before any work.

#include "engine/err/result.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc {

namespace closures {
// Without options each gives NONE and calls nothing. The elements are evaluated before they
// are tested or handed on (not for reduce and fold); the first error ends the walk.
Result<sql::Value> any(detail::Call& c);
Result<sql::Value> all(detail::Call& c);
Result<sql::Value> find(detail::Call& c);
Result<sql::Value> find_index(detail::Call& c);
Result<sql::Value> filter(detail::Call& c);
Result<sql::Value> filter_index(detail::Call& c);
Result<sql::Value> map(detail::Call& c);
Result<sql::Value> reduce(detail::Call& c);
Result<sql::Value> fold(detail::Call& c);
}  // namespace closures

namespace session {
// One field of the context's "session" object; NONE when either is missing.
Result<sql::Value> ac(detail::Call& c);
Result<sql::Value> db(detail::Call& c);
Result<sql::Value> id(detail::Call& c);
Result<sql::Value> ip(detail::Call& c);
Result<sql::Value> ns(detail::Call& c);
Result<sql::Value> origin(detail::Call& c);
Result<sql::Value> rd(detail::Call& c);
Result<sql::Value> token(detail::Call& c);
}  // namespace session

namespace record {
// The key of a record id as a value (`meta::id`, `record::id`); a generator key is made now.
Result<sql::Value> id(detail::Call& c);
}  // namespace record

}  // namespace engine::fnc
