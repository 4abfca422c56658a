/*
 * Reports how far a long drive operation has got, in two forms that show() keeps apart. The first
 * is a live line that VtrlLiveLine redraws on a terminal. The second is whole lines, written at
 * each new tenth or after a minute without one, that go to the log only on a terminal and to the
 * console and log elsewhere. The owner calls update(), or tick() with an estimate, and a
 * ProgressTicker thread may call tick() and noteHeldStop() while the main thread waits. finish()
 * runs once, also from the destructor, and puts the lead back where later output would hide it.
 */
#include "progress.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "drivestate.h"
#include "hostio.h"
#include "output.h"

namespace {

// Whole lines come at least once a minute, even when no new tenth is reached.
constexpr uint64_t kNsPerSecond = 1000000000ULL;
constexpr uint64_t kLineEveryNs = 60 * kNsPerSecond;
constexpr uint64_t kRedrawEveryNs = kNsPerSecond;
// Real time between the ticker's looks; the times shown come from hostMonotonicNow.
constexpr auto kTickerLook = std::chrono::milliseconds(250);

uint64_t nowNs()
{
    struct timespec ts;
    hostMonotonicNow(&ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// Renders whole seconds as m:ss, or as h:mm:ss from an hour up; 125 s gives "2:05" and 3725 s
// gives "1:02:05".
std::string duration(uint64_t ns)
{
    const uint64_t s = ns / kNsPerSecond;
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                 static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    else
        snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                 static_cast<unsigned long long>(s % 60));
    return text;
}

}  // namespace

// A null what or lead becomes empty. lastLineNs_ starts at the start time, so the first minute
// line comes a minute in.
Progress::Progress(const char *what, const char *lead, bool linesOffTerminal)
    : what_(what ? what : ""), lead_(lead ? lead : ""), startNs_(nowNs()), terminal_(hostStdoutIsTerminal()),
      linesOffTerminal_(linesOffTerminal), lastLineNs_(startNs_)
{
}

Progress::~Progress() { finish(); }

uint64_t Progress::elapsedNs() const
{
    const uint64_t now = nowNs();
    // A clock that has not moved past the start gives 0 rather than a wrapped difference.
    return now > startNs_ ? now - startNs_ : 0;
}

std::string Progress::statusText(double fraction, bool estimated) const
{
    const uint64_t elapsed = elapsedNs();
    std::string text;
    // With an estimate of 600 s and 240 s elapsed, tick passes 0.4, giving "about 40% by the
    // drive's estimate, 4:00 elapsed, about 6:00 left".
    if (estimated) {
        if (elapsed < estimateNs_) {
            char pct[64];
            snprintf(pct, sizeof pct, "about %d%% by the drive's estimate, ", static_cast<int>(fraction * 100));
            text = pct + duration(elapsed) + " elapsed, about " + duration(estimateNs_ - elapsed) + " left";
        } else {
            text = duration(elapsed) + " elapsed, past the drive's estimate of " + duration(estimateNs_);
        }
        return text;
    }
    if (fraction < 0) return duration(elapsed) + " elapsed, the drive gives no estimate";
    char pct[16];
    snprintf(pct, sizeof pct, "%d%% done, ", static_cast<int>(fraction * 100));
    text = pct + duration(elapsed) + " elapsed";
    // Time left assumes an even rate: 25% after 60 s gives 60 * 0.75 / 0.25 = 180 s, "3:00 left".
    // It is skipped at 0, where it would divide by zero, and at 1.
    if (fraction > 0 && fraction < 1)
        text += ", about " + duration(static_cast<uint64_t>(double(elapsed) * (1 - fraction) / fraction)) + " left";
    return text;
}

void Progress::show(double fraction, bool estimated)
{
    if (finished_) return;
    fraction = std::min(fraction, 1.0);
    const uint64_t now = nowNs();
    const std::string status = statusText(fraction, estimated);
    // With no fraction (below 0) the tenth stays put, so only the one-minute rule prints lines.
    const int tenth = fraction >= 0 ? static_cast<int>(fraction * 10) : lastTenth_;
    if ((terminal_ || linesOffTerminal_) && (tenth > lastTenth_ || now - lastLineNs_ >= kLineEveryNs)) {
        // After a lead the line is still open: each progress line begins on a new one.
        std::string line = "  " + what_ + ": " + status;
        // With a lead the cursor still sits on the lead's line, so the line starts with its own
        // newline and no newline is added after it.
        if (!lead_.empty()) line.insert(0, "\n");
        VtrlRenderer().message(terminal_ ? Channel::LogOnly : Channel::ConsoleAndLog, line, lead_.empty());
        // lastTenth_ never goes down, so a fraction that falls back prints no repeat line.
        lastTenth_ = std::max(lastTenth_, tenth);
        lastLineNs_ = now;
        linesPrinted_ = true;
        lastLineWrite_ = VtrlConsoleWrites();
    }
    const int percent = fraction >= 0 ? static_cast<int>(fraction * 100) : -1;
    // The live line is redrawn on a new percent, once a second, or at once when the held-stop note
    // first appears.
    if (terminal_ && (percent != lastDrawPercent_ || now - lastDrawNs_ >= kRedrawEveryNs || heldChanged_)) {
        const std::string held = heldNoted_ ? " - stop held: the drive finishes first" : "";
        VtrlLiveLine(" " + status + held, "  " + what_ + ": " + status + held);
        drawn_ = true;
        heldChanged_ = false;
        lastDrawPercent_ = percent;
        lastDrawNs_ = now;
    }
}

// Negative shares are raised to 0, so update never shows the "no estimate" text.
void Progress::update(double fraction) { show(std::max(fraction, 0.0), false); }

void Progress::tick()
{
    if (estimateNs_ == 0) {
        show(-1, false);
        return;
    }
    // The time-based share is held at 0.99, so the time passed alone never claims the operation is
    // done.
    show(std::min(double(elapsedNs()) / double(estimateNs_), 0.99), true);
}

void Progress::noteHeldStop()
{
    if (heldNoted_ || finished_) return;
    // heldChanged_ makes the next show() redraw the live line with the held note.
    heldNoted_ = heldChanged_ = true;
    // On a terminal the live line says it; the log, and a pipe, get a line of its own.
    std::string line = "  !! Stop Held: The Drive Finishes First, Then torvik Stops.";
    if (!lead_.empty()) line.insert(0, "\n");
    VtrlRenderer().message(terminal_ ? Channel::LogOnly : Channel::ConsoleAndLog, line, lead_.empty());
    linesPrinted_ = true;
    lastLineWrite_ = VtrlConsoleWrites();
}

void Progress::finish()
{
    if (finished_) return;
    finished_ = true;
    std::string base;
    const bool ended = VtrlEndLiveLine(&base);
    if (lead_.empty()) return;
    // The outcome follows on the lead's line: below progress lines it is repeated first.
    const std::string leadLine = lead_.substr(lead_.find_last_of('\n') + 1);
    if (terminal_) {
        // Progress lines came after the lead in the log, so the lead is logged again and the
        // outcome follows it there too.
        if (linesPrinted_) VtrlRenderer().message(Channel::LogOnly, lead_, false);
        // Other output took the line meanwhile: the lead comes again on the console.
        if (drawn_ && (!ended || base != leadLine)) VtrlRenderer().message(Channel::ConsoleOnly, lead_, false);
    } else if (linesPrinted_ && VtrlConsoleWrites() == lastLineWrite_) {
        // Only when a progress line came last: after a message of the operation's own, the
        // outcome follows that message, as it did without progress.
        VtrlRenderer().message(Channel::ConsoleAndLog, lead_, false);
    }
}

ProgressTicker::ProgressTicker(Progress &progress, const StopSignalsDeferred *held) : progress_(progress), held_(held)
{
    // Signals are the main thread's to handle.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // When the thread cannot be started nothing ticks, and the destructor does not join.
    started_ = pthread_create(&thread_, nullptr, run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ProgressTicker::~ProgressTicker()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
}

void *ProgressTicker::run(void *self)
{
    auto *t = static_cast<ProgressTicker *>(self);
    std::unique_lock<std::mutex> hold(t->lock_);
    // The pause between looks is real time; what is shown is the door's clock.
    while (!t->wake_.wait_for(hold, kTickerLook, [t] { return t->stop_; })) {
        hold.unlock();
        if (t->held_ && t->held_->stopRequested()) t->progress_.noteHeldStop();
        t->progress_.tick();
        hold.lock();
    }
    return nullptr;
}
