#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "hostio.h"
#include "usage.h"

char Log_FB[kLogBufferSize] = "";
FILE *Log_FP = nullptr;

namespace {

// What the signal handler may read: a plain descriptor, no stdio.
volatile sig_atomic_t gLogFd = -1;

// Console and log writes come from the main thread and, while a long command runs, from the
// thread that shows its progress.
std::mutex gWriteLock;
// The console line not yet ended (what a live line is drawn after), and the live line's own
// characters after it; gLiveShown false: none shown.
std::string gOpenLine;
std::string gLiveBase;
size_t gLiveLength = 0;
bool gLiveShown = false;
// Console writes so far: tells whether anything came after a given line.
uint64_t gConsoleWrites = 0;
constexpr size_t kMaxOpenLine = 240;

void noteConsoleText(std::string_view text, bool newline)
{
    if (newline) {
        gOpenLine.clear();
        return;
    }
    size_t cut = text.find_last_of("\r\n");
    if (cut != std::string_view::npos) {
        gOpenLine.assign(text.substr(cut + 1));
    } else {
        gOpenLine.append(text);
    }
    if (gOpenLine.size() > kMaxOpenLine) gOpenLine.erase(0, gOpenLine.size() - kMaxOpenLine);
}

void writeTo(FILE *stream, std::string_view text, bool newline, bool flush)
{
    if (!stream) return;
    fwrite(text.data(), 1, text.size(), stream);
    if (newline) fputc('\n', stream);
    if (flush) fflush(stream);
}

// Where the text form's console part goes: the terminal, or (for the JSON form) a keeper.
using ConsoleSink = std::function<void(std::string_view text, bool newline)>;

void writeConsole(std::string_view text, bool newline)
{
    FILE *out = hostStdout();
    if (gLiveShown) {
        // Whatever comes now begins below the progress line, which stays as it was.
        fputc('\n', out);
        gOpenLine.clear();
        gLiveShown = false;
    }
    writeTo(out, text, newline, true);
    noteConsoleText(text, newline);
    ++gConsoleWrites;
}

// The text form: the console and "torvik.log", each line as the tool has always written it.
class TextRenderer final : public Renderer {
public:
    explicit TextRenderer(ConsoleSink console = nullptr) : console_(std::move(console)) {}

    void message(Channel channel, std::string_view text, bool newline) override
    {
        // A signal may end the process at any moment: what reaches the console is flushed at
        // once, and so is the log beside it. Log-only dumps come in pieces and are flushed by
        // their writer when complete.
        std::lock_guard<std::mutex> hold(gWriteLock);
        if (channel != Channel::LogOnly) {
            if (console_)
                console_(text, newline);
            else
                writeConsole(text, newline);
        }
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
        std::lock_guard<std::mutex> hold(gWriteLock);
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

    ConsoleSink console_;
};

// The lines a message held, trimmed of blanks and of the "!" and "*" of its frame; empty ones
// left out.
void appendMessageLines(std::vector<std::string> &out, std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(start, end - start);
        const char *frame = " \t!*";
        size_t b = l.find_first_not_of(frame);
        if (b != std::string_view::npos) {
            size_t e = l.find_last_not_of(frame);
            out.emplace_back(l.substr(b, e - b + 1));
        }
        start = end + 1;
    }
}

constexpr const char *kErrorSchema = "torvik-error/1";

JsonValue errorBody(const std::string &error, int status, const std::vector<std::string> &messages)
{
    JsonValue body = JsonValue::object();
    body.set("error", JsonValue::string(error));
    body.set("result", JsonValue::integer(status));
    JsonValue lines = JsonValue::array();
    for (const std::string &m : messages) lines.push(JsonValue::string(m));
    body.set("messages", std::move(lines));
    return body;
}

JsonValue withHeader(std::string_view schema, const JsonValue &body)
{
    JsonValue doc = JsonValue::object();
    doc.set("schema", JsonValue::string(schema));
    doc.set("version", JsonValue::string(VtrlToolkitVersion()));
    for (const auto &[key, value] : body.members()) doc.set(key, value);
    return doc;
}

// The JSON form: standard output carries one document, written at the end of the run. What the
// text form would show on the console is kept (an error document quotes it) and still reaches
// the log.
class JsonRenderer final : public Renderer {
public:
    JsonRenderer()
        : text_([this](std::string_view text, bool) { appendMessageLines(messages_, text); })
    {
    }

    void message(Channel channel, std::string_view text, bool newline) override { text_.message(channel, text, newline); }
    void field(std::string_view label, std::string_view value) override { text_.field(label, value); }
    void driveSummary(const DriveSummary &summary) override { text_.driveSummary(summary); }
    void flushLog() override { text_.flushLog(); }

