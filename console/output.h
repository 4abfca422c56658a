// torvik's output. A message is formatted into the line buffer Log_FB and handed to the
// renderer the program chose at start; the text renderer writes it to the console and appends
// it to "torvik.log". What a report shows as data (a labelled value, the device list, the
// one-line drive summary, a report's document) reaches the renderer as data. The JSON renderer
// keeps the console's text for the log alone and writes one document on standard output at the
// end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

constexpr const char *kLogFileName = "torvik.log";
constexpr const char *kToolVersion = "01.20";
constexpr size_t kLogBufferSize = 150;

extern char Log_FB[kLogBufferSize];
extern FILE *Log_FP;

// Where a message goes: the console and the log; the log only (command dumps, the trace
// table); the console only (prompts, and the few texts the log does not get).
enum class Channel { ConsoleAndLog,
                     LogOnly,
                     ConsoleOnly };

// One device of the device list, as the scan found it.
struct DriveListRow {
    unsigned id = 0;
    bool answered = true;  // false: it did not answer IDENTIFY DEVICE during the scan
    std::string model, firmware, serial, node;
    uint8_t pciBus = 0, pciDev = 0, pciFunc = 0;
    bool supported = false;
    // What the running system uses the device for, when the renderer asked for it (wantsDocument).
    JsonValue uses;
};

struct DriveList {
    unsigned devices = 0;    // found, supported or not
    unsigned supported = 0;  // of those, supported
    bool onlySupported = false;
    std::vector<DriveListRow> rows;  // the devices shown, in list order
};

// The one-line summary every drive operation begins with.
struct DriveSummary {
    std::string_view model, firmware, serial;
};

class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void message(Channel channel, std::string_view text, bool newline) = 0;
    // A labelled value of a report.
    virtual void field(std::string_view label, std::string_view value) = 0;
    virtual void driveList(const DriveList &list) = 0;
    virtual void driveSummary(const DriveSummary &summary) = 0;
    // Hands what the log holds to the file; console output is never held back.
    virtual void flushLog() = 0;
    // A report's machine-readable document ("schema": "torvik-<report>/N"). The text form shows
    // the report as its lines and ignores it.
    virtual bool wantsDocument() const { return false; }
    // body: the report's members, which follow "schema" and "version".
    virtual void document(std::string_view /*schema*/, const JsonValue & /*body*/) {}
    // The run ends with this exit status: the last word on standard output.
    virtual void finish(int /*exitStatus*/) {}
};

enum class OutputFormat { Text,
                          Json };
// Chooses the renderer; the program does it once, before its first message. Text until then.
void VtrlSelectOutput(OutputFormat format);
// Hands all output to a renderer of the caller's until VtrlSelectOutput (tests).
void VtrlUseRenderer(Renderer &renderer);
Renderer &VtrlRenderer();

// Formats into Log_FB, cutting what does not fit. Never pass outside text as the format.
void VtrlFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Like VtrlFormat, but appends to what Log_FB already holds.
void VtrlAppend(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes Log_FB to the console and the log; a flag starting with '\n' adds a newline.
void VtrlPrint(const char *flag);
void VtrlPrintStr(const char *text);
// Prints the text as it stands: its own newlines only, none added.
void VtrlPrintText(const char *text);
// One row of a "!" box between before and after, printed as a line.
void VtrlPrintBangRow(size_t width, const char *before = "", const char *after = "");
// Writes Log_FB to the log only.
void VtrlLog();
// Writes a text of any length to the log only.
void VtrlLogText(std::string_view text);
// Prints a text of any length as one line (console and log): for names from outside (mount
// points, paths) that must not be cut.
void VtrlPrintLine(std::string_view text);
// Console only (prompts and the few texts the log does not get).
void VtrlConsole(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_screen();
void VtrlDisplayBanner();

// The dotted label of a report line: out (kDottedLabelSize bytes) = label padded with dots to
// 45 characters and one blank; labels of 45 characters or more are copied unpadded.
constexpr size_t kDottedLabelSize = 80;
constexpr size_t kDottedLabelWidth = 45;
void VtrlStrcpyWithDots(char *out, const char *label);

// Creates "torvik.log" in the current directory; false when it cannot be had.
bool VtrlInit();
// Closes the log; later messages go to the console only.
void VtrlCloseLog();
// The log's descriptor for the signal handler, which may use no stdio; -1 without a log.
int VtrlLogFdForSignal();
// What the signal handler may write on standard output as the run ends by sig: for the JSON
// form, its error document (prepared beforehand: the handler may not format); null for text.
const char *VtrlStopDocumentForSignal(int sig);

// A line on the terminal that updates in place (progress), on the console only: drawn after the
// text the console line already holds (its base), or as onEmptyLine when it holds none. Any
// other console output first ends it with a newline. Does nothing unless standard output is a
// terminal and the output is text.
void VtrlLiveLine(std::string_view text, std::string_view onEmptyLine);
// How many writes reached the console so far (text form): whether anything followed a line.
uint64_t VtrlConsoleWrites();
// Takes the live line away again, leaving its base on the line for what follows; false (base
// untouched) when none was shown.
bool VtrlEndLiveLine(std::string *base = nullptr);
