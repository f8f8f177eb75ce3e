#pragma once
// How INFO shows one catalogue list: the plain form maps each entry's name to its query text,
// the structured form is an array of one object per definition. Access methods are shown only
// through their redacted copies: a symmetric verification key and any issuer key read
// "[REDACTED]"; users show their stored password hash, never a password.

#include <memory>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::revision {
struct Node;
}
namespace engine::sql {
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineAccessStatement;
struct DefineUserStatement;
struct DefineAnalyzerStatement;
struct DefineFunctionStatement;
struct DefineModelStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineConfigStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct LiveStatement;
struct ApiDefinition;
struct JwtAccess;
}  // namespace engine::sql

namespace engine::dbs::stm::info {

template <typename T>
using List = std::shared_ptr<const std::vector<T>>;

// The plain (false) or structured (true) form of one list.
template <typename T>
sql::Value form(const List<T>& list, bool structured);

// The "system" figures of INFO FOR ROOT.
sql::Value system();

}  // namespace engine::dbs::stm::info
