// Stop signals held back around work that must finish, then delivered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "utils_signals.h"

namespace {

// Holds SIGINT back, shows it was recorded, then lets it end the process.
void interruptedInsideDeferral()
{
    UtilsDeferStopSignals("\nheld\n");
    raise(SIGINT);
    raise(SIGTERM);  // only the first one counts
    if (!UtilsStopRequested()) _exit(3);
    fprintf(stderr, "still running\n");
    const int sig = UtilsEndStopDeferral();
    if (sig != SIGINT) _exit(4);
    UtilsDeliverStopSignal(sig);
}

TEST(StopDeferral, SignalWaitsForTheEndThenEndsTheProcess)
{
    EXPECT_EXIT(interruptedInsideDeferral(), ::testing::KilledBySignal(SIGINT), "still running");
}

// Ctrl-\ stops a run as Ctrl-C does: it too must wait for the drive.
void quitInsideDeferral()
{
    UtilsDeferStopSignals(nullptr);
    raise(SIGQUIT);
    if (!UtilsStopRequested()) _exit(3);
    fprintf(stderr, "still running\n");
    UtilsDeliverStopSignal(UtilsEndStopDeferral());
}

TEST(StopDeferral, QuitIsHeldBackLikeInterrupt)
{
    EXPECT_EXIT(quitInsideDeferral(), ::testing::KilledBySignal(SIGQUIT), "still running");
}

void nestedAndQuiet()
{
    UtilsDeferStopSignals(nullptr);
    UtilsDeferStopSignals(nullptr);
    raise(SIGHUP);
    // The inner end keeps holding back; only the outer one restores.
    if (UtilsEndStopDeferral() != SIGHUP) _exit(3);
    raise(SIGTERM);
    const int sig = UtilsEndStopDeferral();
    if (sig != SIGHUP) _exit(4);
    // With nothing held back afterwards, signals act as before.
    if (UtilsEndStopDeferral() != 0) _exit(5);
    raise(SIGTERM);
    _exit(6);
}

TEST(StopDeferral, NestedDeferralsRestoreOnce)
{
    EXPECT_EXIT(nestedAndQuiet(), ::testing::KilledBySignal(SIGTERM), "");
}

void ignoredStaysIgnored()
{
    signal(SIGPIPE, SIG_IGN);
    UtilsDeferStopSignals(nullptr);
    raise(SIGPIPE);
    const bool held = UtilsStopRequested();
    UtilsEndStopDeferral();
    raise(SIGPIPE);
    _exit(held ? 1 : 0);
}

TEST(StopDeferral, AnIgnoredSignalIsNotTurnedIntoAStop)
{
    EXPECT_EXIT(ignoredStaysIgnored(), ::testing::ExitedWithCode(0), "");
}

TEST(StopDeferral, NoSignalNoStop)
{
    UtilsDeferStopSignals(nullptr);
    EXPECT_FALSE(UtilsStopRequested());
    EXPECT_EQ(UtilsEndStopDeferral(), 0);
}

}  // namespace
