// Progress of a long drive operation (an erase, a firmware download) while it runs. On a terminal
// one line is drawn over in place; elsewhere (a pipe, a file, a serial console's log) a line at
// each tenth and at least one a minute. Nothing is shown for an operation that ends within its
// first ten seconds, so short runs print exactly what they printed before.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// What the operation has come to after elapsedMs: the drive's own share done (0-100), or, when
// percent is negative, the time against the drive's estimate (estimateSecs 0: it gives none).
// The time left goes by the pace since the drive was first seen at firstPercent, firstAtMs into
// the run: a sanitize an earlier run started is not taken to have begun at 0%.
std::string progressText(unsigned long long elapsedMs, int percent, unsigned long long estimateSecs,
                         int firstPercent = 0, unsigned long long firstAtMs = 0);

// Where the progress of the operations on one thread goes instead of the console: on a drive
// worked on without an operator, to the main thread, which shows all the drives together. Called
// from the operation's threads (its ticker's too).
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // As ProgressLine's percent (percent >= 0) and elapsed (percent < 0).
    virtual void report(unsigned long long elapsedMs, int percent, unsigned long long estimateSecs) = 0;
};

// The ProgressLines made on this thread while it lives report to sink.
class ProgressSinkScope {
public:
    explicit ProgressSinkScope(ProgressSink &sink);
    ~ProgressSinkScope();
    ProgressSinkScope(const ProgressSinkScope &) = delete;
    ProgressSinkScope &operator=(const ProgressSinkScope &) = delete;

private:
    ProgressSink *previous_;
};

class ProgressLine {
public:
    // name: the operation as the lines call it ("Sanitize"). startMs on the monotonic clock.
    ProgressLine(const char *name, bool terminal, unsigned long long startMs);
    // The platform's answers: standard output a terminal or not, the clock now.
    explicit ProgressLine(const char *name);
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // The drive's share done at nowMs.
    void percent(unsigned long long nowMs, int percent) { show(nowMs, percent < 0 ? 0 : percent, 0); }
    // No share from the drive: the time passed against its estimate (0: none).
    void elapsed(unsigned long long nowMs, unsigned long long estimateSecs) { show(nowMs, -1, estimateSecs); }
    // Ends what was shown with a line end, so that the next text begins on a line of its own.
    void finish();

    unsigned long long startMs() const { return startMs_; }

private:
    void show(unsigned long long nowMs, int percent, unsigned long long estimateSecs);

    std::string name_;
    ProgressSink *sink_;  // null: the console
    bool terminal_;
    unsigned long long startMs_;
    bool shown_ = false;
    bool finished_ = false;
    int lastTenth_ = -1;
    int firstPercent_ = -1;  // the drive's share when first seen, and when that was
    unsigned long long firstAtMs_ = 0;
    unsigned long long lastLineMs_ = 0;
    std::string drawn_;  // the terminal's line as last drawn
};

// How often a ProgressTicker looks, in milliseconds of real time (250).
extern unsigned progressTickerLookMs;

// Keeps a ProgressLine going from a thread of its own while the caller waits in one long call
// that the drive gives no progress for (a security erase, a download, a revert): the time
// passed, against the drive's estimate when it has one.
class ProgressTicker {
public:
    // share, when given, is asked at each look for the share done (0-100) where the operation
    // tells one, else -1: the time passed is shown then.
    ProgressTicker(ProgressLine &line, unsigned long long estimateSecs, std::function<int()> share = {});
    ~ProgressTicker();  // stops and joins the thread before the caller goes on
    ProgressTicker(const ProgressTicker &) = delete;
    ProgressTicker &operator=(const ProgressTicker &) = delete;

private:
    void run();

    ProgressLine &line_;
    unsigned long long estimateSecs_;
    std::function<int()> share_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};
