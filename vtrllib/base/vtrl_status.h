// Library status values and their messages.
#pragma once

#include "vtrl_types.h"

// A status built from SCSI sense data.
constexpr VTRL_STATUS SENSE_STATUS(u8 senseKey, u8 asc, u8 ascq)
{
    // Packs the low 4 bits of the sense key into bits 16-19, the ASC into bits 8-15 and the ASCQ
    // into bits 0-7. For example, key 0x05, ASC 0x24 and ASCQ 0x00 give 0x050000 | 0x2400 | 0x00 =
    // 0x052400 (336896), and a key of 0x15 gives the same value because of the mask. Every result
    // lies in 0 to 0x0FFFFF, so it never overlaps the negative library statuses, but key, ASC and
    // ASCQ all zero give 0, the same value as VTRL_STATUS_SUCCESS.
    return (static_cast<VTRL_STATUS>(senseKey & 0x0F) << 16) | (static_cast<VTRL_STATUS>(asc) << 8) | ascq;
}

// Library statuses, 0 to -209 (-127 is not assigned).
constexpr VTRL_STATUS VTRL_STATUS_SUCCESS                               = 0;
// Besides a generic failure, -1 is what getSCSIErrorString returns when it has no message for a
// sense status, so a -1 from that call means not found, and its text is then "Unknown error".
constexpr VTRL_STATUS VTRL_STATUS_FAILURE                               = -1;
// vtrlFrameworkAddPlugin returns this when it cannot allocate a registry entry, and it then leaves
// the registry as it was.
constexpr VTRL_STATUS VTRL_STATUS_INSUFFICIENT_MEMORY                   = -2;
// -3 is also vtrlFrameworkAddPlugin's answer to a null record and getSCSIErrorString's answer to a
// bad buffer. -143 INVALID_INPUT_PARAMETER and -144 INVALID_INPUT_VALUE are separate values, so a
// caller checking for -3 does not catch them.
constexpr VTRL_STATUS VTRL_STATUS_INVALID_PARAMETER                     = -3;
constexpr VTRL_STATUS VTRL_STATUS_UNINITIALIZED                         = -4;
// -5 and -40 UNABLE_TO_OPEN_THE_FILE differ only in name, and -24 UNABLE_TO_OPEN_FW_IMAGE and -41
// UNABLE_TO_OPEN_ZIP_FILE are further separate values; code comparing against one of them never
// matches the others.
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_OPEN_FILE                   = -5;
// Lock failures are split over -6 (create), -7 (acquire), -43 UNABLE_TO_LOCK_DEVICE and -171
// UNABLE_TO_RELEASE_LOCK; each is a single value, with no range reserved for them.
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_CREATE_LOCK                 = -6;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK                = -7;
// -8 and -44 ACCESS_DENIED are distinct values, so a permission check must name both.
constexpr VTRL_STATUS VTRL_STATUS_ADMIN_PRIVILEGE_REQUIRED              = -8;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_COMMAND                       = -9;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_OPEN_DEVICE                 = -10;
// A bare library failure with no sense key, ASC or ASCQ in it; when the sense bytes are at hand,
// SENSE_STATUS gives a positive status that getSCSIErrorString can look up instead.
constexpr VTRL_STATUS VTRL_STATUS_SCSI_ERROR                            = -11;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED             = -12;
constexpr VTRL_STATUS VTRL_STATUS_ALREADY_INITIALIZED                   = -13;
// -14, -31 INVALID_DEVICE_CACHE_ENTRY, -114 INVALID_DEVICE_LIST and -118
// INVALID_DEVICE_LIST_MAX_32 are separate values.
constexpr VTRL_STATUS VTRL_STATUS_INVALID_DEVICE                        = -14;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_NOT_READY                      = -15;
constexpr VTRL_STATUS VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE            = -16;
// -17 and -34 UNABLE_TO_WRITE_ALL_DATA are distinct values for data that came up short.
constexpr VTRL_STATUS VTRL_STATUS_PARTIAL_DATA                          = -17;
constexpr VTRL_STATUS VTRL_STATUS_SEEK_ERROR                            = -18;
constexpr VTRL_STATUS VTRL_STATUS_READ_FAILURE                          = -19;
// Four near-equal statuses carry different values: -20 NO_DEVICES_FOUND, -56 NO_DEVICE_FOUND, -65
// NO_SUPPORTED_DEVICE_FOUND and -68 DEVICE_LIST_EMPTY. A test for an empty result must list every
// one it means to cover.
constexpr VTRL_STATUS VTRL_STATUS_NO_DEVICES_FOUND                      = -20;
// -21, -53 OPERATION_NOT_SUPPORTED and -129 OPERATION_NOT_SUPPORTED_BY_DEVICE are three separate
// values and cannot stand in for one another in comparisons.
constexpr VTRL_STATUS VTRL_STATUS_OPERATION_NOT_ALLOWED                 = -21;
// -22 is one of several firmware-update failures with their own values (-23, -33, -52, -113, -121,
// -159, -168, and -222, -223 further down). A check for a failed update that names only -22 misses
// the rest.
constexpr VTRL_STATUS VTRL_STATUS_FW_UPDATE_FAILED                      = -22;
// -23 and -159 FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE are separate values; -33 INVALID_FIRMWARE_IMAGE
// and -42 INVALID_IMAGE_FILE_TYPE are further distinct image statuses.
constexpr VTRL_STATUS VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE               = -23;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE               = -24;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_HAS_VALID_PARTITIONS           = -25;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_READ_FW_IMAGE               = -26;
constexpr VTRL_STATUS VTRL_STATUS_FW_IMAGE_SIZE_ZERO                    = -27;
constexpr VTRL_STATUS VTRL_STATUS_NO_DRIVE_STATISTICS_PARAMETERS        = -28;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_WRITE_OUTPUT_FILE           = -29;
// -30 marks a run in which some devices failed; -122 FAILED_FOR_ALL_DEVICES is the separate value
// for every device failing, so code that treats any failure alike must check both.
constexpr VTRL_STATUS VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES         = -30;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_DEVICE_CACHE_ENTRY            = -31;
// -32 and -170 UNABLE_TO_CREATE_THREAD differ by one letter in name and are distinct values.
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_CREATE_THREADS              = -32;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_FIRMWARE_IMAGE                = -33;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_WRITE_ALL_DATA              = -34;
constexpr VTRL_STATUS VTRL_STATUS_INQUIRY_PAGE3_NO_DATA                 = -35;
constexpr VTRL_STATUS VTRL_STATUS_DIRECTORY_ALREADY_EXISTS              = -36;
constexpr VTRL_STATUS VTRL_STATUS_DIRECTORY_PATH_NOT_FOUND              = -37;
constexpr VTRL_STATUS VTRL_STATUS_DIRECTORY_CREATION_FAILED             = -38;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_DELETE_FOLDER               = -39;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE               = -40;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_OPEN_ZIP_FILE               = -41;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_IMAGE_FILE_TYPE               = -42;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_LOCK_DEVICE                 = -43;
constexpr VTRL_STATUS VTRL_STATUS_ACCESS_DENIED                         = -44;
constexpr VTRL_STATUS VTRL_STATUS_SELF_TEST_ABORTED                     = -45;
constexpr VTRL_STATUS VTRL_STATUS_SELF_TEST_FAILED                      = -46;
constexpr VTRL_STATUS VTRL_STATUS_SELF_TEST_NOT_EXECUTED                = -47;
constexpr VTRL_STATUS VTRL_STATUS_REGISTRATION_NOT_FOUND                = -48;
constexpr VTRL_STATUS VTRL_STATUS_REGISTRATION_ALREADY_EXISTS           = -49;
constexpr VTRL_STATUS VTRL_STATUS_BMS_INTERVAL_OUT_OF_RANGE             = -50;
constexpr VTRL_STATUS VTRL_STATUS_STATS_LOG_INTERVAL_OUT_OF_RANGE       = -51;
constexpr VTRL_STATUS VTRL_STATUS_FW_UPDATE_NEEDS_DEFER_ACTIVATE        = -52;
// The library answers this value for any operation-table slot a plugin leaves null, so it comes
// back without the plugin being called at all.
constexpr VTRL_STATUS VTRL_STATUS_OPERATION_NOT_SUPPORTED               = -53;
constexpr VTRL_STATUS VTRL_STATUS_PROTECTION_TYPE_NOT_SUPPORTED         = -54;
constexpr VTRL_STATUS VTRL_STATUS_PROTECTION_TYPE_BLOCK_SIZE_MISMATCH   = -55;
constexpr VTRL_STATUS VTRL_STATUS_NO_DEVICE_FOUND                       = -56;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_IS_NOT_NVME_DEVICE             = -57;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_PORT_TYPE               = -58;
constexpr VTRL_STATUS VTRL_STATUS_NO_DUMPTRACE                          = -59;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_DELETE_DUMPTRACE            = -60;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_LED_STATUS              = -61;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_VERSION_INFO            = -62;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_BDF                     = -63;
constexpr VTRL_STATUS VTRL_STATUS_MAXLBA_OUT_OF_RANGE                   = -64;
constexpr VTRL_STATUS VTRL_STATUS_NO_SUPPORTED_DEVICE_FOUND             = -65;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED      = -66;
// -67 and -183 JOB_CANCELED are distinct values whose names are also spelled differently, so a
// search for one spelling misses the other.
constexpr VTRL_STATUS VTRL_STATUS_USER_CANCELLED                        = -67;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_LIST_EMPTY                     = -68;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_LIST_SYNTAX_MISMATCH           = -69;
// Statuses -70 to -80 are an unbroken run of option failures. -91, -92, -101, -173 and -202 are
// further option or argument statuses outside that run.
constexpr VTRL_STATUS VTRL_STATUS_UNKNOWN_OPTION_PASSED                 = -70;
constexpr VTRL_STATUS VTRL_STATUS_MANDATORY_OPTION_IS_NOT_PROVIDED      = -71;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_VALUE_GIVEN_FOR_OPTION        = -72;
constexpr VTRL_STATUS VTRL_STATUS_VALUE_IS_NOT_PROVIDED_FOR_OPTION      = -73;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_TOKEN_IS_MISSING               = -74;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_IS_GIVEN_MORE_THAN_ONCE        = -75;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_COMBINATION_NOT_ALLOWED        = -76;
constexpr VTRL_STATUS VTRL_STATUS_PATH_IS_NOT_VALID                     = -77;
constexpr VTRL_STATUS VTRL_STATUS_UNKNOWN_ARGUMENT_IS_PROVIDED          = -78;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_IS_MISSING                     = -79;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_VALUE_IS_OUT_OF_RANGE          = -80;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_HAS_DUMPTRACE                  = -81;
constexpr VTRL_STATUS VTRL_STATUS_DUMPTRACE_FETCHED_NOT_DELETED         = -82;
constexpr VTRL_STATUS VTRL_STATUS_DRIVER_ERROR                          = -83;
// -84, -205 DEVICE_BUSY and -15 DEVICE_NOT_READY are three different values; a check for a busy
// state must name each one it means.
constexpr VTRL_STATUS VTRL_STATUS_DRIVER_BUSY                           = -84;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_DELETE_FILE                 = -85;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_FILE                          = -86;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_UNZIP_INPUT_FILE            = -87;
constexpr VTRL_STATUS VTRL_STATUS_LOG_FILE_NOT_FOUND_IN_INPUT           = -88;
constexpr VTRL_STATUS VTRL_STATUS_INQUIRY_EVPD3_FILE_NOT_FOUND          = -89;
constexpr VTRL_STATUS VTRL_STATUS_NO_SUPPORTED_LOG_PAGE                 = -90;
constexpr VTRL_STATUS VTRL_STATUS_UNKNOWN_COMMAND_IS_PROVIDED           = -91;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_COMBINATION_INAPPROPRIATE      = -92;
constexpr VTRL_STATUS VTRL_STATUS_SPECIFIED_BLOCK_SIZE_IS_NOT_SUPPORTED = -93;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_MODEPAGE_FIELD                = -94;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_MODE_SENSE_PAGE_CONTROL       = -95;
constexpr VTRL_STATUS VTRL_STATUS_INDEX_EXCEEDS_ENTRIES                 = -96;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_MODEPAGE_FIELD_VALUE          = -97;
constexpr VTRL_STATUS VTRL_STATUS_MODEPAGE_FIELD_NOT_CHANGEABLE         = -98;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_RX_TX_ASSERT_BITS             = -99;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_HEX_INPUT                     = -100;
constexpr VTRL_STATUS VTRL_STATUS_ARGUMENT_IS_MISSING                   = -101;
// The ATA statuses run unbroken from -102 to -109, so a range test over them stays exact only
// while nothing is inserted inside that run.
constexpr VTRL_STATUS VTRL_STATUS_ATA_ERROR                             = -102;
constexpr VTRL_STATUS VTRL_STATUS_ATA_ABORTED                           = -103;
constexpr VTRL_STATUS VTRL_STATUS_ATA_CRC_ERROR                         = -104;
constexpr VTRL_STATUS VTRL_STATUS_ATA_SENSE_DATA_AVAILABLE              = -105;
constexpr VTRL_STATUS VTRL_STATUS_ATA_ALIGNMENT_ERROR                   = -106;
constexpr VTRL_STATUS VTRL_STATUS_ATA_DEVICE_FAULT                      = -107;
constexpr VTRL_STATUS VTRL_STATUS_ATA_UNCORRECTABLE                     = -108;
constexpr VTRL_STATUS VTRL_STATUS_ATA_ID_NOT_FOUND                      = -109;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_BOOT_STATUS             = -110;
constexpr VTRL_STATUS VTRL_STATUS_NOT_A_SATA_DEVICE                     = -111;
constexpr VTRL_STATUS VTRL_STATUS_NOT_A_VANTREL_DEVICE                  = -112;
constexpr VTRL_STATUS VTRL_STATUS_ONLINE_ACTIVATE_NOT_SUPPORTED         = -113;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_DEVICE_LIST                   = -114;
// -64 MAXLBA_OUT_OF_RANGE, -115, -116 and -117 are separate max-LBA statuses.
constexpr VTRL_STATUS VTRL_STATUS_LBA48_NOT_SUPPORTED                   = -115;
constexpr VTRL_STATUS VTRL_STATUS_HPA_NOT_SUPPORTED                     = -116;
constexpr VTRL_STATUS VTRL_STATUS_CANNOT_SET_MAX_LBA_GREATER            = -117;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_DEVICE_LIST_MAX_32            = -118;
constexpr VTRL_STATUS VTRL_STATUS_POWER_MANAGEMENT_NOT_SUPPORTED        = -119;
constexpr VTRL_STATUS VTRL_STATUS_MORE_DEVICES_PRESENT                  = -120;
constexpr VTRL_STATUS VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED         = -121;
constexpr VTRL_STATUS VTRL_STATUS_FAILED_FOR_ALL_DEVICES                = -122;
constexpr VTRL_STATUS VTRL_STATUS_LOG_ADDRESS_NOT_SUPPORTED             = -123;
constexpr VTRL_STATUS VTRL_STATUS_SECURITY_NOT_SUPPORTED                = -124;
constexpr VTRL_STATUS VTRL_STATUS_SECURITY_FROZEN                       = -125;
constexpr VTRL_STATUS VTRL_STATUS_SECURITY_LOCKED                       = -126;
// The numbering jumps from -126 to -128. No status holds -127, so vtrlGetErrorString treats -127
// as an unknown status and gives "Unknown error".
constexpr VTRL_STATUS VTRL_STATUS_SANITIZE_NOT_SUPPORTED                = -128;
constexpr VTRL_STATUS VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE     = -129;
constexpr VTRL_STATUS VTRL_STATUS_SECURITY_ENABLE_FAILED                = -130;
constexpr VTRL_STATUS VTRL_STATUS_STILL_SECURITY_ENABLED                = -131;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_PAGE_LIST                     = -132;
constexpr VTRL_STATUS VTRL_STATUS_NO_LOG_PAGES_FOUND                    = -133;
constexpr VTRL_STATUS VTRL_STATUS_AHCI_CONTROLLER_NOT_FOUND             = -134;
constexpr VTRL_STATUS VTRL_STATUS_DIPM_NOT_SUPPORTED                    = -135;
constexpr VTRL_STATUS VTRL_STATUS_APM_NOT_SUPPORTED                     = -136;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_APM_VALUE                     = -137;
constexpr VTRL_STATUS VTRL_STATUS_WRITE_CACHE_NOT_SUPPORTED             = -138;
constexpr VTRL_STATUS VTRL_STATUS_APST_NOT_SUPPORTED                    = -139;
constexpr VTRL_STATUS VTRL_STATUS_DEVSLP_NOT_SUPPORTED                  = -140;
constexpr VTRL_STATUS VTRL_STATUS_TRIM_NOT_SUPPORTED                    = -141;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_FUNCTION                      = -142;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_INPUT_PARAMETER               = -143;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_INPUT_VALUE                   = -144;
constexpr VTRL_STATUS VTRL_STATUS_UNRECOVERABLE_ERROR                   = -145;
constexpr VTRL_STATUS VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING           = -146;
constexpr VTRL_STATUS VTRL_STATUS_SCTP_ERROR_IN_STATUS                  = -147;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_SECTION_FOUND                 = -148;
// -149 to -157 report duplicate or missing items: duplicates at -149 to -152, -156 and -157,
// missing ones at -153 to -155. DUPLICATE_FORMAT, DUPLICATE_SSA and DUPLICATE_APP have no MISSING_
// counterpart among these values.
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_DLE_FORMAT                  = -149;
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_FIRMWARE                    = -150;
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_CONFIGURATION               = -151;
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_FORMAT                      = -152;
constexpr VTRL_STATUS VTRL_STATUS_MISSING_DLE_FORMAT                    = -153;
constexpr VTRL_STATUS VTRL_STATUS_MISSING_FIRMWARE                      = -154;
constexpr VTRL_STATUS VTRL_STATUS_MISSING_CONFIGURATION                 = -155;
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_SSA                         = -156;
constexpr VTRL_STATUS VTRL_STATUS_DUPLICATE_APP                         = -157;
// ROM-mode statuses are spread out: -158 cannot switch to, -166 cannot switch from, -169 not
// detected after, and -203, -204 further down; no single range covers them.
constexpr VTRL_STATUS VTRL_STATUS_CANNOT_SWITCH_TO_ROM_MODE             = -158;
constexpr VTRL_STATUS VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE   = -159;
constexpr VTRL_STATUS VTRL_STATUS_BOT_FILE_NOT_SUPPORTED                = -160;
constexpr VTRL_STATUS VTRL_STATUS_POWER_CYCLE_IS_REQUIRED               = -161;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_PERCENTAGE                    = -162;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_TIME                          = -163;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_I_O                           = -164;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_QDEPTH                        = -165;
constexpr VTRL_STATUS VTRL_STATUS_CANNOT_SWITCH_FROM_ROM_MODE           = -166;
constexpr VTRL_STATUS VTRL_STATUS_FORMAT_FAILED                         = -167;
constexpr VTRL_STATUS VTRL_STATUS_INVALID_FFU_MAX_TRANSFER_SIZE         = -168;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_DETECT_AFTER_ROM_MODE       = -169;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_CREATE_THREAD               = -170;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_RELEASE_LOCK                = -171;
constexpr VTRL_STATUS VTRL_STATUS_TEST_FAILED                           = -172;
constexpr VTRL_STATUS VTRL_STATUS_WRONG_OPTION_ORDER                    = -173;
constexpr VTRL_STATUS VTRL_STATUS_NO_LLS_OR_COUNTER_LOGS                = -174;
constexpr VTRL_STATUS VTRL_STATUS_ALL_DEVICES_SELECTED                  = -175;
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_LIST_INSTEAD_OF_NAME           = -176;
// Job statuses run from -177 to -184 without a gap, and -182 FAILED_TO_CREATE_JOB sits inside that
// run with the others.
constexpr VTRL_STATUS VTRL_STATUS_JOB_CANNOT_BE_CANCELLED               = -177;
constexpr VTRL_STATUS VTRL_STATUS_JOB_DELETED                           = -178;
constexpr VTRL_STATUS VTRL_STATUS_JOB_ALREADY_DELETED                   = -179;
constexpr VTRL_STATUS VTRL_STATUS_JOB_IN_PROGRESS                       = -180;
constexpr VTRL_STATUS VTRL_STATUS_JOB_ALREADY_OPEN                      = -181;
constexpr VTRL_STATUS VTRL_STATUS_FAILED_TO_CREATE_JOB                  = -182;
constexpr VTRL_STATUS VTRL_STATUS_JOB_CANCELED                          = -183;
constexpr VTRL_STATUS VTRL_STATUS_JOB_WAIT_TIMED_OUT                    = -184;
constexpr VTRL_STATUS VTRL_STATUS_QUICK_FORMAT_NOT_SUPPORTED            = -185;
constexpr VTRL_STATUS VTRL_STATUS_THREADS_GREATER_THAN_QDEPTH           = -186;
// -187 is a third combination status beside -76 OPTION_COMBINATION_NOT_ALLOWED and -92
// OPTION_COMBINATION_INAPPROPRIATE; all three are distinct values.
constexpr VTRL_STATUS VTRL_STATUS_INVALID_COMBINATION                   = -187;
constexpr VTRL_STATUS VTRL_STATUS_RESOURCE_ALLOCATION_FAILURE           = -188;
constexpr VTRL_STATUS VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED             = -189;
constexpr VTRL_STATUS VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED            = -190;
constexpr VTRL_STATUS VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED           = -191;
constexpr VTRL_STATUS VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED                = -192;
// -193 and -199 TCG_SESSION_OPEN_FAILED have near-identical names but distinct values; a check
// meant to catch a failed session open has to test both.
constexpr VTRL_STATUS VTRL_STATUS_FAILED_TO_OPEN_TCG_SESSION            = -193;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_GET_SMART_TRIP              = -194;
constexpr VTRL_STATUS VTRL_STATUS_NO_SMART_TRIP                         = -195;
constexpr VTRL_STATUS VTRL_STATUS_UNSUPPORTED_PAGE                      = -196;
constexpr VTRL_STATUS VTRL_STATUS_IMPROPER_PROGRESS_TIME_INTERVAL       = -197;
constexpr VTRL_STATUS VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED             = -198;
constexpr VTRL_STATUS VTRL_STATUS_TCG_SESSION_OPEN_FAILED               = -199;
constexpr VTRL_STATUS VTRL_STATUS_TCG_SESSION_CLOSE_FAILED              = -200;
constexpr VTRL_STATUS VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT       = -201;
constexpr VTRL_STATUS VTRL_STATUS_OPTION_NOT_REQUIRED                   = -202;
constexpr VTRL_STATUS VTRL_STATUS_ROM_MODE_NEEDS_SERIAL_AND_WWN         = -203;
constexpr VTRL_STATUS VTRL_STATUS_NOT_ROM_MODE_NEW_WWN_NOT_SUPPORTED    = -204;
// -205 is distinct from -84 DRIVER_BUSY and from -221 DEVICE_IN_USE further down, which is kept
// for another job holding the drive.
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_BUSY                           = -205;
constexpr VTRL_STATUS VTRL_STATUS_UNABLE_TO_DECODE_PAGE                 = -206;
// -207 and -208 are a pair of LED states, separate from -61 UNABLE_TO_GET_LED_STATUS.
constexpr VTRL_STATUS VTRL_STATUS_LED_ALREADY_BLINKING                  = -207;
// Numbering continues below with -209 to -216 and then -221 to -223. No status holds -217 to -220,
// so those also come out of vtrlGetErrorString as "Unknown error".
constexpr VTRL_STATUS VTRL_STATUS_LED_NOT_BLINKING                      = -208;
// The host refuses TRUSTED SEND/RECEIVE in both forms it could carry them (Linux's libata
// without allow_tpm, and no SECURITY PROTOCOL IN/OUT translation for the drive).
constexpr VTRL_STATUS VTRL_STATUS_TCG_BLOCKED_BY_HOST                   = -209;
// A security erase failed after the plugin gave the drive its temporary user password, and the
// password could not be removed: the operator must know it, or the drive locks at its next
// power-on with a password nobody was told.
constexpr VTRL_STATUS VTRL_STATUS_TEMPORARY_PASSWORD_LEFT               = -210;
// SECURITY ERASE UNIT was answered as done, but the drive still reports its security enabled: a
// successful erase leaves it disabled, so nothing was erased.
constexpr VTRL_STATUS VTRL_STATUS_ERASE_NOT_DONE                        = -211;
// The drive's answers were lost and its state could not be read again: what it did is unknown.
constexpr VTRL_STATUS VTRL_STATUS_OUTCOME_UNKNOWN                       = -212;
// As -210, but the drive could not be read: it may keep the temporary user password.
constexpr VTRL_STATUS VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN            = -213;
// The drive refused the PSID session: the PSID typed is not the drive's.
constexpr VTRL_STATUS VTRL_STATUS_PSID_NOT_ACCEPTED                     = -214;
// The drive's Sanitize feature set is frozen until its next power cycle.
constexpr VTRL_STATUS VTRL_STATUS_SANITIZE_FROZEN                       = -215;
// The revert was answered as done, but the drive still reports its locking enabled.
constexpr VTRL_STATUS VTRL_STATUS_REVERT_NOT_DONE                       = -216;
// Another job (of another process, or another hold of this one) has the drive: a second job
// must never interleave with it.
constexpr VTRL_STATUS VTRL_STATUS_DEVICE_IN_USE                         = -221;
// The drive took every segment of a firmware image and still expects more of it: the image was
// not taken as a whole, and the drive keeps running what it ran.
constexpr VTRL_STATUS VTRL_STATUS_FW_DOWNLOAD_INCOMPLETE                = -222;
// The drive takes no DOWNLOAD MICROCODE with offsets, and the image does not fit the one
// command that would carry it whole.
constexpr VTRL_STATUS VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS    = -223;

// Writes the message of `status` into str (size bytes, always NUL-terminated when size > 0);
// unknown statuses give "Unknown error".
void vtrlGetErrorString(VTRL_STATUS status, char *str, u32 size);

// Message of a SCSI sense status: 0 found, -1 not found ("Unknown error"), -3 bad buffer.
VTRL_STATUS getSCSIErrorString(VTRL_STATUS status, char *str, u32 size);
