#pragma once
// Statements parsed one at a time from query text that arrives in pieces (an import): the
// stream buffers unparsed bytes, tries a parse once enough have come (the amount doubling after
// each attempt that finds the statement incomplete), cuts each parsed statement and its
// semicolons off the buffer, and places the errors of later statements in the whole input.
// A statement or failure is given once more text could not change it: the parse looked at
// nothing past what has arrived, and the lines its error and head show have arrived, so a
// failure with text after it reads no further than it needs.
//
// A poll never blocks: a reader with nothing ready gives the pending result. The parses run on
// an engine thread's big stack.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/error/parse_result.hpp"
#include "engine/syn/error/rendered_error.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

// What one read of the stream's source gave.
struct StreamRead {
    enum class Kind : uint8_t {
        // Nothing is ready; the reader wakes its task when data arrives.
        Pending,
        // `size` bytes were written to the room given; 0 means the source is exhausted.
        Data,
        // The source failed; `error` is its text.
        Failed,
    };
    Kind kind = Kind::Pending;
    size_t size = 0;
    std::string error;
};

// The source of the stream's bytes.
class StreamReader {
  public:
    virtual ~StreamReader() = default;
    virtual StreamRead read(std::span<char> room) = 0;
};

struct StreamPending {
    bool operator==(const StreamPending&) const = default;
};
struct StreamEnd {
    bool operator==(const StreamEnd&) const = default;
};
// One poll's result: no data yet, the next statement, an error, or the end of the stream.
using StreamItem = std::variant<StreamPending, sql::Statement, Error, StreamEnd>;

// Where a statement of the stream begins: the line of its first token, counted from 1 over the
// whole input, and the text of that line from the token on as valid UTF-8 (each ill-formed
// sequence read as U+FFFD, as the error's snippets show it), as many whole characters as fit in
// `kHeadBytes` bytes. What the lexer skips before a statement (blanks, semicolons, comments of
// every form) is not part of it.
struct StatementStart {
    static constexpr size_t kHeadBytes = 80;
    uint64_t line = 0;
    std::string head;
};

class ParseStream {
  public:
    // The first parse attempt waits for this many bytes.
    static constexpr uint64_t kInitialRequiredLength = 4096;

    static constexpr uint64_t kObjectDepth = 100;

    // Only the feature flags of `features` are used; the depth limits are `object_depth`
    // objects and 20 statements. `reader` must outlive the stream.
    ParseStream(StreamReader& reader, const ParserSettings& features,
                uint64_t object_depth = kObjectDepth);

    StreamItem poll();

    // Parses the next statement of `p` to its end on a big stack; the token after it is left
    // unconsumed.
    ParseResult<sql::Statement> finish_statement(Parser& p);
    // Moves the location offsets over `consumed`, source bytes cut off the buffer: the line
    // offset grows by the line feeds among them, and the column offset counts the characters
    // after the last one (it restarts at 0 when there is one).
    void advance_location(std::string_view consumed);

    uint64_t line_offset() const noexcept { return line_offset_; }
    uint64_t column_offset() const noexcept { return column_offset_; }
    uint64_t required_length() const noexcept { return required_; }
    // The bytes not consumed yet.
    std::string_view buffered() const noexcept { return buffer_; }
    // Where the statement that the last poll gave (or failed at) begins; after another result,
    // the place where the next would begin, without a head.
    const StatementStart& last_start() const noexcept { return start_; }

  private:
    // The bytes of a line that its head can show: each shown character takes at least the bytes
    // it was read from, and the last one may begin at the head's last byte.
    static constexpr size_t kHeadSource = StatementStart::kHeadBytes + 3;

    // A parse while the reader still has data: none when more is needed.
    std::optional<StreamItem> attempt();
    StreamItem final_parse();
    // Skips leading semicolons; true when a statement follows.
    static bool skip_semicolons(Parser& p);
    void consume(size_t n);
    // Notes that the statement being given begins at `offset` of the buffer.
    void mark_start(size_t offset);
    // Whether the line of a statement beginning at `offset` has arrived as far as its head shows.
    bool head_arrived(size_t offset) const noexcept;
    // The syntax error rendered against the buffer and moved to its place in the whole input.
    Error report(const SyntaxError& e, std::string_view source) const;
    // The syntax error rendered against the window; none while what it shows of a line may
    // still grow with the text to come.
    std::optional<RenderedError> settled_render(const SyntaxError& e) const;
    // A rendered error moved to its place in the whole input.
    Error place(RenderedError r) const;
    std::string_view parse_window() const noexcept;

    StreamReader& reader_;
    std::string buffer_;
    uint64_t required_ = kInitialRequiredLength;
    std::array<char, 4096> read_room_{};
    uint64_t column_offset_ = 0;
    uint64_t line_offset_ = 0;
    ParserSettings settings_;
    bool needs_more_ = true;
    bool reader_done_ = false;
    StatementStart start_;
};

}  // namespace engine::syn
