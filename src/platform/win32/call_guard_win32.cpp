#include "platform/call_guard.h"

namespace orvane::platform {

CallGuard::CallGuard() = default;
CallGuard::~CallGuard() = default;

void ResetInForkedChild(void (*)()) {}

}  // namespace orvane::platform
