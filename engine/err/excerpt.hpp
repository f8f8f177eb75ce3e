#pragma once
// The one excerpt of input that messages quote (a value, a pattern, a record id, a name, a
// protocol field): a text past its bound is cut where a character starts and ends with "...".
// One message shares one bound among all the texts it quotes, so that it never grows with its
// input, however many of them it quotes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace engine {

// The most of its input one engine error message quotes, over all the fields it inserts.
inline constexpr size_t kMessageQuoteBytes = 65536;
// The most of its input one line of a log quotes: a few lines of a terminal, enough to tell a
// record or a request by, where a record id may run to megabytes and is logged each time.
inline constexpr size_t kLineQuoteBytes = 1024;

// Appends `text` whole when it has at most `bytes` bytes; else its start, cut where a character
// starts at most `bytes` in, and "...". A text that already ends so within the bound's reach
// (nothing but "..." lies past the cut) stays as it is: cutting twice to one bound changes
// nothing.
void append_excerpt(std::string& out, std::string_view text, size_t bytes);
std::string excerpt(std::string_view text, size_t bytes);

// How much of each text one message quoting them all shows of it, for texts of `sizes` bytes
// under a bound of `bytes` for them together: all of every text when they fit; else the
// shorter ones whole as long as each fits an even share of what is left, and the others that
// even share each.
void excerpt_shares(std::span<const size_t> sizes, size_t bytes, std::span<size_t> shares);

}  // namespace engine
