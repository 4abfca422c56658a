// What the JSON tests share: validating a document against its schema, and reading members.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_bench.h"

namespace jsontest {

// "" when the text is one document valid against its schema, else the validator's reason.
inline std::string schemaProblem(const testsupport::TestBench &bench, const std::string &text)
{
    const std::string path = bench.dir() + "/document.json";
    std::ofstream(path, std::ios::binary) << text;
    const std::string command = std::string("python3 ") + VT_SOURCE_DIR + "/tests/console_json/validate.py " +
                                VT_SOURCE_DIR + "/console/schemas " + path + " 2>&1";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        if (pclose(p) == 0) return "";
    }
    return out.empty() ? "validator did not run" : out;
}

}  // namespace jsontest
