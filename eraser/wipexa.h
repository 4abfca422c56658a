#pragma once

// The program's entry: returns the process exit code.
int wipexaMain(int argc, char **argv);
