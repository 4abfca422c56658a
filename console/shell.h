// The interactive command shell.
#pragma once

// Runs the shell; returns (non-zero) only when the shell cannot start.
int process_main();
