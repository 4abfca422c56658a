#include "progress.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "dialogue.h"
#include "utils_signals.h"
#include "vtrl_front.h"

namespace {

// Operations shorter than this get no progress at all.
constexpr unsigned long long kQuietMs = 10 * 1000;
constexpr unsigned long long kLineEveryMs = 60 * 1000;
// The ticker shows nothing until its own looks add up to the quiet time at their usual pace, so
// that a simulated clock that jumps ahead inside one command draws no line.
constexpr unsigned kQuietLooks = kQuietMs / 250;

thread_local ProgressSink *tSink = nullptr;

std::string duration(unsigned long long secs)
{
    char text[32];
    if (secs >= 3600)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu", secs / 3600, secs / 60 % 60, secs % 60);
    else
        snprintf(text, sizeof text, "%llu:%02llu", secs / 60, secs % 60);
    return text;
}

}  // namespace

unsigned progressTickerLookMs = 250;

std::string progressText(unsigned long long elapsedMs, int percent, unsigned long long estimateSecs, int firstPercent,
                         unsigned long long firstAtMs)
{
    const unsigned long long secs = elapsedMs / 1000;
    char share[64];
    if (percent >= 0) {
        if (percent > 100) percent = 100;
        snprintf(share, sizeof share, "%d%% done, ", percent);
        std::string text = share + duration(secs) + " elapsed";
        if (percent > firstPercent && percent < 100 && elapsedMs > firstAtMs)
            text += ", about " + duration((elapsedMs - firstAtMs) / 1000 * static_cast<unsigned long long>(100 - percent) / static_cast<unsigned long long>(percent - firstPercent)) + " left";
        return text;
    }
    if (estimateSecs == 0) return duration(secs) + " elapsed, the drive gives no estimate";
    if (secs >= estimateSecs) return duration(secs) + " elapsed, past the drive's estimate of " + duration(estimateSecs);
    // Never 100 by the estimate alone: only the drive says when it is done.
    snprintf(share, sizeof share, "about %llu%% by the drive's estimate, ", secs * 100 / estimateSecs);
    return share + duration(secs) + " elapsed, about " + duration(estimateSecs - secs) + " left";
}

ProgressSinkScope::ProgressSinkScope(ProgressSink &sink) : previous_(tSink) { tSink = &sink; }

ProgressSinkScope::~ProgressSinkScope() { tSink = previous_; }

ProgressLine::ProgressLine(const char *name, bool terminal, unsigned long long startMs)
    : name_(name ? name : ""), sink_(tSink), terminal_(terminal), startMs_(startMs)
{
}

ProgressLine::ProgressLine(const char *name) : ProgressLine(name, VtrlHostStdoutIsTerminal(), VtrlHostMonotonicMs()) {}

void ProgressLine::show(unsigned long long nowMs, int percent, unsigned long long estimateSecs)
{
    if (finished_) return;
    const unsigned long long elapsedMs = nowMs > startMs_ ? nowMs - startMs_ : 0;
    if (sink_) {
        sink_->report(elapsedMs, percent, estimateSecs);
        return;
    }
    if (percent >= 0 && firstPercent_ < 0) {
        firstPercent_ = percent;
        firstAtMs_ = elapsedMs;
    }
    if (elapsedMs < kQuietMs) return;
    std::string text = "  " + name_ + ": " +
                       progressText(elapsedMs, percent, estimateSecs, std::max(firstPercent_, 0), firstAtMs_);
    if (UtilsStopRequested()) text += " - stop held: the drive finishes first, then wipexa stops";
    if (terminal_) {
        if (text == drawn_) return;
        // The first draw leaves the line of the text before it; later ones draw over it.
        wxPrint("%s\r%s\033[K", shown_ ? "" : "\n", text.c_str());
        drawn_ = text;
        shown_ = true;
        return;
    }
    // Past the drive's estimate no tenth is reached any more: a line a minute says it still runs.
    const int tenth = percent >= 0   ? percent / 10
                      : estimateSecs ? static_cast<int>(std::min<unsigned long long>(elapsedMs / 1000 * 10 / estimateSecs, 10))
                                     : lastTenth_;
    if (shown_ && tenth <= lastTenth_ && nowMs - lastLineMs_ < kLineEveryMs) return;
    wxPrint("\n%s", text.c_str());
    shown_ = true;
    if (tenth > lastTenth_) lastTenth_ = tenth;
    lastLineMs_ = nowMs;
}

void ProgressLine::finish()
{
    if (finished_) return;
    finished_ = true;
    if (shown_) wxPrint("\n");
}

ProgressTicker::ProgressTicker(ProgressLine &line, unsigned long long estimateSecs, std::function<int()> share)
    : line_(line), estimateSecs_(estimateSecs), share_(std::move(share))
{
    // Stop signals are the waiting thread's to take.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread(&ProgressTicker::run, this);
    } catch (...) {
        // No thread: the operation runs without progress, as it always could.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ProgressTicker::~ProgressTicker()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressTicker::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    unsigned looks = 0;
    const auto look = std::chrono::milliseconds(progressTickerLookMs);
    while (!wake_.wait_for(hold, look, [this] { return stop_; })) {
        if (++looks < kQuietLooks) continue;
        hold.unlock();
        const int done = share_ ? share_() : -1;
        if (done >= 0)
            line_.percent(VtrlHostMonotonicMs(), done);
        else
            line_.elapsed(VtrlHostMonotonicMs(), estimateSecs_);
        hold.lock();
    }
}
