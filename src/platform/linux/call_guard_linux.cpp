/*
 * Turns the calling thread's cancellation off and then back to its earlier state, and runs one
 * replaceable function in forked children.
 */
#include <pthread.h>

#include <atomic>

#include "platform/call_guard.h"

namespace orvane::platform {

namespace {

std::atomic<void (*)()> g_reset{nullptr};
pthread_once_t g_registered = PTHREAD_ONCE_INIT;

void InChild() {
  if (auto *reset = g_reset.load(std::memory_order_acquire)) reset();
}

void Register() {
  // A module unloaded with dlclose has its handlers removed with it.
  (void)pthread_atfork(nullptr, nullptr, InChild);
}

}  // namespace

CallGuard::CallGuard() {
  (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before_);
}

CallGuard::~CallGuard() {
  (void)pthread_setcancelstate(before_, nullptr);
}

void ResetInForkedChild(void (*reset)()) {
  // Stored before registering, so a child forked right after that already finds it; a later call
  // replaces the function without registering again.
  g_reset.store(reset, std::memory_order_release);
  (void)pthread_once(&g_registered, Register);
}

}  // namespace orvane::platform
