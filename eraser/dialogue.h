// The operator's console: every text wipexa prints and every answer it reads goes through here,
// one line at a time. Outside text is printed as an argument, never as a format.
#pragma once

#include <cstdio>
#include <string>

#include "vtrl_types.h"

// The streams the program talks on (standard input and output unless a test binds others).
void wxConsoleBind(FILE *in, FILE *out);
FILE *wxOut();

void wxPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads one line of at most maxLength - 1 characters into str, without its line end (a CR before
// the newline is dropped too). VTRL_FALSE for a longer line (the rest is read and thrown away),
// for a line carrying a NUL byte, and at the end of input (str is then empty).
VTRL_BOOL getString(char *str, int maxLength);
// True once a read found the end of input; every later read finds it too.
bool wxEndOfInput();
// Whether the last line read carried a NUL byte (which getString refuses).
bool wxLastLineHadNul();

// A one-character Y/N answer; anything else is refused and asked again. The end of input answers
// "N": nothing a question guards ever runs on an answer that never came.
VTRL_BOOL get_user_input();

// The console of a drive worked on without an operator, on a thread of its own: what the flow
// prints there is kept, for the main thread to print once the drive is done, and what it reads
// comes from `input`, then ends. Nothing on that thread can ask anybody anything.
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::string input = "");
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // What was printed so far, taken out.
    std::string take();

private:
    friend struct CaptureAccess;
    std::string out_, in_;
    size_t read_ = 0;
    bool ended_ = false;
    ConsoleCapture *previous_;
};

// False on a thread whose console is captured: a flow refuses there what it would ask about.
bool wxOperatorPresent();

// Text from a drive (model, serial, revision) as it may be shown: at most size bytes, anything
// unprintable as '?', so no drive can send the terminal control sequences.
std::string printable(const char *text, size_t size);
