// What the operator types, and the shell's data buffer: the line reader and tokenizer of the
// shell, the yes/no confirmation, the number parser, and the buffer the shell's commands move
// raw data through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCmdLineSize = 241;  // 239 characters, the newline and the terminator
constexpr size_t kTokenSize = 65;     // 64 characters and the terminator
constexpr size_t kShellBufferStart = 512;

extern char g_cmdline[kCmdLineSize];
extern size_t g_indx_cmdline;
extern char command[kTokenSize];

// Results of parse().
constexpr int kParseNone = -1;      // no token left on the line
constexpr int kParseSeparator = 0;  // ",", "{" or "}" (left in place)
constexpr int kParseWord = 1;
constexpr int kParseNumber = 2;

// Takes the next token of g_cmdline into token (kTokenSize bytes) and returns its kind. A
// token is a number only when the whole of it is one: decimal, or hexadecimal after "0x",
// optionally after a "-"; anything else that starts with a digit ("1e6", "0x1G") is a word,
// so that the command refuses it as not numeric. Handlers need not check for tokens cut by
// an unaccepted character or the length limit: the shell refuses such lines before they run.
int parse(char *token, long long *number);
void ignore_white_space();

// Reads one line into g_cmdline: 1 for a line, 0 for a line refused (too long, or holding a
// NUL byte) with the reason printed, -1 at the end of input.
int process_get_cmdline_input();

// True when every token of g_cmdline from pos on was taken whole; otherwise (said why) an
// argument would have been cut short by a character it may not hold or by the length limit.
bool VtrlArgumentsIntact(size_t pos);
// The command word as typed (typed), and whether the tokenizer took all of it.
bool VtrlCommandWordIntact(std::string &typed);

// Reads one word: 1 for "yes", 0 for "no" or the end of input; asks again for anything else.
int getUsrConfYesNo();
// Decimal, or hexadecimal after "0x"; -1 for anything else.
long long VtrlGetNumber(const char *text);

// The shell's data buffer; its size is a multiple of 512 and at least 512. Every allocation and
// resize, the shell's first 512 bytes included, goes through VtrlBufferResize, so added bytes
// are zero.
extern uint8_t *buffer;
extern size_t buffer_size;
// Resizes the buffer to `bytes` (a multiple of 512, at least 512); bytes added are zero.
// False (buffer unchanged) when memory runs out or the size is not a valid one.
bool VtrlBufferResize(size_t bytes);
