// Progress of a long drive operation (sanitize, security erase, TRIM, firmware download). On a
// terminal the operation's line updates in place: percentage, time elapsed, time left. Otherwise
// (a pipe, a file, a serial console log) a line at each tenth and at least once a minute, which
// the log gets too.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class StopSignalsDeferred;

class Progress {
public:
    // what: the operation's name in the lines ("Sanitize"). lead: the text the operation already
    // printed on its line ("\n  Issuing Sanitize Device Command...."), after which its outcome
    // follows: printed again when progress lines came in between.
    // linesOffTerminal false: only a terminal's live line, no lines elsewhere (an operation
    // whose printed lines must stay as they are and that takes seconds).
    Progress(const char *what, const char *lead, bool linesOffTerminal = true);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // The share done, 0 to 1, as the drive or the tool counts it.
    void update(double fraction);
    // The drive says how long the whole takes, but not how far it is (a security erase): the
    // share is taken from the time passed, and named as the drive's estimate.
    void setEstimateNs(uint64_t totalNs) { estimateNs_ = totalNs; }
    // Shows the time passed against the estimate (or alone).
    void tick();
    // Says once that a stop signal came in and is held until the drive has finished.
    void noteHeldStop();
    // Leaves the display so that the outcome ("COMPLETE!") follows the lead.
    void finish();

private:
    std::string statusText(double fraction, bool estimated) const;
    void show(double fraction, bool estimated);
    uint64_t elapsedNs() const;

    std::string what_, lead_;
    uint64_t startNs_;
    uint64_t estimateNs_ = 0;
    bool terminal_;
    bool linesOffTerminal_;
    bool finished_ = false;
    bool linesPrinted_ = false;   // lines after the lead (console or log)
    uint64_t lastLineWrite_ = 0;  // the console's write count after the last progress line
    bool heldNoted_ = false;
    bool heldChanged_ = false;
    bool drawn_ = false;  // the live line was drawn on the terminal
    int lastTenth_ = 0;
    uint64_t lastLineNs_;
    uint64_t lastDrawNs_ = 0;
    int lastDrawPercent_ = -1;
};

// Keeps a Progress going while the main thread waits for one long command: a thread of its own
// looks a few times a second (on the door's clock), shows the time against the drive's estimate,
// and says when a stop signal is held back meanwhile.
class ProgressTicker {
public:
    ProgressTicker(Progress &progress, const StopSignalsDeferred *held);
    ~ProgressTicker();  // stops and joins the thread before the main thread goes on
    ProgressTicker(const ProgressTicker &) = delete;
    ProgressTicker &operator=(const ProgressTicker &) = delete;

private:
    static void *run(void *self);

    Progress &progress_;
    const StopSignalsDeferred *held_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool started_ = false;
    pthread_t thread_{};
};
