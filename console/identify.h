// IDENTIFY reports.
#pragma once

#include <cstdint>

// The dense IDENTIFY summary of a drive's IDENTIFY data; 0 when it was shown.
int VtrlDisplayIDSummary(const uint8_t *identify);
