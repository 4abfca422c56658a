// wipexa's byte, bit and string helpers on text and fields from outside (IDENTIFY strings,
// numbers the operator types, names from sysfs).
// Input: a selector, then the text or field.
#include <cstring>
#include <string>

#include "utils_common.h"
#include "wipexa_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::wipexa::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    uint8_t a = in.u8(), b = in.u8();
    std::string first = in.block(), second = in.rest();
    std::string firstText = first.c_str(), secondText = second.c_str();  // as NUL-terminated texts

    int value = 0;
    UtilsConvertToInteger(firstText.c_str(), &value, a & 1);
    UtilsStrCompare(firstText.data(), secondText.data());
    UtilsStrIgnoreCaseStr(firstText.data(), secondText.data());

    // ATA string fields: the output has one byte more than the field.
    std::string field = first.substr(0, 512);
    std::string out(field.size() + 1, '\0');
    U8ArrayTrimAndSwap(reinterpret_cast<u8 *>(field.data()), reinterpret_cast<u8 *>(out.data()),
                       static_cast<u32>(field.size() & ~size_t(1)), (b & 1) ? VTRL_TRUE : VTRL_FALSE);
    std::string trimmed = field;
    trimmed.push_back('\0');
    TrimBothEndSpaces(reinterpret_cast<u8 *>(trimmed.data()), static_cast<u32>(field.size()));

    u16 word = static_cast<u16>(a | b << 8);
    u8 byte = a;
    getPartialWord(&word, a % 16, b % 16);
    getPartialByte(&byte, a % 8, b % 8);
    isNthBitSet(a, b % 8);
    isNthBitOfWordSet(word, b % 16);
    u8 bytes[8] = {};
    memcpy(bytes, second.data(), second.size() < 8 ? second.size() : 8);
    u64 v64;
    packU8ArrayIntoU64WWN(&v64, bytes);
    packU8ArrayIntoU64(&v64, bytes);
    u8 sector, head;
    u16 cylinder;
    getCHS_From_28BitLBA(static_cast<u32>(v64), &sector, &cylinder, &head);
    dumpData(reinterpret_cast<u8 *>(second.data()), static_cast<u32>(second.size()));
    return 0;
}
