// The width of the terminal a status line is drawn on. A line redrawn in
// place with "\r" must stay within one row of it: "\r" goes back to the start
// of the last row only, so each redraw of a wrapped line leaves the rows above
// on the screen.
#pragma once

#include <cstddef>

namespace text {

// The columns of the terminal on `fd`; 80 when it does not say.
std::size_t terminalColumns(int fd);

}  // namespace text
