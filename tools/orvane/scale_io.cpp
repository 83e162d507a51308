// What both platforms' endpoints of `orvane scale` share.
#include "orvane/scale_io.h"

#include <cerrno>
#include <cstring>

#include "orvane/diagnostics.h"
#include "orvane/file_checks.h"
#include "utf16.h"

namespace orvane::cli {

// `src` stays open; closing it is the caller's part.
bool KeepCopy(ScaleInput &in, std::FILE *src) {
  if (!in.kept.Create()) {
    Fail("make a temporary file for input", in.shown, "%s", std::strerror(errno));
    return false;
  }
  std::FILE *to = tools::OpenUtf8(in.kept.path(), "wb");
  bool failed_read = false;
  bool copied = to != nullptr && CopyStream(src, to, failed_read);
  // Taken before fclose, which may change errno.
  const int err = errno;
  // Buffered bytes may be written only at fclose, so its failure means an incomplete copy.
  if (to != nullptr && std::fclose(to) != 0) copied = false;
  if (!copied) {
    Fail(failed_read ? "read input" : "keep in a temporary file the input", in.shown, "%s",
         std::strerror(err));
    return false;
  }
  // The path holds as long as `in` does, since `kept` owns the file.
  in.path = in.kept.path();
  return true;
}

}  // namespace orvane::cli
