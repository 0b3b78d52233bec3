// printf for wide (UTF-16) format strings: %s takes a const char16_t*, %hs a narrow const char*
// (UTF-8), %c a char16_t, %hc a char; numbers follow the C conventions. Widths and precisions
// above kMaxFieldWidth (StrFormatter.h) are cut to it.
#pragma once

#include <cstdarg>
#include <string>

namespace commonutil {

std::u16string FormatWideV(const char16_t* format, va_list args);
std::u16string FormatWide(const char16_t* format, ...);

} // namespace commonutil
