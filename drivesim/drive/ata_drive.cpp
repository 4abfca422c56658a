#include "drive/ata_drive.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace drivesim {

AtaOutcome ataSuccess(const Taskfile &tf)
{
    AtaOutcome out;
    out.count = tf.count;
    out.lba = tf.lba;
    out.device = tf.device;
    return out;
}

AtaOutcome ataFailure(const Taskfile &tf, uint8_t error)
{
    AtaOutcome out = ataSuccess(tf);
    out.status = ata_status::DRDY | ata_status::DSC | ata_status::ERR;
    out.error = error;
    return out;
}

uint8_t *DataPort::toHost(size_t n)
{
    if (dir_ != DataDir::FromDevice || n == 0)
        return nullptr;
    if (n <= len_) {
        transferred_ = n;
        return buf_;
    }
    scratch_.assign(n, 0);
    transferred_ = len_;
    return scratch_.data();
}

const uint8_t *DataPort::fromHost(size_t n)
{
    if (dir_ != DataDir::ToDevice || n == 0 || n > len_)
        return nullptr;
    transferred_ = n;
    return buf_;
}

void DataPort::finish()
{
    if (!scratch_.empty()) {
        std::memcpy(buf_, scratch_.data(), transferred_);
        scratch_.clear();
    }
}

void CommandTable::add(uint8_t opcode, AtaHandler handler) { handlers_[opcode] = handler; }

void CommandTable::addSubcommand(uint8_t opcode, uint8_t feature, AtaHandler handler)
{
    subcommands_[uint16_t(opcode << 8 | feature)] = handler;
}

void CommandTable::addGuard(uint8_t opcode, AtaGuard guard) { guards_[opcode] = guard; }
void CommandTable::addIdentifyHook(IdentifyHook hook) { identifyHooks_.push_back(hook); }
void CommandTable::addPowerCycleHook(PowerCycleHook hook) { powerCycleHooks_.push_back(hook); }
void CommandTable::addInterceptor(AtaInterceptor interceptor) { interceptors_.push_back(interceptor); }

AtaHandler CommandTable::find(uint8_t opcode, uint8_t feature) const
{
    auto it = subcommands_.find(uint16_t(opcode << 8 | feature));
    return it != subcommands_.end() ? it->second : handlers_[opcode];
}

AtaDrive::AtaDrive(const DriveProfile &profile, const std::string &stateDir, Clock &clock)
    : profile_(profile), stateDir_(stateDir), clock_(clock), media_(stateDir, profile.sectors, profile.logicalSectorSize)
{
    registerAllFamilies(table_);
    loadState();
}

AtaOutcome AtaDrive::execute(const Taskfile &tf, DataPort &port, const DriveFault &fault)
{
    AtaOutcome out;
    if (fault.kind == DriveFault::Kind::AtaError) {
        out = ataSuccess(tf);
        out.status = fault.ataStatus;
        out.error = fault.ataError;
    } else if (AtaGuard guard = table_.guard(tf.command); guard && !guard(*this, tf)) {
        out = ataAbort(tf);
    } else if (intercepted(tf, port, out)) {
        // taken over before its handler
    } else if (AtaHandler handler = table_.find(tf.command, uint8_t(tf.feature))) {
        out = handler(*this, tf, port);
    } else {
        out = ataAbort(tf);
    }
    previousCommand_ = tf.command;
    previousSucceeded_ = !out.failed();
    return out;
}

bool AtaDrive::intercepted(const Taskfile &tf, DataPort &port, AtaOutcome &out)
{
    for (AtaInterceptor interceptor : table_.interceptors())
        if (interceptor(*this, tf, port, out))
            return true;
    return false;
}

void AtaDrive::powerCycle()
{
    volatile_.clear();
    for (PowerCycleHook hook : table_.powerCycleHooks())
        hook(*this);
}

// state.txt holds one "key=value" a line; values are %XX-escaped so any bytes survive.
static std::string escapeValue(const std::string &v)
{
    std::string out;
    for (unsigned char c : v) {
        if (c < 0x21 || c > 0x7E || c == '%' || c == '=') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static std::string unescapeValue(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        int hi = -1, lo = -1;
        if (v[i] == '%' && i + 2 < v.size()) {
            hi = hexDigit(v[i + 1]);
            lo = hexDigit(v[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out += char(hi << 4 | lo);
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

void AtaDrive::loadState()
{
    std::ifstream in(stateDir_ + "/state.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        persistent_[line.substr(0, eq)] = unescapeValue(line.substr(eq + 1));
    }
}

bool AtaDrive::saveState() const
{
    std::string tmp = stateDir_ + "/state.txt.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto &[key, value] : persistent_)
            out << key << '=' << escapeValue(value) << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), (stateDir_ + "/state.txt").c_str()) == 0;
}

std::string AtaDrive::state(const std::string &key, const std::string &fallback) const
{
    auto it = persistent_.find(key);
    return it != persistent_.end() ? it->second : fallback;
}

bool AtaDrive::setState(const std::string &key, const std::string &value)
{
    auto previous = persistent_;
    persistent_[key] = value;
    if (saveState())
        return true;
    persistent_ = std::move(previous);  // the drive did not take the change
    return false;
}

void AtaDrive::identifyData(uint8_t out[512])
{
    uint16_t words[256] = {};
    buildIdentifyWords(*this, words);
    for (IdentifyHook hook : table_.identifyHooks())
        hook(*this, words);
    sealWords(words, out);
}

void sealPageChecksum(uint8_t *page)
{
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i)
        sum = uint8_t(sum + page[i]);
    page[511] = uint8_t(-sum);
}

void sealWords(const uint16_t (&words)[256], uint8_t out[512])
{
    for (int i = 0; i < 255; ++i) {
        out[2 * i] = uint8_t(words[i]);
        out[2 * i + 1] = uint8_t(words[i] >> 8);
    }
    out[510] = 0xA5;  // integrity signature
    sealPageChecksum(out);
}

void putAtaString(uint16_t *words, size_t firstWord, size_t wordCount, std::string_view text)
{
    for (size_t i = 0; i < wordCount; ++i) {
        auto ch = [&](size_t k) -> uint16_t { return k < text.size() ? uint8_t(text[k]) : ' '; };
        words[firstWord + i] = uint16_t(ch(2 * i) << 8 | ch(2 * i + 1));
    }
}

}  // namespace drivesim
