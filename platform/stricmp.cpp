/*
 * Compares two C strings byte by byte after std::tolower, returning the first difference, or zero
 * at their shared end.
 */
#include "platform/platform.h"

#include <cctype>

int StrICmp(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b ? b : "");
    for (;; ++x, ++y) {
        int d = std::tolower(*x) - std::tolower(*y);
        if (d != 0 || *x == '\0') return d;
    }
}
