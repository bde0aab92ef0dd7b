/*
 * Checks UTF-8 by decoding each sequence and testing its code point. Names that fail the check are
 * turned into UTF-8 by reading every byte as Windows-1252: bytes 80h–9Fh go through the table, all
 * others become the code point of the same number, and AppendUtf8 writes each one out. StrICmp
 * folds case with AsciiLower, so no locale changes its result.
 */
#include "platform/text.h"

#include "platform/platform.h"

#include <array>

bool IsUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The lead byte needs extra bytes after it; for a lone C3h at the end, size minus i is 1,
        // which is not above extra (1), so the text is rejected.
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms fail the least-value test for their length: C0h 80h decodes to 0, which
        // is below 80h.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// Windows-1252 bytes 80h-9Fh; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes at most are enough, because every value NameAsUtf8 passes is a byte or a char16_t
// table entry, so below U+10000.
void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string NameAsUtf8(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Byte E9h is outside the table's range, so it becomes U+00E9 and is written as C3h A9h.
        AppendUtf8(text, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
    }
    return text;
}

int StrICmp(const char *a, const char *b) {
    const char *x = a ? a : "";
    const char *y = b ? b : "";
    for (;; ++x, ++y) {
        // Casting each folded byte to unsigned char makes bytes above 7Fh compare as larger than
        // ASCII, as strcmp does.
        const int d = static_cast<unsigned char>(AsciiLower(*x)) -
                      static_cast<unsigned char>(AsciiLower(*y));
        if (d != 0 || *x == '\0') return d;
    }
}
