/*
 * Translates numeric status codes into readable text, copied into a buffer the caller supplies,
 * and can send trace lines to a callback set for the whole process. vtrlGetErrorString searches
 * the library status table first. When no entry matches, it falls back to getSCSIErrorString,
 * which searches a second table keyed by SENSE_STATUS values and writes "Unknown error" when that
 * search fails too. Both lookups are linear scans that stop at the first equal status, and both
 * zero the whole buffer before copying, so whenever size is nonzero the text ends in a NUL within
 * size bytes. The only shared mutable state is the atomic trace sink, which vtrlSetStatusTraceSink
 * may replace at any time; no call order is required, because lookups behave the same with or
 * without a sink.
 */
#include "vtrl_status.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Holds the callback that every trace line goes to. It starts null, so tracing is off until
// vtrlSetStatusTraceSink stores one. Being atomic lets one thread replace the sink while another
// thread traces, without a data race on the pointer value itself.
std::atomic<VtrlStatusTraceSink> gTraceSink{nullptr};

// Formats one trace line and hands it, with its level, to the current sink. The format attribute
// tells GCC and Clang that argument 2 is a printf format and that the variadic arguments start at
// 3. Callers whose arguments do not match their format string therefore get compile-time warnings.
__attribute__((format(printf, 2, 3))) void trace(VTRL_LOG_LEVEL level, const char *format, ...)
{
    // Loads the sink once into a local. The null check and the call below then use the same value,
    // even if another thread swaps the sink between them.
    VtrlStatusTraceSink sink = gTraceSink.load();
    // With no sink installed, this returns before va_start and vsnprintf run, so disabled tracing
    // costs only the atomic load and no formatting work.
    if (!sink) return;
    // Fixed-size stack buffer. vsnprintf never writes past its 160 bytes and always terminates
    // within them, so the sink receives a NUL-terminated string of at most 159 characters.
    char line[160];
    va_list args;
    va_start(args, format);
    // The return value, which is the untruncated length, is ignored, so truncation is silent. For
    // example, a formatted message of 200 characters reaches the sink as its first 159 characters.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The sink receives a pointer into this stack buffer, which is valid only for the duration of
    // the call. A sink that keeps the text beyond the call must copy it.
    sink(level, line);
}

// Pairs a status code with its message text. Both lookup tables below are arrays of this pair,
// read by a linear search for the first entry whose status equals the requested code.
struct StatusMessage {
    // Compared with == against the caller's code. Neither lookup depends on the tables being
    // sorted, so entries may sit in any order, but an earlier entry with the same status would
    // hide any later one.
    VTRL_STATUS status;
    // Points at a string literal with static storage. Callers never receive this pointer, only a
    // copy of the text in their own buffer, truncated to fit.
    const char *message;
};

