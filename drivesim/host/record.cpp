#include "record.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace drivesim {

namespace {

std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s.empty() ? "-" : s;
}

bool parseHexBytes(const std::string &text, std::vector<uint8_t> &out)
{
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        unsigned long v = strtoul(pair, &end, 16);
        if (*end) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

}  // namespace

int passThroughOpcode(const uint8_t *cdb, size_t len)
{
    if (len == 0) return -1;
    if (cdb[0] == 0x85 && len >= 16) return cdb[14];
    if (cdb[0] == 0xA1 && len >= 12) return cdb[9];
    return cdb[0];
}

int passThroughFeature(const uint8_t *cdb, size_t len)
{
    if (len >= 16 && cdb[0] == 0x85) return cdb[4];
    if (len >= 12 && cdb[0] == 0xA1) return cdb[3];
    return -1;
}

int CommandRecord::opcode() const { return passThroughOpcode(cdb.data(), cdb.size()); }
int CommandRecord::feature() const { return passThroughFeature(cdb.data(), cdb.size()); }

std::string formatRecord(const CommandRecord &r)
{
    char buf[200];
    snprintf(buf, sizeof buf,
             " dir=%s len=%u timeout=%u err=%d status=0x%02x host=0x%02x driver=0x%02x resid=%d busy=%llu end=%llu",
             r.dir.c_str(), r.dxferLen, r.timeoutMs, r.err, r.status, r.hostStatus, r.driverStatus, r.resid,
             static_cast<unsigned long long>(r.busyNs), static_cast<unsigned long long>(r.endNs));
    return "t=" + std::to_string(r.timeNs) + " node=" + (r.node.empty() ? "-" : r.node) + " cdb=" + hexBytes(r.cdb) +
           buf + " sense=" + hexBytes(r.sense) + " fault=" + (r.fault.empty() ? "-" : r.fault);
}

bool parseRecord(const std::string &line, CommandRecord &out)
{
    CommandRecord r;
    std::istringstream in(line);
    std::string field;
    int seen = 0;
    while (in >> field) {
        size_t eq = field.find('=');
        if (eq == std::string::npos) return false;
        std::string key = field.substr(0, eq), v = field.substr(eq + 1);
        const char *s = v.c_str();
        ++seen;
        if (key == "t") r.timeNs = strtoull(s, nullptr, 10);
        else if (key == "node") r.node = v == "-" ? "" : v;
        else if (key == "cdb") {
            if (!parseHexBytes(v, r.cdb)) return false;
        } else if (key == "dir") r.dir = v;
        else if (key == "len") r.dxferLen = static_cast<uint32_t>(strtoul(s, nullptr, 10));
        else if (key == "timeout") r.timeoutMs = static_cast<uint32_t>(strtoul(s, nullptr, 10));
        else if (key == "err") r.err = atoi(s);
        else if (key == "status") r.status = static_cast<uint8_t>(strtoul(s, nullptr, 16));
        else if (key == "host") r.hostStatus = static_cast<uint16_t>(strtoul(s, nullptr, 16));
        else if (key == "driver") r.driverStatus = static_cast<uint16_t>(strtoul(s, nullptr, 16));
        else if (key == "resid") r.resid = atoi(s);
        else if (key == "busy") r.busyNs = strtoull(s, nullptr, 10);
        else if (key == "end") {
            r.endNs = strtoull(s, nullptr, 10);
            --seen;  // optional: records written before it existed lack it
        } else if (key == "sense") {
            if (!parseHexBytes(v, r.sense)) return false;
        } else if (key == "fault") {
            // The fault text runs to the end of the line.
            std::string rest;
            std::getline(in, rest);
            r.fault = v + rest;
        } else {
            --seen;
        }
    }
    if (seen < 13) return false;
    out = std::move(r);
    return true;
}

std::vector<CommandRecord> readRecordFile(const std::string &path)
{
    std::vector<CommandRecord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        CommandRecord r;
        if (parseRecord(line, r)) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace drivesim
