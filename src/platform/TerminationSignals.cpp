/*
 * Turns termination signals into event-loop calls through a pipe: the handler writes each signal
 * number as one byte, and a socket notifier on the read end passes every byte it reads to the
 * callback. The pipe is made once and kept, the notifier is replaced on each watch call, and the
 * handlers are installed once, with the earlier actions saved for the stop call.
 */
#include "platform/TerminationSignals.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];
bool g_installed = false;
QPointer<QSocketNotifier> g_notifier;

void OnSignal(int sig)
{
    // errno is saved and restored so that the interrupted code does not see an error from this
    // write.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // Non-blocking: a full pipe already holds a request to end.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

} // namespace

bool WatchTerminationSignals(QObject* owner, std::function<void(int)> onSignal)
{
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return false;
        }
    }
    delete g_notifier.data();
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    g_notifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
        unsigned char b = 0;
        // The read end is non-blocking, so the loop ends when the pipe is empty, and each signal
        // queued before the notifier fires gets its own call.
        while (::read(g_pipe[0], &b, 1) == 1)
            if (onSignal)
                onSignal(int(b));
    });
    if (!g_installed) {
        struct sigaction sa {
        };
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i)
            if (::sigaction(kSignals[i], &sa, &g_previous[i]) != 0)
                return false;
        g_installed = true;
    }
    return true;
}

void StopWatchingTerminationSignals()
{
    if (g_installed) {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed = false;
    }
    delete g_notifier.data();
}
