// What the operator types outside the shell: the command line, numbers, the yes/no answer and
// the log prompt.
// Input: a 16-bit-length block of NUL-separated arguments, then the operator's lines.
#include <string>
#include <vector>

#include "cmdline.h"
#include "logs.h"
#include "torvik_harness.h"
#include "vtrlssd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    std::string args = in.block();
    std::vector<std::string> words = {"torvik"};
    size_t start = 0;
    while (start <= args.size()) {
        size_t nul = args.find('\0', start);
        if (nul == std::string::npos) nul = args.size();
        words.push_back(args.substr(start, nul - start));
        start = nul + 1;
    }
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    VtrlParseCommandLine(static_cast<int>(words.size()), argv.data());
    for (auto &w : words) VtrlGetNumber(w.c_str());

    fuzz::feedStdin(in.rest());
    getUsrConfYesNo();
    getUsrConfYesNo();
    getUsrInput();
    getUsrInput();
    return 0;
}
