// Production entry point: the door to Linux keeps its defaults (empty root, the real kernel).
#include "vtrlssd.h"

int main(int argc, char **argv) { return torvikMain(argc, argv); }