// Searched in this order.
constexpr StatusMessage kLibraryStatuses[] = {
    {VTRL_STATUS_SUCCESS, "Success"},
    {VTRL_STATUS_FAILURE, "Failure"},
    {VTRL_STATUS_INSUFFICIENT_MEMORY, "Insufficient memory."},
    {VTRL_STATUS_INVALID_PARAMETER, "Invalid parameter."},
    {VTRL_STATUS_UNINITIALIZED, "Uninitialized."},
    {VTRL_STATUS_UNABLE_TO_OPEN_FILE, "Unable to open file."},
    {VTRL_STATUS_UNABLE_TO_CREATE_LOCK, "Unable to create lock."},
    {VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK, "Unable to acquire lock."},
    {VTRL_STATUS_ADMIN_PRIVILEGE_REQUIRED, "Admin privilege required."},
    {VTRL_STATUS_INVALID_COMMAND, "Invalid command."},
    {VTRL_STATUS_UNABLE_TO_OPEN_DEVICE, "Unable to open device."},
    {VTRL_STATUS_SCSI_ERROR, "SCSI error."},
    {VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED, "Device type not supported."},
    {VTRL_STATUS_ALREADY_INITIALIZED, "Already initialized."},
    {VTRL_STATUS_INVALID_DEVICE, "Invalid device."},
    {VTRL_STATUS_DEVICE_NOT_READY, "Device Not Ready"},
    {VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE, "Not allowed in boot device."},
    {VTRL_STATUS_PARTIAL_DATA, "Partial data returned."},
    {VTRL_STATUS_SEEK_ERROR, "Seek error."},
    {VTRL_STATUS_READ_FAILURE, "Read failure."},
    {VTRL_STATUS_NO_DEVICES_FOUND, "No devices found."},
    {VTRL_STATUS_OPERATION_NOT_ALLOWED, "Operation is not allowed."},
    {VTRL_STATUS_FW_UPDATE_FAILED, "Firmware update process failed."},
    {VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE, "Firmware image is not compatible."},
    {VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE, "Unable to open firmware image file."},
    {VTRL_STATUS_DEVICE_HAS_VALID_PARTITIONS, "Unable to perform because device has valid partitions."},
    {VTRL_STATUS_UNABLE_TO_READ_FW_IMAGE, "Unable to read the firmware image file."},
    {VTRL_STATUS_FW_IMAGE_SIZE_ZERO, "Firmware image file size is zero."},
    {VTRL_STATUS_NO_DRIVE_STATISTICS_PARAMETERS, "No parameters in drive statistics page."},
    {VTRL_STATUS_UNABLE_TO_WRITE_OUTPUT_FILE, "Unable to write in the output file."},
    {VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES, "Operation failed on one or more requested devices."},
    {VTRL_STATUS_INVALID_DEVICE_CACHE_ENTRY, "Invalid device entry in cache."},
    {VTRL_STATUS_UNABLE_TO_CREATE_THREADS, "Unable to create threads."},
    {VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "Invalid firmware image."},
    {VTRL_STATUS_UNABLE_TO_WRITE_ALL_DATA, "Unable to write all of the data."},
    {VTRL_STATUS_INQUIRY_PAGE3_NO_DATA, "Inquiry failed for PAGE3 as there is no data."},
    {VTRL_STATUS_DIRECTORY_ALREADY_EXISTS, "Directory already exists."},
    {VTRL_STATUS_DIRECTORY_PATH_NOT_FOUND, "Directory Path not found."},
    {VTRL_STATUS_DIRECTORY_CREATION_FAILED, "Directory creation failed."},
    {VTRL_STATUS_UNABLE_TO_DELETE_FOLDER, "Unable to delete the folder."},
    {VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE, "Unable to open the file."},
    {VTRL_STATUS_UNABLE_TO_OPEN_ZIP_FILE, "Unable to open the zip file."},
    {VTRL_STATUS_INVALID_IMAGE_FILE_TYPE, "Invalid image file type."},
    {VTRL_STATUS_UNABLE_TO_LOCK_DEVICE, "Unable to lock the device."},
    {VTRL_STATUS_ACCESS_DENIED, "Access denied."},
    {VTRL_STATUS_SELF_TEST_ABORTED, "Self Test aborted."},
    {VTRL_STATUS_SELF_TEST_FAILED, "Self Test failed."},
    {VTRL_STATUS_SELF_TEST_NOT_EXECUTED, "Self Test Not Executed."},
    {VTRL_STATUS_REGISTRATION_NOT_FOUND, "Registration not found."},
    {VTRL_STATUS_REGISTRATION_ALREADY_EXISTS, "Registration already exists."},
    {VTRL_STATUS_BMS_INTERVAL_OUT_OF_RANGE, "BMSinterval value is not in supported range."},
    {VTRL_STATUS_STATS_LOG_INTERVAL_OUT_OF_RANGE, "statsloginterval value is not in supported range."},
    {VTRL_STATUS_FW_UPDATE_NEEDS_DEFER_ACTIVATE, "Firmware Update not allowed without defer activate."},
    {VTRL_STATUS_OPERATION_NOT_SUPPORTED, "Operation is not supported."},
    {VTRL_STATUS_PROTECTION_TYPE_NOT_SUPPORTED, "Given protection type is not supported by device."},
    {VTRL_STATUS_PROTECTION_TYPE_BLOCK_SIZE_MISMATCH, "Protection type and Block size are not compatible."},
    {VTRL_STATUS_NO_DEVICE_FOUND, "No device found."},
    {VTRL_STATUS_DEVICE_IS_NOT_NVME_DEVICE, "Device is not an NVMe device."},
    {VTRL_STATUS_UNABLE_TO_GET_PORT_TYPE, "Unable to get device port type."},
    {VTRL_STATUS_NO_DUMPTRACE, "No dumptrace exists in the device."},
    {VTRL_STATUS_UNABLE_TO_DELETE_DUMPTRACE, "Unable to delete the dump trace."},
    {VTRL_STATUS_UNABLE_TO_GET_LED_STATUS, "Unable to get the LED blinking status."},
    {VTRL_STATUS_UNABLE_TO_GET_VERSION_INFO, "Unable to get version information."},
    {VTRL_STATUS_UNABLE_TO_GET_BDF, "Unable to get the bus, device and function number of the device."},
    {VTRL_STATUS_MAXLBA_OUT_OF_RANGE, "maxlba is out of range."},
    {VTRL_STATUS_NO_SUPPORTED_DEVICE_FOUND, "No supported device found."},
    {VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED, "Invalid Input, Command Terminated."},
    {VTRL_STATUS_USER_CANCELLED, "User cancelled the operation, Command Terminated."},
    {VTRL_STATUS_DEVICE_LIST_EMPTY, "Device List is empty."},
    {VTRL_STATUS_DEVICE_LIST_SYNTAX_MISMATCH, "Syntax mismatch found in device list."},
    {VTRL_STATUS_UNKNOWN_OPTION_PASSED, "Unknown option passed."},
    {VTRL_STATUS_MANDATORY_OPTION_IS_NOT_PROVIDED, "Mandatory option is not provided."},
    {VTRL_STATUS_INVALID_VALUE_GIVEN_FOR_OPTION, "Invalid value given for an option."},
    {VTRL_STATUS_VALUE_IS_NOT_PROVIDED_FOR_OPTION, "Value is not provided for an option."},
    {VTRL_STATUS_OPTION_TOKEN_IS_MISSING, "Option token is missing."},
    {VTRL_STATUS_OPTION_IS_GIVEN_MORE_THAN_ONCE, "An option is given more than once."},
    {VTRL_STATUS_OPTION_COMBINATION_NOT_ALLOWED, "Provided options combination is not allowed."},
    {VTRL_STATUS_PATH_IS_NOT_VALID, "Path is not valid."},
    {VTRL_STATUS_UNKNOWN_ARGUMENT_IS_PROVIDED, "Unknown argument is provided."},
    {VTRL_STATUS_OPTION_IS_MISSING, "Option is missing."},
    {VTRL_STATUS_OPTION_VALUE_IS_OUT_OF_RANGE, "Option value is out of range."},
    {VTRL_STATUS_DEVICE_HAS_DUMPTRACE, "Device has dumptrace, can not update the firmware."},
    {VTRL_STATUS_DUMPTRACE_FETCHED_NOT_DELETED, "Unable to delete the dump trace but fetched successfully."},
    {VTRL_STATUS_DRIVER_ERROR, "Driver Error."},
    {VTRL_STATUS_DRIVER_BUSY, "Driver is busy. Retry after a minute."},
    {VTRL_STATUS_UNABLE_TO_DELETE_FILE, "Unable to delete file."},
    {VTRL_STATUS_INVALID_FILE, "Invalid file."},
    {VTRL_STATUS_UNABLE_TO_UNZIP_INPUT_FILE, "Unable to unzip the input file."},
    {VTRL_STATUS_LOG_FILE_NOT_FOUND_IN_INPUT, "Log file not found in input file."},
    {VTRL_STATUS_INQUIRY_EVPD3_FILE_NOT_FOUND, "Inquiry EVPD 3h file not found in input file."},
    {VTRL_STATUS_NO_SUPPORTED_LOG_PAGE, "No Supported Log Page Found"},
    {VTRL_STATUS_UNKNOWN_COMMAND_IS_PROVIDED, "Unknown command is provided."},
    {VTRL_STATUS_OPTION_COMBINATION_INAPPROPRIATE, "Option not used in appropriate combination."},
    {VTRL_STATUS_SPECIFIED_BLOCK_SIZE_IS_NOT_SUPPORTED, "Specified block size is not supported."},
    {VTRL_STATUS_INVALID_MODEPAGE_FIELD, "Given modepage field is invalid."},
    {VTRL_STATUS_INVALID_MODE_SENSE_PAGE_CONTROL, "Given page control for mode sense is invalid."},
    {VTRL_STATUS_INDEX_EXCEEDS_ENTRIES, "Index Exceeds number of entries."},
    {VTRL_STATUS_INVALID_MODEPAGE_FIELD_VALUE, "Given modepage field value is invalid."},
    {VTRL_STATUS_MODEPAGE_FIELD_NOT_CHANGEABLE, "Value of mode-page field is not changeable."},
    {VTRL_STATUS_INVALID_RX_TX_ASSERT_BITS, "Invalid value for RxTxAssertBits."},
    {VTRL_STATUS_INVALID_HEX_INPUT, "Invalid hex input is given."},
    {VTRL_STATUS_ARGUMENT_IS_MISSING, "Argument is missing."},
    {VTRL_STATUS_ATA_ERROR, "ATA Error"},
    {VTRL_STATUS_ATA_ABORTED, "ATA Aborted"},
    {VTRL_STATUS_ATA_CRC_ERROR, "ATA CRC Error"},
    {VTRL_STATUS_ATA_SENSE_DATA_AVAILABLE, "ATA Sense Data Available"},
    {VTRL_STATUS_ATA_ALIGNMENT_ERROR, "ATA Aligment Error"},
    {VTRL_STATUS_ATA_DEVICE_FAULT, "ATA Device Fault"},
    {VTRL_STATUS_ATA_UNCORRECTABLE, "ATA Uncorrectable Error"},
    {VTRL_STATUS_ATA_ID_NOT_FOUND, "ATA ID not found error"},
    {VTRL_STATUS_UNABLE_TO_GET_BOOT_STATUS, "Unable To Get Boot Status"},
    {VTRL_STATUS_NOT_A_SATA_DEVICE, "Device Is Not A SATA Device"},
    {VTRL_STATUS_NOT_A_VANTREL_DEVICE, "Device Is Not A Vantrel Device"},
    {VTRL_STATUS_ONLINE_ACTIVATE_NOT_SUPPORTED, "Online or Immediate-Activate is currently not supported"},
    {VTRL_STATUS_INVALID_DEVICE_LIST, "Invalid Device List."},
    {VTRL_STATUS_LBA48_NOT_SUPPORTED, "48-bit Commands Not Supported."},
    {VTRL_STATUS_HPA_NOT_SUPPORTED, "HPA Feature Set Not Supported."},
    {VTRL_STATUS_CANNOT_SET_MAX_LBA_GREATER, "Cannot set MAX LBA greater than current MAX LBA."},
    {VTRL_STATUS_INVALID_DEVICE_LIST_MAX_32, "Invalid Device List, Max 32 device supported at a time."},
    {VTRL_STATUS_POWER_MANAGEMENT_NOT_SUPPORTED, "Power Management Feature Not Supported."},
    {VTRL_STATUS_MORE_DEVICES_PRESENT, "More Devices are present."},
    {VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED, "Activation Mode not supported "},
    {VTRL_STATUS_FAILED_FOR_ALL_DEVICES, "Operation failed for all the devices in the list"},
    {VTRL_STATUS_LOG_ADDRESS_NOT_SUPPORTED, "Log Address Not Supported"},
    {VTRL_STATUS_SECURITY_NOT_SUPPORTED, "Security Not Supported"},
    {VTRL_STATUS_SECURITY_FROZEN, "Security Frozen"},
    {VTRL_STATUS_SECURITY_LOCKED, "Security Locked"},
    {VTRL_STATUS_SANITIZE_NOT_SUPPORTED, "Sanitize Not Supported by the device."},
    {VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE, "Operation is not supported by the device."},
    {VTRL_STATUS_SECURITY_ENABLE_FAILED, "Failed to enable security."},
    {VTRL_STATUS_STILL_SECURITY_ENABLED, "Device still in security enabled state."},
    {VTRL_STATUS_INVALID_PAGE_LIST, "Invalid Page List."},
    {VTRL_STATUS_NO_LOG_PAGES_FOUND, "No Log Pages Found"},
    {VTRL_STATUS_AHCI_CONTROLLER_NOT_FOUND, "AHCI Controller not found in the system."},
    {VTRL_STATUS_DIPM_NOT_SUPPORTED, "Device Initiated Power Management is Not Supported"},
    {VTRL_STATUS_APM_NOT_SUPPORTED, "Advanced Power Management is Not Supported"},
    {VTRL_STATUS_INVALID_APM_VALUE, "Invalid Value For Advanced Power Management"},
    {VTRL_STATUS_WRITE_CACHE_NOT_SUPPORTED, "Write Cache is Not Supported"},
    {VTRL_STATUS_APST_NOT_SUPPORTED, "Automatic Partial to Slumber Transition is Not Supported"},
    {VTRL_STATUS_DEVSLP_NOT_SUPPORTED, "DEVSLP is Not Supported"},
    {VTRL_STATUS_TRIM_NOT_SUPPORTED, "Trim bit not supported in DSM command"},
    {VTRL_STATUS_INVALID_FUNCTION, "Failed with error Invalid Function."},
    {VTRL_STATUS_INVALID_INPUT_PARAMETER, "Invalid Input Parameter"},
    {VTRL_STATUS_INVALID_INPUT_VALUE, "Invalid Input Value"},
    {VTRL_STATUS_UNRECOVERABLE_ERROR, "Unrecoverable Error Occured"},
    {VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING, "SCTP STAT Signature Missing"},
    {VTRL_STATUS_SCTP_ERROR_IN_STATUS, "SCTP Error In Status"},
    {VTRL_STATUS_INVALID_SECTION_FOUND, "Invalid Section Found"},
    {VTRL_STATUS_DUPLICATE_DLE_FORMAT, "Duplicate DLE Format"},
    {VTRL_STATUS_DUPLICATE_FIRMWARE, "Duplicate Firmware"},
    {VTRL_STATUS_DUPLICATE_CONFIGURATION, "Duplicate Configuartion"},
    {VTRL_STATUS_DUPLICATE_FORMAT, "Duplicate Format"},
    {VTRL_STATUS_MISSING_DLE_FORMAT, "Missing DLE Format"},
    {VTRL_STATUS_MISSING_FIRMWARE, "Missing Firmware"},
    {VTRL_STATUS_MISSING_CONFIGURATION, "Missing Configuration"},
    {VTRL_STATUS_DUPLICATE_SSA, "Duplicate SSA"},
    {VTRL_STATUS_DUPLICATE_APP, "Duplicate APP"},
    {VTRL_STATUS_CANNOT_SWITCH_TO_ROM_MODE, "Cannot switch device to ROM Mode"},
    {VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE, "FW image is not compatible with device"},
    {VTRL_STATUS_BOT_FILE_NOT_SUPPORTED, "Bot file provided is not supported"},
    {VTRL_STATUS_POWER_CYCLE_IS_REQUIRED, "Power Cycle is Required"},
    {VTRL_STATUS_INVALID_PERCENTAGE, "Invalid Percentage."},
    {VTRL_STATUS_INVALID_TIME, "Invalid Time."},
    {VTRL_STATUS_INVALID_I_O, "Invalid I/O."},
    {VTRL_STATUS_INVALID_QDEPTH, "Invalid QDepth."},
    {VTRL_STATUS_CANNOT_SWITCH_FROM_ROM_MODE, "Cannot switch from ROM Mode, power-cycle is Required"},
    {VTRL_STATUS_FORMAT_FAILED, "Format on the device failed"},
    {VTRL_STATUS_INVALID_FFU_MAX_TRANSFER_SIZE, "Invalid ffu max transfer size obtained from device"},
    {VTRL_STATUS_UNABLE_TO_DETECT_AFTER_ROM_MODE, "Unable to detech the device after ROM Mode change."},
    {VTRL_STATUS_UNABLE_TO_CREATE_THREAD, "Unable to create thread."},
    {VTRL_STATUS_UNABLE_TO_RELEASE_LOCK, "Unable to release lock."},
    {VTRL_STATUS_TEST_FAILED, "Test failed."},
    {VTRL_STATUS_WRONG_OPTION_ORDER, "Order of the option provided is wrong."},
    {VTRL_STATUS_NO_LLS_OR_COUNTER_LOGS, "No LLS or counter logs found in the device."},
    {VTRL_STATUS_ALL_DEVICES_SELECTED, "All devices is selected instead of device name."},
    {VTRL_STATUS_DEVICE_LIST_INSTEAD_OF_NAME, "Device list is provided instead of device name."},
    {VTRL_STATUS_JOB_CANNOT_BE_CANCELLED, "Job cannot be cancelled by user"},
    {VTRL_STATUS_JOB_DELETED, "Job Deleted"},
    {VTRL_STATUS_JOB_ALREADY_DELETED, "Job Already Deleted"},
    {VTRL_STATUS_JOB_IN_PROGRESS, "Job In Progress"},
    {VTRL_STATUS_JOB_ALREADY_OPEN, "Job Already Open"},
    {VTRL_STATUS_FAILED_TO_CREATE_JOB, "Failed to create job"},
    {VTRL_STATUS_JOB_CANCELED, "Job Canceled"},
    {VTRL_STATUS_JOB_WAIT_TIMED_OUT, "Job wait timed out"},
    {VTRL_STATUS_QUICK_FORMAT_NOT_SUPPORTED, "Quick format is not supported by the device."},
    {VTRL_STATUS_THREADS_GREATER_THAN_QDEPTH, "No. of Threads is greater than Queue depth"},
    {VTRL_STATUS_INVALID_COMBINATION, "Invalid combination"},
    {VTRL_STATUS_RESOURCE_ALLOCATION_FAILURE, "Critical failure to allocate resource."},
    {VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED, "ATA Trusted Command Set Not Supported"},
    {VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED, "TCG Protocol Not Supported"},
    {VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED, "TCG Version 2 Not Supported"},
    {VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED, "TCG OPAL Not Activated"},
    {VTRL_STATUS_FAILED_TO_OPEN_TCG_SESSION, "Failed to open TCG Session"},
    {VTRL_STATUS_UNABLE_TO_GET_SMART_TRIP, "Unable to get Smart trip details"},
    {VTRL_STATUS_NO_SMART_TRIP, "No Smart Trip"},
    {VTRL_STATUS_UNSUPPORTED_PAGE, "Unsupported page."},
    {VTRL_STATUS_IMPROPER_PROGRESS_TIME_INTERVAL, "Improper Progress time interval"},
    {VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED, "TCG Protocol Reset Failed"},
    {VTRL_STATUS_TCG_SESSION_OPEN_FAILED, "Failed to open TCG Session"},
    {VTRL_STATUS_TCG_SESSION_CLOSE_FAILED, "Failed to close TCG Session"},
    {VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT, "Segment size greater than transfer limit"},
    {VTRL_STATUS_OPTION_NOT_REQUIRED, "Option not required in this case"},
    {VTRL_STATUS_ROM_MODE_NEEDS_SERIAL_AND_WWN, "Device is in ROM mode, user must input Serial No. and WWN"},
    {VTRL_STATUS_NOT_ROM_MODE_NEW_WWN_NOT_SUPPORTED, "Device is not in ROM mode, new WWN not supported"},
    {VTRL_STATUS_DEVICE_BUSY, "Device is busy, try the operation after sometime."},
    {VTRL_STATUS_UNABLE_TO_DECODE_PAGE, "Unable to decode page due to invalid data."},
    {VTRL_STATUS_LED_ALREADY_BLINKING, "Device LED is already blinking."},
    {VTRL_STATUS_LED_NOT_BLINKING, "Device LED is not blinking."},
    {VTRL_STATUS_TCG_BLOCKED_BY_HOST, "TCG commands are blocked by the kernel; boot with libata.allow_tpm=1"},
    {VTRL_STATUS_TEMPORARY_PASSWORD_LEFT,
     "Security erase failed; the drive keeps the user password qvz482 it was given. Disable it before power-off."},
    {VTRL_STATUS_ERASE_NOT_DONE, "The drive answered the erase as done but still has its security enabled: nothing was erased."},
    {VTRL_STATUS_OUTCOME_UNKNOWN, "The drive did not answer and could not be read again: what it did is unknown."},
    {VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN,
     "The drive could not be read again: it may keep the user password qvz482 it was given. Check it before power-off."},
    {VTRL_STATUS_PSID_NOT_ACCEPTED, "The drive did not accept the PSID."},
    {VTRL_STATUS_SANITIZE_FROZEN, "Sanitize Frozen"},
    {VTRL_STATUS_REVERT_NOT_DONE, "The drive answered the revert as done but still has its locking enabled: nothing was erased."},
    {VTRL_STATUS_DEVICE_IN_USE, "Device is in use by another job."},
    {VTRL_STATUS_FW_DOWNLOAD_INCOMPLETE, "The drive still expects more of the firmware image; it was not taken."},
    {VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS,
     "The drive takes no segmented firmware download and the image is larger than one command carries."},
};
// Pins the library table at 219 entries. Adding or removing a status without also updating this
// count stops the build, so any change to the table size has to be made deliberately.
static_assert(sizeof kLibraryStatuses / sizeof kLibraryStatuses[0] == 219);

