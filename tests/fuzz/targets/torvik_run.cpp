// The whole of torvik on a machine whose drives answer garbage: discovery, selection, IDENTIFY
// and the one operation of a command-line run, or the shell with the operator's lines, with
// every SG_IO answered from the input.
// Input: a run selector, a 16-bit-length block of operator input, then the drives' answers
// (see fuzz_support.h).
#include <string>
#include <vector>

#include "torvik_harness.h"
#include "vtrlssd.h"

namespace {

std::vector<std::string> runArguments(uint8_t select)
{
    static const std::vector<std::vector<std::string>> runs = {
        {},  // the shell
        {"-devscan"},
        {"-ids"},
        {"-d", "1", "-ids"},
        {"-d", "2", "-ids"},
        {"-dev", "VT0000000002", "-ids"},
        {"-se"},
        {"-se", "-s"},
        {"-sanitize"},
        {"-sanitize", "-s"},
        {"-trim"},
        {"-trim", "-s"},
        {"-ffu", "IMAGE"},
        {"-ffuseg", "IMAGE"},
        {"-d", "1", "-s", "-ffuseg", "BIGIMAGE"},
        {"-h"},
    };
    std::vector<std::string> args = {"torvik"};
    for (const std::string &a : runs[select % runs.size()]) {
        if (a == "IMAGE") args.push_back(fuzz::torvik::imageFile(3000));
        else if (a == "BIGIMAGE") args.push_back(fuzz::torvik::imageFile(200 * 1024));
        else args.push_back(a);
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    std::vector<std::string> args = runArguments(in.u8());
    fuzz::feedStdin(in.block());
    fuzz::ScriptedDrive drive(in);
    fuzz::torvik::answerWith(&drive);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fuzz::torvik::inWorkDir(
        [&] { fuzz::runCatchingExit([&] { torvikMain(static_cast<int>(args.size()), argv.data()); }); });
    fuzz::torvik::answerWith(nullptr);
    return 0;
}
