#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "hostio.h"

char Log_FB[kLogBufferSize] = "";
FILE *Log_FP = nullptr;

namespace {

// What the signal handler may read: a plain descriptor, no stdio.
volatile sig_atomic_t gLogFd = -1;

void writeTo(FILE *stream, std::string_view text, bool newline, bool flush)
{
    if (!stream) return;
    fwrite(text.data(), 1, text.size(), stream);
    if (newline) fputc('\n', stream);
    if (flush) fflush(stream);
}

// The text form: the console and "torvik.log", each line as the tool has always written it.
class TextRenderer final : public Renderer {
public:
    void message(Channel channel, std::string_view text, bool newline) override
    {
        // A signal may end the process at any moment: what reaches the console is flushed at
        // once, and so is the log beside it. Log-only dumps come in pieces and are flushed by
        // their writer when complete.
        if (channel != Channel::LogOnly) writeTo(hostStdout(), text, newline, true);
        if (channel != Channel::ConsoleOnly) writeTo(Log_FP, text, newline, channel == Channel::ConsoleAndLog);
    }

    void field(std::string_view label, std::string_view value) override
    {
        char dotted[kDottedLabelSize];
        std::string labelText(label.substr(0, kDottedLabelSize - 1));
        VtrlStrcpyWithDots(dotted, labelText.c_str());
        std::string text = std::string(dotted) + std::string(value);
        line(text.c_str());
    }

    void driveList(const DriveList &list) override
    {
        if (list.devices == 0) {
            line("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
            line("!!       No Devices Found                      !!");
            line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
            return;
        }
        if (list.supported == 0 && list.onlySupported) {
            line("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
            line("!!       No Supported Device Found                      !!");
            line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
            return;
        }
        const std::string rule(99, '=');
        VtrlFormat("%-5s %-40s %-8s %-20s %-10s %-20s", "ID", "Model ID", "FW Rev", "Serial #", "PCI", "Name");
        printBuffer(true);
        line(rule.c_str());
        for (const DriveListRow &row : list.rows) {
            VtrlFormat("%-5d", static_cast<int>(row.id));
            VtrlAppend(" %-40s", row.answered ? row.model.c_str() : "<No Answer To IDENTIFY DEVICE>");
            VtrlAppend(" %-8s", row.firmware.c_str());
            VtrlAppend(" %-20s", row.serial.c_str());
            // "%.X" would print nothing at all for function 0.
            VtrlAppend(" %.2X:%.2X:%X  ", row.pciBus, row.pciDev, row.pciFunc);
            VtrlAppend(" %-20s", row.node.c_str());
            printBuffer(true);
        }
        VtrlFormat("%s\n", rule.c_str());
        printBuffer(true);
    }

    void driveSummary(const DriveSummary &s) override
    {
        VtrlFormat("Model[%.*s] - F/W[%.*s] - S/N[%.*s]\n", static_cast<int>(s.model.size()), s.model.data(),
                   static_cast<int>(s.firmware.size()), s.firmware.data(), static_cast<int>(s.serial.size()),
                   s.serial.data());
        printBuffer(true);
    }

    void flushLog() override
    {
        if (Log_FP) fflush(Log_FP);
    }

private:
    // Log_FB as one message, then emptied: the line buffer's length limit holds for every line.
    void printBuffer(bool newline)
    {
        Log_FB[sizeof Log_FB - 1] = '\0';
        message(Channel::ConsoleAndLog, Log_FB, newline);
        Log_FB[0] = '\0';
    }

    void line(const char *text)
    {
        snprintf(Log_FB, sizeof Log_FB, "%s", text);
        printBuffer(true);
    }
};

TextRenderer gText;
Renderer *gRenderer = &gText;

std::string formatted(const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

void VtrlSelectOutput(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Text: gRenderer = &gText; break;
    }
}

void VtrlUseRenderer(Renderer &renderer) { gRenderer = &renderer; }

Renderer &VtrlRenderer() { return *gRenderer; }

void VtrlFormat(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(Log_FB, sizeof Log_FB, format, ap);
    va_end(ap);
}

void VtrlAppend(const char *format, ...)
{
    size_t used = strnlen(Log_FB, sizeof Log_FB - 1);
    va_list ap;
    va_start(ap, format);
    vsnprintf(Log_FB + used, sizeof Log_FB - used, format, ap);
    va_end(ap);
}

void VtrlPrint(const char *flag)
{
    Log_FB[sizeof Log_FB - 1] = '\0';
    gRenderer->message(Channel::ConsoleAndLog, Log_FB, flag && flag[0] == '\n');
    Log_FB[0] = '\0';
}

void VtrlPrintStr(const char *text)
{
    snprintf(Log_FB, sizeof Log_FB, "%s", text);
    VtrlPrint("\n");
}

void VtrlPrintText(const char *text)
{
    VtrlFormat("%s", text);
    VtrlPrint("");
}

void VtrlPrintBangRow(size_t width, const char *before, const char *after)
{
    VtrlFormat("%s%s%s", before, std::string(width, '!').c_str(), after);
    VtrlPrint("\n");
}

void VtrlLog()
{
    Log_FB[sizeof Log_FB - 1] = '\0';
    gRenderer->message(Channel::LogOnly, Log_FB, false);
    Log_FB[0] = '\0';
}

void VtrlLogText(std::string_view text) { gRenderer->message(Channel::LogOnly, text, false); }

void VtrlConsole(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = formatted(format, ap);
    va_end(ap);
    gRenderer->message(Channel::ConsoleOnly, text, false);
}

void clear_screen() { hostRunShell("/usr/bin/clear"); }

void VtrlDisplayBanner()
{
    VtrlFormat("\nVantrel firmware updater, version %s", kToolVersion);
    VtrlPrint("\n");
}

void VtrlStrcpyWithDots(char *out, const char *label)
{
    size_t len = strnlen(label, kDottedLabelSize - 1);
    if (len >= kDottedLabelWidth) {
        memcpy(out, label, len);
        out[len] = '\0';
        return;
    }
    memcpy(out, label, len);
    memset(out + len, '.', kDottedLabelWidth - len);
    out[kDottedLabelWidth] = ' ';
    out[kDottedLabelWidth + 1] = '\0';
}

// Root writes the log into whatever directory the operator stands in: a link planted there
// under the log's name must not make it overwrite another file. Only a regular file with no
// other name is taken, and it is emptied only once that is known.
bool VtrlInit()
{
    int fd = hostFileOpen(kLogFileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, 0) != 0) {
        hostClose(fd);
        return false;
    }
    Log_FP = fdopen(fd, "w");
    if (!Log_FP) {
        hostClose(fd);
        return false;
    }
    gLogFd = fd;
    return true;
}

void VtrlCloseLog()
{
    if (!Log_FP) return;
    gLogFd = -1;
    fclose(Log_FP);
    Log_FP = nullptr;
}

int VtrlLogFdForSignal() { return gLogFd; }
