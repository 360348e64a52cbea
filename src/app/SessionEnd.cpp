/*
 * Relays SIGTERM and SIGHUP through a non-blocking pipe: the handler writes a byte, and the
 * notifier on the read end drains it and calls onEnd on the event loop.
 */
#include "SessionEnd.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app {
namespace {

// Read and write ends; -1 while no pipe is open.
int g_pipe[2] = {-1, -1};
struct sigaction g_previousTerm;
struct sigaction g_previousHangUp;

extern "C" void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already has a wake-up in it.
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

SessionEnd::SessionEnd(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd))
{
    // Without a pipe the signals keep their handlers and m_notifier stays null, which the
    // destructor checks.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char drain[64];
        // Reading until the non-blocking read fails empties bytes from several signals at once.
        while (::read(g_pipe[0], drain, sizeof drain) > 0) {
        }
        if (m_onEnd)
            m_onEnd();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &g_previousTerm);
    sigaction(SIGHUP, &action, &g_previousHangUp);
}

SessionEnd::~SessionEnd()
{
    if (!m_notifier)
        return;
    // The old handlers return before the pipe closes, so no signal writes to a closed end.
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGHUP, &g_previousHangUp, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace app
