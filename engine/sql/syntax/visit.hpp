#pragma once
// The syntax-tree walk: statements, values, idioms and type descriptors read without being
// evaluated, so that nodes of one kind are found wherever they are nested. What is looked for
// is the visitor's business; the walk never fails, and stops early only when the visitor says
// it has seen enough.

#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

class Context;
class Watch;
struct Statement;
struct Entry;
struct DefineStatement;
struct Part;
struct Kind;

class SyntaxVisitor {
  public:
    virtual ~SyntaxVisitor() = default;
    // Every nested value, before the walk descends into it (the entry value itself is not
    // offered).
    virtual void on_value(const Value&) {}
    // Every parameter reference, and the loop variable of FOR; the walk stops there.
    virtual void on_param(const Ident&) {}
    // Whether the expressions of permissions are walked.
    virtual bool enter_permissions() const { return false; }
    // Set by a visitor that needs to see no more: the walk offers no further value and goes
    // into none.
    bool seen_enough = false;
};

void visit(const Value& v, SyntaxVisitor& visitor);
void visit(const Statement& s, SyntaxVisitor& visitor);
void visit(const Entry& e, SyntaxVisitor& visitor);
void visit(const DefineStatement& d, SyntaxVisitor& visitor);
void visit(const Part& p, SyntaxVisitor& visitor);
void visit(const Kind& k, SyntaxVisitor& visitor);

// Code a value to be stored may hold, which the store step refuses: closures, and futures
// where the writer may not store them.
struct StoredCode {
    bool closures = false;
    bool futures = false;
    bool any() const { return closures || futures; }
};

// Finds the code `wanted` names anywhere in a value, permissions included: what the store step
// refuses. With a watch, each value it is offered counts on it, and the walk stops once the
// watch's statement must.
class StoredCodeFinder final : public SyntaxVisitor {
  public:
    explicit StoredCodeFinder(StoredCode wanted, Watch* watch = nullptr)
        : wanted_(wanted), watch_(watch) {}
    void on_value(const Value& v) override;
    bool enter_permissions() const override { return true; }
    StoredCode found;

  private:
    StoredCode wanted_;
    Watch* watch_;
};

// Whether a closure is nested anywhere in `v` (or is `v`).
bool contains_closure(const Value& v);
// The same under a statement's watch, a step for each value looked at: its error once the
// statement must stop.
Result<bool> contains_closure(const Value& v, Watch& watch);
// Which of the code `wanted` names is nested anywhere in `v` (or is `v`), in one walk under a
// statement's watch: its error once the statement must stop.
Result<StoredCode> find_stored_code(const Value& v, StoredCode wanted, Watch& watch);

}  // namespace engine::sql
