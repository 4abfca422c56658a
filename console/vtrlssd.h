#pragma once

// The program's entry: returns the process exit code.
int torvikMain(int argc, char **argv);
