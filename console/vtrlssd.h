// torvik's entry: the option parser, and the run of one operation on one drive, or the shell.
#pragma once

// The program's entry: returns the process exit code.
int torvikMain(int argc, char **argv);

// Sets the option and run-mode flags from the arguments: 0, or the exit code of the run.
int VtrlParseCommandLine(int argc, char **argv);
void VtrlPrintUsage();
