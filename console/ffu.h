// Firmware download.
#pragma once

#include <cstdint>

// Downloads the firmware file to the drive; 0 on success, else an error code.
int VtrlDoFwDownload(int fd, const char *path, uint8_t mode);
