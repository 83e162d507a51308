// Where the meter's libraries (libebur128, libsoxr) are loaded only when a
// level is first measured (meter_libs_dlopen.cpp), rather than by every run
// of every command: why they cannot be used, or nullptr. Where they are
// linked (meter_libs_linked.cpp), always nullptr.
#pragma once

namespace orvane::analysis {

const char *MeterLibrariesMissing();

}  // namespace orvane::analysis
