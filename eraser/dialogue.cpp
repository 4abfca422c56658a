#include "dialogue.h"

#include <cstdarg>
#include <cstring>

#include "vtrl_front.h"

namespace {

FILE *gIn = nullptr;
FILE *gOut = nullptr;
bool gEnded = false;
bool gLastHadNul = false;

FILE *input() { return gIn ? gIn : VtrlHostStdin(); }

}  // namespace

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
    vfprintf(wxOut(), format, args);
    va_end(args);
    fflush(wxOut());
}

bool wxEndOfInput() { return gEnded; }

bool wxLastLineHadNul() { return gLastHadNul; }

VTRL_BOOL getString(char *str, int maxLength)
{
    if (!str || maxLength < 1) return VTRL_FALSE;
    str[0] = '\0';
    gLastHadNul = false;
    if (gEnded) return VTRL_FALSE;
    fflush(wxOut());
    int length = 0;
    bool tooLong = false, hasNul = false, sawAny = false, pendingCr = false;
    auto keep = [&](char ch) {
        if (length < maxLength - 1)
            str[length++] = ch;
        else
            tooLong = true;
    };
    int c;
    while ((c = fgetc(input())) != EOF && c != '\n') {
        sawAny = true;
        // A CR counts only when more of the line follows it (scripts written with CRLF ends).
        if (pendingCr) keep('\r');
        pendingCr = c == '\r';
        if (pendingCr) continue;
        if (c == '\0') hasNul = true;
        keep(static_cast<char>(c));
    }
    if (c == EOF) {
        gEnded = true;
        // A last line without its newline still counts as a line.
        if (!sawAny) return VTRL_FALSE;
    }
    str[length] = '\0';
    gLastHadNul = hasNul;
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
