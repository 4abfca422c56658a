// Shared fixtures: a scratch directory and a door with a settable clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vtrl_host.h"

class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the trailing six X characters in place, so the pattern has to be a
        // writable array rather than a string literal.
        char pattern[] = "/tmp/vt_found_XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        // If mkdtemp fails, path_ stays empty, and the destructor's remove_all reports its error
        // through the error_code instead of throwing.
        path_ = made ? made : "";
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string &path) { return std::filesystem::exists(path); }

// A wall clock the test sets; local time is UTC so stamps are predictable.
struct FakeClock {
    // Seconds since the epoch that clockNow hands out; tests may move it forward directly between
    // calls without calling install again.
    static inline std::atomic<time_t> now{0};

    static int clockNow(clockid_t, struct timespec *ts)
    {
        ts->tv_sec = now.load();
        ts->tv_nsec = 999999999;  // sub-second part must not reach the stamp
        return 0;
    }

    static void install(int year, int month, int day, int hour, int minute, int second)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // timegm reads the fields as UTC, so install(2014, 7, 3, 9, 5, 41) stores the instant that
        // prints as 2014/7/3 9:5:41 once TZ is UTC.
        now = timegm(&t);
        VTRL_HOST_OPS ops{};
        ops.clockNow = clockNow;
        // The ops table sets only clockNow; every other member stays zeroed by the value
        // initialisation.
        VtrlHostBind(nullptr, &ops);
    }
};
