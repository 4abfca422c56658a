// The records wipexa leaves in its records directory on a bench: the files, their text, one
// member's value, and the schema and digest check (check_record.py) of each.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing.h"

namespace wipexa_records {

// The files of the records directory (under the bench's working directory) with the extension,
// in name order.
inline std::vector<std::string> recordFiles(const drivesim::e2e::TestBench &bench, const std::string &ext,
                                            const std::string &dir = "wipexa-records")
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const fs::path path = fs::path(bench.workDir()) / dir;
    if (!fs::is_directory(path)) return out;
    for (const auto &entry : fs::directory_iterator(path))
        if (entry.path().extension() == ext) out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The schema check and the digest check of every record given, against doc/schemas/schemaFile;
// "" when all pass.
inline std::string checkRecords(const std::vector<std::string> &paths,
                                const std::string &schemaFile = "wipexa-erase-record-1.json")
{
    std::string command = "python3 " + std::string(VT_SOURCE_DIR) + "/tests/wipexa_front/check_record.py " +
                          VT_SOURCE_DIR + "/doc/schemas/" + schemaFile;
    for (const std::string &p : paths) command += " '" + p + "'";
    command += " 2>&1";
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    return status == 0 ? "" : out.empty() ? "check_record.py failed"
                                          : out;
}

// The value of a "key": "value" or "key": number member (the first one, after the member
// `within` when given), as written.
inline std::string member(const std::string &json, const std::string &key, const std::string &within = "")
{
    const std::string lead = "\"" + key + "\": ";
    const size_t start = within.empty() ? 0 : json.find("\"" + within + "\": ");
    if (start == std::string::npos) return "<missing>";
    const size_t at = json.find(lead, start);
    if (at == std::string::npos) return "<missing>";
    size_t from = at + lead.size(), to;
    if (json[from] == '"') {
        to = json.find('"', from + 1);
        return json.substr(from + 1, to - from - 1);
    }
    to = json.find_first_of(",}\n", from);
    return json.substr(from, to - from);
}

}  // namespace wipexa_records
