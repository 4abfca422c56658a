// Drive operations that erase: security erase, sanitize, whole-drive TRIM.
#pragma once

// Security erase (mode 0: normal erase; hotplugPrompt 1: ask for a hot-plug while frozen).
int VtrlDoSecurityEraseUnit(int fd, int mode, int hotplugPrompt);
int do_Sanitize_Device(int fd);
int do_Trim_All(int fd);
