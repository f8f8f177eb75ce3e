/*
 * Compiles the constructors, assignments and destructors of Idiom, Query, Refs and Block where the
 * whole tree is included, because handling their nested elements needs complete types; it also
 * turns a destructuring part into the idiom steps it stands for.
 */
#include "engine/sql/syntax/syntax_tree.hpp"

#include <utility>

namespace engine::sql {

// ---- Special members declared before the node types are complete ----

Idiom::Idiom() = default;
Idiom::Idiom(std::vector<Part> p) : parts(std::move(p)) {}
Idiom::Idiom(const Idiom&) = default;
Idiom::Idiom(Idiom&&) noexcept = default;
Idiom& Idiom::operator=(const Idiom&) = default;
Idiom& Idiom::operator=(Idiom&&) noexcept = default;
Idiom::~Idiom() = default;

Query::Query() = default;
Query::Query(const Query&) = default;
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(const Query&) = default;
Query& Query::operator=(Query&&) noexcept = default;
Query::~Query() = default;

Refs::Refs() = default;
Refs::Refs(const Refs&) = default;
Refs::Refs(Refs&&) noexcept = default;
Refs& Refs::operator=(const Refs&) = default;
Refs& Refs::operator=(Refs&&) noexcept = default;
Refs::~Refs() = default;

Block::Block() = default;
Block::Block(std::vector<Entry> e) : entries(std::move(e)) {}
Block::Block(const Block&) = default;
Block::Block(Block&&) noexcept = default;
Block& Block::operator=(const Block&) = default;
Block& Block::operator=(Block&&) noexcept = default;
Block::~Block() = default;

// ---- DestructurePart ----

std::vector<Part> DestructurePart::path() const {
    // Each alternative maps to ordinary steps: for a field `a`, All gives `a` followed by All,
    // Field gives `a` alone, and Destructure gives `a` followed by a nested destructuring. Aliased
    // returns a copy of its stored path. A new alternative needs an overload here, or std::visit
    // does not compile.
    struct Steps {
        std::vector<Part> operator()(const All& e) const {
            return {Part{Part::Field{e.field}}, Part{Part::All{}}};
        }
        std::vector<Part> operator()(const Field& e) const { return {Part{Part::Field{e.field}}}; }
        std::vector<Part> operator()(const Aliased& e) const { return e.path.parts; }
        std::vector<Part> operator()(const Destructure& e) const {
            return {Part{Part::Field{e.field}}, Part{Part::Destructure{e.parts}}};
        }
    };
    return std::visit(Steps{}, v);
}

}  // namespace engine::sql
