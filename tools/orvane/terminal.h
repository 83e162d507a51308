// The terminal that standard output shows on, for lines redrawn in place.
#pragma once

#include <string>
#include <string_view>

namespace orvane::cli {

// Its width in columns (COLUMNS, else 80, when the system does not say).
int TerminalColumns();
// What the system says of that width, 0 when it does not (terminal_posix.cpp,
// terminal_win32.cpp).
int SystemColumns();

// Whether standard error is a terminal (where a progress line may be redrawn).
bool StderrIsTerminal();

// The first of `choices` (longest first) that fits in `columns` without
// wrapping, else the last one cut to fit.
std::string FitWidth(std::initializer_list<std::string> choices, int columns);

// A file name as messages show it: unchanged when it is printable UTF-8,
// else quoted the way a shell reads it back ('a'$'\n''b'), so that a name
// cannot move the cursor, recolour or retitle the user's terminal.
std::string ShownName(std::string_view name);

}  // namespace orvane::cli
