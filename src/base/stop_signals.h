#pragma once

namespace sandbox {

// SIGINT and SIGTERM are taken by one thread only: the one that waits for them in a way the
// handler can interrupt. A thread that blocks them leaves them to the others; threads it starts
// afterwards block them too. Under ThreadSanitizer a signal handed to a thread that waits in a
// call it does not intercept (a futex of std::future, say) is deferred until that wait ends,
// and the process would not stop.
void blockStopSignals() noexcept;
void unblockStopSignals() noexcept;

}  // namespace sandbox
