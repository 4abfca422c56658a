// The drive listing: the maker's drives of the machine, one table row each, and the per-row
// firmware update verdict of the interactive firmware update.
#pragma once

#include "session.h"

// Lists afresh (closing the previous listing's handles); returns the number of rows.
int listvtrldevices(COMMAND_TYPE cmd);
// Lists, then the first row whose drive has exactly this serial number, or -1.
int findDevice(char *serialNumber, COMMAND_TYPE cmd);
// A heading line and a table per row.
void displayDriveInfo(COMMAND_TYPE cmd_type);
// The row whose device path equals name, ignoring case, or -1.
int findRowByName(char *name);
// The update verdict of the properties file for a drive as it answered (its firmware revision
// without blanks): up to date, may be updated, or not one the update applies over.
UPDATE_STATUS updateStatusOfDrive(const VTRL_DEVICE_ASSET &asset);
