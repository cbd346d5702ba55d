#pragma once
#include <cstdarg>
#include <cstddef>

namespace Utils {

// vsnprintf into a buffer: the same bytes for every format and argument, without the C library's
// cost for the conversions the displays format at every paint (integers, characters, strings and
// fixed-point numbers, with their flags, widths and precisions). Any other format is handed to
// vsnprintf itself.
void FormatText(char* out, std::size_t size, const char* format, va_list args);
// The formatting FormatText does itself: false, the buffer's content left undefined, for a format
// it hands to vsnprintf.
bool FormatTextItself(char* out, std::size_t size, const char* format, va_list args);

} // namespace Utils
