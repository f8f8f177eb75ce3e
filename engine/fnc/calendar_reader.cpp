/*
 * Holds the one instantiation that the header's `extern template` makes its includers link to.
 */
#include "engine/fnc/calendar_reader.hpp"

template std::istream&
date::from_stream<char, std::char_traits<char>, std::chrono::nanoseconds, std::allocator<char>>(
    std::istream&, const char*, date::fields<std::chrono::nanoseconds>&, std::string*,
    std::chrono::minutes*);
