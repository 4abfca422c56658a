// The two deliverables: torvik runs without a shared C library on the boot image; wipexa is
// linked dynamically against the C library, threads, the real-time and maths libraries.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

bool sanitizedBuild() { return run("grep -c '^SANITIZE:STRING=.\\+' " VT_BUILD_DIR "/CMakeCache.txt") != "0\n"; }

}  // namespace

TEST(Deliverables, TorvikIsStaticAndWipexaIsDynamic)
{
    std::string torvik = run("file -L " VT_BUILD_DIR "/torvik");
    std::string wipexa = run("file -L " VT_BUILD_DIR "/wipexa");
    if (!sanitizedBuild()) {
        EXPECT_NE(torvik.find("statically linked"), std::string::npos) << torvik;
    }
    EXPECT_NE(wipexa.find("dynamically linked"), std::string::npos) << wipexa;
    std::string libs = run("ldd " VT_BUILD_DIR "/wipexa");
    EXPECT_NE(libs.find("libc.so"), std::string::npos) << libs;
}

TEST(Deliverables, ProgramsReadNoBenchOptionOrEnvironment)
{
    // The production binaries carry no reference to the bench.
    for (const char *prog : {VT_BUILD_DIR "/torvik", VT_BUILD_DIR "/wipexa"}) {
        std::string hits = run(std::string("grep -c -a -i -e drivesim -e '--bench' ") + prog);
        EXPECT_EQ(hits, "0\n") << prog;
    }
}