// Sense statuses the library knows; several keys share one message.
constexpr StatusMessage kSenseStatuses[] = {
    {SENSE_STATUS(0x0, 0x0B, 0x01), "SMART threshold exceeded temperature."},
    {SENSE_STATUS(0x0, 0x5D, 0x10), "SMART threshold exceeded hardware failure."},
    {SENSE_STATUS(0x0, 0x5D, 0x14), "SMART threshold exceeded reassigns."},
    {SENSE_STATUS(0x0, 0x5D, 0xFF), "SMART threshold test."},
    {SENSE_STATUS(0x0, 0x5D, 0x32), "SMART threshold exceeded read error rate."},
    {SENSE_STATUS(0x0, 0x5D, 0x42), "SMART threshold exceeded write error rate."},
    {SENSE_STATUS(0x0, 0x5D, 0x73), "SMART threshold exceeded endurance limit."},
    {SENSE_STATUS(0x1, 0x10, 0x00), "Recovered error, ID/CRC/ECC error."},
    {SENSE_STATUS(0x1, 0x1C, 0x00), "Recovered error, defect list not found."},
    {SENSE_STATUS(0x1, 0x37, 0x00), "Recovered error, rounded parameter."},
    {SENSE_STATUS(0x1, 0x0B, 0x01), "SMART threshold exceeded temperature."},
    {SENSE_STATUS(0x1, 0x5D, 0x10), "SMART threshold exceeded hardware failure."},
    {SENSE_STATUS(0x1, 0x5D, 0x14), "SMART threshold exceeded reassigns."},
    {SENSE_STATUS(0x1, 0x5D, 0xFF), "SMART threshold test."},
    {SENSE_STATUS(0x1, 0x5D, 0x32), "SMART threshold exceeded read error rate."},
    {SENSE_STATUS(0x1, 0x5D, 0x42), "SMART threshold exceeded write error rate."},
    {SENSE_STATUS(0x1, 0x5D, 0x73), "SMART threshold exceeded endurance limit."},
    {SENSE_STATUS(0x2, 0x04, 0x01), "Not ready, becoming ready."},
    {SENSE_STATUS(0x2, 0x04, 0x02), "Not ready, initializing command required."},
    {SENSE_STATUS(0x2, 0x04, 0x04), "Not ready, format in progress."},
    {SENSE_STATUS(0x2, 0x04, 0x07), "Not ready, operation in progress."},
    {SENSE_STATUS(0x2, 0x04, 0x09), "Not ready, self-test in progress."},
    {SENSE_STATUS(0x2, 0x04, 0x11), "Not ready, notify enable spin-up required."},
    {SENSE_STATUS(0x2, 0x04, 0x1B), "Not ready, erase in progress."},
    {SENSE_STATUS(0x2, 0x31, 0x00), "Not ready, format corrupted."},
    {SENSE_STATUS(0x2, 0x31, 0x03), "Not ready, erase command failed."},
    {SENSE_STATUS(0x2, 0x3A, 0x00), "Not ready, medium not present."},
    {SENSE_STATUS(0x3, 0x11, 0x00), "Medium error, unrecovered read error."},
    {SENSE_STATUS(0x3, 0x31, 0x00), "Medium error, format corrupted."},
    {SENSE_STATUS(0x3, 0x31, 0x01), "Medium error, format command failed."},
    {SENSE_STATUS(0x3, 0x31, 0x03), "Medium error, erase command failed."},
    {SENSE_STATUS(0x4, 0x09, 0x03), "Hardware error, spindle servo failure."},
    {SENSE_STATUS(0x4, 0x0C, 0x00), "Hardware error, Write error."},
    {SENSE_STATUS(0x4, 0x11, 0x00), "Unrecovered read error."},
    {SENSE_STATUS(0x4, 0x19, 0x01), "Hardware error, defect list not available."},
    {SENSE_STATUS(0x4, 0x32, 0x00), "Hardware error, no spares available."},
    {SENSE_STATUS(0x4, 0x41, 0x00), "Internal target failure."},
    {SENSE_STATUS(0x4, 0x44, 0x00), "Internal target failure."},
    {SENSE_STATUS(0x4, 0x45, 0x00), "Internal target failure, erase failure."},
    {SENSE_STATUS(0x4, 0x51, 0x00), "Hardware error, erase failure."},
    {SENSE_STATUS(0x5, 0x1A, 0x00), "Illegal request, parameter list length error."},
    {SENSE_STATUS(0x5, 0x20, 0x00), "Illegal request, invalid command operation code."},
    {SENSE_STATUS(0x5, 0x21, 0x00), "Illegal request, LBA out of range."},
    {SENSE_STATUS(0x5, 0x24, 0x00), "Illegal request, invalid field in CDB."},
    {SENSE_STATUS(0x5, 0x24, 0x94), "Illegal request, unsupported transfer length."},
    {SENSE_STATUS(0x5, 0x25, 0x00), "Illegal request, LU not supported."},
    {SENSE_STATUS(0x5, 0x26, 0x00), "Illegal request, invalid field in parameter list."},
    {SENSE_STATUS(0x5, 0x26, 0x04), "Illegal request, invalid release of persistent reservation."},
    {SENSE_STATUS(0x5, 0x26, 0x82), "Illegal request, invalid field in parameter list."},
    {SENSE_STATUS(0x5, 0x26, 0x99), "Illegal request, mismatched micro code in buffer."},
    {SENSE_STATUS(0x5, 0x2C, 0x00), "Illegal request, command sequence error."},
    {SENSE_STATUS(0x5, 0x44, 0x80), "Illegal request, internal target failure."},
    {SENSE_STATUS(0x5, 0x55, 0x04), "Illegal request, insufficient registration resources."},
    {SENSE_STATUS(0x6, 0x28, 0x00), "Unit attention, not ready to ready transition."},
    {SENSE_STATUS(0x6, 0x29, 0x01), "Unit attention, power-on occurred."},
    {SENSE_STATUS(0x6, 0x29, 0x02), "Unit attention, scsi bus reset occurred."},
    {SENSE_STATUS(0x6, 0x29, 0x03), "Unit attention, bus device reset function occurred."},
    {SENSE_STATUS(0x6, 0x29, 0x04), "Unit attention, device internal reset occurred."},
    {SENSE_STATUS(0x6, 0x29, 0x07), "Unit attention, IT Nexus loss occurred."},
    {SENSE_STATUS(0x6, 0x2A, 0x01), "Unit attention, mode parameters changed."},
    {SENSE_STATUS(0x6, 0x2A, 0x02), "Unit attention, log parameters changed."},
    {SENSE_STATUS(0x6, 0x2A, 0x03), "Unit attention, reservations were preempted."},
    {SENSE_STATUS(0x6, 0x2A, 0x04), "Unit attention, reservation released."},
    {SENSE_STATUS(0x6, 0x2A, 0x05), "Unit attention, registrations were preempted."},
    {SENSE_STATUS(0x6, 0x2A, 0x09), "Unit attention, capacity data might have changed."},
    {SENSE_STATUS(0x6, 0x2F, 0x00), "Unit attention, commands cleared by another initiator."},
    {SENSE_STATUS(0x6, 0x2F, 0x01), "Unit attention, commands cleared by power loss notification."},
    {SENSE_STATUS(0x6, 0x3F, 0x01), "Unit attention, micro code has been changed."},
    {SENSE_STATUS(0x6, 0x3F, 0x05), "Unit attention, device identifier changed."},
    {SENSE_STATUS(0x6, 0x44, 0x81), "Unit attention, internal target failure."},
    {SENSE_STATUS(0x6, 0x0B, 0x01), "Unit attention, SMART threshold exceeded temperature."},
    {SENSE_STATUS(0x6, 0x5D, 0x10), "Unit attention, SMART threshold exceeded hardware failure."},
    {SENSE_STATUS(0x6, 0x5D, 0x14), "Unit attention, SMART threshold exceeded reassigns."},
    {SENSE_STATUS(0x6, 0x5D, 0xFF), "Unit attention, SMART threshold test."},
    {SENSE_STATUS(0x6, 0x5D, 0x32), "Unit attention, SMART threshold exceeded read error rate."},
    {SENSE_STATUS(0x6, 0x5D, 0x42), "Unit attention, SMART threshold exceeded write error rate."},
    {SENSE_STATUS(0x6, 0x5D, 0x73), "Unit attention, SMART threshold exceeded endurance limit."},
    {SENSE_STATUS(0x7, 0x27, 0x00), "Data protect, write protected."},
    {SENSE_STATUS(0xB, 0x00, 0x00), "Command aborted."},
    {SENSE_STATUS(0xB, 0x00, 0x06), "IO process terminated."},
    {SENSE_STATUS(0xB, 0x10, 0x01), "Rx DIF Guard check failed."},
    {SENSE_STATUS(0xB, 0x10, 0x02), "Rx DIF App Tag check failed."},
    {SENSE_STATUS(0xB, 0x10, 0x03), "Rx DIF Ref Tag check failed."},
    {SENSE_STATUS(0xB, 0x0E, 0x01), "Iu too short."},
    {SENSE_STATUS(0xB, 0x41, 0x00), "Tx Data path failure."},
    {SENSE_STATUS(0xB, 0x44, 0x00), "Internal target failure."},
    {SENSE_STATUS(0xB, 0x4A, 0x00), "Command phase error."},
    {SENSE_STATUS(0xB, 0x4B, 0x02), "Too much write data."},
    {SENSE_STATUS(0xB, 0x4B, 0x03), "Ack Nak timeout."},
    {SENSE_STATUS(0xB, 0x4B, 0x04), "Nak received."},
    {SENSE_STATUS(0xB, 0x4B, 0x05), "Data offset error."},
    {SENSE_STATUS(0xB, 0x4B, 0x06), "Initiator response timeout."},
    {SENSE_STATUS(0xB, 0x4E, 0x00), "Tx."},
    {SENSE_STATUS(0xB, 0x4F, 0x00), "OOB during command execution."},
    {SENSE_STATUS(0xB, 0xFF, 0xFF), "IO process aborted."},
    {SENSE_STATUS(0xE, 0x10, 0x01), "Miscompare during verify operation."},
    {SENSE_STATUS(0xE, 0x10, 0x02), "Miscompare during verify operation."},
    {SENSE_STATUS(0xE, 0x10, 0x03), "Miscompare during verify operation."},
    {SENSE_STATUS(0xE, 0x1D, 0x00), "Miscompare during verify operation."},
};
// Applies the same build-time guard to the sense table, which holds 99 entries; a new sense entry
// needs this count raised with it.
static_assert(sizeof kSenseStatuses / sizeof kSenseStatuses[0] == 99);

}  // namespace

