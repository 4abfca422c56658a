// --help and --version: what a newcomer or a packaging tool asks of the program before anything
// else. Answered before the root check, without the log file and without touching a drive.
#pragma once

// True when arg is --help or --version; the answer is then printed and *exitCode set.
bool VtrlInfoOption(const char *arg, int *exitCode);

// The toolkit's version, as --version shows it.
const char *VtrlToolkitVersion();
