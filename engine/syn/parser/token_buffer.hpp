#pragma once
// The parser's look-ahead: a ring of four token slots (at most three tokens buffered), and
// the slot that holds the value of a literal read ahead whole into one Glued token.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "engine/err/error.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/syn/lexer/token.hpp"

namespace engine::syn {

class TokenBuffer {
  public:
    bool empty() const noexcept { return read_ == write_; }
    bool full() const noexcept { return ((write_ + 1) & 3) == read_; }
    uint8_t len() const noexcept { return (write_ - read_) & 3; }

    void push(Token t) {
        if (full()) engine::fatal("token buffer full");
        slots_[write_] = t;
        write_ = (write_ + 1) & 3;
    }
    void push_front(Token t) {
        if (full()) engine::fatal("token buffer full");
        read_ = (read_ + 3) & 3;
        slots_[read_] = t;
    }
    Token pop() {
        if (empty()) engine::fatal("token buffer popped while empty");
        const Token t = slots_[read_];
        read_ = (read_ + 1) & 3;
        return t;
    }
    // The i-th buffered token from the front; i < len().
    Token at(uint8_t i) const noexcept { return slots_[(read_ + i) & 3]; }
    Token first() const noexcept { return slots_[read_]; }
    void clear() noexcept { read_ = write_ = 0; }

  private:
    std::array<Token, 4> slots_{};
    uint8_t read_ = 0;
    uint8_t write_ = 0;
};

// The kind a number literal's text asks for; its value is read again from the text.
enum class NumberKind : uint8_t { Integer, Float, Decimal };

// What the last glued token stands for. Empty once a reader has taken it.
using GluedValue =
    std::variant<std::monostate, NumberKind, sql::Duration, std::string, sql::Datetime, sql::Uuid>;

}  // namespace engine::syn
