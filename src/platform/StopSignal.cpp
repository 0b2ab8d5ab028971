#include "StopSignal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void noteStop(int signal) {
    g_signal = signal;
}

}  // namespace

namespace StopSignal {

void catchTerminating() {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // The first asks; the second, should the run not stop, ends it as the signal would.
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool requested() {
    return g_signal != 0;
}

QString name() {
    switch (g_signal) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return {};
    }
}

}  // namespace StopSignal
