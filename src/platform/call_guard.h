// What an export does to its caller's thread and process for the length of
// one call.
#pragma once

namespace orvane::platform {

// Holds off the caller's thread cancellation (pthread_cancel) for the
// call: a cancellation point inside the library would unwind frames that
// the module's own runtime cannot unwind, and leave a slot or a lock
// taken. A cancel that arrives meanwhile acts at the caller's next
// cancellation point after the call. Nothing to do on Windows.
class CallGuard {
 public:
  CallGuard();
  CallGuard(const CallGuard &) = delete;
  CallGuard &operator=(const CallGuard &) = delete;
  ~CallGuard();

 private:
  int before_ = 0;
};

// Has `reset` run in the child of every fork from now on (once per
// process, whoever asks): the child has only the forking thread, so what
// the parent's other calls held must be let go there. Nothing on Windows.
void ResetInForkedChild(void (*reset)());

}  // namespace orvane::platform
