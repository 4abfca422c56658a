// SHA-256 (FIPS 180-4), for the digest an erase record carries of itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    void update(const void *data, size_t size);
    // The digest as 64 lowercase hexadecimal digits; the object is spent afterwards.
    std::string hexDigest();

private:
    void block(const uint8_t *p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string sha256Hex(std::string_view text);
