// Text rules every layer shares: ASCII letter case, UTF-8, and the names older
// settings files hold in Windows-1252. Plain C++, no locale: the C library's
// tolower follows the locale the toolkit sets, and in a Turkish one 'I' is not
// the upper case of 'i', so a device description, a control's name or a
// command keyword would stop matching.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// c in lower case where it is an ASCII capital; every other byte as it is.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are the same text but for the case of ASCII letters.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Well-formed UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// A name's bytes as UTF-8 text: as they are where they are UTF-8, else read as
// Windows-1252, the code page the program's Windows ancestor wrote its names
// in (its five unassigned bytes read as the control characters of the same
// number, as the toolkit's codec reads them).
std::string NameAsUtf8(std::string_view bytes);
