// The drive listing: the maker's drives of the machine, one table row each, and the per-row
// firmware update verdict of the interactive firmware update.
#pragma once

#include "session.h"

// How long the listing waits for each drive to be opened and read, from the moment its own
// probe starts; a drive that takes longer is listed as not answering.
extern unsigned listingDeadlineMs;

// Lists afresh (closing the previous listing's handles); returns the number of rows. The drives
// are opened at once, each on a thread of its own; what they answered is judged and printed here,
// in list order.
int listvtrldevices(COMMAND_TYPE cmd);
// Waits until every drive a listing stopped waiting for has answered or failed (and its probe
// closed what it opened).
void waitForLateProbes();
// Lists, then the first row whose drive has exactly this serial number, or -1.
int findDevice(char *serialNumber, COMMAND_TYPE cmd);
// A heading line and a table per row.
void displayDriveInfo(COMMAND_TYPE cmd_type);
// The row whose device path equals name, ignoring case, or -1.
int findRowByName(char *name);
// The update verdict of the properties file for a drive as it answered (its firmware revision
// without blanks): up to date, may be updated, or not one the update applies over.
UPDATE_STATUS updateStatusOfDrive(const VTRL_DEVICE_ASSET &asset);
