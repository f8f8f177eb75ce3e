#pragma once
// Block: the entries of one braced block, in source order. Statements hold blocks (FOR bodies,
// function bodies) and blocks hold statements, so the entry type is completed in nodes.hpp and
// a block's copying and destruction are defined out of line, where it is.

#include <vector>

namespace engine::sql {

struct Entry;

struct Block {
    std::vector<Entry> entries;

    Block();
    explicit Block(std::vector<Entry> e);
    Block(const Block&);
    Block(Block&&) noexcept;
    Block& operator=(const Block&);
    Block& operator=(Block&&) noexcept;
    ~Block();
    bool empty() const { return entries.empty(); }
};

}  // namespace engine::sql
