#pragma once
// The calendar library's reader of date and time fields, instantiated once, in
// calendar_reader.cpp, which compiles alone: the reader is heavy, and where gcc 12 inlines it
// into a caller it takes the library's read of a seconds' number that failed to parse (a value
// the library then drops) for an unset value of that caller's.

#include <date/date.h>

#include <chrono>
#include <istream>
#include <memory>
#include <string>

extern template std::istream&
date::from_stream<char, std::char_traits<char>, std::chrono::nanoseconds, std::allocator<char>>(
    std::istream&, const char*, date::fields<std::chrono::nanoseconds>&, std::string*,
    std::chrono::minutes*);
