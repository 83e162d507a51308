// The meter's libraries are linked, or there is no meter: nothing to load.
#include "analysis/meter_libs.h"

namespace orvane::analysis {

const char *MeterLibrariesMissing() {
  return nullptr;
}

}  // namespace orvane::analysis
