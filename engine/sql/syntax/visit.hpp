#pragma once
// The syntax-tree walk: statements, values, idioms and type descriptors read without being
// evaluated, so that nodes of one kind are found wherever they are nested. What is looked for
// is the visitor's business; the walk never fails and never stops early.

#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

class Context;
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
};

void visit(const Value& v, SyntaxVisitor& visitor);
void visit(const Statement& s, SyntaxVisitor& visitor);
void visit(const Entry& e, SyntaxVisitor& visitor);
void visit(const DefineStatement& d, SyntaxVisitor& visitor);
void visit(const Part& p, SyntaxVisitor& visitor);
void visit(const Kind& k, SyntaxVisitor& visitor);

// Finds a closure anywhere in a value, permissions included: what the store step refuses.
class ClosureFinder final : public SyntaxVisitor {
  public:
    void on_value(const Value& v) override;
    bool enter_permissions() const override { return true; }
    bool found = false;
};

// Whether a closure is nested anywhere in `v` (or is `v`).
bool contains_closure(const Value& v);

}  // namespace engine::sql
