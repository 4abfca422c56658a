#include "attempt.h"

#include <algorithm>

namespace {

WipexaExit gRunExit = WIPEXA_EXIT_DONE;
bool gOpen = false;
bool gSettled = false;
AttemptResult gResult = AttemptResult::Failed;

}  // namespace

WipexaExit exitOf(AttemptResult result)
{
    switch (result) {
    case AttemptResult::Done:
        return WIPEXA_EXIT_DONE;
    case AttemptResult::NotVerified:
        return WIPEXA_EXIT_NOT_VERIFIED;
    case AttemptResult::Declined:
        return WIPEXA_EXIT_DECLINED;
    case AttemptResult::Refused:
        return WIPEXA_EXIT_REFUSED;
    case AttemptResult::Failed:
        break;
    }
    return WIPEXA_EXIT_FAILED;
}

void resetRun()
{
    gRunExit = WIPEXA_EXIT_DONE;
    gOpen = gSettled = false;
}

void noteExit(WipexaExit status) { gRunExit = std::max(gRunExit, status); }

WipexaExit runExit() { return gRunExit; }

void attemptOpen()
{
    if (gOpen) attemptClose();
    gOpen = true;
    gSettled = false;
}

void attemptSettle(AttemptResult result)
{
    if (!gOpen || gSettled) return;
    gSettled = true;
    gResult = result;
}

bool attemptSettled() { return gOpen && gSettled; }

void attemptClose()
{
    if (!gOpen) return;
    noteExit(exitOf(gSettled ? gResult : AttemptResult::Failed));
    gOpen = gSettled = false;
}

bool isRefusal(VTRL_STATUS status)
{
    switch (status) {
    case VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE:
    case VTRL_STATUS_DEVICE_IN_USE:
    case VTRL_STATUS_DEVICE_HAS_VALID_PARTITIONS:
    case VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED:
    case VTRL_STATUS_NOT_A_SATA_DEVICE:
    case VTRL_STATUS_NOT_A_VANTREL_DEVICE:
    case VTRL_STATUS_OPERATION_NOT_SUPPORTED:
    case VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE:
    case VTRL_STATUS_SECURITY_NOT_SUPPORTED:
    case VTRL_STATUS_SECURITY_FROZEN:
    case VTRL_STATUS_SANITIZE_NOT_SUPPORTED:
    case VTRL_STATUS_SANITIZE_FROZEN:
    case VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED:
    case VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED:
    case VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED:
    case VTRL_STATUS_TCG_BLOCKED_BY_HOST:
    case VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE:
    case VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE:
    case VTRL_STATUS_INVALID_FIRMWARE_IMAGE:
    case VTRL_STATUS_INVALID_IMAGE_FILE_TYPE:
    case VTRL_STATUS_BOT_FILE_NOT_SUPPORTED:
    case VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE:
    case VTRL_STATUS_UNABLE_TO_READ_FW_IMAGE:
    case VTRL_STATUS_FW_IMAGE_SIZE_ZERO:
    case VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS:
    case VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED:
        return true;
    default:
        return false;
    }
}
