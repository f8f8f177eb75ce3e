#pragma once
// Quoting of names and texts in query text, so that what a renderer writes reads back as the
// same name or text: identifiers and record-id keys in backticks, object keys in double quotes,
// strings in single quotes (double quotes when the text holds a single quote).

#include <string>
#include <string_view>

#include "engine/sql/render/fmt.hpp"

namespace engine::sql::fmt {

// Writes text that sits between two `quote` characters (an ASCII quote: backtick, single or
// double quote), escaping that quote, the backslash and the control characters the reader
// knows escapes for. Every other character, non-ASCII included, passes unchanged.
class EscapeWriter {
  public:
    EscapeWriter(Formatter& f, char quote) noexcept : f_(f), quote_(quote) {}
    void write_str(std::string_view text);

  private:
    Formatter& f_;
    char quote_;
};

// One of the words that are always quoted as identifiers, in any ASCII letter case.
bool is_reserved_word(std::string_view name) noexcept;
// Not empty, no leading digit, only ASCII letters, digits and "_", and neither "NaN" nor
// "Infinity".
bool is_plain_ident(std::string_view name) noexcept;
// Like a plain identifier but may begin with a digit, as long as some character is neither a
// digit nor "_" (so the key cannot read back as a number).
bool is_plain_record_key(std::string_view key) noexcept;

// Table names, statement identifiers, field names: backticks for reserved words and for names
// that are not plain.
void escape_ident(std::string_view name, Formatter& f);
// As escape_ident without the reserved-word check.
void escape_plain_ident(std::string_view name, Formatter& f);
// Keys of objects: bare when plain, otherwise in double quotes. Reserved words stay bare.
void escape_object_key(std::string_view key, Formatter& f);
// String keys of record ids: bare when is_plain_record_key, otherwise in backticks.
void escape_record_key(std::string_view key, Formatter& f);
// String values: in single quotes, or double quotes when the text holds a single quote; while
// redacting (redact.hpp), a placeholder.
void quote_text(std::string_view text, Formatter& f);
// The same for text the engine writes itself (a datetime's digits): never a placeholder.
void quote_own_text(std::string_view text, Formatter& f);

// The text escape_ident writes, for messages that carry a name as query text.
std::string escaped_ident(std::string_view name);

}  // namespace engine::sql::fmt
