// SIGTERM, SIGHUP and SIGINT as calls on the event loop.  The signal handler
// only writes the signal's number into a pipe (the one thing it may safely
// do); a socket notifier on the pipe's other end makes the call on the thread
// that installed it, where Qt may be used.
#pragma once

#include <functional>

class QObject;

// Installs the handlers; onSignal(signal number) runs on the calling
// thread's event loop, with owner as the notifier's parent.  False when the
// pipe or a handler cannot be made.  A second call replaces the callback.
bool WatchTerminationSignals(QObject* owner, std::function<void(int)> onSignal);

// Restores the handlers that were there before (tests).
void StopWatchingTerminationSignals();
