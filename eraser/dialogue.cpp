#include "dialogue.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "vtrl_front.h"

namespace {

FILE *gIn = nullptr;
FILE *gOut = nullptr;
bool gEnded = false;
thread_local bool tLastHadNul = false;
thread_local ConsoleCapture *tCapture = nullptr;

FILE *input() { return gIn ? gIn : VtrlHostStdin(); }

}  // namespace

struct CaptureAccess {
    static std::string &out(ConsoleCapture &c) { return c.out_; }
    static int next(ConsoleCapture &c) { return c.read_ < c.in_.size() ? static_cast<unsigned char>(c.in_[c.read_++]) : EOF; }
    static bool &ended(ConsoleCapture &c) { return c.ended_; }
};

ConsoleCapture::ConsoleCapture(std::string input) : in_(std::move(input)), previous_(tCapture) { tCapture = this; }

ConsoleCapture::~ConsoleCapture() { tCapture = previous_; }

std::string ConsoleCapture::take() { return std::exchange(out_, std::string()); }

bool wxOperatorPresent() { return tCapture == nullptr; }

void wxConsoleBind(FILE *in, FILE *out)
{
    gIn = in;
    gOut = out;
    gEnded = false;
}

FILE *wxOut() { return gOut ? gOut : VtrlHostStdout(); }

void wxPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (tCapture) {
        char text[1024];
        const int n = vsnprintf(text, sizeof text, format, args);
        if (n >= static_cast<int>(sizeof text)) {
            std::string whole(static_cast<size_t>(n) + 1, '\0');
            va_end(args);
            va_start(args, format);
            vsnprintf(whole.data(), whole.size(), format, args);
            whole.resize(static_cast<size_t>(n));
            CaptureAccess::out(*tCapture) += whole;
        } else if (n > 0) {
            CaptureAccess::out(*tCapture) += text;
        }
        va_end(args);
        return;
    }
    vfprintf(wxOut(), format, args);
    va_end(args);
    fflush(wxOut());
}

bool wxEndOfInput() { return tCapture ? CaptureAccess::ended(*tCapture) : gEnded; }

bool wxLastLineHadNul() { return tLastHadNul; }

namespace {

int nextChar() { return tCapture ? CaptureAccess::next(*tCapture) : fgetc(input()); }

void noteEnd()
{
    if (tCapture)
        CaptureAccess::ended(*tCapture) = true;
    else
        gEnded = true;
}

}  // namespace

VTRL_BOOL getString(char *str, int maxLength)
{
    if (!str || maxLength < 1) return VTRL_FALSE;
    str[0] = '\0';
    tLastHadNul = false;
    if (wxEndOfInput()) return VTRL_FALSE;
    if (!tCapture) fflush(wxOut());
    int length = 0;
    bool tooLong = false, hasNul = false, sawAny = false, pendingCr = false;
    auto keep = [&](char ch) {
        if (length < maxLength - 1)
            str[length++] = ch;
        else
            tooLong = true;
    };
    int c;
    while ((c = nextChar()) != EOF && c != '\n') {
        sawAny = true;
        // A CR counts only when more of the line follows it (scripts written with CRLF ends).
        if (pendingCr) keep('\r');
        pendingCr = c == '\r';
        if (pendingCr) continue;
        if (c == '\0') hasNul = true;
        keep(static_cast<char>(c));
    }
    if (c == EOF) {
        noteEnd();
        // A last line without its newline still counts as a line.
        if (!sawAny) return VTRL_FALSE;
    }
    str[length] = '\0';
    tLastHadNul = hasNul;
    if (tooLong || hasNul) {
        str[0] = '\0';
        return VTRL_FALSE;
    }
    return VTRL_TRUE;
}

VTRL_BOOL get_user_input()
{
    char answer[2];
    for (;;) {
        VTRL_BOOL fits = getString(answer, sizeof answer);
        if (wxEndOfInput() && !fits) return VTRL_FALSE;
        if (fits && (answer[0] == 'Y' || answer[0] == 'y')) return VTRL_TRUE;
        if (fits && (answer[0] == 'N' || answer[0] == 'n')) return VTRL_FALSE;
        wxPrint("\nInvalid User input please enter a valid input (Y/N)?");
    }
}

std::string printable(const char *text, size_t size)
{
    std::string shown;
    if (!text) return shown;
    for (size_t i = 0; i < size && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return shown;
}
