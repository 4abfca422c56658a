// The SCSI disk's mode pages (MODE SENSE/SELECT 6 and 10) and log pages (LOG SENSE), as SPC-4
// and SBC-3 lay them out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/erase_features.h"
#include "drive/scsi_common.h"
#include "drive/scsi_disk.h"

namespace drivesim {

namespace {

// Page codes this disk supports; kAllPages (3Fh) in MODE SENSE selects every page in the table
// below.
constexpr uint8_t kCachingPage = 0x08, kControlPage = 0x0A, kExceptionsPage = 0x1C, kAllPages = 0x3F;
// Each row pairs a page code with its page length byte, which counts the bytes after the two-byte
// page header. The caching page is therefore 0x12 + 2 = 20 bytes long. The row order is also the
// order in which pages come out for an all-pages request.
constexpr uint8_t kPageLengths[][2] = {{kCachingPage, 0x12}, {kControlPage, 0x0A}, {kExceptionsPage, 0x0A}};

// Returns -1 for any code not in the table, including kAllPages; callers use that to reject
// unsupported pages before building anything.
int pageLength(uint8_t page)
{
    for (const auto &p : kPageLengths)
        if (p[0] == page)
            return p[1];
    return -1;
}

// One mode page as the values say; changeable is the mask of what MODE SELECT may change.
std::vector<uint8_t> modePage(uint8_t page, const ScsiDisk::ModeValues &v, uint16_t extendedSelfTestSeconds,
                              bool changeable)
{
    // Only called with codes from kPageLengths, so the length is never -1 here. The buffer is the
    // page length plus the two header bytes, e.g. 0x0A + 2 = 12 bytes for the control page.
    std::vector<uint8_t> p(size_t(pageLength(page)) + 2, 0);
    p[0] = page;
    p[1] = uint8_t(pageLength(page));
    if (page == kCachingPage) {
        // WCE is bit 2 of byte 2 of the caching page.
        p[2] = v.wce ? 0x04 : 0;
    } else if (page == kControlPage) {
        // D_SENSE is bit 2 of byte 2 of the control page.
        p[2] = v.dsense ? 0x04 : 0;
        // In the changeable mask, bytes 10-11 stay zero so the extended self-test completion time
        // reads as not changeable. In current, default and saved pages they carry that time in
        // seconds.
        if (!changeable)
            putBe(&p[10], extendedSelfTestSeconds, 2);
    } else if (page == kExceptionsPage) {
        // DEXCPT is bit 3 of byte 2, and MRIE is the low nibble of byte 3.
        p[2] = v.dexcpt ? 0x08 : 0;
        p[3] = v.mrie & 0x0F;
    }
    // Set last, so both value pages and mask pages carry PS. MODE SELECT never compares byte 0, so
    // the bit does no harm in the mask.
    p[0] |= 0x80;  // PS: every page can be saved
    return p;
}

}  // namespace

// pageControl is the two-bit PC field: 0 gives current values, 1 the changeable mask, 2 defaults
// and 3 saved values. Defaults are a default-built ModeValues, with only dsense taken from the
// profile's scsi_sense setting.
ScsiDisk::ModeValues ScsiDisk::modeValues(int pageControl) const
{
    ModeValues defaults;
    defaults.dsense = eraseFeature(profile_, "scsi_sense", "fixed") == "descriptor";
    switch (pageControl) {
    case 0:
        return current_;
    case 1: {
        ModeValues mask;
        // Every field is changeable; modePage turns these true flags and the 0Fh nibble into the
        // exact bits a host may flip.
        mask.wce = mask.dsense = mask.dexcpt = true;
        mask.mrie = 0x0F;
        return mask;
    }
    case 2:
        return defaults;
    default:
        // PC 3, the only value left after the shift. Saved fields fall back to the defaults when
        // they are not stored.
        return storedModeValues("saved.", defaults);
    }
}

// Each field is read from drive state under prefix, with the matching field of fallback passed to
// stateNumber as its default.
ScsiDisk::ModeValues ScsiDisk::storedModeValues(const std::string &prefix, const ModeValues &fallback) const
{
    ModeValues v = fallback;
    v.wce = stateNumber(prefix + "wce", v.wce) != 0;
    v.dsense = stateNumber(prefix + "dsense", v.dsense) != 0;
    v.dexcpt = stateNumber(prefix + "dexcpt", v.dexcpt) != 0;
    // Stored as decimal text and cut to eight bits on the way back.
    v.mrie = uint8_t(stateNumber(prefix + "mrie", v.mrie));
    return v;
}

// Counterpart of storedModeValues: each field is written as "0"/"1" or decimal text under "cur."
// or "saved.".
void ScsiDisk::storeModeValues(const std::string &prefix, const ModeValues &v)
{
    setState(prefix + "wce", v.wce ? "1" : "0");
    setState(prefix + "dsense", v.dsense ? "1" : "0");
    setState(prefix + "dexcpt", v.dexcpt ? "1" : "0");
    setState(prefix + "mrie", std::to_string(v.mrie));
}

void ScsiDisk::modeSense(bool ten, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // DBD set means no block descriptor is returned.
    const bool dbd = cdb[1] & 0x08;
    // LLBAA exists only in the 10-byte CDB.
    const bool llbaa = ten && (cdb[1] & 0x10);
    const int pageControl = cdb[2] >> 6;
    const uint8_t page = cdb[2] & 0x3F;
    const uint8_t subpage = cdb[3];
    // The allocation length is two bytes at byte 7 for MODE SENSE(10), and byte 4 for MODE
    // SENSE(6).
    const size_t alloc = ten ? getBe(cdb + 7, 2) : cdb[4];
    // An unknown page is rejected before the subpage check, so a bad page code is the error
    // reported even when the subpage is also bad.
    if (page != kAllPages && pageLength(page) < 0) {
        invalidCdb(rsp, 2, 5);
        return;
    }
    // No subpages here: 0, or FFh with all pages ("all pages and subpages").
    if (subpage != 0 && !(page == kAllPages && subpage == 0xFF)) {
        invalidCdb(rsp, 3);
        return;
    }
    // One set of values, chosen by PC, feeds every page in the reply.
    const ModeValues values = modeValues(pageControl);
    std::vector<uint8_t> pages;
    // Walking the table keeps the page order fixed. All pages gives caching, control and
    // exceptions: 20 + 12 + 12 = 44 bytes.
    for (const auto &p : kPageLengths) {
        if (page != kAllPages && page != p[0])
            continue;
        // changeable is true only for PC 1, so the mask shows the self-test time as zero.
        std::vector<uint8_t> one = modePage(p[0], values, selfTestSeconds(), pageControl == 1);
        pages.insert(pages.end(), one.begin(), one.end());
    }

    std::vector<uint8_t> descriptor;
    if (!dbd) {
        // Long LBA descriptor: an 8-byte block count, then the block length in bytes 12-15.
        if (llbaa) {
            descriptor.assign(16, 0);
            putBe(&descriptor[0], media_.sectors(), 8);
            putBe(&descriptor[12], kSectorSize, 4);
        } else {
            descriptor.assign(8, 0);
            // The short descriptor clamps the block count to FFFFFFFFh for larger media. The block
            // length goes in its three bytes at offset 5.
            putBe(&descriptor[0], std::min<uint64_t>(media_.sectors(), 0xFFFFFFFF), 4);
            putBe(&descriptor[5], kSectorSize, 3);
        }
    }
    // The mode parameter header is 8 bytes for the 10-byte command and 4 bytes for the 6-byte
    // command.
    std::vector<uint8_t> out(ten ? 8 : 4, 0);
    if (ten) {
        out[3] = 0x10;  // DPOFUA
        // LONGLBA is set only when the 16-byte descriptor was actually included.
        out[4] = llbaa && !dbd ? 0x01 : 0;
        putBe(&out[6], descriptor.size(), 2);
    } else {
        out[2] = 0x10;
        // Block descriptor length: 0 with DBD, otherwise 8.
        out[3] = uint8_t(descriptor.size());
    }
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    out.insert(out.end(), pages.begin(), pages.end());
    // The mode data length excludes its own field. MODE SENSE(6) without DBD, all pages: 4 + 8 +
    // 44 = 56 bytes, so byte 0 is 55.
    if (ten)
        putBe(&out[0], out.size() - 2, 2);
    else
        out[0] = uint8_t(out.size() - 1);
    returnData(req, rsp, out, alloc);
}

void ScsiDisk::modeSelect(bool ten, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (!(cdb[1] & 0x10)) {  // PF: only the standard page format is taken
        invalidCdb(rsp, 1, 4);
        return;
    }
    // SP: the accepted values are also written as saved values.
    const bool save = cdb[1] & 0x01;
    const size_t length = ten ? getBe(cdb + 7, 2) : cdb[4];
    // A zero-length list transfers nothing and changes nothing; the command simply succeeds.
    if (length == 0)
        return;
    // On a null list the command stops here, with current_ untouched.
    const uint8_t *list = parameterList(req, rsp, length);
    if (!list)
        return;
    const size_t header = ten ? 8 : 4;
    // The list must hold at least the whole mode parameter header.
    if (length < header) {
        fail(rsp, sense_key::IllegalRequest, 0x1A);  // PARAMETER LIST LENGTH ERROR
        return;
    }
    // Block descriptor length, from bytes 6-7 of the 10-byte header or byte 3 of the 6-byte
    // header.
    const size_t blockDescriptors = ten ? getBe(list + 6, 2) : list[3];
    // LONGLBA in byte 4 of the 10-byte header selects 16-byte descriptors.
    const size_t descriptorSize = ten && (list[4] & 0x01) ? 16 : 8;
    // The descriptors must be whole and must fit in the list; for example, a length of 12 with
    // 8-byte descriptors is rejected.
    if (blockDescriptors % descriptorSize != 0 || header + blockDescriptors > length) {
        invalidParameter(rsp, ten ? 6 : 3);
        return;
    }
    // Only the block length of each descriptor is checked, and the block count is ignored, so MODE
    // SELECT never changes the capacity.
    for (size_t d = header; d < header + blockDescriptors; d += descriptorSize) {
        const uint64_t blockLength = descriptorSize == 16 ? getBe(list + d + 12, 4) : getBe(list + d + 5, 3);
        // Zero means "unchanged"; any other length must equal the one sector size.
        if (blockLength != 0 && blockLength != kSectorSize) {
            // For an 8-byte descriptor at offset 4 this points at byte 9, the first byte of its
            // block length.
            invalidParameter(rsp, uint16_t(d + descriptorSize - 3));
            return;
        }
    }
    // Check every page before taking any, so a bad list changes nothing.
    ModeValues next = current_;
    // Mask bits mark what a page may change; all other bits are compared below.
    const ModeValues mask = modeValues(1);
    size_t at = header + blockDescriptors;
    while (at < length) {
        // A page header cut off by the list end is a parameter list length error.
        if (length - at < 2) {
            fail(rsp, sense_key::IllegalRequest, 0x1A);
            return;
        }
        const uint8_t page = list[at] & 0x3F;
        const int expected = pageLength(page);
        if ((list[at] & 0x40) || expected < 0) {  // SPF: no subpages here
            invalidParameter(rsp, uint16_t(at));
            return;
        }
        // The page length byte must match this disk's length exactly.
        if (list[at + 1] != expected) {
            invalidParameter(rsp, uint16_t(at + 1));
            return;
        }
        // The whole page body must lie inside the list.
        if (length - at < size_t(expected) + 2) {
            fail(rsp, sense_key::IllegalRequest, 0x1A);
            return;
        }
        const uint8_t *p = list + at;
        // Starts from next, so earlier pages in the same list carry forward, and a page repeated
        // later in the list wins.
        ModeValues asked = next;
        if (page == kCachingPage)
            asked.wce = p[2] & 0x04;
        else if (page == kControlPage)
            asked.dsense = p[2] & 0x04;
        else {
            asked.dexcpt = p[2] & 0x08;
            asked.mrie = p[3] & 0x0F;
        }
        // Bits MODE SELECT cannot change must come back as MODE SENSE shows them.
        const std::vector<uint8_t> now = modePage(page, next, selfTestSeconds(), false);
        const std::vector<uint8_t> changeable = modePage(page, mask, 0, true);
        // Bytes 0-1 were checked above. From byte 2 onward only the masked bits may differ, so
        // bytes 10-11 of the control page must equal selfTestSeconds(). A page copied from MODE
        // SENSE current data passes unchanged.
        for (int i = 2; i < expected + 2; ++i) {
            if ((p[i] & ~changeable[i]) != (now[i] & ~changeable[i])) {
                invalidParameter(rsp, uint16_t(at + i));
                return;
            }
        }
        next = asked;
        at += size_t(expected) + 2;
    }
    // Reached only after every page passed, so a failing list leaves current_ and stored state as
    // they were.
    current_ = next;
    storeModeValues("cur.", current_);
    if (save)
        storeModeValues("saved.", current_);
}

void ScsiDisk::logSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (cdb[1] & 0x03) {  // PPC and SP: neither is supported
        // The field pointer names bit 1 when SP is set, otherwise bit 0 for PPC.
        invalidCdb(rsp, 1, (cdb[1] & 0x02) ? 1 : 0);
        return;
    }
    const uint8_t page = cdb[2] & 0x3F;
    const uint8_t subpage = cdb[3];
    // Parameter pointer: only parameters with this code or higher are returned.
    const uint16_t pointer = uint16_t(getBe(cdb + 5, 2));
    const size_t alloc = getBe(cdb + 7, 2);
    // Supported log pages in ascending order: the supported-pages list, temperature, self-test
    // results and informational exceptions.
    static const uint8_t kPages[] = {0x00, 0x0D, 0x10, 0x2F};
    // 4-byte log page header; the page length is filled in after the parameters.
    std::vector<uint8_t> out(4, 0);
    out[0] = page;
    // Subpage FFh of page 0 lists page/subpage pairs. It sets SPF (40h) and subpage FFh in the
    // header, and ends with the 00h/FFh pair for itself.
    if (page == 0x00 && subpage == 0xFF) {  // supported pages and subpages
        out[0] |= 0x40;
        out[1] = 0xFF;
        for (uint8_t p : kPages)
            out.insert(out.end(), {p, 0x00});
        out.insert(out.end(), {0x00, 0xFF});
    } else if (subpage != 0) {
        invalidCdb(rsp, 3);
        return;
    } else if (page == 0x00) {
        // Page 0 with subpage 0 lists page codes only, one byte each.
        out.insert(out.end(), std::begin(kPages), std::end(kPages));
    } else if (page == 0x0D || page == 0x2F) {
        // Parameters in code order: each 4-byte header, then its value.
        struct Param {
            uint16_t code;
            std::vector<uint8_t> value;
        };
        std::vector<Param> params;
        if (page == 0x0D) {
            params = {{0x0000, {0x00, 35}}, {0x0001, {0x00, 65}}};  // temperature, reference
        } else {
            params = {{0x0000, {0x00, 0x00, 35}}};  // no exception, most recent temperature
        }
        // A pointer past the last code is invalid. On page 0Dh, pointer 1 returns only the
        // reference parameter, and pointer 2 is rejected.
        if (!params.empty() && pointer > params.back().code) {
            invalidCdb(rsp, 5);
            return;
        }
        for (const Param &p : params) {
            if (p.code < pointer)
                continue;
            // Parameter header: two-byte code, control byte 03h, then the value length.
            out.insert(out.end(), {uint8_t(p.code >> 8), uint8_t(p.code), 0x03, uint8_t(p.value.size())});
            out.insert(out.end(), p.value.begin(), p.value.end());
        }
    } else if (page == 0x10) {
        // Self-test log parameters are numbered 1 to 20, so a pointer above 20 cannot select any.
        if (pointer > 20) {
            invalidCdb(rsp, 5);
            return;
        }
        std::vector<uint8_t> log = selfTestLogPage();
        // Skips the log's own 4-byte header and copies each 20-byte parameter whose code is at
        // least the pointer. Pointer 0 or 1 returns all 400 bytes.
        for (size_t at = 4; at + 20 <= log.size(); at += 20) {
            if (getBe(&log[at], 2) >= pointer)
                out.insert(out.end(), log.begin() + long(at), log.begin() + long(at) + 20);
        }
    } else {
        invalidCdb(rsp, 2, 5);
        return;
    }
    // The page length excludes the 4-byte header.
    putBe(&out[2], out.size() - 4, 2);
    returnData(req, rsp, out, alloc);
}

}  // namespace drivesim
