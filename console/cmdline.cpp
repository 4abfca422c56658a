#include "cmdline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "hostio.h"
#include "output.h"

char g_cmdline[kCmdLineSize];
size_t g_indx_cmdline = 0;
char command[kTokenSize];

uint8_t *buffer = nullptr;
size_t buffer_size = 0;

namespace {

constexpr size_t kMaxTokenChars = kTokenSize - 1;
constexpr size_t kMaxLineChars = kCmdLineSize - 2;  // room for the newline and the terminator
constexpr size_t kAnswerSize = 80;
constexpr size_t kBufferUnit = 512;  // one sector

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSeparator(char c) { return c == ',' || c == '{' || c == '}'; }
bool isLineEnd(char c) { return c == '\0' || c == '\n'; }
bool continuesToken(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/' || c == '_';
}
// A token that stops anywhere else was cut short by a character it may not hold.
bool endsTokenCleanly(char c) { return isLineEnd(c) || isBlank(c) || isSeparator(c); }

struct TokenSpan {
    size_t begin = 0, end = 0;
    int kind = kParseWord;  // kParseNone, kParseSeparator, or a token (kParseWord)
};

// Where the token at pos (blanks already skipped) begins and ends in g_cmdline.
TokenSpan scanToken(size_t pos)
{
    TokenSpan t;
    t.begin = pos;
    size_t i = pos;
    if (g_cmdline[i] == '-') ++i;
    char c = g_cmdline[i];
    if (i == pos && isLineEnd(c)) {
        t.kind = kParseNone;
        return t;
    }
    if (i == pos && isSeparator(c)) {
        t.kind = kParseSeparator;
        return t;
    }
    if (i > pos && endsTokenCleanly(c)) {  // a "-" on its own
        t.end = i;
        return t;
    }
    ++i;  // the first character is taken whatever it is
    while (continuesToken(g_cmdline[i])) ++i;
    t.end = i;
    return t;
}

int digitValue(char c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// The whole text as a number, or false: a valid prefix is no number.
bool convertNumber(const char *text, long long *out)
{
    bool negative = *text == '-';
    if (negative) ++text;
    bool hex = strncmp(text, "0x", 2) == 0;
    const char *digits = hex ? text + 2 : text;
    unsigned base = hex ? 16 : 10;
    if (*digits == '\0') return false;
    unsigned long long value = 0;
    for (; *digits; ++digits) {
        int d = digitValue(*digits, base);
        if (d < 0 || value > (ULLONG_MAX - static_cast<unsigned>(d)) / base) return false;
        value = value * base + static_cast<unsigned>(d);
    }
    if (value > static_cast<unsigned long long>(LLONG_MAX)) return false;
    *out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return true;
}

// The operator's word at pos up to the next blank, for messages (bounded).
std::string wordAt(size_t pos)
{
    size_t end = pos;
    while (!isLineEnd(g_cmdline[end]) && !isBlank(g_cmdline[end])) ++end;
    return std::string(g_cmdline + pos, std::min(end - pos, kMaxTokenChars));
}

// Reads one whitespace-delimited word of at most outSize-1 characters; a longer word, or one
// holding a NUL byte ("yes\0x" would read as "yes"), is consumed whole and reported as not
// acceptable. False at end of input before any word.
bool readWord(FILE *in, char *out, size_t outSize, bool *unacceptable)
{
    int ch;
    do {
        ch = getc(in);
    } while (ch != EOF && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'));
    if (ch == EOF) return false;
    size_t len = 0;
    *unacceptable = false;
    while (ch != EOF && !(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v')) {
        if (len + 1 < outSize && ch != '\0')
            out[len++] = static_cast<char>(ch);
        else
            *unacceptable = true;
        ch = getc(in);
    }
    out[len] = '\0';
    return true;
}

}  // namespace

// An argument cut short would silently become another argument (a hyphenated file name, a
// mistyped LBA): refuse the line instead, naming it.
bool VtrlArgumentsIntact(size_t pos)
{
    for (;;) {
        while (isBlank(g_cmdline[pos])) ++pos;
        TokenSpan t = scanToken(pos);
        if (t.kind == kParseNone) return true;
        if (t.kind == kParseSeparator) {
            ++pos;
            continue;
        }
        char stop = g_cmdline[t.end];
        if (!endsTokenCleanly(stop)) {
            unsigned char shown = static_cast<unsigned char>(stop);
            if (isprint(shown))
                VtrlFormat("\n!! Invalid Character '%c' In Argument '%s' !!\n", stop, wordAt(t.begin).c_str());
            else
                VtrlFormat("\n!! Invalid Character 0x%.2X In Argument !!\n", shown);
            VtrlPrint("");
            return false;
        }
        if (t.end - t.begin > kMaxTokenChars) {
            VtrlFormat("\n!! Argument Longer Than %zu Characters: '%s...' !!\n", kMaxTokenChars,
                       wordAt(t.begin).c_str());
            VtrlPrint("");
            return false;
        }
        pos = t.end;
    }
}

// The command word as typed, and whether the tokenizer took all of it.
bool VtrlCommandWordIntact(std::string &typed)
{
    size_t pos = 0;
    while (isBlank(g_cmdline[pos])) ++pos;
    TokenSpan t = scanToken(pos);
    if (t.kind != kParseWord) {
        typed = command;
        return true;
    }
    typed = wordAt(t.begin);
    return endsTokenCleanly(g_cmdline[t.end]);
}

void ignore_white_space()
{
    while (g_indx_cmdline < kCmdLineSize - 1 && isBlank(g_cmdline[g_indx_cmdline])) ++g_indx_cmdline;
}

int parse(char *token, long long *number)
{
    *number = 0;
    token[0] = '\0';
    ignore_white_space();
    TokenSpan t = scanToken(g_indx_cmdline);
    if (t.kind != kParseWord) return t.kind;
    size_t length = t.end - t.begin;
    size_t kept = std::min(length, kMaxTokenChars);
    memcpy(token, g_cmdline + t.begin, kept);
    token[kept] = '\0';
    g_indx_cmdline = t.end;
    ignore_white_space();
    const char *first = token[0] == '-' ? token + 1 : token;
    if (!isdigit(static_cast<unsigned char>(*first))) return kParseWord;
    return length <= kMaxTokenChars && convertNumber(token, number) ? kParseNumber : kParseWord;
}

int process_get_cmdline_input()
{
    FILE *in = hostStdin();
    size_t len = 0;
    bool any = false, tooLong = false, hasNul = false, pendingCr = false;
    auto store = [&](char c) {
        if (len < kMaxLineChars) g_cmdline[len++] = c;
        else tooLong = true;
    };
    int ch;
    while ((ch = getc(in)) != EOF) {
        any = true;
        if (ch == '\n') break;
        // A carriage return before the newline (a script written on another system) is no input.
        if (pendingCr) store('\r');
        pendingCr = ch == '\r';
        if (pendingCr) continue;
        if (ch == '\0') hasNul = true;
        store(static_cast<char>(ch));
    }
    if (!any) return -1;
    if (tooLong) {
        g_cmdline[0] = '\0';
        VtrlFormat("\n!! Command Line Too Long. At Most %zu Characters Are Accepted !!\n", kMaxLineChars);
        VtrlPrint("");
        return 0;
    }
    if (hasNul) {
        g_cmdline[0] = '\0';
        VtrlPrintText("\n!! Command Line Holds A NUL Character !!\n");
        return 0;
    }
    g_cmdline[len++] = '\n';
    g_cmdline[len] = '\0';
    return 1;
}

int getUsrConfYesNo()
{
    char answer[kAnswerSize];
    for (;;) {
        bool unacceptable = false;
        // End of input can never become a "yes": it answers "no".
        if (!readWord(hostStdin(), answer, sizeof answer, &unacceptable)) return 0;
        if (!unacceptable && strcmp(answer, "yes") == 0) return 1;
        if (!unacceptable && strcmp(answer, "no") == 0) return 0;
        VtrlFormat("\n  ERROR : Invalid Input. Please Enter 'yes' or 'no': ");
        VtrlPrint("");
    }
}

long long VtrlGetNumber(const char *text)
{
    if (!text) return -1;
    bool hex = strncmp(text, "0x", 2) == 0;
    const char *digits = hex ? text + 2 : text;
    const char *allowed = hex ? "0123456789ABCDEFabcdef" : "0123456789";
    if (strspn(digits, allowed) != strlen(digits)) return -1;
    if (*text == '\0') return 0;
    if (hex && *digits == '\0') return -1;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(digits, &end, hex ? 16 : 10);
    if (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX) || (end && *end != '\0')) return -1;
    return static_cast<long long>(v);
}

bool VtrlBufferResize(size_t bytes)
{
    if (bytes < kBufferUnit || bytes % kBufferUnit != 0) return false;
    size_t old = buffer ? buffer_size : 0;
    if (buffer && bytes == old) return true;
    auto *grown = static_cast<uint8_t *>(realloc(buffer, bytes));
    if (!grown) return false;
    if (bytes > old) memset(grown + old, 0, bytes - old);
    buffer = grown;
    buffer_size = bytes;
    return true;
}
