// Windows has no SIGPIPE or SIGXFSZ, and Ctrl-C ends the process through
// its console handler: nothing to arrange.
#include "orvane/signals.h"

namespace orvane::cli {

WriteSignalsIgnored::WriteSignalsIgnored() = default;
WriteSignalsIgnored::~WriteSignalsIgnored() = default;
StopsDeferred::StopsDeferred() = default;
StopsDeferred::~StopsDeferred() = default;

}  // namespace orvane::cli
