// The progress ticker's thread beside the flow's: it draws the line while the flow's thread waits
// in its long call, sees a stop signal that thread holds back, and hands the line back when it
// stops, so that the flow's own updates before and after never meet it (run under TSan too).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "dialogue.h"
#include "progress.h"
#include "utils_signals.h"
#include "vtrl_front.h"

namespace {

// The console's output in a file that the test reads through the descriptor: what the ticker
// wrote reaches the test through the kernel, never through memory both threads touch.
class FileConsole {
public:
    FileConsole() : in_(fopen("/dev/null", "r")), out_(tmpfile()), fd_(out_ ? fileno(out_) : -1)
    {
        wxConsoleBind(in_, out_);
    }
    ~FileConsole()
    {
        wxConsoleBind(nullptr, nullptr);
        if (in_) fclose(in_);
        if (out_) fclose(out_);
    }
    FileConsole(const FileConsole &) = delete;
    FileConsole &operator=(const FileConsole &) = delete;

    bool ready() const { return in_ && out_; }
    std::string text() const
    {
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(all.size()))) > 0)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }
    // A minute is a thousand times what the ticker needs: no machine is that slow, only a ticker
    // that never draws.
    bool waitFor(const std::string &part) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (text().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    FILE *in_;
    FILE *out_;
    int fd_;
};

// A line begun a minute ago, on a terminal (redrawn whenever its text changes).
unsigned long long aMinuteAgo() { return VtrlHostMonotonicMs() - 60 * 1000; }

TEST(ProgressTicker, DrawsWhileTheFlowWaitsAndHandsTheLineBack)
{
    progressTickerLookMs = 1;
    FileConsole console;
    ASSERT_TRUE(console.ready());
    UtilsDeferStopSignals(nullptr);
    ProgressLine line("Secure Erase", true, aMinuteAgo());
    line.elapsed(VtrlHostMonotonicMs(), 600);  // the flow's own draw, before the long call
    {
        ProgressTicker ticker(line, 600);
        // The flow's thread is in its long call; a stop signal reaches it and is held back. Only
        // the ticker can draw what follows.
        raise(SIGINT);
        EXPECT_TRUE(console.waitFor("stop held")) << console.text();
    }
    // The line is the flow's again: the drive's answer, then the line's end.
    line.percent(VtrlHostMonotonicMs(), 100);
    line.finish();
    EXPECT_EQ(UtilsEndStopDeferral(), SIGINT);
    const std::string shown = console.text();
    EXPECT_NE(shown.find("by the drive's estimate"), std::string::npos) << shown;
    const size_t last = shown.rfind('\r');
    ASSERT_NE(last, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(last, 30), "\r  Secure Erase: 100% done, 1:") << shown;
    EXPECT_EQ(shown.back(), '\n');
}

// Stopped before its first look, in the middle of its looks, or while it draws: the ticker's
// thread ends each time, and the flow's thread uses the line between the tickers.
TEST(ProgressTicker, StopsAtAnyPointOfItsWork)
{
    progressTickerLookMs = 1;
    FileConsole console;
    ASSERT_TRUE(console.ready());
    ProgressLine line("Crypto Erase", true, aMinuteAgo());
    for (int round = 0; round < 60; ++round) {
        {
            ProgressTicker ticker(line, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 0 : round));
        }
        line.elapsed(VtrlHostMonotonicMs(), 0);
    }
    line.finish();
    const std::string shown = console.text();
    EXPECT_NE(shown.find("\r  Crypto Erase: 1:"), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\n');
}

}  // namespace
