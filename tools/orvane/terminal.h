// The terminal that standard output shows on, for lines redrawn in place.
#pragma once

#include <string>

namespace orvane::cli {

// Its width in columns (COLUMNS, else 80, when the system does not say).
int TerminalColumns();

// The first of `choices` (longest first) that fits in `columns` without
// wrapping, else the last one cut to fit.
std::string FitWidth(std::initializer_list<std::string> choices, int columns);

}  // namespace orvane::cli
