// The shell as the operator meets it with no drive to select: line reader, tokenizer, command
// table and dispatch, every command's argument handling, to the end of input.
// Input: the operator's lines.
#include <string>

#include "shell.h"
#include "torvik_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::feedStdin(std::string(reinterpret_cast<const char *>(data), size));
    // Every drive fails IDENTIFY: none is listed. The shell ends at end of input with exit().
    fuzz::runCatchingExit([] { process_main(); });
    return 0;
}