    void driveList(const DriveList &list) override
    {
        text_.driveList(list);
        JsonValue devices = JsonValue::array();
        for (const DriveListRow &row : list.rows) {
            JsonValue d = JsonValue::object();
            char pci[16];
            snprintf(pci, sizeof pci, "%02x:%02x.%x", row.pciBus, row.pciDev, row.pciFunc);
            d.set("index", JsonValue::number(row.id));
            d.set("node", JsonValue::string(row.node));
            d.set("answered", JsonValue::boolean(row.answered));
            d.set("model", row.answered ? JsonValue::string(row.model) : JsonValue::null());
            d.set("serial", row.answered ? JsonValue::string(row.serial) : JsonValue::null());
            d.set("firmware", row.answered ? JsonValue::string(row.firmware) : JsonValue::null());
            d.set("pci", JsonValue::string(pci));
            d.set("supported", JsonValue::boolean(row.supported));
            d.set("in_use", row.uses);
            devices.push(std::move(d));
        }
        JsonValue body = JsonValue::object();
        body.set("devices", std::move(devices));
        document("torvik-devscan/1", body);
    }

    bool wantsDocument() const override { return true; }
    void document(std::string_view schema, const JsonValue &body) override
    {
        doc_ = withHeader(schema, body);
        haveDoc_ = true;
    }

    void finish(int status) override
    {
        std::string out;
        if (haveDoc_ && status == 0) {
            out = doc_.text();
        } else {
            const std::string error =
                messages_.empty() ? "torvik ended with status " + std::to_string(status) : messages_.back();
            out = withHeader(kErrorSchema, errorBody(error, status, messages_)).text();
        }
        std::lock_guard<std::mutex> hold(gWriteLock);
        writeTo(hostStdout(), out, false, true);
    }

private:
    std::vector<std::string> messages_;
    TextRenderer text_;
    JsonValue doc_;
    bool haveDoc_ = false;
};

TextRenderer gText;
JsonRenderer gJson;
Renderer *gRenderer = &gText;

// The stop signals' error documents, which the signal handler writes in the JSON form: it may
// not format them itself.
constexpr int kSignalSlots = 32;
std::string gStopDocuments[kSignalSlots];
bool gStopDocumentsReady = false;

void prepareStopDocuments()
{
    for (int sig = 1; sig < kSignalSlots; ++sig) {
        const std::string error = "Stopped by signal " + std::to_string(sig);
        gStopDocuments[sig] = withHeader(kErrorSchema, errorBody(error, 128 + sig, {error})).text();
    }
    gStopDocumentsReady = true;
}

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
    case OutputFormat::Json:
        if (!gStopDocumentsReady) prepareStopDocuments();
        gRenderer = &gJson;
        break;
    }
}

void VtrlUseRenderer(Renderer &renderer) { gRenderer = &renderer; }

const char *VtrlStopDocumentForSignal(int sig)
{
    if (gRenderer != &gJson || sig <= 0 || sig >= kSignalSlots) return nullptr;
    return gStopDocuments[sig].c_str();
}

void VtrlLiveLine(std::string_view text, std::string_view onEmptyLine)
{
    if (gRenderer != &gText || !hostStdoutIsTerminal()) return;
    std::lock_guard<std::mutex> hold(gWriteLock);
    if (!gLiveShown) {
        gLiveBase = gOpenLine;
        gLiveLength = 0;
    }
    const std::string_view own = gLiveBase.empty() ? onEmptyLine : text;
    std::string line = "\r" + gLiveBase + std::string(own);
    // Blanks over what a longer line before left.
    if (gLiveLength > own.size()) line.append(gLiveLength - own.size(), ' ');
    FILE *out = hostStdout();
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
    gLiveLength = own.size();
    gLiveShown = true;
}

bool VtrlEndLiveLine(std::string *base)
{
    std::lock_guard<std::mutex> hold(gWriteLock);
    if (!gLiveShown) return false;
    const std::string clear = "\r" + gLiveBase + std::string(gLiveLength, ' ') + "\r" + gLiveBase;
    FILE *out = hostStdout();
    fwrite(clear.data(), 1, clear.size(), out);
    fflush(out);
    gOpenLine = gLiveBase;
    gLiveShown = false;
    if (base) *base = gLiveBase;
    return true;
}

Renderer &VtrlRenderer() { return *gRenderer; }

uint64_t VtrlConsoleWrites()
{
    std::lock_guard<std::mutex> hold(gWriteLock);
    return gConsoleWrites;
}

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

void VtrlPrintLine(std::string_view text) { gRenderer->message(Channel::ConsoleAndLog, text, true); }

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
