// What a forked child wrote to its end of a pipe, read by the test until the
// child closed it (by ending).
#pragma once

#include <cstddef>
#include <string>
#include <unistd.h>

// Reads fd to its end, then closes it.
inline std::string ReadUntilClosed(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}
