// IDENTIFY reports: the dense summary ("-ids", `ids`), the complete report (`idc`) and the
// DEVICE CONFIGURATION IDENTIFY report (`dco`), with the dotted-label and value helpers
// other reports share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json.h"

// Value vocabularies: [0] when the bit is clear, [1] when it is set.
extern const char *const sv_supported[2];
extern const char *const sv_short_supported[2];
extern const char *const sv_enabled[2];
extern const char *const sv_short_enabled[2];
extern const char *const sv_boolean[2];
extern const char *const sv_yes_no_message[2];

// ATA major number of the last report, from IDENTIFY word 80.
extern uint16_t sata_rev;
uint16_t VtrlAtaMajorNumber(uint16_t word80);

// Shows the formatted value under its label (the dotted label of VtrlStrcpyWithDots in text).
void VtrlShowDotted(const char *label, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The dense IDENTIFY summary of a drive's IDENTIFY data; 0 when it was shown.
int VtrlDisplayIDSummary(const uint8_t *identify);
// The summary's data as the members of a "torvik-identify/1" document (the drive at node).
JsonValue VtrlIdentifyDocument(const char *node, const uint8_t *identify);
// The complete IDENTIFY report; 0 when it was shown.
int VtrlDisplayIDComplete(const uint8_t *identify);
void id_word_82_and_83(const uint8_t *identify);
void id_word_84(const uint8_t *identify);
void id_word_85_thru_87(const uint8_t *identify);

// Reads DEVICE CONFIGURATION IDENTIFY into dcoIDData and prints it: 0, or the command's
// result when the drive did not answer with usable data.
int VtrlDisplayDCOID(int fd);
void word_7(uint16_t value);
void word_8(uint16_t value);
void word_21(uint16_t value);

// Shell handlers (`ids`, `idc`, `dco`) for the selected drive.
int satacmnd_ids();
int satacmnd_idc();
int satacmnd_dco();
