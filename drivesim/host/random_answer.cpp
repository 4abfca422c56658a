#include "random_answer.h"

#include <cerrno>
#include <cstring>

namespace drivesim {

namespace {

// splitmix64: small, fast and fully determined by its state.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

uint64_t mix(uint64_t seed, const uint8_t *cdb, size_t len)
{
    uint64_t h = seed ^ 0xCBF29CE484222325ULL;
    for (size_t i = 0; i < len; ++i) h = (h ^ cdb[i]) * 0x100000001B3ULL;
    return h;
}

constexpr uint8_t kCheckCondition = 0x02;

// An ATA register set in descriptor order (ERROR, COUNT 15:8, 7:0, LBA 31:24, 7:0, 39:32, 15:8,
// 47:40, 23:16, DEVICE, STATUS at 3..13), mostly what real drives return: STATUS with DRDY and
// any of ERR, DF, BSY now and then, and often the values programs look for (no sanitize running,
// the SMART signatures), so that garbage reaches their success paths too.
void ataRegisters(Rng &r, uint8_t (&regs)[14], bool &extend)
{
    for (uint8_t &b : regs) b = r.byte();
    if (r.chance(70)) regs[13] = static_cast<uint8_t>(0x40 | (r.chance(40) ? 0x01 : 0) | (r.byte() & 0xBE));
    if (r.chance(25)) regs[7] = regs[9] = 0xFF;  // LBA 15:0 FFFFh
    if (r.chance(25)) regs[9] = 0x4F, regs[11] = 0xC2;
    else if (r.chance(10)) regs[9] = 0xF4, regs[11] = 0x2C;
    extend = r.chance(50);
}

size_t sense(Rng &r, uint8_t *s, size_t room)
{
    uint8_t buf[96] = {};
    size_t len = 0;
    uint8_t regs[14];
    bool extend = false;
    ataRegisters(r, regs, extend);
    uint8_t error = regs[0], status = regs[13], device = regs[12];
    switch (r.below(5)) {
    case 0: {  // descriptor with the ATA Status Return descriptor (maybe after another one)
        buf[0] = r.chance(90) ? 0x72 : 0x73;
        buf[1] = r.byte() & 0x0F, buf[2] = r.byte(), buf[3] = r.byte();
        size_t d = 8;
        if (r.chance(20)) {
            buf[d] = 0x00, buf[d + 1] = 0x0A, buf[d + 2] = 0x80;
            for (int i = 4; i < 12; ++i) buf[d + i] = r.byte();
            d += 12;
        }
        buf[d] = 0x09, buf[d + 1] = 0x0C, buf[d + 2] = extend ? 1 : 0, buf[d + 3] = error;
        for (int i = 4; i < 12; ++i) buf[d + i] = regs[i];
        buf[d + 12] = device, buf[d + 13] = status;
        len = d + 14;
        buf[7] = static_cast<uint8_t>(len - 8);
        break;
    }
    case 1:  // fixed, as SAT-4 places the registers (with or without VALID)
    case 2:
        buf[0] = r.chance(50) ? 0xF0 : 0x70;
        buf[2] = r.byte() & 0x0F, buf[3] = error, buf[4] = status, buf[5] = device, buf[6] = regs[5];
        buf[7] = 10, buf[8] = static_cast<uint8_t>((extend ? 0x80 : 0) | (r.byte() & 0x6F));
        buf[9] = regs[7], buf[10] = regs[9], buf[11] = regs[11], buf[12] = r.byte(), buf[13] = r.byte();
        len = 18;
        break;
    case 3:  // fixed, registers at bytes 8-11 (older kernels)
        buf[0] = 0x70, buf[2] = r.byte() & 0x0F, buf[7] = 10;
        buf[8] = error, buf[9] = status, buf[10] = device, buf[11] = regs[5];
        buf[12] = r.byte(), buf[13] = r.byte();
        len = 18;
        break;
    default:  // any bytes after a valid response code
        buf[0] = static_cast<uint8_t>(0x70 + r.below(4)) | (r.chance(50) ? 0x80 : 0);
        len = 1 + r.below(sizeof buf - 1);
        for (size_t i = 1; i < len; ++i) buf[i] = r.byte();
        break;
    }
    size_t n = len < room ? len : room;
    memcpy(s, buf, n);
    return n;
}

}  // namespace

RandomAnswer randomAnswer(uint64_t seed, const uint8_t *cdb, size_t cdbLen, uint8_t *data, size_t dataLen,
                          bool dataIn)
{
    Rng r(mix(seed, cdb, cdbLen));
    RandomAnswer a;
    ScsiResponse &rsp = a.rsp;
    unsigned outcome = r.below(100);
    if (outcome < 5) {
        static const int errs[] = {EIO, EINTR, ENODEV, ENXIO, EBUSY, ENOMEM};
        a.err = errs[r.below(sizeof errs / sizeof errs[0])];
        return a;
    }
    bool transfers = dataIn && dataLen && data;
    if (outcome < 45) {
        // GOOD; the data may come short.
        if (transfers && r.chance(15)) rsp.resid = static_cast<int32_t>(r.below(static_cast<unsigned>(dataLen) + 1));
    } else if (outcome < 85) {
        rsp.status = kCheckCondition;
        rsp.senseLen = sense(r, rsp.sense, sizeof rsp.sense);
        if (transfers && r.chance(50)) rsp.resid = static_cast<int32_t>(dataLen);
    } else if (outcome < 93) {
        static const uint16_t hosts[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x0D};
        rsp.hostStatus = hosts[r.below(sizeof hosts / sizeof hosts[0])];
        if (transfers) rsp.resid = static_cast<int32_t>(dataLen);
    } else if (outcome < 97) {
        static const uint8_t statuses[] = {0x08, 0x18, 0x28, 0x40};
        rsp.status = statuses[r.below(sizeof statuses)];
        if (transfers) rsp.resid = static_cast<int32_t>(dataLen);
    } else {
        rsp.driverStatus = static_cast<uint16_t>(1 + r.below(7));  // DRIVER_BUSY ... DRIVER_HARD
        if (transfers) rsp.resid = static_cast<int32_t>(dataLen);
    }
    if (transfers) {
        size_t n = dataLen - static_cast<size_t>(rsp.resid);
        for (size_t i = 0; i < n; ++i) data[i] = r.byte();
    }
    rsp.busyNs = r.below(5000) * 1000ULL;
    return a;
}

}  // namespace drivesim