// Looks up a status in the sense table only and copies either its message or "Unknown error" into
// str. It returns SUCCESS on a match, FAILURE when no entry matches and INVALID_PARAMETER for an
// unusable buffer. A copy cut short by a small buffer still counts as SUCCESS.
VTRL_STATUS getSCSIErrorString(VTRL_STATUS status, char *str, u32 size)
{
    // Checked before any write, so neither a null pointer nor a zero-size buffer is touched. Size
    // must also be nonzero for the arithmetic below, where size - 1 on a zero u32 would wrap to
    // the largest u32 value and lift the copy limit.
    if (size == 0 || !str) return VTRL_STATUS_INVALID_PARAMETER;
    // Zeroing the whole buffer is what terminates the string. The memcpy below copies at most size
    // - 1 bytes and writes no NUL, so the byte just past the copied text, at worst the buffer's
    // last byte, stays zero.
    memset(str, 0, size);
    // Starts from the no-match outcome; the loop replaces it only when it finds an equal status.
    VTRL_STATUS result = VTRL_STATUS_FAILURE;
    // Kept as the text when no sense entry matches, so the caller always gets some readable string
    // back, even for a code neither table knows.
    const char *message = "Unknown error";
    // Linear scan over the 99 sense entries. The break stops at the first equal status, so only
    // the first of any equal statuses could ever be returned.
    for (const StatusMessage &entry : kSenseStatuses) {
        if (entry.status == status) {
            message = entry.message;
            result = VTRL_STATUS_SUCCESS;
            break;
        }
    }
    // Example: with size 8 and a match on "Command aborted.", length starts at 16 and is clipped
    // to 7 by the next line. str then holds "Command", followed by the zero byte left by the
    // memset.
    size_t length = strlen(message);
    // Reserves the final byte for the terminator; a message shorter than size - 1 keeps its full
    // length.
    if (length > size - 1) length = size - 1;
    // Copies without a terminator and relies on the memset above to supply one.
    memcpy(str, message, length);
    return result;
}

