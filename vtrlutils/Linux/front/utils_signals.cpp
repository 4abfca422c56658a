/*
 * Lets a run finish work that must not be cut short by recording the first of five stop signals
 * instead of ending the process, and optionally writing a notice once. A nesting depth means only
 * the outermost Defer/End pair installs the handler and restores the saved dispositions. Work
 * polls UtilsStopRequested. After UtilsEndStopDeferral, a non-zero result can be passed to
 * UtilsDeliverStopSignal to end the process as that signal would have.
 */
#include "utils_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kCount = sizeof kStopSignals / sizeof kStopSignals[0];

struct sigaction gPrevious[kCount];
int gDepth = 0;
// What the handler may touch: lock-free atomics (read by worker threads too) and a descriptor.
std::atomic<int> gHeld{0};
std::atomic<const char *> gNotice{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char *>::is_always_lock_free);

void holdBack(int sig)
{
    int none = 0;
    // Only the first signal wins the exchange, so the notice is written once and later signals are
    // dropped.
    if (!gHeld.compare_exchange_strong(none, sig)) return;
    const char *notice = gNotice.load();
    if (!notice) return;
    // The write loop may change errno; it is put back so the interrupted code sees its own value.
    const int savedErrno = errno;
    size_t left = strlen(notice);
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, notice, left);
        if (n <= 0) break;
        notice += n;
        left -= static_cast<size_t>(n);
    }
    errno = savedErrno;
}

}  // namespace

void UtilsDeferStopSignals(const char *notice)
{
    // Inner calls only count depth; their notice is ignored and the outer handler stays.
    if (gDepth++ > 0) return;
    gHeld = 0;
    gNotice = notice;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = holdBack;
    // Interrupted system calls restart rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // The handler runs with all five signals blocked.
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < kCount; ++i) {
        sigaction(kStopSignals[i], &action, &gPrevious[i]);
        // A signal the process ignores stays ignored: holding it back would end the process later.
        if (gPrevious[i].sa_handler == SIG_IGN) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    }
}

bool UtilsStopRequested() { return gHeld != 0; }

int UtilsEndStopDeferral()
{
    if (gDepth == 0) return 0;
    // An inner end reports the held signal but keeps the handler installed.
    if (--gDepth > 0) return gHeld;
    for (int i = 0; i < kCount; ++i) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    gNotice = nullptr;
    return gHeld;
}

void UtilsDeliverStopSignal(int sig)
{
    // The default disposition is set and the signal unblocked so raise acts at once; SIGINT (2)
    // that somehow returns exits with 130.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
