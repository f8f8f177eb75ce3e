#pragma once
// A small evaluator of the Cedar policy language, enough for the engine's built-in policies:
// permit and forbid rules whose heads constrain principal, action and resource by `==` or `in`,
// and `when` / `unless` conditions over entity attributes, strings, booleans, integers, sets and
// entity references, with `&&`, `||`, `!`, `==`, `!=`, `in`, `has`, `.contains`, `.containsAll`
// and `.containsAny`. No schema: entities and requests are taken as they are built.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::iam::cedar {

// An entity identifier: a type name (possibly namespaced, "Config::API") and an id text.
struct Uid {
    std::string type;
    std::string id;
    auto operator<=>(const Uid&) const = default;
};

// Cedar text of a uid: Type::"id" with the id escaped.
std::string render(const Uid& uid);

struct Value;
using Set = std::vector<Value>;
using Record = std::map<std::string, Value, std::less<>>;

struct Value {
    std::variant<bool, int64_t, std::string, Uid, Set, Record> v;
    bool operator==(const Value& o) const;
};

struct Entity {
    Uid uid;
    Record attrs;
    std::vector<Uid> parents;
};

// The entities of one request, one per uid (a later entity of the same uid replaces an earlier
// one), with every entity's ancestors closed transitively over the parents.
class Entities {
  public:
    explicit Entities(std::vector<Entity> list);
    const Entity* get(const Uid& uid) const;
    // `a in b`: a is b, or b is an ancestor of a.
    bool in(const Uid& a, const Uid& b) const;

  private:
    std::map<Uid, Entity> by_uid_;
    std::map<Uid, std::set<Uid>> ancestors_;
};

struct Request {
    Uid principal;
    Uid action;
    Uid resource;
    Record context;
};

enum class Decision : uint8_t { Allow, Deny };

struct Response {
    Decision decision = Decision::Deny;
    // Ids of the rules that decided: the satisfied forbids, else the satisfied permits.
    std::vector<std::string> reasons;
    // Errors met while evaluating conditions; such a rule does not apply.
    std::vector<std::string> errors;
};

struct Expr;

class PolicySet {
  public:
    // Parses rules; their ids are "policy0", "policy1", ... in text order. Fails with
    // `InvalidQuery` carrying the parse error's text.
    static Result<PolicySet> parse(std::string_view text);

    // Forbid wins over permit; nothing is permitted by default.
    Response is_authorized(const Request& request, const Entities& entities) const;

    size_t size() const { return policies_.size(); }

    struct Scope;
    struct Policy;

  private:
    std::vector<std::shared_ptr<const Policy>> policies_;
};

}  // namespace engine::iam::cedar