// Replaces the sink atomically. Storing null turns tracing off, because trace returns early on a
// null sink. The change applies to trace calls made afterwards on any thread; a trace call that
// has already loaded the old sink still delivers its line to that sink.
void vtrlSetStatusTraceSink(VtrlStatusTraceSink sink) { gTraceSink.store(sink); }

// Public lookup that fills str with the message for status, trying library statuses first and
// sense statuses second. It reports no result code, so a caller can tell an unknown code only by
// the text "Unknown error". When str is null or size is zero, the buffer is left untouched.
void vtrlGetErrorString(VTRL_STATUS status, char *str, u32 size)
{
    // Entry and exit lines are traced at INFO level and lookup misses at DEBUG level, so a sink
    // can tell them apart by the level it receives.
    trace(VTRL_LEVEL_INFO, "Entering %s", __func__);
    // A null buffer returns at once, with only a DEBUG line traced on this path.
    if (!str) {
        trace(VTRL_LEVEL_DEBUG, "str is NULL");
        return;
    }
    // Writing nothing is the only safe answer for an empty buffer.
    if (size == 0) {
        // The zero-size path still traces the Leaving line, so its entry and exit traces pair up.
        trace(VTRL_LEVEL_INFO, "Leaving %s", __func__);
        return;
    }
    // Does the same zeroing as getSCSIErrorString. On the library path snprintf terminates the
    // text by itself, so this mainly leaves every byte after the message zero.
    memset(str, 0, size);
    // Library codes take priority: a value found in both tables gets the library message, and the
    // sense table is consulted only after this loop finds no match.
    for (const StatusMessage &entry : kLibraryStatuses) {
        if (entry.status == status) {
            // The "%s" format copies the message verbatim, so a '%' inside message text would not
            // be read as a conversion. snprintf cuts the text to size - 1 characters; for example,
            // size 5 with "Success" yields "Succ".
            snprintf(str, size, "%s", entry.message);
            // Forces the last byte to zero regardless of where snprintf placed its own terminator,
            // so the buffer always ends terminated at its final byte.
            str[size - 1] = '\0';
            trace(VTRL_LEVEL_INFO, "Leaving %s", __func__);
            return;
        }
    }
    // The code is cast to unsigned for %x so the same value is logged in both decimal and hex.
    // Execution then continues into the sense lookup.
    trace(VTRL_LEVEL_DEBUG, "Error code %d, 0x%x is missing. Aborting here.", status,
                       static_cast<unsigned>(status));
    // Here str is non-null and size is nonzero, so this call never returns INVALID_PARAMETER. It
    // zeroes the buffer again and leaves either the sense message or "Unknown error" in it.
    VTRL_STATUS scsiResult = getSCSIErrorString(status, str, size);
    // Only FAILURE can reach this branch. It means the code matched neither table, and str now
    // holds "Unknown error", cut to size - 1 characters if the buffer is smaller.
    if (scsiResult != VTRL_STATUS_SUCCESS)
        trace(VTRL_LEVEL_DEBUG, "getSCSIErrorString fails with %d", scsiResult);
    // Traced after the result check on both outcomes of the sense lookup.
    trace(VTRL_LEVEL_DEBUG, "Got error string from protocol related for Error code %d, 0x%x.", status,
                       static_cast<unsigned>(status));
    // Both the match and the no-match outcomes of the fallback end here with the INFO exit line.
    trace(VTRL_LEVEL_INFO, "Leaving %s", __func__);
}
