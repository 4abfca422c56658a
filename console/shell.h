// The interactive command shell: the command table, its lookup and dispatch, and the general
// commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Runs the shell; returns (non-zero) only when the shell cannot start.
int process_main();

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
