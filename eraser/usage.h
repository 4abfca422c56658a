// --help and --version: answered before anything else, without the library and without the
// trace file, so that a newcomer or a packaging tool can ask without touching a drive.
#pragma once

// True when arg is --help or --version; the answer has then been printed.
bool wxInfoOption(const char *arg);
// The toolkit's version, as --version gives it.
const char *wxVersion();
