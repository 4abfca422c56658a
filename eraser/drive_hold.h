// A job's claim on one drive (the library's device hold), so that no other wipexa, and no other
// job of this one, works on it meanwhile.
#pragma once

#include "dialogue.h"
#include "vtrllib.h"

// The drive's hold for one job: taken at the operator's choice, given up when the job's outcome
// has been printed (or when wipexa ends, however it ends).
class DriveHold {
public:
    DriveHold() = default;
    ~DriveHold()
    {
        if (hold_) vtrlReleaseDeviceHold(hold_);
    }
    DriveHold(const DriveHold &) = delete;
    DriveHold &operator=(const DriveHold &) = delete;

    // False (and a message) when the drive at path is another job's, or cannot be held.
    bool take(VTRL_HANDLE handle, const char *path)
    {
        u32 holder = 0;
        VTRL_STATUS status = vtrlHoldDevice(handle, &hold_, &holder);
        if (status == VTRL_STATUS_SUCCESS) return true;
        if (status == VTRL_STATUS_DEVICE_IN_USE && holder != 0)
            wxPrint("\nThe drive %s is in use by another wipexa (process %u); nothing was done. "
                    "Choose it again when that one has finished.\n",
                    path, holder);
        else if (status == VTRL_STATUS_DEVICE_IN_USE)
            wxPrint("\nThe drive %s is in use by another wipexa; nothing was done. "
                    "Choose it again when that one has finished.\n",
                    path);
        else
            wxPrint("\nThe drive %s cannot be reserved for this job; nothing was done.\n", path);
        return false;
    }

private:
    VTRL_DEVICE_HOLD hold_ = nullptr;
};
