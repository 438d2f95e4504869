/*
 * Asks the terminal driver for its width, treating zero columns as unknown.
 */
#include "text/terminal_columns.h"

#include <sys/ioctl.h>

namespace text {

std::size_t terminalColumns(int fd) {
    winsize w{};
    if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

}  // namespace text
