/*
 * Asks on the controlling terminal itself, so a redirected standard input or output does not
 * matter, and puts the saved terminal settings back once the line is read; the Windows branch only
 * empties the buffer and returns -1.
 */
#include "platform/password_prompt.h"

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#endif

namespace jq {

#ifndef _WIN32

int readPasswordNoEcho(const char* prompt, char* buffer, size_t capacity) {
    if (capacity == 0) return -1;
    buffer[0] = 0;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return -1;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    if (write(fd, prompt, std::strlen(prompt)) < 0 || tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        close(fd);
        return -1;
    }
    size_t len = 0;
    bool ok = false;
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ok = true;
            break;
        }
        // Characters past the capacity are still read up to the line end, but dropped: with
        // capacity 4, typing abcde stores abc and returns 3.
        if (len + 1 < capacity) buffer[len++] = c;
        c = 0;
    }
    buffer[len] = 0;
    tcsetattr(fd, TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t echoed = write(fd, "\n", 1);
    close(fd);
    return ok ? static_cast<int>(len) : -1;
}

#else

int readPasswordNoEcho(const char*, char* buffer, size_t capacity) {
    if (capacity > 0) buffer[0] = 0;
    return -1;
}

#endif

}  // namespace jq
