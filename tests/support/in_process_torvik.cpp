/*
 * Runs torvik's own code inside the test process against a bench. TorvikBench opens the bench
 * lazily on the first call to bench(), select() or runMain(), binding it and torvik's door; the
 * destructor undoes those bindings. select() opens a node through the host layer and reads
 * IDENTIFY into idData, and runMain() calls torvikMain in the work directory with stdout captured.
 * captureTorvikLog points torvik's log stream at a temporary file while a function runs.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "drivestate.h"
#include "hostio.h"
#include "in_process_bench.h"
#include "output.h"
#include "scripted_door.h"
#include "vtrl_satacmnds.h"
#include "vtrlssd.h"

namespace testsupport {

namespace {

// Ends the whole process, not just one test; used where nothing can go on, such as an unopenable
// bench or work directory.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "torvik bench: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

}  // namespace

TorvikBench::TorvikBench(const std::string &benchText, const drivesim::TorvikDoorOptions &door)
    : TestBench(benchText), door_(door)
{
}

TorvikBench::~TorvikBench()
{
    // A bench that was never opened bound nothing, so there is nothing to undo.
    if (!bench_) return;
    deselect();
    // The host operations and the bench are unbound before the bench is freed, so no binding is
    // left pointing at it.
    hostBind("", HostOps{});
    drivesim::bindBench(nullptr);
    bench_.reset();
}

drivesim::Bench &TorvikBench::bench()
{
    if (!bench_) {
        std::string error;
        bench_ = drivesim::Bench::open(dir(), error);
        if (!bench_) die("cannot open bench " + dir() + ": " + error);
        drivesim::bindBench(bench_.get());
        drivesim::bindTorvikDoor(*bench_, door_);
    }
    return *bench_;
}

bool TorvikBench::select(const std::string &node)
{
    bench();
    deselect();
    deviceFd = hostSysOpen(node.c_str(), O_RDONLY);
    // Both the open and the IDENTIFY must succeed; on either failure the handle is closed and
    // deviceFd goes back to -1.
    if (deviceFd >= 0 && VtrlGetId(deviceFd, idData) == kSataOk) return true;
    deselect();
    return false;
}

void TorvikBench::deselect()
{
    if (deviceFd >= 0) hostClose(deviceFd);
    deviceFd = -1;
}

TorvikBench::MainRun TorvikBench::runMain(const std::vector<std::string> &args)
{
    bench();
    std::vector<std::string> all = {"torvik"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of all, which must stay alive until torvikMain returns.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    char previous[4096];
    if (!getcwd(previous, sizeof previous) || chdir(workDir().c_str()) != 0) die("cannot enter " + workDir());
    MainRun run;
    StdoutCapture out;
    run.exitCode = torvikMain(static_cast<int>(all.size()), argv.data());
    run.out = out.stop();
    if (chdir(previous) != 0) die(std::string("cannot return to ") + previous);
    return run;
}

std::string captureTorvikLog(const std::function<void()> &fn)
{
    FILE *log = tmpfile();
    Log_FP = log;
    fn();
    // Log_FP is cleared before the file is read and closed, so no later log output reaches it.
    Log_FP = nullptr;
    fflush(log);
    rewind(log);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, log)) > 0) text.append(chunk, n);
    fclose(log);
    return text;
}

}  // namespace testsupport
