// The interactive command shell: line reader, tokenizer, command table and dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Runs the shell; returns (non-zero) only when the shell cannot start.
int process_main();

constexpr size_t kCmdLineSize = 241;  // 239 characters, the newline and the terminator
constexpr size_t kTokenSize = 65;     // 64 characters and the terminator
constexpr size_t kShellBufferStart = 512;

extern char g_cmdline[kCmdLineSize];
extern size_t g_indx_cmdline;
extern char command[kTokenSize];

// The shell's data buffer; its size is a multiple of 512 and at least 512.
extern uint8_t *buffer;
extern size_t buffer_size;

// Results of parse().
constexpr int kParseNone = -1;       // no token left on the line
constexpr int kParseSeparator = 0;   // ",", "{" or "}" (left in place)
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
// Dispatches the command named in `command`; the rest of the line is still in g_cmdline.
int process_cmd_line();

using CommandHandler = int (*)();

enum : uint32_t {
    kGeneralCommand = 0,  // works without a drive
    kDeviceCommand = 2,   // needs a selected drive (except `dev` itself)
};

struct SymbolEntry {
    const char *name;
    uint32_t cmdClass;
    CommandHandler handler;
    const char *help;  // its line in `help`; null when the command has none of its own
};

// The command table, sorted by name in byte order.
std::span<const SymbolEntry> shellCommands();
// Command names in the order `help` lists them (commands not in this build are skipped).
std::span<const char *const> shellHelpOrder();

const SymbolEntry *binary_search(const char *name, const SymbolEntry *table, size_t count);
const SymbolEntry *sym_search(const char *name);
// Runs one table entry as the shell would: refused while no drive is selected for a device
// command, and refused when an argument on the line was cut.
int dispatchEntry(const SymbolEntry &entry);

// General commands.
int cmnd_cls();
int cmnd_devscan();
int cmnd_help();
int cmnd_list();
int cmnd_quit();
// Drive selection.
int satacmnd_dev();
