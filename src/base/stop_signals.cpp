/*
 * Blocks or unblocks SIGINT and SIGTERM together in the calling thread's mask, leaving its other
 * signals alone.
 */
#include "base/stop_signals.h"

#include <pthread.h>

#include <csignal>

namespace sandbox {

namespace {

void maskStopSignals(int how) noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Fails only for an invalid `how`, which neither caller passes, so the result is ignored.
  pthread_sigmask(how, &signals, nullptr);
}

}  // namespace

void blockStopSignals() noexcept {
  maskStopSignals(SIG_BLOCK);
}

void unblockStopSignals() noexcept {
  maskStopSignals(SIG_UNBLOCK);
}

}  // namespace sandbox
